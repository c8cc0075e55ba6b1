/*
 * Verifies the factory presets: their records, what loading each one changes, and how coverage
 * lists, policy defaults, hidden entries and load transactions shape a load. Expected values are
 * rebuilt as tables and checked after each load through both setPreset and setCurrentProgram. Each
 * check is against a snapshot taken after every parameter was moved to one shared normalised
 * value. Custom presets appended after the fourteen built-in ones test non-finite values,
 * duplicate ids and ids left out of the coverage list, and two test processors cover the
 * transaction interface and a product with no preset policy.
 */
#include "ProcessorFixture.h"

#include "plugin/processor/AloftFactoryPresets.h"
#include "plugin/processor/ParameterPreset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace {

using qw::test::AloftFixture;

// Fixture helpers that snapshot raw parameter values and predict what a value becomes once it is
// stored.
class FactoryPresets : public AloftFixture
{
protected:
    // Moves every parameter away from its default and from every preset value,
    // so that a parameter a preset must leave alone shows if it was touched.
    void scatterAllParameters()
    {
        // 0.37 is a normalised value, applied to every parameter through the path that notifies
        // the host.
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost(0.37f);
    }

    std::map<juce::String, float> rawValues()
    {
        // Keyed by id, so two snapshots compare as maps and single ids can be erased or looked up;
        // parameters that are not ranged are left out.
        std::map<juce::String, float> values;
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
                values[ranged->getParameterID()] = raw(ranged->getParameterID());
        return values;
    }

    float raw(juce::String const& id) { return processor->parameterState.getRawParameterValue(id)->load(); }

    // The value a parameter holds after being set to `value` in its own units.
    float roundTrip(juce::String const& id, float value)
    {
        // Converting to 0..1 and back applies the range's clamping and snapping, so a preset value
        // the parameter cannot hold exactly is compared with what it really stores.
        auto& p = parameter(id);
        return p.convertFrom0to1(p.convertTo0to1(value));
    }
};

// One expected preset: its name and its value pairs, in the order the preset applies them.
struct PresetTable
{
    char const* name;
    std::vector<std::pair<char const*, float>> values;
};

// Row order for the grain columns below; the sixteen ids match the std::array<float, 16> that
// grainPreset takes.
char const* const kGrainIds[] = {
    "aloft.grain.length.val", "aloft.grain.length.var", "aloft.grain.pitch.val", "aloft.grain.pitch.var",
    "aloft.grain.reverse", "aloft.grain.position.var", "aloft.stereo.offset.val", "aloft.stereo.offset.var",
    "aloft.stereo.width", "aloft.filter.frequency.val", "aloft.filter.frequency.var", "aloft.filter.q.val",
    "aloft.filter.q.var", "aloft.cloud.grains", "aloft.cloud.jitter", "aloft.cloud.dropout",
};

// Pairs each column entry with the id in the same row of kGrainIds, keeping that order.
PresetTable grainPreset(char const* name, std::array<float, 16> const& column)
{
    PresetTable table { name, {} };
    for (std::size_t row = 0; row < column.size(); ++row)
        table.values.emplace_back(kGrainIds[row], column[row]);
    return table;
}

// Every covered value of every factory preset, in application order.
std::vector<PresetTable> expectedPresets()
{
    // Strange Harmonies is written out by hand because its values come in a different order,
    // position variation first and filter before stereo, and the record test compares order entry
    // by entry.
    std::vector<PresetTable> presets {
        grainPreset("Chaos", { 184.01976f, 0, 0.99999994f, 1.64f, 0.356f, 233.33333f, 0, 0.3f, 0, 501.04913f, 1.092f, 0.29227385f, 1.944f, 26.797007f, 0.496f, 0.496f }),
        grainPreset("Dark Drone 1", { 2000, 0, 0.25f, 0, 0.356f, 246.66666f, 0, 0.3f, 0.368f, 148.55261f, 1.704f, 2.2072403f, 3, 10.000001f, 0.368f, 0 }),
        grainPreset("Dark Drone 2", { 486.29727f, 0, 0.5f, 0, 0.356f, 246.66666f, 0, 0.3f, 0.368f, 122.42782f, 0, 0.19762619f, 0, 10.000001f, 0.368f, 0 }),
        grainPreset("Drill", { 180, 0, 1.0111519f, 0, 0, 0, 0, 0, 0, 380.0844f, 0, 0, 0, 42.04692f, 0, 0 }),
        grainPreset("Large Choir", { 88.78431f, 0.22f, 0.99999994f, 0.024f, 0, 130.83333f, 0, 14.7f, 1, 625, 0, 0, 0, 56.025047f, 0, 0 }),
        grainPreset("Long Note", { 985.9116f, 0.116f, 0.99999994f, 0, 0.372f, 199.99998f, 0, 1.2f, 0, 625, 0, 0, 0, 4, 0.372f, 0 }),
        grainPreset("Musical Notes", { 398.63556f, 0, 0.99999994f, 1, 0.356f, 193.33333f, 0, 0.3f, 0, 945.9757f, 1.584f, 32, 0, 52.856163f, 0.496f, 0.496f }),
        grainPreset("Spectral Glitter", { 71.18996f, 0.41199997f, 0.99999994f, 0, 0, 193.33333f, 0, 0.768f, 0, 737.7004f, 3, 32, 0, 46.141712f, 0.76f, 0 }),
        { "Strange Harmonies", {
            { "aloft.grain.position.var", 246.66666f }, { "aloft.grain.length.val", 2000 }, { "aloft.grain.length.var", 0 },
            { "aloft.grain.pitch.val", 0.99999994f }, { "aloft.grain.pitch.var", 1 }, { "aloft.grain.reverse", 0.356f },
            { "aloft.filter.frequency.val", 148.55261f }, { "aloft.filter.frequency.var", 3 }, { "aloft.filter.q.val", 0.0793051f },
            { "aloft.filter.q.var", 0.9480001f }, { "aloft.stereo.offset.val", 0 }, { "aloft.stereo.offset.var", 6.23808f },
            { "aloft.stereo.width", 0.524f }, { "aloft.cloud.grains", 11.455179f }, { "aloft.cloud.jitter", 0.368f },
            { "aloft.cloud.dropout", 0.348f } } },
    };
    // LFO presets set mode 1 and start 0, then centre, shape, width and period: six values in that
    // order.
    auto const lfo = [](char const* name, float centre, float shape, float width, float period) {
        return PresetTable { name, { { "aloft.movement.mode", 1 }, { "aloft.movement.start", 0 }, { "aloft.movement.centre", centre },
                                     { "aloft.movement.shape", shape }, { "aloft.movement.width", width }, { "aloft.movement.period", period } } };
    };
    // Approach presets set mode 0 and start 0, then target and decay.
    auto const approach = [](char const* name, float target, float decay) {
        return PresetTable { name, { { "aloft.movement.mode", 0 }, { "aloft.movement.start", 0 },
                                     { "aloft.movement.target", target }, { "aloft.movement.decay", decay } } };
    };
    // Appended after the grain presets, so each table index matches the preset's index in
    // aloftFactoryPresets.
    presets.push_back(lfo("Constant Movement", 596.38574f, 1, 598.31323f, 20.299547f));
    presets.push_back(approach("Freeze", 0, 1000));
    presets.push_back(lfo("Random Bits", 0, 3, 2500, 0.42416814f));
    presets.push_back(lfo("Real Time", 0, 2, 2500, 5.000001f));
    presets.push_back(approach("Slow Motion", 5000, 21.53449f));
    return presets;
}

// Besides the record fields, requires the coverage list to equal the value ids in the same order,
// so each built-in preset covers exactly the parameters it sets.
TEST(FactoryPresetRecords, NamesCategoriesDescriptionsAndCoverage)
{
    struct Row { char const* name; char const* category; char const* description; };
    Row const rows[] = {
        { "Chaos", "Grain", "Dense, irregular grains with broad pitch and filter variation." },
        { "Dark Drone 1", "Grain", "Long grains pitched two octaves down with varied low-frequency filtering." },
        { "Dark Drone 2", "Grain", "Shorter grains pitched an octave down through a broad low-frequency filter." },
        { "Drill", "Grain", "A dense, regular grain stream with a small upward pitch shift." },
        { "Large Choir", "Grain", "Many short grains with subtle pitch variation and a wide stereo spread." },
        { "Long Note", "Grain", "Long, overlapping grains with occasional reversed playback." },
        { "Musical Notes", "Grain", "Pitch variation and narrow, varied filter bands create a scattered tonal cloud." },
        { "Spectral Glitter", "Grain", "Short grains through narrow filter bands spread across three octaves." },
        { "Strange Harmonies", "Grain", "Long grains with pitch variation and widely scattered low-frequency filters." },
        { "Constant Movement", "Movement", "Slow triangular movement around a saved centre." },
        { "Freeze", "Movement", "Keep the read pointer stationary." },
        { "Random Bits", "Movement", "Random steps through the capture with a short period." },
        { "Real Time", "Movement", "Saw movement with a five-second period." },
        { "Slow Motion", "Movement", "Approach a saved target with a long decay." },
    };
    auto const presets = qw::strata::aloftFactoryPresets();
    auto const expected = expectedPresets();
    // The counts must match before rows are indexed by preset position.
    ASSERT_EQ(presets.size(), std::size(rows));
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        auto const& p = presets[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.category, rows[i].category);
        EXPECT_EQ(p.description, rows[i].description);
        EXPECT_EQ(p.product, "Aloft");
        EXPECT_EQ(p.version, "1.0.0");
        EXPECT_TRUE(p.author.isNotEmpty());
        EXPECT_FALSE(p.hidden);
        EXPECT_FALSE(p.normalisedValues);

        ASSERT_TRUE(p.parameterIds.has_value());
        ASSERT_EQ(p.values.size(), expected[i].values.size());
        ASSERT_EQ(p.parameterIds->size(), static_cast<int>(p.values.size()));
        for (std::size_t k = 0; k < p.values.size(); ++k)
        {
            EXPECT_EQ(p.values[k].first, expected[i].values[k].first) << k;
            EXPECT_EQ((*p.parameterIds)[static_cast<int>(k)], expected[i].values[k].first) << k;
        }
    }
}

// Loads each preset both ways from a scattered state. Each listed id must hold its round-tripped
// value and every other parameter its scattered value, so a grain preset never disturbs movement
// settings and a movement preset never disturbs grain settings.
TEST_F(FactoryPresets, EveryPresetSetsItsValuesAndLeavesTheRestAlone)
{
    auto const expected = expectedPresets();
    ASSERT_EQ(processor->factoryPresets.size(), expected.size());

    for (bool throughProgramChange : { false, true })
    {
        for (std::size_t index = 0; index < expected.size(); ++index)
        {
            SCOPED_TRACE(juce::String(expected[index].name) + (throughProgramChange ? " (program change)" : " (setPreset)"));
            scatterAllParameters();
            auto before = rawValues();

            if (throughProgramChange)
                processor->setCurrentProgram(static_cast<int>(index));
            else
                EXPECT_TRUE(processor->setPreset(static_cast<int>(index)));
            // A direct setPreset must update the current program as well.
            EXPECT_EQ(processor->getCurrentProgram(), static_cast<int>(index));

            // Erasing each checked id leaves in before only the parameters this preset must not
            // touch.
            for (auto const& [id, value] : expected[index].values)
            {
                EXPECT_FLOAT_EQ(raw(id), roundTrip(id, value)) << id;
                before.erase(id);
            }
            for (auto const& [id, value] : before)
                EXPECT_EQ(raw(id), value) << id << " must keep its value";
        }
    }
}

TEST_F(FactoryPresets, OutOfRangeIndexChangesNothing)
{
    // Preset 3 is loaded first so the program number it sets can be checked to survive the
    // rejected calls.
    ASSERT_TRUE(processor->setPreset(3));
    scatterAllParameters();
    auto const before = rawValues();
    // 14 is one past the fourteen presets and the other two are negative, down to the smallest
    // int; both entry points must reject them without changing anything.
    for (int index : { 14, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_FALSE(processor->setPreset(index)) << index;
        processor->setCurrentProgram(index);
    }
    EXPECT_EQ(rawValues(), before);
    EXPECT_EQ(processor->getCurrentProgram(), 3);
}

TEST_F(FactoryPresets, CoveredParametersWithoutAValueReturnToTheirDefaults)
{
    // A preset appended at index 14 so the coverage rules can be driven directly.
    qw::core::FactoryPreset custom;
    custom.name = "Custom";
    // The values mix a NaN, a duplicated id, an output level, and a width that the coverage list
    // below leaves out.
    custom.values = { { "aloft.grain.reverse", std::numeric_limits<float>::quiet_NaN() },
                      { "aloft.grain.length.val", 3000.0f },
                      { "aloft.grain.length.val", 10.0f },
                      { "common.output", 6.0f },
                      { "aloft.stereo.width", 0.25f } };
    // Coverage names reverse, length and jitter to load, plus output, bypass and freeze, which
    // stay untouched even though listed, and an id that no parameter has.
    custom.parameterIds = juce::StringArray { "aloft.grain.reverse", "aloft.grain.length.val", "aloft.cloud.jitter",
                                              "common.output", "common.bypass", "aloft.freeze", "aloft.no.such" };
    processor->factoryPresets.push_back(custom);

    scatterAllParameters();
    auto const before = rawValues();
    // Index 14 is the custom preset just appended.
    ASSERT_TRUE(processor->setPreset(14));

    EXPECT_EQ(raw("aloft.grain.reverse"), 0.0f) << "a non-finite value gives the default";
    // The first of the two length entries counts: 3000 clamps to the range top of 2000, and the
    // later 10 is not applied.
    EXPECT_EQ(raw("aloft.grain.length.val"), 2000.0f) << "the first value counts, clamped to the range";
    EXPECT_EQ(raw("aloft.cloud.jitter"), 0.0f) << "covered without a value: the default";
    // common.mix and stereo.width are outside the coverage list, so neither moves, even though the
    // width has a value.
    for (auto const* untouched : { "common.output", "common.bypass", "aloft.freeze", "aloft.stereo.width", "common.mix" })
        EXPECT_EQ(raw(untouched), before.at(untouched)) << untouched;
}

TEST_F(FactoryPresets, WithoutCoverageThePolicyDefaultsApply)
{
    // The policy's default set holds every parameter except the movement group and output, bypass,
    // freeze and release.
    auto const defaults = qw::core::ParameterPreset::defaults(*processor);
    juce::StringArray expected;
    for (auto* p : processor->getParameters())
    {
        auto const id = dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID();
        if (! id.startsWith("aloft.movement.") && id != "common.output" && id != "common.bypass" && id != "aloft.freeze"
            && id != "aloft.release")
            expected.add(id);
    }
    EXPECT_EQ(defaults, expected);
    EXPECT_TRUE(defaults.contains("common.mix"));
    // 37 parameters, less those four and the eight movement ones, leave 25.
    EXPECT_EQ(defaults.size(), 37 - 4 - 8);

    qw::core::FactoryPreset uncovered;
    uncovered.name = "Uncovered";
    // With no parameterIds the default set decides: grains is loaded, mix returns to its default
    // of 0.5, and the movement start value is not applied because the movement group is outside
    // the set.
    uncovered.values = { { "aloft.cloud.grains", 8.0f }, { "aloft.movement.start", 100.0f } };
    processor->factoryPresets.push_back(uncovered);
    scatterAllParameters();
    auto const before = rawValues();
    ASSERT_TRUE(processor->setPreset(14));
    EXPECT_FLOAT_EQ(raw("aloft.cloud.grains"), roundTrip("aloft.cloud.grains", 8.0f));
    EXPECT_EQ(raw("common.mix"), 0.5f) << "covered by default, no value";
    EXPECT_EQ(raw("aloft.movement.start"), before.at("aloft.movement.start")) << "not covered by default";
    EXPECT_EQ(raw("common.output"), before.at("common.output"));
}

// A processor that brackets factory preset loads and records what it saw.
class TransactionalProcessor : public qw::strata::AloftProcessor, public qw::spec::FactoryPresetLoadTransaction
{
public:
    // Each scope counts its own destruction, and finish records the grain length at that moment,
    // so the test can tell whether finish ran after the values were written.
    struct Scope : qw::spec::FactoryPresetLoadScope
    {
        explicit Scope(TransactionalProcessor& processor) : owner(processor) {}
        ~Scope() override { ++owner.scopesDestroyed; }
        void finish() override
        {
            ++owner.finishes;
            owner.lengthAtFinish = owner.parameterState.getRawParameterValue("aloft.grain.length.val")->load();
        }
        TransactionalProcessor& owner;
    };

    // Records every count it is given; while decline is set it returns null, and the load then
    // fails without writing.
    std::unique_ptr<qw::spec::FactoryPresetLoadScope> beginFactoryPresetLoad(int entryCount) override
    {
        counts.push_back(entryCount);
        return decline ? nullptr : std::make_unique<Scope>(*this);
    }

    bool decline = false;
    std::vector<int> counts;
    int finishes = 0;
    int scopesDestroyed = 0;
    float lengthAtFinish = 0.0f;
};

TEST(FactoryPresetLoadTransaction, ScopesEachVisibleLoadAndCanDeclineIt)
{
    TransactionalProcessor processor;
    processor.factoryPresets[1].hidden = true;
    processor.factoryPresets[2].hidden = true;

    ASSERT_TRUE(processor.setPreset(3));
    // Loading index 3 with the two hidden presets before it passes 1, and index 0 later passes 0.
    EXPECT_EQ(processor.counts, std::vector<int>({ 1 })) << "hidden presets before it are not counted";
    EXPECT_EQ(processor.finishes, 1);
    EXPECT_EQ(processor.scopesDestroyed, 1);
    // 180 is the grain length set by Drill, preset 3.
    EXPECT_EQ(processor.lengthAtFinish, 180.0f) << "finish comes after the values";

    // Loading a hidden preset still succeeds and becomes current, but opens no scope.
    ASSERT_TRUE(processor.setPreset(1));
    EXPECT_EQ(processor.counts.size(), 1u) << "a hidden preset opens no scope";
    EXPECT_EQ(processor.finishes, 1);

    // With the scope refused, setPreset returns false and writes nothing: the length keeps 0.9 and
    // the program stays on hidden preset 1.
    processor.decline = true;
    auto* length = processor.parameterState.getParameter("aloft.grain.length.val");
    length->setValueNotifyingHost(0.9f);
    EXPECT_FALSE(processor.setPreset(0));
    EXPECT_EQ(length->getValue(), 0.9f);
    EXPECT_EQ(processor.getCurrentProgram(), 1);
    EXPECT_EQ(processor.counts, std::vector<int>({ 1, 0 }));
}

// A product without a preset policy: presets set only their listed values,
// and the output level returns to neutral afterwards.
class PlainProduct : public qw::core::PluginBase
{
public:
    explicit PlainProduct(char const* outputId, float outputEnd, char const* outputLabel)
        : PluginBase({ "Plain", "plain", "plain", false, "plain" }, layout(outputId, outputEnd, outputLabel), presets())
    {
    }

    // The output comes first, with range 0 to outputEnd and default 0.5, then four parameters on
    // -1 to 3 defaulting to 2; each test picks the output's id and label.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout(char const* outputId, float outputEnd, char const* label)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout result;
        auto attributes = juce::AudioParameterFloatAttributes().withLabel(label);
        result.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { outputId, 1 }, "Output",
                                                               juce::NormalisableRange<float>(0.0f, outputEnd), 0.5f, attributes));
        for (auto const* id : { "plain.a", "plain.b", "quill.articulation", "quill.vibrato" })
            result.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, 1 }, id,
                                                                   juce::NormalisableRange<float>(-1.0f, 3.0f), 2.0f));
        return result;
    }

    static std::vector<qw::core::FactoryPreset> presets()
    {
        qw::core::FactoryPreset listed;
        listed.name = "Listed";
        listed.product = "Plain";
        // plain.a lies above its range, plain.b is infinite, and plain.none matches no parameter.
        listed.values = { { "plain.a", 9.0f }, { "plain.b", std::numeric_limits<float>::infinity() }, { "plain.none", 1.0f } };
        qw::core::FactoryPreset quill;
        quill.name = "Quill";
        // A Tarvel preset; the test shows it also moves quill.articulation, though it lists only
        // vibrato.
        quill.product = "Tarvel";
        quill.values = { { "quill.vibrato", 0.5f } };
        qw::core::FactoryPreset normalised;
        normalised.name = "Normalised";
        normalised.product = "Plain";
        // These values are normalised 0..1 rather than in parameter units.
        normalised.normalisedValues = true;
        normalised.values = { { "plain.a", std::numeric_limits<float>::quiet_NaN() }, { "plain.b", 0.75f } };
        return { listed, quill, normalised };
    }

    // Only preset behaviour is tested, so processing and the editor are empty.
    juce::StringArray getPrimaryParameterIds() const override { return {}; }
    void prepareEffect(double, int) override {}
    void resetEffect() override {}
    void processEffect(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    float raw(char const* id) { return parameterState.getRawParameterValue(id)->load(); }
};

TEST(FactoryPresetsWithoutPolicy, SetListedValuesThenNeutraliseTheOutput)
{
    PlainProduct product("output", 2.0f, "");
    ASSERT_TRUE(product.setPreset(0));
    // 9 clamps to the top of -1..3.
    EXPECT_EQ(product.raw("plain.a"), 3.0f) << "clamped to the range";
    EXPECT_EQ(product.raw("plain.b"), -1.0f) << "a non-finite value gives the range start";
    EXPECT_EQ(product.raw("quill.articulation"), 2.0f) << "only Tarvel presets touch it";
    // With an unlabelled range of 0 to 2, unity gain is 1.
    EXPECT_EQ(product.raw("output"), 1.0f) << "a linear output returns to unity";

    ASSERT_TRUE(product.setPreset(1));
    // Articulation moves from its default of 2 to 1 on the Tarvel preset.
    EXPECT_EQ(product.raw("quill.articulation"), 1.0f);
    EXPECT_EQ(product.raw("quill.vibrato"), 0.5f) << "listed, so its own value";

    ASSERT_TRUE(product.setPreset(2));
    // On -1..3 a normalised 0 is -1, and 0.75 is -1 + 0.75 × 4 = 2.
    EXPECT_EQ(product.raw("plain.a"), -1.0f) << "a NaN normalised value gives 0";
    EXPECT_EQ(product.raw("plain.b"), 2.0f);

    // The same layout with a dB label and another id: the output lands on 0.
    PlainProduct decibels("plain.out", 2.0f, "dB");
    ASSERT_TRUE(decibels.setPreset(0));
    EXPECT_EQ(decibels.raw("plain.out"), 0.0f) << "an output in dB returns to 0 dB";
}

}
