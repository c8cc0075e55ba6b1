/*
 * Builds the product's factory presets as plain parameter values keyed by the ids in the parameter
 * table. Three builders fill the value lists: the sixteen grain, filter, stereo and cloud values,
 * LFO movement, and Approach movement. makePreset wraps a list with its name, category and
 * description, and derives the preset's id list from that same list. aloftFactoryPresets lists the
 * grain presets first, then the movement presets, and the result keeps that order.
 */
#include "plugin/processor/AloftFactoryPresets.h"

#include "plugin/processor/AloftParameterTable.h"

namespace qw::strata {
namespace {

using Values = std::vector<std::pair<juce::String, float>>;

// Values are stored in each row's own units, not normalised, so every number must lie inside its
// row's range. For example, grainLength 2000 is the end of its 8..2000 ms range.
qw::core::FactoryPreset makePreset(char const* name, char const* category, char const* description, Values values)
{
    qw::core::FactoryPreset preset;
    preset.name = name;
    preset.product = "Aloft";
    preset.author = "Ilse Marrow";
    preset.description = description;
    preset.version = "1.0.0";
    preset.values = std::move(values);
    preset.hidden = false;
    preset.normalisedValues = false;
    // The loop reads preset.values because `values` has already been moved from. The id list
    // therefore follows the value list in order, and a repeated id would appear twice.
    juce::StringArray ids;
    for (auto const& [id, value] : preset.values)
        ids.add(id);
    preset.parameterIds = ids;
    preset.category = category;
    return preset;
}

// The sixteen grain, filter, stereo and cloud values of a grain preset, in the
// order they are applied.
Values grainValues(float length, float lengthVariation, float pitch, float pitchVariation, float reverse,
                   float positionVariation, float offset, float offsetVariation, float width, float frequency,
                   float frequencyVariation, float q, float qVariation, float grains, float jitter, float dropout)
{
    // Pairs follow the argument order, not the host's order; grainPositionVariation comes sixth
    // here but first in the table.
    return {
        { aloft::grainLength.id, length },
        { aloft::grainLengthVariation.id, lengthVariation },
        { aloft::grainPitch.id, pitch },
        { aloft::grainPitchVariation.id, pitchVariation },
        { aloft::grainReverse.id, reverse },
        { aloft::grainPositionVariation.id, positionVariation },
        { aloft::stereoOffset.id, offset },
        { aloft::stereoOffsetVariation.id, offsetVariation },
        { aloft::stereoWidth.id, width },
        { aloft::filterFrequency.id, frequency },
        { aloft::filterFrequencyVariation.id, frequencyVariation },
        { aloft::filterQ.id, q },
        { aloft::filterQVariation.id, qVariation },
        { aloft::cloudGrains.id, grains },
        { aloft::cloudJitter.id, jitter },
        { aloft::cloudDropout.id, dropout },
    };
}

// A mode of exactly 1 is what the control policy reads as LFO, and Start is pinned to 0. The shape
// indexes "Sine|Triangle|Saw|Random steps", so 1 is Triangle and 3 is Random steps. Centre and
// width are milliseconds within -5000..5000 and 0..5000.
Values lfoValues(float centre, float shape, float width, float period)
{
    return {
        { aloft::movementMode.id, 1.0f },
        { aloft::movementStart.id, 0.0f },
        { aloft::movementCentre.id, centre },
        { aloft::movementShape.id, shape },
        { aloft::movementWidth.id, width },
        { aloft::movementPeriod.id, period },
    };
}

// Mode 0 selects Approach. Target is milliseconds within -5000..5000, and decay is seconds within
// 0.1..1000.
Values approachValues(float target, float decay)
{
    return {
        { aloft::movementMode.id, 0.0f },
        { aloft::movementStart.id, 0.0f },
        { aloft::movementTarget.id, target },
        { aloft::movementDecay.id, decay },
    };
}

}

std::vector<qw::core::FactoryPreset> aloftFactoryPresets()
{
    std::vector<qw::core::FactoryPreset> presets;
    // A pitch of 0.99999994 lies within the pitch text's tolerance of 1, so it shows as 0 ct. The
    // dropout of 0.496 reads as 49.6 %.
    presets.push_back(makePreset("Chaos", "Grain", "Dense, irregular grains with broad pitch and filter variation.",
        grainValues(184.01976f, 0.0f, 0.99999994f, 1.64f, 0.356f, 233.33333f, 0.0f, 0.3f, 0.0f,
                    501.04913f, 1.092f, 0.29227385f, 1.944f, 26.797007f, 0.496f, 0.496f)));
    // A pitch ratio of 0.25 is log2 = -2 octaves, which is -2400 cents and is shown in oct.
    presets.push_back(makePreset("Dark Drone 1", "Grain", "Long grains pitched two octaves down with varied low-frequency filtering.",
        grainValues(2000.0f, 0.0f, 0.25f, 0.0f, 0.356f, 246.66666f, 0.0f, 0.3f, 0.368f,
                    148.55261f, 1.704f, 2.2072403f, 3.0f, 10.000001f, 0.368f, 0.0f)));
    presets.push_back(makePreset("Dark Drone 2", "Grain", "Shorter grains pitched an octave down through a broad low-frequency filter.",
        grainValues(486.29727f, 0.0f, 0.5f, 0.0f, 0.356f, 246.66666f, 0.0f, 0.3f, 0.368f,
                    122.42782f, 0.0f, 0.19762619f, 0.0f, 10.000001f, 0.368f, 0.0f)));
    presets.push_back(makePreset("Drill", "Grain", "A dense, regular grain stream with a small upward pitch shift.",
        grainValues(180.0f, 0.0f, 1.0111519f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                    380.0844f, 0.0f, 0.0f, 0.0f, 42.04692f, 0.0f, 0.0f)));
    presets.push_back(makePreset("Large Choir", "Grain", "Many short grains with subtle pitch variation and a wide stereo spread.",
        grainValues(88.78431f, 0.22f, 0.99999994f, 0.024f, 0.0f, 130.83333f, 0.0f, 14.7f, 1.0f,
                    625.0f, 0.0f, 0.0f, 0.0f, 56.025047f, 0.0f, 0.0f)));
    presets.push_back(makePreset("Long Note", "Grain", "Long, overlapping grains with occasional reversed playback.",
        grainValues(985.9116f, 0.116f, 0.99999994f, 0.0f, 0.372f, 199.99998f, 0.0f, 1.2f, 0.0f,
                    625.0f, 0.0f, 0.0f, 0.0f, 4.0f, 0.372f, 0.0f)));
    presets.push_back(makePreset("Musical Notes", "Grain", "Pitch variation and narrow, varied filter bands create a scattered tonal cloud.",
        grainValues(398.63556f, 0.0f, 0.99999994f, 1.0f, 0.356f, 193.33333f, 0.0f, 0.3f, 0.0f,
                    945.9757f, 1.584f, 32.0f, 0.0f, 52.856163f, 0.496f, 0.496f)));
    presets.push_back(makePreset("Spectral Glitter", "Grain", "Short grains through narrow filter bands spread across three octaves.",
        grainValues(71.18996f, 0.41199997f, 0.99999994f, 0.0f, 0.0f, 193.33333f, 0.0f, 0.768f, 0.0f,
                    737.7004f, 3.0f, 32.0f, 0.0f, 46.141712f, 0.76f, 0.0f)));
    // This preset lists its sixteen ids directly, in the table's order, instead of through
    // grainValues. It sets the same parameters.
    presets.push_back(makePreset("Strange Harmonies", "Grain", "Long grains with pitch variation and widely scattered low-frequency filters.",
        Values {
            { aloft::grainPositionVariation.id, 246.66666f },
            { aloft::grainLength.id, 2000.0f },
            { aloft::grainLengthVariation.id, 0.0f },
            { aloft::grainPitch.id, 0.99999994f },
            { aloft::grainPitchVariation.id, 1.0f },
            { aloft::grainReverse.id, 0.356f },
            { aloft::filterFrequency.id, 148.55261f },
            { aloft::filterFrequencyVariation.id, 3.0f },
            { aloft::filterQ.id, 0.0793051f },
            { aloft::filterQVariation.id, 0.9480001f },
            { aloft::stereoOffset.id, 0.0f },
            { aloft::stereoOffsetVariation.id, 6.23808f },
            { aloft::stereoWidth.id, 0.524f },
            { aloft::cloudGrains.id, 11.455179f },
            { aloft::cloudJitter.id, 0.368f },
            { aloft::cloudDropout.id, 0.348f },
        }));
    presets.push_back(makePreset("Constant Movement", "Movement", "Slow triangular movement around a saved centre.",
        lfoValues(596.38574f, 1.0f, 598.31323f, 20.299547f)));
    // A decay of 1000 is the end of Decay's range, which its text shows as the infinity sign. The
    // target of 0 keeps the read point where it starts.
    presets.push_back(makePreset("Freeze", "Movement", "Keep the read pointer stationary.",
        approachValues(0.0f, 1000.0f)));
    presets.push_back(makePreset("Random Bits", "Movement", "Random steps through the capture with a short period.",
        lfoValues(0.0f, 3.0f, 2500.0f, 0.42416814f)));
    presets.push_back(makePreset("Real Time", "Movement", "Saw movement with a five-second period.",
        lfoValues(0.0f, 2.0f, 2500.0f, 5.000001f)));
    presets.push_back(makePreset("Slow Motion", "Movement", "Approach a saved target with a long decay.",
        approachValues(5000.0f, 21.53449f)));
    return presets;
}

}
