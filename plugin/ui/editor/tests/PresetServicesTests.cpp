// The preset bar's services built from a processor: the product's own, a
// PluginBase without preset policy, a FactoryPresetSource and a plain
// processor.
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/ParameterPreset.h"
#include "plugin/ui/editor/PresetServices.h"
#include "plugin/ui/tests/support/PresetFixtureProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qw::ui::makePresetServices;

// Scans the processor's parameters in order and returns the position of the first
// RangedAudioParameter whose ID matches, or -1 if none does; other parameter types are skipped but
// still counted. The position matches the index into the value vectors, which are sized to
// getParameters().size().
int indexOf(juce::AudioProcessor& processor, juce::String const& id)
{
    auto const& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]); ranged != nullptr && ranged->getParameterID() == id)
            return i;
    return -1;
}

// Packs markup into the binary form that saved state takes, for feeding to describeState. The text
// must be well-formed, because the parse result is dereferenced without a check.
juce::MemoryBlock wrap(juce::String const& xml)
{
    juce::MemoryBlock block;
    // copyXmlToBinary writes a small header before the text: a magic number, then the text length
    // as a 32-bit word. The "length past the block" case below overwrites that second word.
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    return block;
}

// The product's services must fill all six factory hooks and leave the three user-preset hooks
// unset: folder, name request and deletion confirmation.
TEST(PresetServices, TheProductListsItsFourteenPresetsWithCategories)
{
    qw::strata::AloftProcessor processor;
    auto const services = makePresetServices(processor);
    ASSERT_TRUE(services.factoryNames && services.factoryGroups && services.describeState && services.loadFactoryPreset
                && services.factoryParameterIds && services.factoryValues);
    EXPECT_FALSE(services.presetFolder || services.requestPresetName || services.confirmPresetDeletion);

    // The list is in programme order. Within each group the names are alphabetical, but the
    // Movement group follows the Grain group rather than being merged into it.
    juce::StringArray const names { "Chaos", "Dark Drone 1", "Dark Drone 2", "Drill", "Large Choir", "Long Note",
                                    "Musical Notes", "Spectral Glitter", "Strange Harmonies", "Constant Movement",
                                    "Freeze", "Random Bits", "Real Time", "Slow Motion" };
    EXPECT_EQ(services.factoryNames(), names);
    auto const groups = services.factoryGroups();
    ASSERT_EQ(groups.size(), 14);
    // Entries 0 to 8 are Grain and 9 to 13 are Movement. The streamed index labels any failing
    // entry.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(groups[i], i < 9 ? "Grain" : "Movement") << i;
}

// Freeze is entry 10 of the list above. factoryValues gives one normalised float per processor
// parameter and NaN for each parameter the preset leaves alone.
TEST(PresetServices, FreezeValuesCoverItsMovementParametersOnly)
{
    qw::strata::AloftProcessor processor;
    auto const services = makePresetServices(processor);
    auto const values = services.factoryValues(10);
    auto const& parameters = processor.getParameters();
    ASSERT_EQ(values.size(), static_cast<std::size_t>(parameters.size()));

    // Converts through the parameter's own range, so each expectation tracks range changes. For
    // example, decay's plain 1000 becomes whatever 0..1 value that range maps it to.
    auto const normalised = [&](char const* id, float plain) {
        return processor.parameterState.getParameter(id)->convertTo0to1(plain);
    };
    struct Expected
    {
        char const* id;
        float value;
    };
    Expected const covered[] = { { "aloft.movement.mode", normalised("aloft.movement.mode", 0.0f) },
                                 { "aloft.movement.start", normalised("aloft.movement.start", 0.0f) },
                                 { "aloft.movement.target", normalised("aloft.movement.target", 0.0f) },
                                 { "aloft.movement.decay", normalised("aloft.movement.decay", 1000.0f) } };
    // Exactly four finite entries proves that Freeze sets nothing beyond the four movement
    // parameters checked here.
    int finite = 0;
    for (auto const& e : covered)
    {
        auto const i = indexOf(processor, e.id);
        ASSERT_GE(i, 0) << e.id;
        EXPECT_FLOAT_EQ(values[static_cast<std::size_t>(i)], e.value) << e.id;
    }
    for (auto const v : values)
        finite += std::isfinite(v) ? 1 : 0;
    EXPECT_EQ(finite, 4);
    // These spot checks cover output, bypass, both action parameters and a grain parameter. Each
    // must come out as NaN, meaning the preset does not touch it.
    for (char const* id : { "common.output", "common.bypass", "aloft.freeze", "aloft.release", "aloft.grain.length.val" })
        EXPECT_TRUE(std::isnan(values[static_cast<std::size_t>(indexOf(processor, id))])) << id;

    // The ids come back in the same order as the covered values. Index 99 lies past the list, so
    // the result falls back to ParameterPreset::defaults for this processor.
    EXPECT_EQ(services.factoryParameterIds(10),
              (juce::StringArray { "aloft.movement.mode", "aloft.movement.start", "aloft.movement.target", "aloft.movement.decay" }));
    EXPECT_EQ(services.factoryParameterIds(99), qw::core::ParameterPreset::defaults(processor));
}

// The list index is passed straight through as the programme number here. Both 14 (one past the
// last entry) and -1 must leave programme 10 current.
TEST(PresetServices, ApplyUsesTheListIndexAndIgnoresIndexesOutsideIt)
{
    qw::strata::AloftProcessor processor;
    auto const services = makePresetServices(processor);
    services.loadFactoryPreset(10);
    EXPECT_EQ(processor.getCurrentProgram(), 10);
    services.loadFactoryPreset(14);
    services.loadFactoryPreset(-1);
    EXPECT_EQ(processor.getCurrentProgram(), 10);
}

// describeState names the group a saved block belongs to, or returns "" when the block cannot be
// read. A wrapper holding only movement PARAM elements is Movement; other element names such as X
// are ignored. Any grain PARAM makes the block Grain, and a bare full state defaults to Grain.
TEST(PresetServices, SavedStatesGroupByTheirParameters)
{
    qw::strata::AloftProcessor processor;
    auto const describe = makePresetServices(processor).describeState;
    struct Case
    {
        char const* name;
        juce::MemoryBlock block;
        char const* group;
    };
    Case const cases[] = {
        { "movement only", wrap(R"(<QWParameterPreset version="1" stateType="STRATA_STATE"><PARAM id="aloft.movement.mode" value="1"/><X id="aloft.grain.length.val"/></QWParameterPreset>)"), "Movement" },
        { "a grain parameter", wrap(R"(<QWParameterPreset><PARAM id="aloft.movement.mode"/><PARAM id="aloft.cloud.grains"/></QWParameterPreset>)"), "Grain" },
        { "full state: the default membership", wrap(R"(<STRATA_STATE/>)"), "Grain" },
        { "not the wrapper", juce::MemoryBlock("garbage", 7), "" },
        { "length past the block", [] { auto b = wrap("<A/>"); static_cast<juce::uint32*>(b.getData())[1] = 4000; return b; }(), "" },
        { "entity in the wrapped text", wrap(R"(<QWParameterPreset a="&amp;"/>)"), "Grain" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe(c.block), c.group) << c.name;

    // Markup the framework's reader mishandles never reaches it.
    for (char const* hostile : { "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "<a>&#x41</a>", "<a><?pi x?>t</a>" })
    {
        // The three inputs are an internal DTD entity, a character reference without its semicolon
        // and a processing instruction. Each must yield the empty group.
        auto const block = qw::test::wrappedMarkup(hostile);
        EXPECT_EQ(describe(block), "") << hostile;
    }
}

// The fixture has a PluginBase with no preset policy. Its services lack describeState and
// factoryParameterIds, and they list only two presets, although loading list entry 1 selects
// programme 2.
TEST(PresetServices, WithoutPolicyValuesStartFromTheCurrentOnesAndSkipHiddenPresets)
{
    qw::test::PresetFixtureProcessor processor;
    // Moved off its default first, so its value in preset 0 shows that values start from the
    // current state.
    processor.parameter("fix.b").setValueNotifyingHost(0.9f);
    auto const services = makePresetServices(processor);
    EXPECT_FALSE(services.describeState || services.factoryParameterIds);
    EXPECT_EQ(services.factoryNames(), (juce::StringArray { "First", "Second" }));
    EXPECT_EQ(services.factoryGroups(), (juce::StringArray { "One", "Two" }));

    auto const a = indexOf(processor, "fix.a"), b = indexOf(processor, "fix.b"), go = indexOf(processor, "fix.go"),
               bypass = indexOf(processor, "common.bypass"), output = indexOf(processor, "common.output");
    // There is one entry per parameter, five in all. fix.a gets the preset's value, fix.b keeps
    // the current 0.9, fix.go and bypass are NaN, and output is the normalised plain 0.
    auto const first = services.factoryValues(0);
    ASSERT_EQ(first.size(), 5u);
    // 20 lies beyond 0..10: converted, not clamped, on this path.
    EXPECT_FLOAT_EQ(first[(size_t) a], processor.parameter("fix.a").convertTo0to1(20.0f));
    EXPECT_FLOAT_EQ(first[(size_t) b], 0.9f);
    EXPECT_TRUE(std::isnan(first[(size_t) go]));
    EXPECT_TRUE(std::isnan(first[(size_t) bypass]));
    EXPECT_FLOAT_EQ(first[(size_t) output], processor.parameter("common.output").convertTo0to1(0.0f));

    auto const second = services.factoryValues(1);
    EXPECT_FLOAT_EQ(second[(size_t) b], 0.25f) << "the normalised value of the third preset, second in the list";
    // Index 7 lies outside the two-entry list, so each value is simply the current one.
    auto const outside = services.factoryValues(7);
    EXPECT_FLOAT_EQ(outside[(size_t) a], processor.parameter("fix.a").getValue());

    // List entry 1 maps to programme 2 because the hidden preset between them is skipped in the
    // list.
    services.loadFactoryPreset(1);
    EXPECT_EQ(processor.getCurrentProgram(), 2) << "the index among all presets";
}

// A FactoryPresetSource yields only names and loading; the load forwards the list index to the
// source unchanged. A StubProcessor gets all six hooks unset.
TEST(PresetServices, APresetSourceNamesAndAppliesOnlyAndAPlainProcessorGetsNothing)
{
    qw::test::PresetSourceProcessor source;
    auto const services = makePresetServices(source);
    ASSERT_TRUE(services.factoryNames && services.loadFactoryPreset);
    EXPECT_FALSE(services.factoryGroups || services.describeState || services.factoryParameterIds || services.factoryValues);
    EXPECT_EQ(services.factoryNames(), (juce::StringArray { "Alpha", "Beta" }));
    services.loadFactoryPreset(1);
    EXPECT_EQ(source.applied, std::vector<int> { 1 });

    qw::test::StubProcessor plain("Plain");
    auto const none = makePresetServices(plain);
    EXPECT_FALSE(none.factoryNames || none.factoryGroups || none.describeState || none.loadFactoryPreset
                 || none.factoryParameterIds || none.factoryValues);
}

}
