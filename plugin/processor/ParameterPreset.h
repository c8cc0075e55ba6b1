#pragma once

#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::core {

struct ParameterPreset
{
    // The parameters a preset covers when it names none itself: every ranged
    // parameter of the policy's processor, in parameter order, that the policy
    // lets a preset store and includes by default.
    static juce::StringArray defaults(qw::spec::PresetParameterPolicy& policy);
};

}
