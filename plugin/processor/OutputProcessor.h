#pragma once

#include "plugin/processor/PluginBase.h"
#include "plugin/spec/EditorSpec.h"

#include <vector>

namespace qw::core {

// A product with an output section in its editor: appends the family's bypass
// switch and output level to the product's parameters, describes the output
// controls, and leaves the rest of the editor description to the product.
class OutputProcessor : public PluginBase
{
public:
    OutputProcessor(ProductInfo productInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout,
                    std::vector<FactoryPreset> presets);

    virtual std::vector<qw::spec::Control> outputSectionControls() const;
    virtual qw::spec::EditorSpec buildEditorSpec() = 0;

    // The output meter: the last block's output peak as a position 0..1 on the
    // output parameter's scale; 0 for silence, a non-finite peak or when there
    // is no output parameter.
    float outputMeterProportion() const;

private:
    // The meter on a given output parameter (null: none). The output
    // section's knob reads it on every tick, so its control finds the
    // parameter once: the tree's parameters never change.
    float meterProportionOn(juce::RangedAudioParameter const* parameter) const;
    juce::RangedAudioParameter* outputParameter() const;
};

}
