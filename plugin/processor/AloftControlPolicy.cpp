#include "plugin/processor/AloftControlPolicy.h"

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/AloftVisualSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw::strata {
namespace {

// The end of the crossfade range means "no crossfade"; the engine's shortest
// crossfade is 5 ms, taken in single precision as the engine takes it.
constexpr float kCrossfadeOffMs = aloft::transitionCrossfade.end;
constexpr float kShortestCrossfadeSeconds = 0.005f;
constexpr double kMovementLimitMs = aloft::movementTarget.end;

bool isOneOf(juce::String const& id, std::initializer_list<char const*> ids)
{
    return std::any_of(ids.begin(), ids.end(), [&](char const* candidate) { return id == candidate; });
}

bool isNeverStored(juce::String const& id)
{
    return isOneOf(id, { "common.output", "common.bypass", aloft::freeze.id, aloft::release.id });
}

}

AloftControlPolicy::AloftControlPolicy(juce::AudioProcessorValueTreeState const& parameterTree)
    : crossfade(parameterTree.getRawParameterValue(aloft::transitionCrossfade.id)),
      filterQ(parameterTree.getRawParameterValue(aloft::filterQ.id)),
      movementMode(parameterTree.getRawParameterValue(aloft::movementMode.id)),
      movementCentre(parameterTree.getRawParameterValue(aloft::movementCentre.id)),
      captureLength(parameterTree.getRawParameterValue(aloft::captureLength.id)),
      captureOffset(parameterTree.getRawParameterValue(aloft::captureOffset.id))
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
    if (id == aloft::transitionCrossfade.id)
        return raw(crossfade) < kCrossfadeOffMs;
    if (id == aloft::filterFrequency.id || id == aloft::filterFrequencyVariation.id)
        return raw(filterQ) > 0.0f;
    return true;
}

bool AloftControlPolicy::isControlVisible(juce::String const& id, int currentView) const
{
    if (id == "aloft.spectrumMode")
        return currentView == 1;
    if (id == aloft::movementShape.id)
        return false;
    if (isOneOf(id, { aloft::movementTarget.id, aloft::movementDecay.id }))
        return ! isLfoMode();
    if (isOneOf(id, { aloft::movementCentre.id, aloft::movementPeriod.id, aloft::movementWidth.id }))
        return isLfoMode();
    return true;
}

std::optional<juce::Range<double>> AloftControlPolicy::controlValueLimits(juce::String const& id,
                                                                         CapturedWindow const& window) const
{
    if (id == aloft::transitionCrossfade.id)
        return juce::Range<double>(static_cast<double>(kShortestCrossfadeSeconds) * 1000.0, kCrossfadeOffMs);

    bool const isMovementPosition = isOneOf(id, { aloft::movementStart.id, aloft::movementTarget.id, aloft::movementCentre.id });
    bool const isMovementWidth = id == aloft::movementWidth.id;
    if (! isOneOf(id, { aloft::captureOffset.id, aloft::captureLookahead.id }) && ! isMovementPosition && ! isMovementWidth)
        return std::nullopt;

    double const length = raw(captureLength);
    double offset = raw(captureOffset);
    double const half = length / 2.0;
    if (offset < -half)
        offset = -half;
    if (offset > half)
        offset = half;

    if (id == aloft::captureOffset.id)
        return juce::Range<double>(-half, std::max(half, -half));

    if (id == aloft::captureLookahead.id)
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

    if (id == aloft::movementMode.id)
        info.label = "Mode";
    else if (id == aloft::movementShape.id)
        info.label = "Waveform";
    else if (id.endsWith(".val"))
        info.label = "Value";
    else if (id.endsWith(".var"))
        info.label = "Variation";

    bool const lfo = isLfoMode();
    if (isOneOf(id, { aloft::movementTarget.id, aloft::movementDecay.id }))
        info.available = ! lfo;
    else if (isOneOf(id, { aloft::movementCentre.id, aloft::movementShape.id, aloft::movementPeriod.id, aloft::movementWidth.id }))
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
