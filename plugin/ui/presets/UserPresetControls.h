#pragma once

#include "plugin/processor/PresetCatalogue.h"
#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/ui/presets/UserPresetServices.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qw::ui {

class PresetParameterTree;

// The preset bar in the editor's header: a selector listing the factory and
// user presets in headed sections, a save and a delete icon button. Picking
// an entry loads it; the bar follows the host's program changes and marks the
// selector text with " *" while the parameters differ from the loaded preset.
//
// The bar does not know the product: factory presets reach it only through
// the services, everything else through the processor's optional interfaces.
// The editor owns it, sets its bounds (27 high) and calls refreshState() on
// every tick. Its delete icon is enabled exactly while the selected entry is a
// user preset, whether the selection came from the user, a program change or
// the bar's construction. Every callback handed to a dialog or a service holds a weak
// reference and does nothing once the bar is gone.
class UserPresetControls : public juce::Component
{
public:
    UserPresetControls(juce::AudioProcessor& processor, juce::String productName, UserPresetServices services);
    ~UserPresetControls() override;

    void refresh();
    void refreshState();
    void rememberValues(bool adoptFactoryPreset);
    [[nodiscard]] bool saveNewPreset(juce::String const& name);
    void showSaveDialog();
    void confirmDelete();
    void resized() override;

    // The catalogue entry of a selector item id, or null.
    qw::core::PresetEntry const* entryForId(int id) const;
    qw::core::PresetEntry const* selectedEntry() const { return entryForId(selector.getSelectedId()); }

    juce::AudioProcessor& processor;
    juce::String productName;
    UserPresetServices services;
    qw::core::PresetCatalogue catalogue;
    qw::spec::PresetParameterPolicy* policy = nullptr;
    juce::StringArray selectedIds;
    juce::Component::SafePointer<juce::Component> dialog;
    juce::Component::SafePointer<juce::Component> parameterTree;
    std::vector<float> rememberedValues;
    int lastProgram = 0;
    int lastSelectedId = 0;
    juce::ComboBox selector;
    juce::TextButton saveButton;
    juce::TextButton deleteButton;

private:
    // The delete button is usable exactly while a user preset is selected;
    // called wherever the selection changes.
    void showWhetherDeletable();
    void loadSelected();
    void applyUserPreset(qw::core::PresetEntry const& entry);
    void deletePresetFile(juce::String const& file);
    void selectByName(juce::String const& name);
    // Saves with the given membership, which the bar keeps only when the save
    // succeeds (a failed one shows nothing and changes nothing).
    void saveWithMembership(juce::String const& name, juce::StringArray ids);

    JUCE_DECLARE_WEAK_REFERENCEABLE(UserPresetControls)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UserPresetControls)
};

}
