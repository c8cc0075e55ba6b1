#pragma once

#include "plugin/spec/EditorSpec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace qw::strata {

// What the control policy reads of the running engine besides the parameters:
// the playable window's length and anchor (seconds, 0 while nothing playable is
// captured) and the processor's sample rate (0 before the first preparation).
struct CapturedWindow
{
    double windowLength = 0.0;
    double anchorTime = 0.0;
    double sampleRate = 0.0;
};

// This product's answers to the editor's and the preset code's per-control
// questions: which controls are effective and visible, the live limits of the
// capture and movement knobs, and which parameters presets store and include.
// Every answer reads the tree's raw values at the moment it is asked (atomic
// floats, no lock, no value cached), so it may run on the message thread while
// the audio thread plays; at worst a range is a block old for one refresh.
// The editor asks every control's questions on every tick, so the raw values
// the answers read are found once, when the policy is made, not by id per
// answer.
//
// What sets a control's answers apart is its role, which the policy reads
// from the id's text; a caller that asks about one control again and again
// finds the role once (roleOf) and asks by role.
class AloftControlPolicy
{
public:
    enum class Role
    {
        other,
        crossfade,
        filterFrequency, // the frequency's value and its variation
        spectrumMode,
        movementShape,
        movementStart,
        movementTarget,
        movementDecay,
        movementCentre,
        movementPeriod,
        movementWidth,
        captureOffset,
        captureLookahead
    };

    explicit AloftControlPolicy(juce::AudioProcessorValueTreeState const& tree);

    static Role roleOf(juce::String const& id);

    bool isControlEffective(juce::String const& id) const { return isControlEffective(roleOf(id)); }
    bool isControlVisible(juce::String const& id, int currentView) const { return isControlVisible(roleOf(id), currentView); }
    std::optional<juce::Range<double>> controlValueLimits(juce::String const& id, CapturedWindow const& window) const
    {
        return controlValueLimits(roleOf(id), window);
    }
    bool isControlEffective(Role role) const;
    bool isControlVisible(Role role, int currentView) const;
    std::optional<juce::Range<double>> controlValueLimits(Role role, CapturedWindow const& window) const;

    static bool canSavePresetParameter(juce::String const& id);
    static bool defaultPresetParameter(juce::String const& id);
    qw::spec::PresetParameterInfo presetParameterInfo(juce::String const& id) const;
    static juce::String presetGroupForParameters(juce::StringArray const& ids);

    // The movement mode is LFO only when its raw value is exactly 1; any other
    // value, NaN included, counts as Approach.
    bool isLfoMode() const;

private:
    static float raw(std::atomic<float> const* value);

    std::atomic<float> const* crossfade;
    std::atomic<float> const* filterQ;
    std::atomic<float> const* movementMode;
    std::atomic<float> const* movementCentre;
    std::atomic<float> const* captureLength;
    std::atomic<float> const* captureOffset;
};

}
