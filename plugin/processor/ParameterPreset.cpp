/*
 * Walks the parameters of the processor behind the policy's parameter state and keeps the IDs of
 * ranged parameters the policy both allows storing and includes by default.
 */
#include "plugin/processor/ParameterPreset.h"

namespace qw::core {

juce::StringArray ParameterPreset::defaults(qw::spec::PresetParameterPolicy& policy)
{
    juce::StringArray ids;
    for (auto* parameter : policy.presetParameterState().processor.getParameters())
    {
        // Only ranged parameters have a parameter ID to look up, so any others are skipped.
        auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(parameter);
        if (ranged == nullptr)
            continue;
        auto const id = ranged->getParameterID();
        if (policy.canSavePresetParameter(id) && policy.defaultPresetParameter(id))
            ids.add(id);
    }
    return ids;
}

}
