#pragma once

#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace qw::ui {

// The membership chooser of the save dialog: one tick row per parameter a
// preset may store, grouped like the processor's parameter groups (or by the
// policy's own group titles), with group rows that tick all their parameters
// at once and show a partial state. Availability comes from the policy and is
// asked afresh for every count, so a 100 ms timer keeps the rows right while
// the mode changes under the user's hands; ticks live in the items, so rows
// the view recreates show what was chosen.
class PresetParameterTree : public juce::TreeView, private juce::Timer
{
public:
    class Row;

    class Item : public juce::TreeViewItem
    {
    public:
        Item(PresetParameterTree& owner, juce::String key, juce::String label, bool isParameter, bool checked);

        bool mightContainSubItems() override { return ! isParameter; }
        juce::String getUniqueName() const override { return key; }
        bool canBeSelected() const override { return false; }
        std::unique_ptr<juce::Component> createItemComponent() override;

        // (checked, available) of a parameter row, else the sums over the
        // direct sub-items.
        std::pair<int, int> counts() const;
        void setChecked(bool value);
        void collect(juce::StringArray& out) const;
        Item* subItem(int index) const { return static_cast<Item*>(getSubItem(index)); }

        PresetParameterTree& tree;
        juce::String const key;
        juce::String const label;
        bool const isParameter;
        bool checked = false;
    };

    class Row : public juce::ToggleButton
    {
    public:
        explicit Row(Item& item);

        // Brings text, enablement, tick and status up to date; from the
        // timer the text is set only when it changed.
        void update(bool onlyChangedText = false);
        void click();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
        bool keyPressed(juce::KeyPress const& key) override;

        Item& item;
    };

    PresetParameterTree(juce::AudioProcessor& processor, qw::spec::PresetParameterPolicy& policy,
                        juce::StringArray const& selectedIds);
    ~PresetParameterTree() override;

    Item& rootItem() { return *root; }
    // The parameters to store: ticked, available rows in tree order.
    juce::StringArray collect() const;
    // Stops the timer, drops the items and forgets the rows; the tree is
    // empty afterwards. Safe to call more than once.
    void shutdown();
    // The rows alive now (pruning the references to destroyed ones).
    std::vector<Row*> liveRows();
    void timerCallback() override;

    qw::spec::PresetParameterPolicy& policy;

private:
    void updateRows();

    std::unique_ptr<Item> root;
    std::vector<juce::Component::SafePointer<Row>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetParameterTree)
};

}
