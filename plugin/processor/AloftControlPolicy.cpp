#include "plugin/processor/AloftControlPolicy.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/AloftVisualSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw::strata {
namespace {

// The end of the crossfade range means "no crossfade"; the engine's shortest
// crossfade is 5 ms, taken in single precision as the engine takes it.
constexpr float kCrossfadeOffMs = 500.0f;
constexpr float kShortestCrossfadeSeconds = 0.005f;
constexpr double kMovementLimitMs = 5000.0;

bool isOneOf(juce::String const& id, std::initializer_list<char const*> ids)
{
    return std::any_of(ids.begin(), ids.end(), [&](char const* candidate) { return id == candidate; });
}

bool isNeverStored(juce::String const& id)
{
    return isOneOf(id, { "common.output", "common.bypass", "aloft.freeze", "aloft.release" });
}

}

AloftControlPolicy::AloftControlPolicy(juce::AudioProcessorValueTreeState const& parameterTree)
    : crossfade(parameterTree.getRawParameterValue("aloft.transition.crossfade")),
      filterQ(parameterTree.getRawParameterValue("aloft.filter.q.val")),
      movementMode(parameterTree.getRawParameterValue("aloft.movement.mode")),
      movementCentre(parameterTree.getRawParameterValue("aloft.movement.centre")),
      captureLength(parameterTree.getRawParameterValue("aloft.capture.length")),
      captureOffset(parameterTree.getRawParameterValue("aloft.capture.offset"))
{
}

float AloftControlPolicy::raw(std::atomic<float> const* value)
{
    return value != nullptr ? value->load(std::memory_order_relaxed) : std::numeric_limits<float>::quiet_NaN();
}

bool AloftControlPolicy::isLfoMode() const
{
    return raw(movementMode) == 1.0f;
}

bool AloftControlPolicy::isControlEffective(juce::String const& id) const
{
    if (id == "aloft.transition.crossfade")
        return raw(crossfade) < kCrossfadeOffMs;
    if (id == "aloft.filter.frequency.val" || id == "aloft.filter.frequency.var")
        return raw(filterQ) > 0.0f;
    return true;
}

bool AloftControlPolicy::isControlVisible(juce::String const& id, int currentView) const
{
    if (id == "aloft.spectrumMode")
        return currentView == 1;
    if (id == "aloft.movement.shape")
        return false;
    if (isOneOf(id, { "aloft.movement.target", "aloft.movement.decay" }))
        return ! isLfoMode();
    if (isOneOf(id, { "aloft.movement.centre", "aloft.movement.period", "aloft.movement.width" }))
        return isLfoMode();
    return true;
}

std::optional<juce::Range<double>> AloftControlPolicy::controlValueLimits(juce::String const& id,
                                                                         CapturedWindow const& window) const
{
    if (id == "aloft.transition.crossfade")
        return juce::Range<double>(static_cast<double>(kShortestCrossfadeSeconds) * 1000.0, kCrossfadeOffMs);

    bool const isMovementPosition = isOneOf(id, { "aloft.movement.start", "aloft.movement.target", "aloft.movement.centre" });
    bool const isMovementWidth = id == "aloft.movement.width";
    if (! isOneOf(id, { "aloft.capture.offset", "aloft.capture.lookahead" }) && ! isMovementPosition && ! isMovementWidth)
        return std::nullopt;

    double const length = raw(captureLength);
    double offset = raw(captureOffset);
    double const half = length / 2.0;
    if (offset < -half)
        offset = -half;
    if (offset > half)
        offset = half;

    if (id == "aloft.capture.offset")
        return juce::Range<double>(-half, std::max(half, -half));

    if (id == "aloft.capture.lookahead")
    {
        double ahead = half + offset;
        if (! (ahead > 0.0))
            ahead = 0.0;
        return juce::Range<double>(0.0, ahead);
    }

    // The captured window in milliseconds around the capture point: the
    // playable window when there is one, else the window the engine would
    // capture now.
    double total = length;
    double before = half - offset;
    if (window.windowLength > 0.0 && window.sampleRate > 0.0)
    {
        total = window.windowLength - 2.0 / window.sampleRate;
        if (! (total > 0.0))
            total = 0.0;
        before = window.anchorTime;
    }
    double const lo = -1000.0 * before;
    double const hi = 1000.0 * (total - before);

    if (isMovementPosition)
    {
        double const low = std::max(lo, -kMovementLimitMs);
        double const high = std::max(low, std::min(hi, kMovementLimitMs));
        return juce::Range<double>(low, high);
    }

    double centre = raw(movementCentre);
    if (centre < lo)
        centre = lo;
    if (centre > hi)
        centre = hi;
    double const width = std::min(hi - centre, centre - lo);
    return juce::Range<double>(0.0, width > 0.0 ? std::min(width, kMovementLimitMs) : 0.0);
}

bool AloftControlPolicy::canSavePresetParameter(juce::String const& id)
{
    return ! isNeverStored(id);
}

bool AloftControlPolicy::defaultPresetParameter(juce::String const& id)
{
    return ! isNeverStored(id) && ! id.startsWith("aloft.movement.");
}

qw::spec::PresetParameterInfo AloftControlPolicy::presetParameterInfo(juce::String const& id) const
{
    qw::spec::PresetParameterInfo info;
    if (id == "common.mix")
        info.group = "Outputs";

    if (id == "aloft.movement.mode")
        info.label = "Mode";
    else if (id == "aloft.movement.shape")
        info.label = "Waveform";
    else if (id.endsWith(".val"))
        info.label = "Value";
    else if (id.endsWith(".var"))
        info.label = "Variation";

    bool const lfo = isLfoMode();
    if (isOneOf(id, { "aloft.movement.target", "aloft.movement.decay" }))
        info.available = ! lfo;
    else if (isOneOf(id, { "aloft.movement.centre", "aloft.movement.shape", "aloft.movement.period", "aloft.movement.width" }))
        info.available = lfo;
    else
        info.available = true;
    return info;
}

juce::String AloftControlPolicy::presetGroupForParameters(juce::StringArray const& ids)
{
    bool anyMovement = false;
    for (auto const& id : ids)
    {
        if (id.startsWith("aloft.grain.") || id.startsWith("aloft.filter.") || id.startsWith("aloft.stereo.")
            || id.startsWith("aloft.cloud."))
            return "Grain";
        anyMovement = anyMovement || id.startsWith("aloft.movement.");
    }
    return anyMovement ? "Movement" : "Grain";
}

// The processor's side: each answer asks the processor's one policy over its
// parameter tree and adds what only the processor knows, the view and the
// engine's captured window.

bool AloftProcessor::isControlActive(juce::String const&) const
{
    return true;
}

bool AloftProcessor::isControlEffective(juce::String const& id) const
{
    return controlPolicy.isControlEffective(id);
}

bool AloftProcessor::isControlVisible(juce::String const& id) const
{
    return controlPolicy.isControlVisible(id, currentView);
}

std::optional<juce::Range<double>> AloftProcessor::controlValueLimits(juce::String const& id) const
{
    CapturedWindow window;
    window.sampleRate = getSampleRate();
    if (auto const* source = getAloftVisualSource())
    {
        if (auto const* state = source->visualState())
        {
            window.windowLength = state->captureSeconds.load(std::memory_order_relaxed);
            window.anchorTime = state->captureOriginSeconds.load(std::memory_order_relaxed);
        }
    }
    return controlPolicy.controlValueLimits(id, window);
}

bool AloftProcessor::canSavePresetParameter(juce::String const& id) const
{
    return AloftControlPolicy::canSavePresetParameter(id);
}

bool AloftProcessor::defaultPresetParameter(juce::String const& id) const
{
    return AloftControlPolicy::defaultPresetParameter(id);
}

qw::spec::PresetParameterInfo AloftProcessor::presetParameterInfo(juce::String const& id) const
{
    return controlPolicy.presetParameterInfo(id);
}

juce::String AloftProcessor::presetGroupForParameters(juce::StringArray const& ids) const
{
    return AloftControlPolicy::presetGroupForParameters(ids);
}

}
