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

// The parameter table's row of each entry: every row but Freeze and Release,
// which reach the engine as switches.
constexpr aloft::Parameter const* granularParameterRow(GranularParameterIndex index) noexcept
{
    using I = GranularParameterIndex;
    switch (index)
    {
        case I::positionVariation: return &aloft::grainPositionVariation;
        case I::lengthValue: return &aloft::grainLength;
        case I::lengthVariation: return &aloft::grainLengthVariation;
        case I::pitchValue: return &aloft::grainPitch;
        case I::pitchVariation: return &aloft::grainPitchVariation;
        case I::reverse: return &aloft::grainReverse;
        case I::frequencyValue: return &aloft::filterFrequency;
        case I::frequencyVariation: return &aloft::filterFrequencyVariation;
        case I::qValue: return &aloft::filterQ;
        case I::qVariation: return &aloft::filterQVariation;
        case I::offsetValue: return &aloft::stereoOffset;
        case I::offsetVariation: return &aloft::stereoOffsetVariation;
        case I::stereoWidth: return &aloft::stereoWidth;
        case I::grains: return &aloft::cloudGrains;
        case I::jitter: return &aloft::cloudJitter;
        case I::dropout: return &aloft::cloudDropout;
        case I::captureLength: return &aloft::captureLength;
        case I::captureOffset: return &aloft::captureOffset;
        case I::captureLookahead: return &aloft::captureLookahead;
        case I::attackThreshold: return &aloft::attackThreshold;
        case I::attackCooldown: return &aloft::attackCooldown;
        case I::crossfade: return &aloft::transitionCrossfade;
        case I::fadeIn: return &aloft::transitionFadeIn;
        case I::fadeOut: return &aloft::transitionFadeOut;
        case I::movementMode: return &aloft::movementMode;
        case I::movementStart: return &aloft::movementStart;
        case I::movementTarget: return &aloft::movementTarget;
        case I::movementCentre: return &aloft::movementCentre;
        case I::movementDecay: return &aloft::movementDecay;
        case I::movementShape: return &aloft::movementShape;
        case I::movementWidth: return &aloft::movementWidth;
        case I::movementPeriod: return &aloft::movementPeriod;
        case I::count: break;
    }
    return nullptr;
}

// Whether the entries name the table's rows, Freeze and Release left out, one
// by one in the table's order: an entry added, dropped or moved on one side
// only stops the build.
constexpr bool granularParametersFollowTheTable() noexcept
{
    int next = 0;
    for (auto const* row : aloft::all)
    {
        if (row == &aloft::freeze || row == &aloft::release)
            continue;
        if (next == kGranularParameterCount || granularParameterRow(static_cast<GranularParameterIndex>(next)) != row)
            return false;
        ++next;
    }
    return next == kGranularParameterCount;
}
static_assert(granularParametersFollowTheTable(), "GranularParameterIndex must follow the parameter table");

struct GranularParameterInfo
{
    char const* id;
    float defaultValue; // real units
};

// Id and default of every entry of GranularParameterIndex, from its row.
inline constexpr std::array<GranularParameterInfo, kGranularParameterCount> granularParameterInfo = [] {
    std::array<GranularParameterInfo, kGranularParameterCount> info {};
    for (int i = 0; i < kGranularParameterCount; ++i)
    {
        auto const* row = granularParameterRow(static_cast<GranularParameterIndex>(i));
        info[static_cast<std::size_t>(i)] = { row->id, row->defaultValue };
    }
    return info;
}();

// A range end of a row in milliseconds in the seconds of the snapshot (the
// crossfade's and the fade-in's): exact for the table's ends.
constexpr float snapshotSeconds(float milliseconds) noexcept
{
    return milliseconds / 1000.0f;
}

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
