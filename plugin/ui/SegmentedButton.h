#pragma once

#include "plugin/spec/EditorSpec.h"
#include "plugin/spec/ThemeTokens.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace qw::ui
{

// A row (or column) of segments of which exactly one shows selected. The
// selector owns no choice: it reads the index through `getter` and asks for a
// new one through `setter`, so what it shows is always what the owner of the
// choice reports. Each segment is a child button that takes the mouse and the
// keyboard focus; the selector paints them all.
class SegmentedButton : public juce::Component, public juce::TooltipClient
{
public:
    class OptionButton : public juce::Button
    {
    public:
        OptionButton(const juce::String& choice, SegmentedButton& owner, int index);

        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        bool keyPressed(const juce::KeyPress& key) override;
        void focusGained(FocusChangeType cause) override;
        void focusLost(FocusChangeType cause) override;
        void paintButton(juce::Graphics&, bool, bool) override {}
        void buttonStateChanged() override;

        bool showFocusRing = false;
        SegmentedButton* owner;
        int index;
    };

    SegmentedButton(juce::StringArray choices, std::function<int()> getter, std::function<void(int)> setter,
                    juce::String tooltip, bool vertical, std::vector<qw::spec::ChoiceSymbol> symbols);
    ~SegmentedButton() override;

    bool isVertical() const;
    // Leading edge of segment i as a fraction of the length along the axis.
    float segmentEdge(int i) const;
    qw::spec::ThemeTokens resolvedStateTokens(bool hovered, bool pressed) const;
    juce::String getTooltip() override { return tooltip; }

    // getter() clamped to the choices, 0 without a getter.
    int currentIndex() const;
    // Shows the getter's index when it differs from `selectedIndex`.
    void refreshSelection();
    // Asks the setter for `target`, then shows what the getter reports.
    void select(int target);
    // The arrow-key rule shared by the selector and its segments.
    bool handleKey(const juce::KeyPress& key);

    // The symbol's drawing in the unit square; empty for unknown values.
    static juce::Path symbolPath(qw::spec::ChoiceSymbol symbol);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    juce::StringArray choices;
    std::function<int()> getter;
    std::function<void(int)> setter;
    juce::String tooltip;
    bool vertical;
    std::vector<qw::spec::ChoiceSymbol> symbols;
    std::vector<std::unique_ptr<OptionButton>> buttons;
    int selectedIndex = -1;
    int hoveredIndex = -1;

private:
    int segmentAt(juce::Point<float> position) const;
    void setHovered(int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SegmentedButton)
};

} // namespace qw::ui
