#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace qw::core {

// A built-in preset. Its values are applied in order; the ids it covers (when
// given) are the parameters it sets, and a covered parameter without a value
// returns to its default.
struct FactoryPreset
{
    juce::String name;
    juce::String product;
    juce::String author { "quarrow works." };
    juce::String description;
    juce::String version { "0.1.0" };
    std::vector<std::pair<juce::String, float>> values;
    bool hidden = false;
    bool normalisedValues = false;
    std::optional<juce::StringArray> parameterIds;
    juce::String category;
};

}
