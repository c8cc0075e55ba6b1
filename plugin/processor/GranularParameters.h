#pragma once

#include "plugin/processor/AloftParameterTable.h"

#include <array>
#include <atomic>
#include <limits>

namespace juce { class AudioProcessorValueTreeState; }

namespace qw::strata {

// The engine's per-block view of its parameters, built on the stack at the
// start of every block in the engine's own units. Defaults are those of the
// parameter layout, so a default-constructed snapshot is the plug-in at rest.
struct GranularParameters
{
    float grainLength = aloft::grainLength.defaultValue;  // ms
    float lengthVariation = aloft::grainLengthVariation.defaultValue;
    float pitch = aloft::grainPitch.defaultValue;  // ratio
    float pitchVariation = aloft::grainPitchVariation.defaultValue;  // octaves
    float reverse = aloft::grainReverse.defaultValue;  // 0..1
    float positionVariation = aloft::grainPositionVariation.defaultValue;  // ms
    int movementMode = 1;  // 1 Approach, 2 LFO
    float start = aloft::movementStart.defaultValue;  // ms
    float target = aloft::movementTarget.defaultValue;  // ms
    float decay = aloft::movementDecay.defaultValue;  // s, +inf holds the position
    int shape = 0;  // 0 Sine, 1 Triangle, 2 Saw, 3 Random steps
    float centre = aloft::movementCentre.defaultValue;  // ms
    float width = aloft::movementWidth.defaultValue;  // ms
    float lfoFrequency = 1.0f;  // Hz
    float stereoOffset = aloft::stereoOffset.defaultValue;  // ms
    float stereoOffsetVariation = aloft::stereoOffsetVariation.defaultValue;  // ms
    float stereoWidth = aloft::stereoWidth.defaultValue;  // 0..1
    float filterFrequency = aloft::filterFrequency.defaultValue;  // Hz
    float frequencyVariation = aloft::filterFrequencyVariation.defaultValue;  // octaves
    float filterQ = aloft::filterQ.defaultValue;  // 0 (off) or 0.01..128
    float qVariation = aloft::filterQVariation.defaultValue;
    float grains = aloft::cloudGrains.defaultValue;
    float jitter = aloft::cloudJitter.defaultValue;  // 0..1
    float dropout = aloft::cloudDropout.defaultValue;  // 0..1
    float voiceLimit = 128.0f;
    float captureLength = aloft::captureLength.defaultValue;  // s
    float captureAfterFraction = 0.5f;  // share of the window after the trigger
    float lookaheadFraction = 0.0f;  // share of the after part recorded before playback switches
    float attackThreshold = aloft::attackThreshold.defaultValue;  // dB, 0 is off
    float cooldown = aloft::attackCooldown.defaultValue;  // s
    float crossfade = 0.045f;  // s
    float fadeIn = 0.045f;  // s
    float fadeOut = aloft::transitionFadeOut.defaultValue;  // s
};

// The raw (real-unit) values of the parameters the engine reads, in the order
// of the parameter layout.
enum class GranularParameterIndex : int
{
    positionVariation, lengthValue, lengthVariation, pitchValue, pitchVariation, reverse,
    frequencyValue, frequencyVariation, qValue, qVariation,
    offsetValue, offsetVariation, stereoWidth,
    grains, jitter, dropout,
    captureLength, captureOffset, captureLookahead,
    attackThreshold, attackCooldown,
    crossfade, fadeIn, fadeOut,
    movementMode, movementStart, movementTarget, movementCentre, movementDecay,
    movementShape, movementWidth, movementPeriod,
    count
};

inline constexpr int kGranularParameterCount = static_cast<int>(GranularParameterIndex::count);

struct GranularParameterInfo
{
    char const* id;
    float defaultValue; // real units
};

// Id and default of every entry of GranularParameterIndex.
extern std::array<GranularParameterInfo, kGranularParameterCount> const granularParameterInfo;

// Raw values in real units, indexed by GranularParameterIndex.
using GranularRawValues = std::array<float, kGranularParameterCount>;

// Converts raw values into the engine's snapshot. A non-finite raw value
// (a host can send NaN) is replaced by the parameter's default first.
GranularParameters makeGranularParameters(GranularRawValues raw) noexcept;

// The "logarithmic with zero" snap of the grain filter's Q: 0, or 0.01..128.
float snapFilterQ(float q) noexcept;

// Where the per-block snapshot reads from: the parameter tree's raw values
// (atomic floats), looked up once. A missing parameter reads as its default.
class GranularParameterSource
{
public:
    GranularParameterSource() = default;
    explicit GranularParameterSource(juce::AudioProcessorValueTreeState& tree);

    void setValue(GranularParameterIndex index, std::atomic<float> const* value) noexcept
    {
        values[static_cast<std::size_t>(index)] = value;
    }

    GranularParameters snapshot() const noexcept;

private:
    std::array<std::atomic<float> const*, kGranularParameterCount> values {};
};

}
