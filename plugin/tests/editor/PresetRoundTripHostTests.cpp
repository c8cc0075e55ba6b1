// A user preset's round trip through the bundle as a musician makes it: one
// host process sets parameters, opens the editor and saves "Night Pad" with
// the save button and the dialog; a second process loads the plug-in afresh
// and picks the preset from the menu. The test reads the file itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/support/HostRunner.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace {

using qw::test::vst3ParameterId;

qw::test::HostRunner const host = qw::test::builtAloftHost();

std::filesystem::path screenshot(std::string const& name)
{
    std::filesystem::path const dir(QW_SCREENSHOT_DIR);
    std::filesystem::create_directories(dir);
    return dir / name;
}

qw::test::HostResult runEditor(qw::test::TempDir const& dir, std::string const& name, std::string const& script,
                               std::vector<std::string> options = {})
{
    auto const file = dir / name;
    qw::test::writeFile(file, script);
    options.insert(options.begin(), { "--script", file.string() });
    return host.run("editor", options);
}

// Normalised value and default of every parameter, by VST3 id.
std::map<juce::int64, std::pair<double, double>> parameters(qw::test::HostResult const& result)
{
    std::map<juce::int64, std::pair<double, double>> out;
    if (auto const* items = result.json["parameters"].getArray())
        for (auto const& p : *items)
            out[static_cast<juce::int64>(p["id"])] = { static_cast<double>(p["value"]), static_cast<double>(p["default"]) };
    return out;
}

TEST(PresetRoundTripThroughTheBundle, SavedInOneProcessLoadedInAnother)
{
    qw::test::TempDir home;
    qw::test::ScopedEnvironment const setHome("HOME", home.path().c_str());
    qw::test::ScopedEnvironment const noConfig("XDG_CONFIG_HOME", (home / "ignored").c_str());

    // In the view the save button is at 745 31 and the selector at 615 31;
    // the dialog opens centred on the 1280 x 1024 screen, its name field at
    // 644 412.
    auto const saveShot = screenshot("preset-roundtrip-dialog.png");
    auto const first = runEditor(home, "save.txt",
                                 "wait 300\n"
                                 "move 745 31\ndown\nup\nwait 600\n"
                                 "screen move 644 412\ndown\nup\nwait 200\n"
                                 "type Night Pad\nwait 200\n"
                                 "screen shot " + saveShot.string() + "\n"
                                 "key Return\nwait 500\n",
                                 { "--set", "aloft.grain.length.val=0.7", "--set", "aloft.cloud.jitter=0.3",
                                   "--set", "aloft.movement.start=0.6" });
    ASSERT_TRUE(first.ok()) << first.describe();

    auto const file = home / ".config/quarrow works./User Presets/Aloft/Night_Pad.qw-preset.xml";
    ASSERT_TRUE(std::filesystem::exists(file)) << first.output;
    auto const xml = juce::parseXML(juce::String::fromUTF8(qw::test::readFile(file).c_str()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("QWUIUserPreset"));
    EXPECT_EQ(xml->getStringAttribute("name"), "Night Pad");
    EXPECT_EQ(xml->getStringAttribute("product"), "Aloft");
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(xml->getStringAttribute("state")));
    auto const document = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->hasTagName("QWParameterPreset"));
    EXPECT_EQ(document->getStringAttribute("stateType"), "STRATA_STATE");
    std::set<juce::int64> saved;
    for (auto* param : document->getChildWithTagNameIterator("PARAM"))
        saved.insert(vst3ParameterId(param->getStringAttribute("id").toStdString()));
    EXPECT_TRUE(saved.count(vst3ParameterId("aloft.grain.length.val")));
    EXPECT_TRUE(saved.count(vst3ParameterId("aloft.cloud.jitter")));
    EXPECT_FALSE(saved.count(vst3ParameterId("aloft.movement.start"))) << "outside the membership";

    // Afresh: open the menu, the last entry (the only user preset), Return.
    auto const menuShot = screenshot("preset-roundtrip-menu.png");
    auto const second = runEditor(home, "load.txt",
                                  "wait 300\n"
                                  "move 615 31\ndown\nup\nwait 600\n"
                                  "key Up\nwait 200\nkey Return\nwait 500\n"
                                  "shot " + menuShot.string() + "\n");
    ASSERT_TRUE(second.ok()) << second.describe();

    auto const before = parameters(first);
    auto const after = parameters(second);
    ASSERT_FALSE(after.empty());
    for (auto const& [id, values] : after)
    {
        if (saved.count(id))
            EXPECT_NEAR(values.first, before.at(id).first, 1e-5) << id;
        else
            EXPECT_EQ(values.first, values.second) << id << " keeps its default";
    }
}

// The save dialog takes typing the moment it shows: nothing but the save
// button is clicked, and the pointer stays on it, outside the dialog.
TEST(PresetRoundTripThroughTheBundle, TheSaveDialogTakesTypingAtOnce)
{
    qw::test::TempDir home;
    qw::test::ScopedEnvironment const setHome("HOME", home.path().c_str());
    qw::test::ScopedEnvironment const noConfig("XDG_CONFIG_HOME", (home / "ignored").c_str());

    auto const result = runEditor(home, "save.txt",
                                  "wait 300\n"
                                  "move 745 31\ndown\nup\nwait 2000\n"
                                  "type Quick Save\nwait 300\n"
                                  "key Return\nwait 1000\n");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const file = home / ".config/quarrow works./User Presets/Aloft/Quick_Save.qw-preset.xml";
    ASSERT_TRUE(std::filesystem::exists(file)) << result.output;
    auto const xml = juce::parseXML(juce::String::fromUTF8(qw::test::readFile(file).c_str()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("name"), "Quick Save");
}

}
