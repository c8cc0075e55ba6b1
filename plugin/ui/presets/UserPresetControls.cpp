/*
 * Runs the preset bar: a combo box listing factory and user presets from a catalogue, with save
 * and delete buttons. Menu item ids are entry positions plus one, so the catalogue entries must
 * match the menu they filled, and every lookup goes through entryForId. rememberValues records the
 * values a preset stands for, with NaN where it recalls nothing; refreshState compares live values
 * against them to add or drop a trailing " *". Saving writes a parameter document when the
 * processor has a preset policy, otherwise the whole processor state.
 */
#include "plugin/ui/presets/UserPresetControls.h"

#include "plugin/processor/ParameterPreset.h"
#include "plugin/processor/StateText.h"
#include "plugin/processor/UserPresetLoad.h"
#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/presets/PresetParameterTree.h"
#include "plugin/ui/presets/UserPresetFile.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace qw::ui {
namespace {

// For example, a factory entry in group "bass" heads "BASS", a user entry in that group heads
// "USER BASS", and entries without a group head "FACTORY" or "USER".
juce::String headingFor(qw::core::PresetEntry const& entry)
{
    if (entry.group.isEmpty())
        return entry.isFactory ? "FACTORY" : "USER";
    return entry.isFactory ? entry.group.toUpperCase() : "USER " + entry.group.toUpperCase();
}

// Finds a dialog's button by its translated text so it can be styled; returns nullptr if none
// matches.
juce::TextButton* childButtonWithText(juce::Component& window, juce::String const& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

}

UserPresetControls::UserPresetControls(juce::AudioProcessor& owner, juce::String name, UserPresetServices callbacks)
    : processor(owner), productName(std::move(name)), services(std::move(callbacks))
{
    // A processor with a preset policy starts from the policy's default membership; without one,
    // saves store the whole state.
    policy = dynamic_cast<qw::spec::PresetParameterPolicy*>(&processor);
    if (policy != nullptr)
        selectedIds = qw::core::ParameterPreset::defaults(*policy);

    selector.setComponentID("qw.user-presets.selector");
    selector.setTextWhenNothingSelected(juce::translate("PRESETS"));
    selector.setTooltip(juce::translate("Load a preset"));
    setControlSemantics(selector, juce::translate("PRESETS"), juce::translate("Load a preset"));
    selector.setColour(juce::ComboBox::backgroundColourId, juce::Colours::white);
    selector.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xffd8d8d8));
    selector.setColour(juce::ComboBox::textColourId, juce::Colours::black);
    selector.setColour(juce::ComboBox::arrowColourId, juce::Colours::black);
    selector.onChange = [this] { loadSelected(); };
    addAndMakeVisible(selector);

    auto const setUpButton = [this](juce::TextButton& button, char const* id, char const* text, char const* help,
                                    Theme::HeaderIcon icon, std::function<void()> handler) {
        button.setButtonText(juce::translate(text));
        setControlSemantics(button, id, juce::translate(text), juce::translate(help));
        button.setRepaintsOnMouseActivity(true);
        Theme::configureHeaderIconButton(button, icon);
        button.onClick = std::move(handler);
        addAndMakeVisible(button);
    };
    setUpButton(saveButton, "qw.user-presets.save", "SAVE", "Save the current state as a preset.",
                Theme::HeaderIcon::save, [this] { showSaveDialog(); });
    setUpButton(deleteButton, "qw.user-presets.delete", "DELETE", "Delete the selected preset.",
                Theme::HeaderIcon::remove, [this] { confirmDelete(); });

    // Each service callback that is present overrides a default: empty name lists and the
    // product's default folder otherwise.
    qw::core::PresetCatalogue built;
    built.factoryCategories = services.factoryGroups ? services.factoryGroups() : juce::StringArray();
    built.folder = services.presetFolder ? services.presetFolder() : presetfile::defaultFolder(productName);
    built.factoryNames = services.factoryNames ? services.factoryNames() : juce::StringArray();
    built.stateGroup = services.describeState;
    built.product = productName;
    built.refresh();
    catalogue = std::move(built);

    refresh();

    // Selects the factory entry matching the current program without notification, so opening the
    // bar loads nothing.
    auto const program = processor.getCurrentProgram();
    for (std::size_t k = 0; k < catalogue.entries.size(); ++k)
        if (catalogue.entries[k].isFactory && catalogue.entries[k].index == program)
        {
            selector.setSelectedId(static_cast<int>(k) + 1, juce::dontSendNotification);
            break;
        }
    showWhetherDeletable();

    // Takes the current values as the baseline, adopting the selected factory preset's membership,
    // then lets refreshState mark the name.
    rememberValues(true);
    refreshState();
}

UserPresetControls::~UserPresetControls()
{
    // Shuts the tree down and closes any dialog still open. The dialog's look-and-feel pointer
    // refers to this component's, so it is cleared first.
    if (auto* tree = dynamic_cast<PresetParameterTree*>(parameterTree.getComponent()))
        tree->shutdown();
    if (auto* window = dialog.getComponent())
    {
        window->setLookAndFeel(nullptr);
        window->exitModalState(0);
    }
}

// Ids are 1-based positions: id 3 is entries[2], and 0 (nothing selected) or any id past the end
// gives nullptr.
qw::core::PresetEntry const* UserPresetControls::entryForId(int id) const
{
    if (id <= 0 || static_cast<std::size_t>(id) > catalogue.entries.size())
        return nullptr;
    return &catalogue.entries[static_cast<std::size_t>(id) - 1];
}

void UserPresetControls::refresh()
{
    catalogue.refresh();
    selector.clear(juce::dontSendNotification);

    struct Section
    {
        juce::String heading;
        std::vector<std::size_t> positions;
    };
    std::vector<Section> sections;
    // Consecutive entries with the same heading share a section, so a heading that comes back
    // after another one starts a new section.
    for (std::size_t k = 0; k < catalogue.entries.size(); ++k)
    {
        auto const heading = headingFor(catalogue.entries[k]);
        if (sections.empty() || sections.back().heading != heading)
            sections.push_back({ heading, {} });
        sections.back().positions.push_back(k);
    }

    for (auto const& section : sections)
    {
        auto const heading = juce::translate(section.heading);
        if (heading.isNotEmpty())
            selector.addSectionHeading(heading);
        // Entries with empty names are left out of the menu but keep their position-based ids, so
        // later ids still match.
        for (auto k : section.positions)
            if (catalogue.entries[k].name.isNotEmpty())
                selector.addItem(catalogue.entries[k].name, static_cast<int>(k) + 1);
    }
    showWhetherDeletable();
}

void UserPresetControls::showWhetherDeletable()
{
    auto const* entry = selectedEntry();
    deleteButton.setEnabled(entry != nullptr && ! entry->isFactory);
}

void UserPresetControls::rememberValues(bool adoptFactoryPreset)
{
    if (auto const* previous = entryForId(lastSelectedId); previous != nullptr && selector.indexOfItemId(lastSelectedId) >= 0)
    {
        bool const shown = static_cast<int>(selector.getSelectedIdAsValue().getValue()) == lastSelectedId;
        selector.changeItemText(lastSelectedId, previous->name);
        if (shown)
            selector.setSelectedId(lastSelectedId, juce::dontSendNotification);
    }

    auto const& parameters = processor.getParameters();
    rememberedValues.clear();
    for (auto* parameter : parameters)
        rememberedValues.push_back(parameter->getValue());

    auto const* selected = selectedEntry();
    bool const factorySelected = selected != nullptr && selected->isFactory;
    if (policy != nullptr)
    {
        if (factorySelected && adoptFactoryPreset)
            selectedIds = services.factoryParameterIds ? services.factoryParameterIds(selected->index)
                                                       : qw::core::ParameterPreset::defaults(*policy);
        if (factorySelected && services.factoryValues)
        {
            auto const expected = services.factoryValues(selected->index);
            // Factory values are used only when they line up one to one with the processor's
            // parameters.
            if (! expected.empty() && expected.size() == rememberedValues.size())
                for (std::size_t i = 0; i < expected.size(); ++i)
                    if (adoptFactoryPreset || ! std::isfinite(expected[i]))
                        rememberedValues[i] = expected[i];
        }
        for (std::size_t i = 0; i < rememberedValues.size(); ++i)
            if (auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(parameters[static_cast<int>(i)]))
                if (! selectedIds.contains(ranged->getParameterID()))
                    rememberedValues[i] = std::numeric_limits<float>::quiet_NaN();
    }
    else if (services.factoryValues)
    {
        // Without a policy and without a factory selection, preset 0's list is asked, and only its
        // NaN markers are copied.
        auto const expected = services.factoryValues(factorySelected ? selected->index : 0);
        if (expected.size() == rememberedValues.size())
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (! std::isfinite(expected[i]) || (adoptFactoryPreset && factorySelected))
                    rememberedValues[i] = expected[i];
    }

    // Stored so refreshState can spot a program change made outside the bar and compare against
    // this selection.
    lastProgram = processor.getCurrentProgram();
    lastSelectedId = selector.getSelectedId();
}

void UserPresetControls::refreshState()
{
    auto const program = processor.getCurrentProgram();
    // When the host changed program, selects the matching factory entry and re-baselines, adopting
    // that preset's membership.
    if (program != lastProgram)
    {
        for (std::size_t k = 0; k < catalogue.entries.size(); ++k)
            if (catalogue.entries[k].isFactory && catalogue.entries[k].index == program)
                selector.setSelectedId(static_cast<int>(k) + 1, juce::dontSendNotification);
        showWhetherDeletable();
        rememberValues(true);
    }

    auto const id = selector.getSelectedId();
    auto const* entry = entryForId(id);
    if (entry == nullptr)
        return;

    auto const& parameters = processor.getParameters();
    // A parameter count that differs from the baseline counts as modified. Otherwise a parameter
    // is modified only when its remembered value is finite and differs by more than 1e-6.
    bool modified = rememberedValues.size() != static_cast<std::size_t>(parameters.size());
    for (std::size_t i = 0; ! modified && i < rememberedValues.size(); ++i)
        if (std::isfinite(rememberedValues[i]))
            modified = std::abs(parameters[static_cast<int>(i)]->getValue() - rememberedValues[i]) > 1.0e-6f;

    // Compared in place: the tick makes no text unless the shown one changes.
    auto const shown = selector.getText();
    auto const& name = entry->name;
    // For example, with the name "Warm", a modified state expects "Warm *", which is length 6, or
    // 4 plus 2.
    bool const current = modified ? shown.length() == name.length() + 2 && shown.startsWith(name) && shown.endsWith(" *")
                                  : shown == name;
    if (! current)
    {
        selector.changeItemText(id, name + (modified ? " *" : ""));
        // Reselecting the item makes the box show its changed text.
        selector.setSelectedId(id, juce::dontSendNotification);
    }
}

// Runs on every selector change. With nothing selected, only the delete button is updated.
void UserPresetControls::loadSelected()
{
    showWhetherDeletable();
    auto const* entry = selectedEntry();
    if (entry == nullptr)
        return;

    if (entry->isFactory)
    {
        if (services.loadFactoryPreset)
            services.loadFactoryPreset(entry->index);
        // Re-baselines after the factory load and adopts that preset's membership.
        rememberValues(true);
        refreshState();
        return;
    }
    applyUserPreset(*entry);
}

void UserPresetControls::applyUserPreset(qw::core::PresetEntry const& entry)
{
    // An unreadable file leaves everything as it was.
    auto const bytes = qw::core::readUserPresetFile(entry.file);
    if (! bytes)
        return;

    if (policy != nullptr)
    {
        // A plan that cannot be made changes nothing; otherwise each target parameter is set
        // through the host and the membership becomes the plan's ids.
        auto const plan = qw::core::planParameterPresetLoad(*bytes, qw::core::PresetLoadContext::of(*policy));
        if (! plan)
            return;
        auto& state = policy->presetParameterState();
        for (auto const& target : plan->targets)
            if (auto* parameter = state.getParameter(target.id))
                parameter->setValueNotifyingHost(target.value);
        selectedIds = plan->ids;
    }
    else
    {
        auto const attributes = qw::core::readUserPresetAttributes(*bytes);
        if (! attributes || ! attributes->state)
            return;
        auto const block = qw::core::decodeStateText(attributes->state->toRawUTF8());
        if (! block)
            return;
        processor.setStateInformation(block->getData(), static_cast<int>(block->getSize()));
        // A processor that reports a failed restore stops here, before normalising and
        // re-baselining.
        if (auto* status = dynamic_cast<qw::spec::StateRestoreStatus*>(&processor); status != nullptr && ! status->lastRestoreSucceeded())
            return;
        if (auto* normalizer = dynamic_cast<qw::spec::UserPresetStateNormalizer*>(&processor))
            normalizer->normalizeUserPresetState();
    }
    // The new baseline keeps the membership just set rather than adopting a factory one.
    rememberValues(false);
    refreshState();
}

bool UserPresetControls::saveNewPreset(juce::String const& typed)
{
    auto const cleaned = presetfile::cleanName(typed);
    if (! cleaned)
        return false;

    // A failed save leaves the catalogue as the menu shows it: the menu's
    // item ids are positions in these entries.
    auto const shownEntries = catalogue.entries;
    auto const fail = [&] {
        catalogue.entries = shownEntries;
        return false;
    };

    // Brings the entries up to date so the unique name is chosen against every current name,
    // factory ones included.
    catalogue.refresh();
    juce::StringArray taken;
    for (auto const& entry : catalogue.entries)
        taken.add(entry.name);
    // The trim can leave the name empty, which the check below rejects.
    auto const name = presetfile::uniqueName(*cleaned, taken).trim();

    juce::MemoryBlock state;
    if (policy != nullptr)
    {
        auto const document = presetfile::parameterPresetDocument(*policy, selectedIds);
        juce::AudioProcessor::copyXmlToBinary(*document, state);
    }
    else
    {
        if (auto* normalizer = dynamic_cast<qw::spec::UserPresetStateNormalizer*>(&processor))
            normalizer->normalizeUserPresetState();
        processor.getStateInformation(state);
    }

    auto const& folder = catalogue.folder;
    // Fails without writing when there is no name, no folder path, or the folder cannot be
    // created.
    if (name.isEmpty() || folder.getFullPathName().isEmpty() || ! folder.createDirectory().wasOk())
        return fail();

    auto const element = presetfile::presetElement(name, catalogue.product, state);
    auto const target = presetfile::freeFileFor(folder, presetfile::fileStem(name));
    if (! presetfile::writePresetFile(element, target))
        return fail();

    if (auto* listener = dynamic_cast<qw::spec::UserPresetSaveListener*>(&processor))
        listener->userPresetSaved();
    refresh();
    // The name was made unique against every entry, so the first match is the new preset.
    selectByName(name);
    showWhetherDeletable();
    rememberValues(false);
    return true;
}

// The given membership is used for this save and kept afterwards; on failure the previous
// membership is put back.
void UserPresetControls::saveWithMembership(juce::String const& name, juce::StringArray ids)
{
    auto previous = std::exchange(selectedIds, std::move(ids));
    if (! saveNewPreset(name))
        selectedIds = std::move(previous);
}

// Selects the first entry with that name; with no match the selection is cleared to id 0.
void UserPresetControls::selectByName(juce::String const& name)
{
    for (std::size_t k = 0; k < catalogue.entries.size(); ++k)
        if (catalogue.entries[k].name == name)
        {
            selector.setSelectedId(static_cast<int>(k) + 1, juce::dontSendNotification);
            return;
        }
    selector.setSelectedId(0, juce::dontSendNotification);
}

// When the host supplies a naming service, it takes over and the current membership is saved; the
// weak reference keeps the callback from touching a destroyed bar. Otherwise an alert window is
// built, where Escape gives 0 (Cancel) and Return gives 1 (Save). The name field is limited to
// kMaxNameLength characters.
void UserPresetControls::showSaveDialog()
{
    juce::WeakReference<UserPresetControls> weak(this);
    if (services.requestPresetName)
    {
        services.requestPresetName([weak](juce::String name) {
            if (auto* bar = weak.get())
                bar->saveWithMembership(name, bar->selectedIds);
        });
        return;
    }

    auto const message = policy != nullptr
                             ? juce::translate("Choose which parameters this preset will recall. Unchecked parameters keep their current values.")
                             : juce::translate("Enter a name for the new preset.");
    auto window = std::make_shared<juce::AlertWindow>(juce::translate("Save User Preset"), message,
                                                      juce::MessageBoxIconType::NoIcon);
    window->setLookAndFeel(&getLookAndFeel());
    window->addTextEditor("name", {}, juce::translate("Preset name"));
    if (auto* field = window->getTextEditor("name"))
        field->setInputRestrictions(presetfile::kMaxNameLength);

    std::shared_ptr<PresetParameterTree> tree;
    if (policy != nullptr)
    {
        // Shared with the modal callback so the tree outlives the window's use of it; the window
        // is given it without taking ownership.
        tree = std::make_shared<PresetParameterTree>(processor, *policy, selectedIds);
        window->addCustomComponent(tree.get());
    }
    window->addButton(juce::translate("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->addButton(juce::translate("Save"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    if (auto* save = childButtonWithText(*window, juce::translate("Save")))
        Theme::configureDialogAction(*save, Theme::DialogAction::primary);

    // The window hands its focus to its first child in focus order, which the
    // framework makes its buttons: the name field goes before them, so that
    // typing goes into it as soon as the window shows, and again whenever the
    // window gets the focus back.
    auto* field = window->getTextEditor("name");
    if (field != nullptr)
    {
        for (auto* child : window->getChildren())
            if (dynamic_cast<juce::Button*>(child) != nullptr)
                child->setExplicitFocusOrder(2);
        field->setExplicitFocusOrder(1);
    }

    // Kept as safe pointers so the destructor can reach the dialog and tree if they are still
    // open.
    dialog = window.get();
    parameterTree = tree.get();
    auto* shown = window.get();
    // The window is not deleted on dismissal; the callback's copy of the shared pointer keeps it
    // alive until the callback has run. The tree is shut down and taken out of the window there,
    // and the look-and-feel pointer is cleared.
    shown->enterModalState(true, juce::ModalCallbackFunction::create([weak, window, tree](int result) {
        if (auto* bar = weak.get(); bar != nullptr && result == 1)
        {
            auto* nameField = window->getTextEditor("name");
            bar->saveWithMembership(nameField != nullptr ? nameField->getText() : juce::String(),
                                    tree != nullptr ? tree->collect() : bar->selectedIds);
        }
        if (tree != nullptr)
        {
            tree->shutdown();
            window->removeChildComponent(tree.get());
        }
        window->setLookAndFeel(nullptr);
    }), false);
    // Focus goes straight to the name field once the window is modal.
    if (field != nullptr)
        field->grabKeyboardFocus();
}

void UserPresetControls::confirmDelete()
{
    auto const* entry = selectedEntry();
    if (entry == nullptr || entry->isFactory)
        return;

    // The entry is remembered by its file: names need not be unique, and a
    // user preset may share its name with a factory one.
    auto const file = entry->file;
    auto const title = juce::translate("Delete User Preset");
    auto const message = juce::translate("Delete this preset?") + " \"" + selector.getText() + "\"";
    juce::WeakReference<UserPresetControls> weak(this);

    if (services.confirmPresetDeletion)
    {
        services.confirmPresetDeletion(title, message, [weak, file](bool yes) {
            if (auto* bar = weak.get(); bar != nullptr && yes)
                bar->deletePresetFile(file);
        });
        return;
    }

    // Return is bound to Cancel, so only a click on Delete removes the file. The window is deleted
    // on dismissal, and the SafePointer keeps the callback from touching it afterwards.
    auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::WarningIcon);
    window->setLookAndFeel(&getLookAndFeel());
    window->addButton(juce::translate("Cancel"), 0, juce::KeyPress(juce::KeyPress::escapeKey),
                      juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton(juce::translate("Delete"), 1);
    if (auto* remove = childButtonWithText(*window, juce::translate("Delete")))
        Theme::configureDialogAction(*remove, Theme::DialogAction::destructive);
    dialog = window;
    juce::Component::SafePointer<juce::Component> shown(window);
    window->enterModalState(true, juce::ModalCallbackFunction::create([weak, file, shown](int result) {
        if (auto* bar = weak.get(); bar != nullptr && result == 1)
            bar->deletePresetFile(file);
        if (auto* w = shown.getComponent())
            w->setLookAndFeel(nullptr);
    }), true);
}

// Deletes only a file that the current catalogue lists as a user preset. A missing file or a
// failed delete leaves the menu as it is; otherwise the menu is rebuilt with nothing selected.
void UserPresetControls::deletePresetFile(juce::String const& file)
{
    bool const listed = std::any_of(catalogue.entries.begin(), catalogue.entries.end(),
                                    [&](auto const& e) { return ! e.isFactory && e.file == file; });
    if (! listed)
        return;
    juce::File const target(file);
    if (! target.existsAsFile() || ! target.deleteFile())
        return;
    refresh();
    selector.setSelectedId(0, juce::dontSendNotification);
    showWhetherDeletable();
}

// The two buttons and their gaps need 4 + 27 + 4 + 27 = 62 pixels, and the selector takes the
// rest. With w = 300, the selector is 238, save sits at 242 and delete at 273, each 27 wide. With
// w = 40, the selector gets 1 and delete only 4, because take hands out what is left.
void UserPresetControls::resized()
{
    int const w = getWidth();
    int const h = getHeight();
    int const selectorWidth = std::min(w, std::max(1, w - 62));
    int x = selectorWidth;
    auto const take = [&](int wanted) {
        int const got = std::max(0, std::min(wanted, w - x));
        x += got;
        return got;
    };
    selector.setBounds(0, 0, selectorWidth, h);
    take(4);
    int const saveX = x;
    int const saveWidth = take(27);
    saveButton.setBounds(saveX, 0, saveWidth, h);
    take(4);
    int const deleteX = x;
    deleteButton.setBounds(deleteX, 0, take(27), h);
}

}
