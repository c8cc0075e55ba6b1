/*
 * Answers, per control role, whether an Aloft control has an effect, whether it is shown and what
 * range its value may take, and decides which parameters presets store and how they are labelled
 * and grouped. The policy reads a few parameter values straight from the tree's atomics; the
 * processor forwards its control questions to it, adding the current view and the captured window
 * read from its visual source. RoleQuery turns a parameter id into a role once and asks the policy
 * afresh on each call.
 */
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

// A plain linear comparison of id against each candidate, so an empty list always gives false.
bool isOneOf(juce::String const& id, std::initializer_list<char const*> ids)
{
    return std::any_of(ids.begin(), ids.end(), [&](char const* candidate) { return id == candidate; });
}

// These four ids are kept out of presets altogether: canSavePresetParameter and
// defaultPresetParameter both reject them.
bool isNeverStored(juce::String const& id)
{
    return isOneOf(id, { "common.output", "common.bypass", aloft::freeze.id, aloft::release.id });
}

}

// A pointer is null when the tree has no parameter of that id; raw() turns such a pointer into NaN
// instead of dereferencing it.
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
    // NaN makes every later comparison false, so a missing parameter reads as not LFO mode, an
    // ineffective crossfade and filter frequency, and an unclamped offset.
    return value != nullptr ? value->load(std::memory_order_relaxed) : std::numeric_limits<float>::quiet_NaN();
}

bool AloftControlPolicy::isLfoMode() const
{
    // Only a stored value of exactly 1 counts as LFO mode; any other value, NaN included, counts
    // as not LFO.
    return raw(movementMode) == 1.0f;
}

AloftControlPolicy::Role AloftControlPolicy::roleOf(juce::String const& id)
{
    struct Named
    {
        char const* id;
        Role role;
    };
    // Both filter frequency ids share one role, so their visibility, effect and limits always
    // agree.
    static constexpr Named roles[] = {
        { aloft::transitionCrossfade.id, Role::crossfade },
        { aloft::filterFrequency.id, Role::filterFrequency },
        { aloft::filterFrequencyVariation.id, Role::filterFrequency },
        { "aloft.spectrumMode", Role::spectrumMode },
        { aloft::movementShape.id, Role::movementShape },
        { aloft::movementStart.id, Role::movementStart },
        { aloft::movementTarget.id, Role::movementTarget },
        { aloft::movementDecay.id, Role::movementDecay },
        { aloft::movementCentre.id, Role::movementCentre },
        { aloft::movementPeriod.id, Role::movementPeriod },
        { aloft::movementWidth.id, Role::movementWidth },
        { aloft::captureOffset.id, Role::captureOffset },
        { aloft::captureLookahead.id, Role::captureLookahead },
    };
    // Ids not in the table fall through to Role::other, which is always visible, always effective
    // and has no limits.
    for (auto const& named : roles)
        if (id == named.id)
            return named.role;
    return Role::other;
}

bool AloftControlPolicy::isControlEffective(Role role) const
{
    // The crossfade control has an effect only while its value sits below the end of its range,
    // which means no crossfade.
    if (role == Role::crossfade)
        return raw(crossfade) < kCrossfadeOffMs;
    // The filter frequency controls have an effect only while Q is above zero.
    if (role == Role::filterFrequency)
        return raw(filterQ) > 0.0f;
    return true;
}

bool AloftControlPolicy::isControlVisible(Role role, int currentView) const
{
    switch (role)
    {
        case Role::spectrumMode:
            return currentView == 1;
        case Role::movementShape:
            return false;
        case Role::movementTarget:
        case Role::movementDecay:
            return ! isLfoMode();
        case Role::movementCentre:
        case Role::movementPeriod:
        case Role::movementWidth:
            return isLfoMode();
        case Role::other:
        case Role::crossfade:
        case Role::filterFrequency:
        case Role::movementStart:
        case Role::captureOffset:
        case Role::captureLookahead:
            return true;
    }
    // Reached only by a value outside the named roles, since the switch returns for each of them.
    return true;
}

std::optional<juce::Range<double>> AloftControlPolicy::controlValueLimits(Role role, CapturedWindow const& window) const
{
    if (role == Role::crossfade)
        return juce::Range<double>(static_cast<double>(kShortestCrossfadeSeconds) * 1000.0, kCrossfadeOffMs);

    bool const isMovementPosition = role == Role::movementStart || role == Role::movementTarget || role == Role::movementCentre;
    bool const isMovementWidth = role == Role::movementWidth;
    // Roles other than capture and movement ones, crossfade aside, get no limits.
    if (role != Role::captureOffset && role != Role::captureLookahead && ! isMovementPosition && ! isMovementWidth)
        return std::nullopt;

    double const length = raw(captureLength);
    double offset = raw(captureOffset);
    double const half = length / 2.0;
    // The offset is clamped into the half-length on either side: length 200 and offset 150 give
    // half 100 and offset 100.
    if (offset < -half)
        offset = -half;
    if (offset > half)
        offset = half;

    if (role == Role::captureOffset)
        return juce::Range<double>(-half, std::max(half, -half));

    if (role == Role::captureLookahead)
    {
        // Lookahead reaches from the offset to the window's far end: length 2 and offset 0.5 give
        // 1 + 0.5 = 1.5; a negative or NaN result becomes 0.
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
        // Two samples' worth is taken off the playable length: 2 s at 48000 Hz leaves about
        // 1.99996 s.
        total = window.windowLength - 2.0 / window.sampleRate;
        if (! (total > 0.0))
            total = 0.0;
        before = window.anchorTime;
    }
    // With total 2 and before 0.5, positions run from -500 to 1500 around the capture point.
    double const lo = -1000.0 * before;
    double const hi = 1000.0 * (total - before);

    if (isMovementPosition)
    {
        double const low = std::max(lo, -kMovementLimitMs);
        // High is held at or above low so the range is never inverted; with a limit of 1000 the
        // example above becomes -500 to 1000.
        double const high = std::max(low, std::min(hi, kMovementLimitMs));
        return juce::Range<double>(low, high);
    }

    double centre = raw(movementCentre);
    if (centre < lo)
        centre = lo;
    if (centre > hi)
        centre = hi;
    // Width is the distance from the clamped centre to the nearer edge: lo -500, hi 1500 and
    // centre 200 give min(1300, 700) = 700, then capped at the movement limit.
    double const width = std::min(hi - centre, centre - lo);
    return juce::Range<double>(0.0, width > 0.0 ? std::min(width, kMovementLimitMs) : 0.0);
}

bool AloftControlPolicy::canSavePresetParameter(juce::String const& id)
{
    return ! isNeverStored(id);
}

bool AloftControlPolicy::defaultPresetParameter(juce::String const& id)
{
    // Movement parameters can be stored, but a preset leaves them out unless they are chosen.
    return ! isNeverStored(id) && ! id.startsWith("aloft.movement.");
}

qw::spec::PresetParameterInfo AloftControlPolicy::presetParameterInfo(juce::String const& id) const
{
    qw::spec::PresetParameterInfo info;
    // Only common.mix gets a group here; every other id keeps the default group.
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

    // Availability follows the mode as visibility does, except that the waveform counts as
    // available in LFO mode though isControlVisible never shows it.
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
        // Any grain, filter, stereo or cloud id decides Grain at once, wherever it sits in the
        // list; Movement wins only when none is present and some movement id is; an empty list
        // gives Grain.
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
    // Every control is reported active, whatever its id.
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

CapturedWindow AloftProcessor::capturedWindow() const
{
    CapturedWindow window;
    // The sample rate is always filled in; window length and anchor keep CapturedWindow's defaults
    // when there is no visual source or no state.
    window.sampleRate = getSampleRate();
    if (auto const* source = getAloftVisualSource())
    {
        if (auto const* state = source->visualState())
        {
            window.windowLength = state->captureSeconds.load(std::memory_order_relaxed);
            window.anchorTime = state->captureOriginSeconds.load(std::memory_order_relaxed);
        }
    }
    return window;
}

std::optional<juce::Range<double>> AloftProcessor::controlValueLimits(juce::String const& id) const
{
    return controlPolicy.controlValueLimits(id, capturedWindow());
}

class AloftProcessor::RoleQuery final : public qw::spec::ControlQuery
{
public:
    // The role is resolved once here and the id itself is not kept.
    RoleQuery(AloftProcessor const& owner, juce::String const& id) : processor(owner), role(AloftControlPolicy::roleOf(id)) {}

    bool isActive() const override { return true; }
    bool isEffective() const override { return processor.controlPolicy.isControlEffective(role); }
    bool isVisible() const override { return processor.controlPolicy.isControlVisible(role, processor.currentView); }
    juce::String displayName() const override { return {}; }
    std::optional<juce::Range<double>> valueLimits() const override
    {
        // Role::other returns at once, skipping the read of the captured window.
        if (role == AloftControlPolicy::Role::other)
            return std::nullopt;
        return processor.controlPolicy.controlValueLimits(role, processor.capturedWindow());
    }

private:
    // Held by reference, so a query must not outlive the processor that made it.
    AloftProcessor const& processor;
    AloftControlPolicy::Role const role;
};

std::unique_ptr<qw::spec::ControlQuery> AloftProcessor::queryFor(juce::String const& id) const
{
    return std::make_unique<RoleQuery>(*this, id);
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
