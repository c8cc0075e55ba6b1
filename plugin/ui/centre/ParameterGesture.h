#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace qw::ui {

// How a graph changes a parameter: plain values in the parameter's own units,
// inside a host gesture. Kept as an interface so the panes never see the
// parameter tree itself and tests can record what a drag asked for.
class ParameterGesture
{
public:
    virtual ~ParameterGesture() = default;

    virtual void begin(juce::String const& id) = 0;
    virtual void setValue(juce::String const& id, float value) = 0;
    virtual void end(juce::String const& id) = 0;
    // The parameter's normalised value.
    virtual float proportion(juce::String const& id) const = 0;
    // The plain value at a normalised position (clamped to 0..1).
    virtual float valueAtProportion(juce::String const& id, float proportion) const = 0;
};

// The gesture over the plug-in's parameter tree (not owned). An id the tree
// does not hold does nothing, reads 0 as its proportion and maps a
// proportion to itself.
class ApvtsParameterGesture final : public ParameterGesture
{
public:
    explicit ApvtsParameterGesture(juce::AudioProcessorValueTreeState& tree) : parameters(&tree) {}

    void begin(juce::String const& id) override;
    void setValue(juce::String const& id, float value) override;
    void end(juce::String const& id) override;
    float proportion(juce::String const& id) const override;
    float valueAtProportion(juce::String const& id, float proportion) const override;

    juce::AudioProcessorValueTreeState* parameters;

private:
    // The tree's parameter of an id, or null. The graphs ask for the same
    // few ids on every refresh, and each asks with the same string, so the
    // ids found are kept with their parameters: a kept id that shares the
    // asking string's text is found by that alone, before any text is
    // compared, where the tree's look-up compares the text against the ids
    // of the whole tree.
    juce::RangedAudioParameter* find(juce::String const& id) const;
    mutable std::vector<std::pair<juce::String, juce::RangedAudioParameter*>> found;
    // The tree the kept ids were found in.
    mutable juce::AudioProcessorValueTreeState* foundIn = nullptr;
};

// One drag of one parameter: every begin is matched by exactly one end on the
// same gesture and id, whichever path ends the drag.
struct ParameterDrag
{
    ParameterGesture* gesture = nullptr;
    juce::String parameterId;
    bool active = false;

    void begin(ParameterGesture* g, juce::String const& id);
    void update(float value);
    void end();
};

}
