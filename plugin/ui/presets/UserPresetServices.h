#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace qw::ui {

// What the preset bar asks of its host editor. An empty member makes the bar
// fall back to its own behaviour for it.
struct UserPresetServices
{
    std::function<juce::File()> presetFolder;
    std::function<void(std::function<void(juce::String)>)> requestPresetName;
    std::function<void(juce::String, juce::String, std::function<void(bool)>)> confirmPresetDeletion;
    std::function<juce::StringArray()> factoryNames;
    std::function<juce::StringArray()> factoryGroups;
    std::function<juce::String(juce::MemoryBlock const&)> describeState;
    std::function<void(int)> loadFactoryPreset;
    std::function<juce::StringArray(int)> factoryParameterIds;
    std::function<std::vector<float>(int)> factoryValues;
};

}
