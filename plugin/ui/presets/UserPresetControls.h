#pragma once

#include "plugin/ui/presets/UserPresetServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::ui {

// The preset bar in the editor's header. The editor owns it, sets its bounds
// (27 high) and calls refreshState() on every tick.
class UserPresetControls : public juce::Component
{
public:
    UserPresetControls(juce::AudioProcessor& processor, juce::String productName, UserPresetServices services);
    ~UserPresetControls() override;

    void refreshState();

    juce::AudioProcessor& processor;
    juce::String productName;
    UserPresetServices services;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UserPresetControls)
};

}
