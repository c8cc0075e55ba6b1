#pragma once

#include "plugin/ui/presets/UserPresetServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::ui {

// The preset bar's services for a processor: how it lists and applies the
// factory presets and groups saved states.
UserPresetServices makePresetServices(juce::AudioProcessor& processor);

}
