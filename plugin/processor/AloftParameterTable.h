#pragma once

// Aloft's parameters, each written once: its id, host name, version hint,
// range, default, unit and the rule that turns its value into text and back.
// The parameter layout builds the host's tree from these rows; the engine's
// clamps, the defaults of its snapshot, the factory presets, the control
// policy and the editor's description read the same rows. Ids are stored
// state: a row's id and version never change once released.
//
// Plain constants, free of the framework, so that every layer from the
// processor up may read them.

namespace qw::strata::aloft {

// How a range spreads over the normalised 0..1 travel.
enum class Scale
{
    linear,               // skew 1
    centred,              // skewed so that `shape` sits at the middle of travel
    symmetric,            // skewed by `shape` outwards from the middle, both ways
    logarithmicWithZero,  // 0, then `shape` .. end logarithmically (see ParameterHelpers.h)
    toggle,               // on or off
    choice,               // one of `choices`
};

// The rule that shows a value as text and reads typed text back.
enum class Text
{
    milliseconds,        // stored in ms, shown as ms or s by magnitude ("45.0 ms", "1.50 s"); reads ms, s, µs
    seconds,             // stored in s, shown likewise
    secondsOrInfinity,   // as seconds, with "∞" at the end of the range
    percent,             // 0..1 shown as "50.0 %"
    pitchRatio,          // a playback ratio shown in ct, st or oct
    pitchSpread,         // octaves shown in ct, st or oct
    lengthSpread,        // 0..1 shown as the factor 2^(3x) ("2.00 x")
    qSpread,             // octaves shown as the factor 2^x
    crossfade,           // ms, "Off" at the end of the range
    attackThreshold,     // dB, "Off" at the end of the range
    frequency,           // Hz, kHz from 999.5 Hz
    number,              // three significant digits
    stereoOffset,        // ms, "Centre" at 0, "L " / "R " by sign
    grainCount,          // two decimals
    toggle,              // the framework's on / off
    choice,              // the choice's name
};

struct Parameter
{
    char const* id;
    char const* name;
    int version;
    float start;
    float end;
    Scale scale;
    float shape;          // centre, skew or smallest step, by `scale`
    float defaultValue;
    char const* unit;     // the host's label
    Text text;
    float textFactor = 1.0f;       // shown value = stored value × this
    char const* choices = nullptr; // choice names, '|' between them
};

// Grain
inline constexpr Parameter grainPositionVariation { "aloft.grain.position.var", "Position Variation", 1, 0.0f, 5000.0f / 3.0f, Scale::linear, 1.0f, 0.0f, "s", Text::milliseconds, 3.0f };
inline constexpr Parameter grainLength { "aloft.grain.length.val", "Length Value", 1, 8.0f, 2000.0f, Scale::centred, 180.0f, 180.0f, "ms", Text::milliseconds };
inline constexpr Parameter grainLengthVariation { "aloft.grain.length.var", "Length Variation", 1, 0.0f, 1.0f, Scale::linear, 1.0f, 0.0f, "x", Text::lengthSpread };
inline constexpr Parameter grainPitch { "aloft.grain.pitch.val", "Pitch Value", 1, 0.25f, 4.0f, Scale::centred, 1.0f, 1.0f, "ct", Text::pitchRatio };
inline constexpr Parameter grainPitchVariation { "aloft.grain.pitch.var", "Pitch Variation", 1, 0.0f, 2.0f, Scale::linear, 1.0f, 0.0f, "ct", Text::pitchSpread };
inline constexpr Parameter grainReverse { "aloft.grain.reverse", "Reverse", 1, 0.0f, 1.0f, Scale::linear, 1.0f, 0.0f, "%", Text::percent };

// Grain filter
inline constexpr Parameter filterFrequency { "aloft.filter.frequency.val", "Frequency Value", 4, 20.0f, 20000.0f, Scale::centred, 625.0f, 625.0f, "Hz", Text::frequency };
inline constexpr Parameter filterFrequencyVariation { "aloft.filter.frequency.var", "Frequency Variation", 4, 0.0f, 3.0f, Scale::linear, 1.0f, 0.0f, "ct", Text::pitchSpread };
inline constexpr Parameter filterQ { "aloft.filter.q.val", "Q Value", 4, 0.0f, 128.0f, Scale::logarithmicWithZero, 0.01f, 0.0f, "", Text::number };
inline constexpr Parameter filterQVariation { "aloft.filter.q.var", "Q Variation", 4, 0.0f, 3.0f, Scale::linear, 1.0f, 0.0f, "x", Text::qSpread };

// Stereo
inline constexpr Parameter stereoOffset { "aloft.stereo.offset.val", "Offset Value", 1, -30.0f, 30.0f, Scale::symmetric, 0.25f, 0.0f, "ms", Text::stereoOffset };
inline constexpr Parameter stereoOffsetVariation { "aloft.stereo.offset.var", "Offset Variation", 1, 0.0f, 30.0f, Scale::linear, 1.0f, 0.0f, "ms", Text::milliseconds };
inline constexpr Parameter stereoWidth { "aloft.stereo.width", "Width", 1, 0.0f, 1.0f, Scale::linear, 1.0f, 0.0f, "%", Text::percent };

// Cloud
inline constexpr Parameter cloudGrains { "aloft.cloud.grains", "Grains", 1, 1.0f, 128.0f, Scale::centred, 4.0f, 4.0f, "", Text::grainCount };
inline constexpr Parameter cloudJitter { "aloft.cloud.jitter", "Jitter", 1, 0.0f, 1.0f, Scale::linear, 1.0f, 0.0f, "%", Text::percent };
inline constexpr Parameter cloudDropout { "aloft.cloud.dropout", "Dropout", 1, 0.0f, 1.0f, Scale::linear, 1.0f, 0.0f, "%", Text::percent };

// Capture
inline constexpr Parameter captureLength { "aloft.capture.length", "Capture Length", 1, 0.1f, 10.0f, Scale::centred, 5.0f, 5.0f, "s", Text::seconds };
inline constexpr Parameter captureOffset { "aloft.capture.offset", "Capture Offset", 4, -5.0f, 5.0f, Scale::linear, 1.0f, 0.0f, "s", Text::seconds };
inline constexpr Parameter captureLookahead { "aloft.capture.lookahead", "Capture Lookahead", 4, 0.0f, 10.0f, Scale::linear, 1.0f, 0.0f, "s", Text::seconds };

// Attack
inline constexpr Parameter attackThreshold { "aloft.attack.threshold", "Attack Threshold", 1, -60.0f, 0.0f, Scale::linear, 1.0f, 0.0f, "dB", Text::attackThreshold };
inline constexpr Parameter attackCooldown { "aloft.attack.cooldown", "Cooldown", 1, 0.0f, 5.0f, Scale::centred, 0.25f, 0.25f, "s", Text::seconds };

// Transition
inline constexpr Parameter transitionCrossfade { "aloft.transition.crossfade", "Crossfade", 1, 1.0f, 500.0f, Scale::linear, 1.0f, 45.0f, "ms", Text::crossfade };
inline constexpr Parameter transitionFadeIn { "aloft.transition.fade-in", "Fade-in", 7, 0.0f, 6000.0f, Scale::centred, 2000.0f, 45.0f, "s", Text::milliseconds };
inline constexpr Parameter transitionFadeOut { "aloft.transition.fade-out", "Fade-out", 1, 0.0f, 6.0f, Scale::centred, 2.0f, 2.0f, "s", Text::seconds };

// Actions
inline constexpr Parameter freeze { "aloft.freeze", "Freeze", 1, 0.0f, 1.0f, Scale::toggle, 1.0f, 0.0f, "", Text::toggle };
inline constexpr Parameter release { "aloft.release", "Release", 1, 0.0f, 1.0f, Scale::toggle, 1.0f, 0.0f, "", Text::toggle };

// Movement
inline constexpr Parameter movementMode { "aloft.movement.mode", "Movement", 2, 0.0f, 1.0f, Scale::choice, 1.0f, 0.0f, "", Text::choice, 1.0f, "Approach|LFO" };
inline constexpr Parameter movementStart { "aloft.movement.start", "Start", 2, -5000.0f, 5000.0f, Scale::linear, 1.0f, 0.0f, "s", Text::milliseconds };
inline constexpr Parameter movementTarget { "aloft.movement.target", "Target", 2, -5000.0f, 5000.0f, Scale::linear, 1.0f, 0.0f, "s", Text::milliseconds };
inline constexpr Parameter movementCentre { "aloft.movement.centre", "Centre", 4, -5000.0f, 5000.0f, Scale::linear, 1.0f, 0.0f, "s", Text::milliseconds };
inline constexpr Parameter movementDecay { "aloft.movement.decay", "Decay", 2, 0.1f, 1000.0f, Scale::centred, 1.0f, 1.0f, "s", Text::secondsOrInfinity };
inline constexpr Parameter movementShape { "aloft.movement.shape", "Shape", 2, 0.0f, 3.0f, Scale::choice, 1.0f, 0.0f, "", Text::choice, 1.0f, "Sine|Triangle|Saw|Random steps" };
inline constexpr Parameter movementWidth { "aloft.movement.width", "Width", 3, 0.0f, 5000.0f, Scale::linear, 1.0f, 0.0f, "s", Text::milliseconds };
inline constexpr Parameter movementPeriod { "aloft.movement.period", "Period", 6, 0.1f, 1000.0f, Scale::centred, 1.0f, 1.0f, "s", Text::seconds };

// Every row in the host's order.
inline constexpr Parameter const* all[] = {
    &grainPositionVariation, &grainLength, &grainLengthVariation, &grainPitch, &grainPitchVariation, &grainReverse,
    &filterFrequency, &filterFrequencyVariation, &filterQ, &filterQVariation,
    &stereoOffset, &stereoOffsetVariation, &stereoWidth,
    &cloudGrains, &cloudJitter, &cloudDropout,
    &captureLength, &captureOffset, &captureLookahead,
    &attackThreshold, &attackCooldown,
    &transitionCrossfade, &transitionFadeIn, &transitionFadeOut,
    &freeze, &release,
    &movementMode, &movementStart, &movementTarget, &movementCentre, &movementDecay, &movementShape, &movementWidth,
    &movementPeriod,
};

}
