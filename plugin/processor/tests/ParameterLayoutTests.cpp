/*
 * Checks the parameter layout AloftProcessor publishes to the host against fixed tables. It covers
 * the host order of all 37 parameters; each float's name, group path, range, skew, default, label
 * and version hint; each bool and choice; and the group ids and separators. Further tests check
 * how the skews place named centres and the symmetric offset, and that defaults lie in range.
 * floatRows and switchRows together cover every id in hostOrder. Parameters are looked up through
 * the AloftFixture's processor, and the two helpers below give a parameter's group path and id.
 */
#include "ProcessorFixture.h"

#include <cmath>
#include <optional>

namespace {

// One expected float parameter. groups is the group names from the outermost inward, joined by " |
// " and empty at the top of the tree. start, end, skew and symmetric are the NormalisableRange
// fields, defaultValue is in plain units, and version is the host version hint.
struct FloatRow
{
    char const* id;
    char const* name;
    char const* groups;
    float start;
    float end;
    float skew;
    bool symmetric;
    float defaultValue;
    char const* label;
    int version;
};

// Every float parameter, in host order, with the skews as stored constants.
FloatRow const floatRows[] = {
    { "aloft.grain.position.var", "Position Variation", "Grain | Position", 0, 5000.0f / 3.0f, 1, false, 0, "s", 1 },
    { "aloft.grain.length.val", "Length Value", "Grain | Length", 8, 2000, 0.28298652f, false, 180, "ms", 1 },
    { "aloft.grain.length.var", "Length Variation", "Grain | Length", 0, 1, 1, false, 0, "x", 1 },
    { "aloft.grain.pitch.val", "Pitch Value", "Grain | Pitch", 0.25f, 4, 0.43067655f, false, 1, "ct", 1 },
    { "aloft.grain.pitch.var", "Pitch Variation", "Grain | Pitch", 0, 2, 1, false, 0, "ct", 1 },
    { "aloft.grain.reverse", "Reverse", "Grain", 0, 1, 1, false, 0, "%", 1 },
    { "aloft.filter.frequency.val", "Frequency Value", "Grain Filter | Frequency", 20, 20000, 0.19819729f, false, 625, "Hz", 4 },
    { "aloft.filter.frequency.var", "Frequency Variation", "Grain Filter | Frequency", 0, 3, 1, false, 0, "ct", 4 },
    { "aloft.filter.q.val", "Q Value", "Grain Filter | Q", 0, 128, 1, false, 0, "", 4 },
    { "aloft.filter.q.var", "Q Variation", "Grain Filter | Q", 0, 3, 1, false, 0, "x", 4 },
    { "aloft.stereo.offset.val", "Offset Value", "Stereo | Offset", -30, 30, 0.25f, true, 0, "ms", 1 },
    { "aloft.stereo.offset.var", "Offset Variation", "Stereo | Offset", 0, 30, 1, false, 0, "ms", 1 },
    { "aloft.stereo.width", "Width", "Stereo", 0, 1, 1, false, 0, "%", 1 },
    { "aloft.cloud.grains", "Grains", "Cloud", 1, 128, 0.18505763f, false, 4, "", 1 },
    { "aloft.cloud.jitter", "Jitter", "Cloud", 0, 1, 1, false, 0, "%", 1 },
    { "aloft.cloud.dropout", "Dropout", "Cloud", 0, 1, 1, false, 0, "%", 1 },
    { "aloft.capture.length", "Capture Length", "Capture", 0.1f, 10, 0.98556471f, false, 5, "s", 1 },
    { "aloft.capture.offset", "Capture Offset", "Capture", -5, 5, 1, false, 0, "s", 4 },
    { "aloft.capture.lookahead", "Capture Lookahead", "Capture", 0, 10, 1, false, 0, "s", 4 },
    { "aloft.attack.threshold", "Attack Threshold", "Attack", -60, 0, 1, false, 0, "dB", 1 },
    { "aloft.attack.cooldown", "Cooldown", "Attack", 0, 5, 0.23137821f, false, 0.25f, "s", 1 },
    { "aloft.transition.crossfade", "Crossfade", "Transition", 1, 500, 1, false, 45, "ms", 1 },
    { "aloft.transition.fade-in", "Fade-in", "Transition", 0, 6000, 0.63092977f, false, 45, "s", 7 },
    { "aloft.transition.fade-out", "Fade-out", "Transition", 0, 6, 0.63092977f, false, 2, "s", 1 },
    { "aloft.movement.start", "Start", "Movement", -5000, 5000, 1, false, 0, "s", 2 },
    { "aloft.movement.target", "Target", "Movement", -5000, 5000, 1, false, 0, "s", 2 },
    { "aloft.movement.centre", "Centre", "Movement", -5000, 5000, 1, false, 0, "s", 4 },
    { "aloft.movement.decay", "Decay", "Movement", 0.1f, 1000, 0.09883725f, false, 1, "s", 2 },
    { "aloft.movement.width", "Width", "Movement", 0, 5000, 1, false, 0, "s", 3 },
    { "aloft.movement.period", "Period", "Movement", 0.1f, 1000, 0.09883725f, false, 1, "s", 6 },
    { "common.mix", "Mix", "", 0, 1, 1, false, 0.5f, "%", 1 },
    { "common.output", "Output", "", -24, 12, 1, false, 0, "dB", 1 },
};

// One expected bool or choice parameter; its default is checked separately as normalised 0.
struct SwitchRow
{
    char const* id;
    char const* name;
    char const* groups;
    int version;
    juce::StringArray choices; // empty for a bool
};

SwitchRow const switchRows[] = {
    { "aloft.freeze", "Freeze", "", 1, {} },
    { "aloft.release", "Release", "", 1, {} },
    { "aloft.movement.mode", "Movement", "Movement", 2, { "Approach", "LFO" } },
    { "aloft.movement.shape", "Shape", "Movement", 2, { "Sine", "Triangle", "Saw", "Random steps" } },
    { "common.bypass", "Bypass", "", 1, {} },
};

// Ids in the order the host must list them; the switches sit among the floats, for example
// aloft.freeze right after the transition fades.
char const* const hostOrder[] = {
    "aloft.grain.position.var", "aloft.grain.length.val", "aloft.grain.length.var", "aloft.grain.pitch.val",
    "aloft.grain.pitch.var", "aloft.grain.reverse", "aloft.filter.frequency.val", "aloft.filter.frequency.var",
    "aloft.filter.q.val", "aloft.filter.q.var", "aloft.stereo.offset.val", "aloft.stereo.offset.var",
    "aloft.stereo.width", "aloft.cloud.grains", "aloft.cloud.jitter", "aloft.cloud.dropout",
    "aloft.capture.length", "aloft.capture.offset", "aloft.capture.lookahead", "aloft.attack.threshold",
    "aloft.attack.cooldown", "aloft.transition.crossfade", "aloft.transition.fade-in",
    "aloft.transition.fade-out", "aloft.freeze", "aloft.release", "aloft.movement.mode", "aloft.movement.start",
    "aloft.movement.target", "aloft.movement.centre", "aloft.movement.decay", "aloft.movement.shape",
    "aloft.movement.width", "aloft.movement.period", "common.mix", "common.bypass", "common.output",
};

class ParameterLayout : public qw::test::AloftFixture
{
protected:
    // getGroupsForParameter lists the enclosing groups from the outermost in, so joining their
    // names gives "Grain | Position" for aloft.grain.position.var and an empty string at the top
    // level.
    juce::String groupPath(juce::AudioProcessorParameter* p)
    {
        juce::StringArray names;
        for (auto const* group : processor->getParameterTree().getGroupsForParameter(p))
            names.add(group->getName());
        return names.joinIntoString(" | ");
    }

    juce::String idOf(juce::AudioProcessorParameter* p)
    {
        // Reads paramID through AudioProcessorParameterWithID, which the plain pointers from
        // getParameters don't expose.
        return dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->paramID;
    }
};

TEST_F(ParameterLayout, HostSeesThe37ParametersInTreeOrder)
{
    auto const& parameters = processor->getParameters();
    // 37 parameters: 32 floats plus 5 switches.
    ASSERT_EQ(parameters.size(), static_cast<int>(std::size(hostOrder)));
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(idOf(parameters[i]), hostOrder[i]) << "index " << i;
}

TEST_F(ParameterLayout, FloatParametersHaveTheirRangesDefaultsLabelsAndVersions)
{
    for (auto const& row : floatRows)
    {
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(&parameter(row.id));
        ASSERT_NE(p, nullptr);
        auto const& range = p->getNormalisableRange();
        // getName(100) allows up to 100 characters, so no name is shortened before comparison.
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(groupPath(p), row.groups);
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        // Interval 0 means continuous values with no snapping.
        EXPECT_EQ(range.interval, 0.0f);
        // The skews are stored constants, so they must match within 1e-7 rather than be recomputed
        // from a centre.
        EXPECT_NEAR(range.skew, row.skew, 1e-7f);
        EXPECT_EQ(range.symmetricSkew, row.symmetric);
        // getDefaultValue is normalised and is called through the base-class pointer;
        // convertFrom0to1 maps it back to plain units for the table.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(static_cast<juce::AudioProcessorParameter*>(p)->getDefaultValue()), row.defaultValue);
        EXPECT_EQ(p->getLabel(), row.label);
        EXPECT_EQ(p->getVersionHint(), row.version);
        EXPECT_TRUE(p->isAutomatable());
    }
}

TEST_F(ParameterLayout, SwitchesAndChoicesHaveTheirNamesChoicesAndVersions)
{
    for (auto const& row : switchRows)
    {
        SCOPED_TRACE(row.id);
        auto& p = parameter(row.id);
        EXPECT_EQ(p.getName(100), row.name);
        EXPECT_EQ(groupPath(&p), row.groups);
        EXPECT_EQ(p.getVersionHint(), row.version);
        // Normalised 0 is off for a bool and the first choice for a choice, Approach or Sine here.
        EXPECT_EQ(p.getDefaultValue(), 0.0f);
        if (row.choices.isEmpty())
            EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(&p), nullptr);
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&p);
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(choice->choices, row.choices);
        }
    }
}

TEST_F(ParameterLayout, GroupsCarryTheirIdsAndSeparator)
{
    juce::StringArray ids;
    // getSubgroups(true) also walks nested groups, each parent before its children, so the ids
    // read grain, then its position, length and pitch, then filter, and so on.
    for (auto const* group : processor->getParameterTree().getSubgroups(true))
    {
        ids.add(group->getID());
        EXPECT_EQ(group->getSeparator(), " | ");
    }
    EXPECT_EQ(ids.joinIntoString(","),
              "aloft_grain,aloft_grain_position,aloft_grain_length,aloft_grain_pitch,aloft_filter,"
              "aloft_filter_frequency,aloft_filter_q,aloft_stereo,aloft_stereo_offset,aloft_cloud,aloft_capture,"
              "aloft_attack,aloft_transition,aloft_movement");
}

TEST_F(ParameterLayout, NamedCentresSitAtTheMiddleOfTravel)
{
    // A skew chosen so the named centre maps to 0.5 puts that value at mid-travel, for example 180
    // ms on length's 8 to 2000 range.
    struct Case
    {
        char const* id;
        float centre;
    };
    Case const cases[] = {
        { "aloft.grain.length.val", 180.0f }, { "aloft.filter.frequency.val", 625.0f },
        { "aloft.cloud.grains", 4.0f },       { "aloft.attack.cooldown", 0.25f },
        { "aloft.transition.fade-out", 2.0f }, { "aloft.transition.fade-in", 2000.0f },
        { "aloft.movement.decay", 1.0f },     { "aloft.movement.period", 1.0f },
        { "aloft.grain.pitch.val", 1.0f },    { "aloft.capture.length", 5.0f },
    };
    for (auto const& c : cases)
        EXPECT_NEAR(parameter(c.id).convertTo0to1(c.centre), 0.5f, 1e-6f) << c.id;

    // For these seven the default equals the centre, so the normalised default is 0.5; fade-in's
    // centre of 2000 s differs from its 45 s default, so it is left out.
    for (auto id : { "aloft.grain.length.val", "aloft.filter.frequency.val", "aloft.cloud.grains",
                     "aloft.attack.cooldown", "aloft.transition.fade-out", "aloft.movement.decay",
                     "aloft.movement.period" })
        EXPECT_NEAR(parameter(id).getDefaultValue(), 0.5f, 1e-6f) << id;
}

TEST_F(ParameterLayout, SymmetricOffsetSkewsOutwardsFromTheMiddle)
{
    auto& offset = parameter("aloft.stereo.offset.val");
    // Symmetric skew 0.25 bends each half outward from the middle with exponent 1/0.25 = 4. At
    // 0.25 the distance from the centre is half of a half, and 0.5^4 = 0.0625, so the value is
    // −30·0.0625 = −1.875 ms; 0.75 mirrors this to +1.875.
    EXPECT_EQ(offset.convertFrom0to1(0.5f), 0.0f);
    EXPECT_NEAR(offset.convertFrom0to1(0.25f), -30.0f * std::pow(0.5f, 4.0f), 1e-5f);
    EXPECT_NEAR(offset.convertFrom0to1(0.75f), 30.0f * std::pow(0.5f, 4.0f), 1e-5f);
    // The ends map exactly to the range limits.
    EXPECT_EQ(offset.convertFrom0to1(0.0f), -30.0f);
    EXPECT_EQ(offset.convertFrom0to1(1.0f), 30.0f);
}

TEST_F(ParameterLayout, EveryDefaultLiesInsideItsRange)
{
    for (auto* p : processor->getParameters())
    {
        // Every parameter must be ranged, bools and choices included, so that its range and plain
        // default can be read.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        auto const& range = ranged->getNormalisableRange();
        auto const value = ranged->convertFrom0to1(ranged->getDefaultValue());
        EXPECT_GE(value, range.start) << idOf(p);
        EXPECT_LE(value, range.end) << idOf(p);
    }
}

}
