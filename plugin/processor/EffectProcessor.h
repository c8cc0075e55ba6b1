#pragma once

#include "plugin/processor/OutputProcessor.h"

#include <vector>

namespace qw::core {

// A product whose effect is mixed with its dry input. Each block keeps a copy
// of the input, lets the product write its wet signal into the host buffer,
// then crossfades wet and dry by the mix, applies the output gain and the
// output stage, and crossfades to the dry input when bypassed. Everything is
// sized in prepareToPlay; a block allocates nothing and takes no lock. A
// block longer than prepared is processed in slices of the prepared length,
// each exactly as a separate host block.
class EffectProcessor : public OutputProcessor
{
public:
    EffectProcessor(ProductInfo productInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout,
                    std::vector<FactoryPreset> presets);

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using OutputProcessor::processBlock;

    std::vector<qw::spec::Control> outputSectionControls() const override;

private:
    void processPreparedBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> dryDelayBuffer;
    int dryDelayWritePosition = 0;
    // The last finite dry sample of each channel: a non-finite one is mixed
    // as this, so that it leaves no dip in the wet signal it is mixed with.
    std::vector<float> heldDry;
};

}
