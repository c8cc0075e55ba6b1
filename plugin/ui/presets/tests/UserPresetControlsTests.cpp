// The preset bar in-process on the product's processor (and a small fixture
// processor for the paths the product does not take): texts, layout, menu,
// the modified marker, program changes, loading, saving and deleting.
#include "plugin/processor/ParameterPreset.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/presets/PresetParameterTree.h"
#include "plugin/ui/tests/support/PresetFixtureProcessor.h"
#include "support/PresetBarFixture.h"
#include "tests/support/MessagePump.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qw::test::PresetBarTest;
using qw::test::menuLines;
using qw::test::parameterPreset;
using qw::test::wrappedMarkup;
using qw::test::writePresetFile;

TEST_F(PresetBarTest, ComponentsCarryTheirIdsTextsIconsAndColours)
{
    // Each test builds its own bar from the fixture. The selector's label, help texts and colours
    // are checked first, then the two buttons in one table.
    auto bar = makeBar();
    auto& s = bar->selector;
    EXPECT_EQ(s.getComponentID(), "qw.user-presets.selector");
    EXPECT_EQ(s.getTextWhenNothingSelected(), "PRESETS");
    EXPECT_EQ(s.getName(), "PRESETS");
    EXPECT_EQ(s.getTitle(), "PRESETS");
    EXPECT_EQ(s.getTooltip(), "Load a preset");
    EXPECT_EQ(s.getDescription(), "Load a preset");
    EXPECT_EQ(s.getHelpText(), "Load a preset");
    EXPECT_EQ(s.findColour(juce::ComboBox::backgroundColourId), juce::Colours::white);
    EXPECT_EQ(s.findColour(juce::ComboBox::outlineColourId), juce::Colour(0xffd8d8d8));
    EXPECT_EQ(s.findColour(juce::ComboBox::textColourId), juce::Colours::black);
    EXPECT_EQ(s.findColour(juce::ComboBox::arrowColourId), juce::Colours::black);

    struct Case
    {
        juce::TextButton* button;
        char const* id;
        char const* text;
        char const* help;
        int icon;
        bool enabled;
    };
    // The bar starts on the factory entry of the current program: nothing to delete.
    Case const cases[] = {
        { &bar->saveButton, "qw.user-presets.save", "SAVE", "Save the current state as a preset.", 1, true },
        { &bar->deleteButton, "qw.user-presets.delete", "DELETE", "Delete the selected preset.", 2, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.button->getComponentID(), c.id);
        EXPECT_EQ(c.button->getButtonText(), c.text);
        EXPECT_EQ(c.button->getName(), c.text);
        EXPECT_EQ(c.button->getTitle(), c.text);
        EXPECT_EQ(c.button->getTooltip(), c.help);
        EXPECT_EQ(c.button->getDescription(), c.help);
        EXPECT_EQ(c.button->getHelpText(), c.help);
        // headerIcon is stored as a var in the button's property set and read back as an int: 1
        // for save, 2 for delete.
        EXPECT_EQ(static_cast<int>(c.button->getProperties()[qw::ui::property::headerIcon]), c.icon);
        for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId })
            EXPECT_EQ(c.button->findColour(id), juce::Colours::white);
        for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
            EXPECT_EQ(c.button->findColour(id), juce::Colours::black);
        // Both buttons must stay accessible, including delete while it is disabled at start.
        EXPECT_TRUE(c.button->isAccessible());
        EXPECT_EQ(c.button->isEnabled(), c.enabled);
    }
}

TEST_F(PresetBarTest, LayoutGivesTheSelectorWhatTheButtonsLeave)
{
    auto bar = makeBar();
    struct Case
    {
        int width;
        int selector, gap1, save, gap2, remove;
    };
    // Each case sums to its width, and the buttons keep 27 while there is room. At 410 the split
    // is 348 + 4 + 27 + 4 + 27. At 50 the selector keeps 1 and save keeps 27, so delete gets 50 -
    // 1 - 4 - 27 - 4 = 14. At 3 the selector keeps 1, the first gap shrinks to 2, and both buttons
    // and the second gap go to zero.
    Case const cases[] = { { 50, 1, 4, 27, 4, 14 }, { 410, 348, 4, 27, 4, 27 }, { 3, 1, 2, 0, 0, 0 } };
    for (auto const& c : cases)
    {
        bar->setBounds(0, 0, c.width, 27);
        auto const s = bar->selector.getBounds(), v = bar->saveButton.getBounds(), d = bar->deleteButton.getBounds();
        EXPECT_EQ(s, juce::Rectangle<int>(0, 0, c.selector, 27)) << c.width;
        EXPECT_EQ(v, juce::Rectangle<int>(c.selector + c.gap1, 0, c.save, 27)) << c.width;
        // Delete is placed from save's actual right edge, so a zero-width save puts delete at that
        // same edge.
        EXPECT_EQ(d, juce::Rectangle<int>(v.getRight() + c.gap2, 0, c.remove, 27)) << c.width;
    }
}

TEST_F(PresetBarTest, MenuHeadsFactoryAndUserSectionsByGroup)
{
    {
        auto bar = makeBar();
        // menuLines writes headings with a "# " prefix. No user folder exists yet, so the menu
        // holds only the factory sections.
        auto const lines = menuLines(bar->selector);
        ASSERT_EQ(lines.size(), 16u);
        EXPECT_EQ(lines[0], "# GRAIN");
        EXPECT_EQ(lines[1], "Chaos *") << "the open menu shows the marker too";
        EXPECT_EQ(lines[10], "# MOVEMENT");
        EXPECT_EQ(lines[15], "Slow Motion");
        // Program 0 is selected at start; the default values are not its own.
        EXPECT_EQ(bar->selector.getText(), "Chaos *");
    }

    // The user folder is created only now, so the first bar above ran with no user presets.
    ASSERT_TRUE(folder.createDirectory());
    auto const dirPath = folder.getFullPathName().toStdString();
    writePresetFile(dirPath + "/m.qw-preset.xml", "Drift",
                    wrappedMarkup(parameterPreset(R"(<PARAM id="aloft.movement.mode" value="1"/>)")));
    writePresetFile(dirPath + "/g.qw-preset.xml", "Grit",
                    wrappedMarkup(parameterPreset(R"(<PARAM id="aloft.cloud.grains" value="3"/>)")));
    // The fourth argument writes this file for another product, Strata, and it must not be listed.
    // The menu therefore grows by four lines only: two user headings and two names.
    writePresetFile(dirPath + "/other.qw-preset.xml", "Elsewhere", wrappedMarkup(parameterPreset("")), "Strata");
    auto bar = makeBar();
    auto const lines = menuLines(bar->selector);
    ASSERT_EQ(lines.size(), 20u);
    // User presets are sectioned by the parameters they store. Grit, which stores a cloud
    // parameter, falls under USER GRAIN, and Drift, which stores the movement mode, falls under
    // USER MOVEMENT.
    EXPECT_EQ(lines[16], "# USER GRAIN");
    EXPECT_EQ(lines[17], "Grit");
    EXPECT_EQ(lines[18], "# USER MOVEMENT");
    EXPECT_EQ(lines[19], "Drift");
}

TEST_F(PresetBarTest, MarkerFollowsTheLoadedPresetsMembershipOnly)
{
    auto bar = makeBar();
    // Setting the membership directly makes the saved preset store only the length value. The save
    // selects the new user entry, which enables delete.
    bar->selectedIds = { "aloft.grain.length.val" };
    setPlain("aloft.grain.length.val", 400.0f);
    ASSERT_TRUE(bar->saveNewPreset("Long"));
    EXPECT_EQ(bar->selector.getText(), "Long");
    EXPECT_TRUE(bar->deleteButton.isEnabled());

    setPlain("aloft.grain.length.val", 180.0f);
    // Moving the value away and then picking the preset shows that the load restores 400 and
    // selects the entry without a marker.
    pick(*bar, positionOf(*bar, "Long"));
    EXPECT_NEAR(plain("aloft.grain.length.val"), 400.0f, 0.01f);
    EXPECT_EQ(bar->selector.getText(), "Long");

    auto& length = parameter("aloft.grain.length.val");
    auto const loaded = length.getValue();
    // A nudge of 0.01 in normalised units is a change the marker shows. The selector stays on the
    // same entry, whose combo id is its catalogue position plus one, because id 0 means nothing is
    // selected.
    length.setValueNotifyingHost(loaded + 0.01f);
    bar->refreshState();
    EXPECT_EQ(bar->selector.getText(), "Long *");
    EXPECT_EQ(bar->selector.getSelectedId(), static_cast<int>(positionOf(*bar, "Long")) + 1);

    // A nudge of 5.0e-7 counts as no change, so the marker goes away again.
    length.setValueNotifyingHost(loaded + 5.0e-7f);
    bar->refreshState();
    EXPECT_EQ(bar->selector.getText(), "Long");

    // jitter is outside the membership of Long, so changing it does not mark the preset as
    // modified.
    setPlain("aloft.cloud.jitter", 0.7f);
    bar->refreshState();
    EXPECT_EQ(bar->selector.getText(), "Long") << "outside the membership";
}

TEST_F(PresetBarTest, HostProgramChangeSelectsTheFactoryEntryOnTheNextRefresh)
{
    auto bar = makeBar();
    // The host switches programs without the bar being told. The selection stays on program 0
    // until the next refreshState reads the processor's current program.
    processor->setCurrentProgram(11);
    auto const* before = bar->selectedEntry();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->index, 0);
    bar->refreshState();
    auto const* entry = bar->selectedEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isFactory);
    EXPECT_EQ(entry->index, 11);
    EXPECT_EQ(bar->selector.getText(), "Random Bits");
    // The membership follows factory preset 11, as reported by services made afresh for the same
    // processor.
    EXPECT_EQ(bar->selectedIds, qw::ui::makePresetServices(*processor).factoryParameterIds(11));
}

TEST_F(PresetBarTest, LoadReadsValuesByTheWholeDecimalRuleAndClamps)
{
    auto const& length = parameter("aloft.grain.length.val");
    auto const defaultLength = length.getDefaultValue();
    struct Case
    {
        char const* value;
        float expected; // normalised
    };
    // A value is taken only when the whole string, apart from surrounding whitespace, reads as a
    // finite decimal that fits a float; any other string gives the parameter its default. For
    // example, 3e2 reads as 300, while nan, inf, 0x10, 1e39 and 12abc are refused. Values that are
    // read are clamped: 99999 goes to the top, -3 to the bottom, and 5 is expected at the
    // normalised position of 8.0.
    Case const cases[] = {
        { "12abc", defaultLength }, { "", defaultLength }, { "nan", defaultLength }, { "0x10", defaultLength },
        { "1e39", defaultLength },  { "inf", defaultLength }, { "3e2", length.convertTo0to1(300.0f) },
        { " 5 \t", length.convertTo0to1(8.0f) }, { "99999", 1.0f }, { "-3", 0.0f },
    };
    ASSERT_TRUE(folder.createDirectory());
    auto const file = folder.getChildFile("t.qw-preset.xml").getFullPathName().toStdString();
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        std::string const param = std::string(R"(<PARAM id="aloft.grain.length.val" value=")") + c.value + R"("/>)";
        writePresetFile(file, "T", wrappedMarkup(parameterPreset(param)));
        // Each case starts from 1000, so a result at the default shows the value was refused
        // rather than left untouched.
        setPlain("aloft.grain.length.val", 1000.0f);
        // A new bar for each case re-reads the rewritten file. The membership becomes the one
        // stored id even when its value is refused.
        auto bar = makeBar();
        pick(*bar, positionOf(*bar, "T"));
        EXPECT_FLOAT_EQ(length.getValue(), c.expected);
        EXPECT_EQ(bar->selectedIds, juce::StringArray { "aloft.grain.length.val" });
    }
}

TEST_F(PresetBarTest, LoadIgnoresForeignDocumentsAndTakesDefaultsForAFullState)
{
    ASSERT_TRUE(folder.createDirectory());
    auto const file = folder.getChildFile("t.qw-preset.xml").getFullPathName().toStdString();
    struct Case
    {
        char const* name;
        std::string markup;
        bool applies;
    };
    // Two stored values: length, which the full state case applies, and movement start, which no
    // case may change.
    std::string const param = R"(<PARAM id="aloft.grain.length.val" value="300"/><PARAM id="aloft.movement.start" value="100"/>)";
    // Refused cases: another version, another state type, a different root, an entity reference, a
    // hex character reference without its semicolon and a processing instruction. Only a bare
    // STRATA_STATE root applies, and it is read as a full state.
    Case const cases[] = {
        { "version 2", parameterPreset(param, R"(version="2" stateType="STRATA_STATE")"), false },
        { "foreign state type", parameterPreset(param, R"(version="1" stateType="OTHER")"), false },
        { "other root", "<Other>" + param + "</Other>", false },
        { "entity in the wrapped state", parameterPreset(param + "<X a=\"&e;\"/>"), false },
        { "hex reference without end", parameterPreset(param + "<X a=\"&#x41\"/>"), false },
        { "processing instruction", parameterPreset("<X><?p?>t</X>" + param), false },
        { "full state", "<STRATA_STATE>" + param + "</STRATA_STATE>", true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePresetFile(file, "T", wrappedMarkup(c.markup));
        setPlain("aloft.grain.length.val", 1000.0f);
        setPlain("aloft.movement.start", 5.0f);
        auto bar = makeBar();
        // A membership no load would produce, so a refused document can be seen to leave the
        // membership alone.
        bar->selectedIds = { "marker" };
        pick(*bar, positionOf(*bar, "T"));
        EXPECT_NEAR(plain("aloft.grain.length.val"), c.applies ? 300.0f : 1000.0f, 0.01f);
        EXPECT_NEAR(plain("aloft.movement.start"), 5.0f, 0.01f) << "movement is outside the default membership";
        // A full state takes the processor's default membership in place of a stored one.
        EXPECT_EQ(bar->selectedIds, c.applies ? qw::core::ParameterPreset::defaults(*processor) : juce::StringArray { "marker" });
    }
}

TEST_F(PresetBarTest, AMembershipOfRefusedIdsSavesNoParamAndLoadsAsAnEmptyMembership)
{
    auto bar = makeBar();
    bar->selectedIds = { "common.bypass", "aloft.freeze" };
    ASSERT_TRUE(bar->saveNewPreset("Nothing"));
    // The saved file's state attribute holds the processor state as base64 of JUCE binary XML.
    // Decoding and parsing it shows that no element was written for the refused ids.
    auto const xml = juce::parseXML(folder.getChildFile("Nothing.qw-preset.xml"));
    ASSERT_NE(xml, nullptr);
    juce::MemoryBlock block;
    ASSERT_TRUE(block.fromBase64Encoding(xml->getStringAttribute("state")));
    auto const document = juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getNumChildElements(), 0);

    setPlain("aloft.grain.length.val", 900.0f);
    bar->selectedIds = { "aloft.grain.length.val" };
    // Loading it applies nothing and swaps the membership set just before for an empty one.
    pick(*bar, positionOf(*bar, "Nothing"));
    EXPECT_NEAR(plain("aloft.grain.length.val"), 900.0f, 0.01f);
    EXPECT_TRUE(bar->selectedIds.isEmpty());
}

TEST_F(PresetBarTest, AHandWrittenPresetNamingRefusedIdsChangesNoneOfThem)
{
    ASSERT_TRUE(folder.createDirectory());
    struct Case
    {
        char const* id;
        char const* stored;
        float current;
    };
    // Each id the preset code refuses is stored with a value that differs from its current one, so
    // any write would show.
    Case const refused[] = {
        { "common.output", "6", -3.0f },
        { "common.bypass", "1", 0.0f },
        { "aloft.freeze", "1", 0.0f },
        { "aloft.release", "1", 0.0f },
    };
    std::string params = R"(<PARAM id="aloft.grain.length.val" value="300"/>)";
    for (auto const& c : refused)
        params += std::string(R"(<PARAM id=")") + c.id + R"(" value=")" + c.stored + R"("/>)";
    writePresetFile(folder.getChildFile("t.qw-preset.xml").getFullPathName().toStdString(), "T",
                    wrappedMarkup(parameterPreset(params)));
    for (auto const& c : refused)
        setPlain(c.id, c.current);
    setPlain("aloft.grain.length.val", 1000.0f);

    auto bar = makeBar();
    pick(*bar, positionOf(*bar, "T"));
    EXPECT_NEAR(plain("aloft.grain.length.val"), 300.0f, 0.01f) << "the file was applied";
    for (auto const& c : refused)
    {
        // Each refused id keeps its value and stays out of the membership, while the length value
        // in the same file applies.
        EXPECT_FLOAT_EQ(plain(c.id), c.current) << c.id;
        EXPECT_FALSE(bar->selectedIds.contains(c.id)) << c.id;
    }
}

TEST_F(PresetBarTest, HostileFilesListAndPickingThemChangesNothing)
{
    ASSERT_TRUE(folder.createDirectory());
    auto const dirPath = folder.getFullPathName().toStdString();
    std::string const param = R"(<PARAM id="aloft.grain.length.val" value="300"/>)";
    // One hundred unclosed a elements ahead of the parameter, giving a document nested that deep.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    writePresetFile(dirPath + "/1.qw-preset.xml", "Entity", wrappedMarkup("<!DOCTYPE a [<!ENTITY e \"x\">]>" + parameterPreset(param)));
    writePresetFile(dirPath + "/2.qw-preset.xml", "Deep", wrappedMarkup(parameterPreset(deep + param)));
    writePresetFile(dirPath + "/3.qw-preset.xml", "Hex", wrappedMarkup(parameterPreset(param + "<b c=\"&#x10FFFF0\"/>")));
    writePresetFile(dirPath + "/4.qw-preset.xml", "Pi", wrappedMarkup(parameterPreset("<b><?x?>t</b>" + param)));
    // Wraps a tiny document and then overwrites the second 32-bit word of the wrapped data with 1
    // << 30.
    writePresetFile(dirPath + "/5.qw-preset.xml", "Short", [] { auto b = wrappedMarkup("<a/>"); static_cast<juce::uint32*>(b.getData())[1] = 1u << 30; return b; }());
    writePresetFile(dirPath + "/6.qw-preset.xml", "Fifo", wrappedMarkup(parameterPreset(param)));
    // Written raw rather than through writePresetFile, with a state attribute that is not a
    // wrapped block.
    qw::test::writeFile(dirPath + "/7.qw-preset.xml", "<QWUIUserPreset product=\"Aloft\" name=\"Broken\" state=\"9.x\"/>");

    setPlain("aloft.grain.length.val", 1000.0f);
    auto bar = makeBar();
    // Each file is still listed outside any group. Picking it shows its name in the selector but
    // leaves length at 1000.
    for (char const* name : { "Entity", "Deep", "Hex", "Pi", "Short", "Broken" })
    {
        SCOPED_TRACE(name);
        auto const k = positionOf(*bar, name);
        EXPECT_EQ(bar->catalogue.entries[k].group, "") << "ungrouped";
        pick(*bar, k);
        EXPECT_NEAR(plain("aloft.grain.length.val"), 1000.0f, 0.01f);
        EXPECT_EQ(bar->selector.getText(), juce::String(name));
    }

    // Swapped for a FIFO after the listing: the load must not wait on it.
    auto const fifo = dirPath + "/6.qw-preset.xml";
    // mkfifo must succeed at the listed path, or the pick below would meet a missing file instead
    // of a FIFO.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // A load that opened the FIFO would wait for a writer for ever: the
        // watchdog becomes one and goes, so that load ends.
        qw::test::Watchdog watchdog(std::chrono::seconds(30), [&] {
            // O_NONBLOCK keeps the watchdog from blocking. With no reader the open fails and
            // nothing is closed. With a reader waiting, the open succeeds, and closing it at once
            // lets that reader's open return.
            int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        });
        pick(*bar, positionOf(*bar, "Fifo"));
        // The watchdog must not fire, so the pick has to return well within its 30 seconds.
        EXPECT_FALSE(watchdog.fired()) << "the load waited on the FIFO";
    }
    EXPECT_NEAR(plain("aloft.grain.length.val"), 1000.0f, 0.01f);
}

TEST_F(PresetBarTest, DeleteRemovesTheSelectedFileEvenWhenNamesRepeatOrMatchAFactoryPreset)
{
    ASSERT_TRUE(folder.createDirectory());
    auto const dirPath = folder.getFullPathName().toStdString();
    auto const state = wrappedMarkup(parameterPreset(""));
    writePresetFile(dirPath + "/a.qw-preset.xml", "Twin", state);
    writePresetFile(dirPath + "/b.qw-preset.xml", "Twin", state);
    writePresetFile(dirPath + "/c.qw-preset.xml", "Chaos", state);

    std::vector<std::pair<juce::String, juce::String>> asked;
    auto s = services();
    // Replaces the confirmation dialog: each request is recorded with its title and message and
    // answered yes at once.
    s.confirmPresetDeletion = [&](juce::String title, juce::String message, std::function<void(bool)> answer) {
        asked.emplace_back(title, message);
        answer(true);
    };
    auto bar = makeBar(std::move(s));

    // Finds the second Twin by its file path, since both Twins share a name. It returns 0 when no
    // entry matches.
    auto const second = [&] {
        for (std::size_t k = 0; k < bar->catalogue.entries.size(); ++k)
            if (bar->catalogue.entries[k].file.endsWith("/b.qw-preset.xml"))
                return k;
        return std::size_t { 0 };
    }();
    pick(*bar, second);
    bar->confirmDelete();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Delete User Preset");
    EXPECT_EQ(asked[0].second, "Delete this preset? \"Twin\"");
    // Only b.qw-preset.xml is removed, not the other file with the same name, and the selection is
    // cleared to id 0.
    EXPECT_EQ(presetFiles(), (std::vector<std::string> { "a.qw-preset.xml", "c.qw-preset.xml" }));
    EXPECT_EQ(bar->selector.getSelectedId(), 0);

    std::size_t userChaos = 0;
    // isFactory skips the factory Chaos, so the entry picked and deleted is the user file named
    // Chaos.
    for (std::size_t k = 0; k < bar->catalogue.entries.size(); ++k)
        if (! bar->catalogue.entries[k].isFactory && bar->catalogue.entries[k].name == "Chaos")
            userChaos = k;
    pick(*bar, userChaos);
    bar->confirmDelete();
    EXPECT_EQ(presetFiles(), (std::vector<std::string> { "a.qw-preset.xml" }));

    // Position 0 is a factory entry. Deleting there asks nothing, so the number of requests stays
    // at two.
    pick(*bar, 0);
    bar->confirmDelete();
    EXPECT_EQ(asked.size(), 2u) << "a factory entry is never offered for deletion";
}

TEST_F(PresetBarTest, AnAnswerAfterTheBarIsGoneDoesNothing)
{
    ASSERT_TRUE(folder.createDirectory());
    writePresetFile(folder.getChildFile("a.qw-preset.xml").getFullPathName().toStdString(), "Kept",
                    wrappedMarkup(parameterPreset("")));
    std::function<void(bool)> pending;
    std::function<void(juce::String)> pendingName;
    auto s = services();
    // Both services keep their answer callbacks instead of calling them, so the answers can be
    // given after the bar is destroyed.
    s.confirmPresetDeletion = [&](juce::String, juce::String, std::function<void(bool)> answer) { pending = std::move(answer); };
    s.requestPresetName = [&](std::function<void(juce::String)> answer) { pendingName = std::move(answer); };
    auto bar = makeBar(std::move(s));
    pick(*bar, positionOf(*bar, "Kept"));
    bar->confirmDelete();
    bar->showSaveDialog();
    ASSERT_TRUE(pending && pendingName);
    // Destroys the bar before either answer arrives. A yes to the deletion and the name Late must
    // then leave the folder as it was.
    bar.reset();
    pending(true);
    pendingName("Late");
    EXPECT_EQ(presetFiles(), std::vector<std::string> { "a.qw-preset.xml" });
}

// Paths of a processor without preset policy.
TEST(PresetBarWithoutPolicy, SavesAndRestoresWholeStatesAroundTheNormaliser)
{
    // The fixture processor has no preset policy, so the bar starts with an empty membership and
    // saves and restores whole states.
    qw::test::TempDir dir;
    juce::File const folder((dir / "p").string());
    qw::test::PresetFixtureProcessor processor;
    auto services = qw::ui::makePresetServices(processor);
    // Points the preset folder at p inside a temporary directory, so the test writes nowhere else.
    services.presetFolder = [folder] { return folder; };
    qw::ui::UserPresetControls bar(processor, "Fixture", std::move(services));
    EXPECT_TRUE(bar.selectedIds.isEmpty());

    auto& a = processor.parameter("fix.a");
    auto& output = processor.parameter("common.output");
    a.setValueNotifyingHost(a.convertTo0to1(7.0f));
    output.setValueNotifyingHost(output.convertTo0to1(-20.0f));
    ASSERT_TRUE(bar.saveNewPreset("Whole"));
    // saves counts how many times the fixture's state was taken: once for this preset.
    EXPECT_EQ(processor.saves, 1);
    EXPECT_FLOAT_EQ(output.convertFrom0to1(output.getValue()), 0.0f) << "normalised before the state is taken";

    // A refused restore takes no new baseline.
    a.setValueNotifyingHost(a.convertTo0to1(3.0f));
    // Takes a baseline with a at 3, to compare against after a restore that the fixture reports as
    // failed.
    bar.rememberValues(false);
    auto const baseline = bar.rememberedValues;
    processor.restoreSucceeds = false;
    // The fixture still applies the state, bringing a back to 7, but reports failure, so the
    // remembered values must keep the old baseline.
    PresetBarTest::pick(bar, PresetBarTest::positionOf(bar, "Whole"));
    EXPECT_NEAR(a.convertFrom0to1(a.getValue()), 7.0f, 1e-4f) << "the state was restored";
    EXPECT_EQ(bar.rememberedValues.size(), baseline.size());
    EXPECT_FLOAT_EQ(bar.rememberedValues[0], baseline[0]);

    processor.restoreSucceeds = true;
    // With restores succeeding, output moved to -20 returns to the 0 stored in the preset. The
    // name shows without a marker because the new baseline matches the restored values.
    output.setValueNotifyingHost(output.convertTo0to1(-20.0f));
    PresetBarTest::pick(bar, PresetBarTest::positionOf(bar, "Whole"));
    EXPECT_NEAR(output.convertFrom0to1(output.getValue()), 0.0f, 1e-4f);
    EXPECT_EQ(bar.selector.getText(), "Whole");
}

}
