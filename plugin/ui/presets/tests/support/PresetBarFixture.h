/*
 * A fixture for the preset bar's tests, and helpers that write preset files. Each test gets its
 * own processor, a temporary directory and a "presets" folder path beneath it, which the fixture
 * does not create. services() points the product's preset services at that folder. makeBar builds
 * the bar over the processor. pick and positionOf drive the bar's selector the way a user would,
 * and presetFiles reads back what the bar wrote. parameterPreset builds preset XML text, and
 * writePresetFile stores it as a base64 state in a QWUIUserPreset element, which is the kind of
 * file the bar lists.
 */
#pragma once

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/editor/PresetServices.h"
#include "plugin/ui/presets/UserPresetControls.h"
#include "plugin/ui/tests/support/PresetFixtureProcessor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qw::test {

// The text of a state block in the framework's MemoryBlock encoding.
inline juce::String stateText(juce::MemoryBlock const& block)
{
    return block.toBase64Encoding();
}

// params goes in unchanged between the tags, so the caller must pass well-formed elements; an
// empty string gives an element with no parameters.
inline std::string parameterPreset(std::string const& params, std::string const& head = R"(version="1" stateType="STRATA_STATE")")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QWParameterPreset " + head + ">" + params + "</QWParameterPreset>";
}

// ASSERT_TRUE in this void helper returns from the helper only: the test is marked failed but
// carries on. The product defaults to the same "Aloft" that makeBar passes to the bar.
inline void writePresetFile(std::filesystem::path const& file, juce::String const& name, juce::MemoryBlock const& state,
                            juce::String const& product = "Aloft")
{
    juce::XmlElement element("QWUIUserPreset");
    element.setAttribute("name", name);
    element.setAttribute("product", product);
    element.setAttribute("state", stateText(state));
    ASSERT_TRUE(element.writeTo(juce::File(file.string())));
}

// The selector's menu as lines: "# HEADING" for a section heading, else the
// item's text.
inline std::vector<std::string> menuLines(juce::ComboBox& selector)
{
    // Separators and any other entries with item ID 0 that are not headings are left out, so only
    // headings and selectable entries appear.
    std::vector<std::string> lines;
    juce::PopupMenu::MenuItemIterator it(*selector.getRootMenu());
    while (it.next())
    {
        auto const& item = it.getItem();
        if (item.isSectionHeader)
            lines.push_back("# " + item.text.toStdString());
        else if (item.itemID != 0)
            lines.push_back(item.text.toStdString());
    }
    return lines;
}

// The product's processor and a bar over a temporary preset folder.
class PresetBarTest : public ::testing::Test
{
public:
    // gtest builds a new fixture for each test, so every test starts from a fresh processor and an
    // empty temporary directory.
    std::unique_ptr<qw::strata::AloftProcessor> processor = std::make_unique<qw::strata::AloftProcessor>();
    TempDir dir;
    // This is only a path; tests that need the folder call createDirectory, and presetFiles copes
    // with it being absent.
    juce::File folder { (dir / "presets").string() };

    qw::ui::UserPresetServices services()
    {
        // Only presetFolder is replaced; every other service stays as the product builds it. The
        // lambda holds its own copy of the File.
        auto s = qw::ui::makePresetServices(*processor);
        s.presetFolder = [f = folder] { return f; };
        return s;
    }

    std::unique_ptr<qw::ui::UserPresetControls> makeBar(qw::ui::UserPresetServices s)
    {
        // The bar holds the processor by reference, so the processor must outlive every bar made
        // here.
        auto bar = std::make_unique<qw::ui::UserPresetControls>(*processor, "Aloft", std::move(s));
        bar->setBounds(0, 0, 410, 27);
        return bar;
    }
    std::unique_ptr<qw::ui::UserPresetControls> makeBar() { return makeBar(services()); }

    juce::RangedAudioParameter& parameter(juce::String const& id) { return *processor->parameterState.getParameter(id); }
    // Turns the 0..1 value into the parameter's own range; setPlain goes the other way and
    // notifies the host.
    float plain(juce::String const& id) { return parameter(id).convertFrom0to1(parameter(id).getValue()); }
    void setPlain(juce::String const& id, float v) { parameter(id).setValueNotifyingHost(parameter(id).convertTo0to1(v)); }

    // Picks the entry at catalogue position k as the user would.
    static void pick(qw::ui::UserPresetControls& bar, std::size_t k)
    {
        // Clearing the selection silently first makes the second call a real change, so picking
        // the entry that is already selected still notifies. IDs are the position plus 1 because
        // ID 0 means no selection: k = 0 selects ID 1.
        bar.selector.setSelectedId(0, juce::dontSendNotification);
        bar.selector.setSelectedId(static_cast<int>(k) + 1, juce::sendNotificationSync);
    }
    static std::size_t positionOf(qw::ui::UserPresetControls& bar, juce::String const& name)
    {
        for (std::size_t k = 0; k < bar.catalogue.entries.size(); ++k)
            if (bar.catalogue.entries[k].name == name)
                return k;
        // A missing name is a non-fatal failure, and the test goes on with position 0.
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    std::vector<std::string> presetFiles() const
    {
        std::vector<std::string> names;
        // A missing folder gives an empty list. Names starting with "." are skipped, and sorting
        // makes the result comparable with a literal vector.
        if (std::filesystem::exists(folder.getFullPathName().toStdString()))
            for (auto const& e : std::filesystem::directory_iterator(folder.getFullPathName().toStdString()))
                if (! e.path().filename().string().starts_with("."))
                    names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}
