#pragma once

#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string_view>
#include <vector>

namespace qw::core {

// What a user preset load needs to know of the processor's parameters: the
// parameter state's type name, the default membership, and for every ranged
// parameter that a preset may store its id, normalised default and range.
// Kept free of the processor so that the whole load can be worked out (and
// fuzzed) as a function of the file's bytes.
struct PresetLoadContext
{
    struct Parameter
    {
        juce::String id;
        float defaultValue = 0.0f; // normalised
        juce::NormalisableRange<float> range;
    };

    juce::String stateType;
    juce::StringArray defaultIds;
    std::vector<Parameter> parameters; // only those the policy lets a preset store

    Parameter const* find(juce::String const& id) const;
    static PresetLoadContext of(qw::spec::PresetParameterPolicy& policy);
};

// The outcome of a load that applies: the new membership and, per listed
// parameter, the normalised value it is set to (its default when the stored
// value is missing or not a number).
struct PresetLoadPlan
{
    struct Target
    {
        juce::String id;
        float value = 0.0f;
    };

    juce::StringArray ids;
    std::vector<Target> targets;
};

// Works out the load of a user preset file of the parameter-preset form (or
// a full state of the parameter state's type). Every check of the file and of
// the wrapped document comes from the preset catalogue's reader; nothing when
// the file, its state text, the wrapper, the version or the state type is
// not accepted, in which case the load changes nothing.
[[nodiscard]] std::optional<PresetLoadPlan> planParameterPresetLoad(std::string_view fileBytes, PresetLoadContext const& context);

// A PARAM value: blanks trimmed, then one whole decimal number and nothing
// else, finite as a 32-bit float. Nothing otherwise.
[[nodiscard]] std::optional<float> readPresetValue(juce::String const& text);

}
