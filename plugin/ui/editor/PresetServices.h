#pragma once

#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/ui/presets/UserPresetServices.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::ui {

// The preset bar's services for a processor: how it lists and applies the
// factory presets, which parameters and values each covers, and how a saved
// state is grouped. A PluginBase gives its own factory presets (those not
// hidden, in order), a FactoryPresetSource only names and applies its own,
// any other processor gives nothing. The callbacks hold the processor by
// plain pointer: the bar holding them lives in an editor the processor
// outlives.
UserPresetServices makePresetServices(juce::AudioProcessor& processor);

// The group title of a saved state: the policy's group of the ids its
// parameter-preset document lists (any other document: of the default
// membership); empty when the block holds no document the checked unwrap
// accepts.
juce::String presetGroupOfState(qw::spec::PresetParameterPolicy& policy, juce::MemoryBlock const& block);

}
