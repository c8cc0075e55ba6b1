#include "plugin/processor/EffectProcessor.h"

#include "plugin/processor/ParameterHelpers.h"

#include <algorithm>
#include <cmath>

namespace qw::core {
namespace {

juce::AudioProcessorValueTreeState::ParameterLayout withMix(juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    layout.add(parameters::floating("common.mix", "Mix", juce::NormalisableRange<float>(0.0f, 1.0f, 0.0f, 1.0f), 0.5f,
                                    "%", 1));
    return layout;
}

}

EffectProcessor::EffectProcessor(ProductInfo productInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout,
                                 std::vector<FactoryPreset> presets)
    : OutputProcessor(std::move(productInfo), withMix(std::move(layout)), std::move(presets))
{
}

std::vector<qw::spec::Control> EffectProcessor::outputSectionControls() const
{
    auto controls = OutputProcessor::outputSectionControls();
    qw::spec::Control mix;
    mix.id = "common.mix";
    mix.label = "Mix";
    mix.widget = qw::spec::Widget::knob;
    mix.slot = qw::spec::Slot::outputSection;
    mix.order = 1000;
    mix.tooltip = "Wet/dry mix.";
    controls.insert(controls.begin(), std::move(mix));
    return controls;
}

void EffectProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    PluginBase::prepareToPlay(sampleRate, maximumBlockSize);
    auto const channels = std::max(1, getTotalNumOutputChannels());
    // The dry copy holds nothing from one block to the next: it only needs
    // room for the new maximum, and keeps its storage when that is enough.
    dryBuffer.setSize(channels, std::max(1, maximumBlockSize), false, false, true);
    dryBuffer.clear(); // output channels without an input keep a silent dry path
    auto const delayLength = std::max(1, getLatencySamples() + 1);
    if (preparedAsBefore() && dryDelayBuffer.getNumChannels() == channels
        && dryDelayBuffer.getNumSamples() == delayLength)
        return;
    dryDelayBuffer.setSize(channels, delayLength);
    dryDelayBuffer.clear();
    dryDelayWritePosition = 0;
    heldDry.assign(static_cast<std::size_t>(channels), 0.0f);
}

void EffectProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto const prepared = dryBuffer.getNumSamples();
    auto const total = buffer.getNumSamples();
    if (total <= prepared)
    {
        processPreparedBlock(buffer, midi);
        return;
    }
    // A host that breaks its promise of a maximum block length: the dry copy
    // holds only the prepared length, so the block goes through as several
    // host blocks of that length. A buffer referring to the host's channels
    // keeps their pointers in its own fixed space (below 32 channels), so
    // making one allocates nothing. The family's effects read no MIDI; the
    // host's events go with the first slice.
    juce::MidiBuffer none;
    for (int start = 0; start < total; start += prepared)
    {
        juce::AudioBuffer<float> slice(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                       std::min(prepared, total - start));
        processPreparedBlock(slice, start == 0 ? midi : none);
    }
}

void EffectProcessor::processPreparedBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    clearUnusedOutputs(buffer);

    auto const inputs = getTotalNumInputChannels();
    auto const channels = std::min({ buffer.getNumChannels(), getTotalNumOutputChannels(), dryBuffer.getNumChannels() });
    auto const samples = std::min(buffer.getNumSamples(), dryBuffer.getNumSamples());

    float blockInputPeak = 0.0f;
    for (int c = 0; c < std::min(channels, inputs); ++c)
    {
        if (buffer.hasBeenCleared())
        {
            dryBuffer.clear(c, 0, samples);
            continue;
        }
        dryBuffer.copyFrom(c, 0, buffer, c, 0, samples);
        if (samples > 0)
            blockInputPeak = std::max(blockInputPeak, buffer.getMagnitude(c, 0, samples));
    }
    if (inputs == 1 && channels == 2 && samples > 0)
        dryBuffer.copyFrom(1, 0, dryBuffer, 0, 0, samples);

    processEffect(buffer, midi);

    // A latency that grew after preparation is held at what the delay line
    // was sized for, so the read never leaves the buffer.
    auto const length = dryDelayBuffer.getNumSamples();
    auto const latency = std::min(getLatencySamples(), length - 1);
    if (latency > 0 && samples > 0)
    {
        auto position = dryDelayWritePosition;
        for (int i = 0; i < samples; ++i)
        {
            auto const readPosition = (length + position - latency) % length;
            for (int c = 0; c < std::min(channels, dryDelayBuffer.getNumChannels()); ++c)
            {
                auto const undelayed = dryBuffer.getSample(c, i);
                dryBuffer.setSample(c, i, dryDelayBuffer.getSample(c, readPosition));
                dryDelayBuffer.setSample(c, position, undelayed);
            }
            position = (position + 1) % length;
        }
        dryDelayWritePosition = position;
    }

    inputPeak.store(blockInputPeak, std::memory_order_relaxed);

    mixSmoother.setTargetValue(std::clamp(mixValue.read(1.0f), 0.0f, 1.0f));
    gainSmoother.setTargetValue(gainForLevel(outputValue.read(0.0f)));
    bypassSmoother.setTargetValue(std::clamp(bypassValue.read(0.0f), 0.0f, 1.0f));

    auto const mode = outputStageMode();
    auto* const* wetData = buffer.getArrayOfWritePointers();
    auto const* const* dryData = dryBuffer.getArrayOfReadPointers();
    float* const held = heldDry.data();
    for (int i = 0; i < samples; ++i)
    {
        auto const b = bypassSmoother.getNextValue();
        auto const m = mixSmoother.getNextValue();
        auto const g = gainSmoother.getNextValue();
        for (int c = 0; c < channels; ++c)
        {
            auto const d = dryData[c][i];
            auto const w = wetData[c][i];
            if (mode == 1)
            {
                // Bypass passes a non-finite dry sample as silence; the mix
                // takes the last finite one in its place.
                bool const finite = std::isfinite(d);
                if (finite)
                    held[c] = d;
                auto const y = softLimit(g * ((1.0f - m) * held[c] + m * w));
                wetData[c][i] = b * (finite ? d : 0.0f) + (1.0f - b) * y;
            }
            else
            {
                auto const [wetWeight, dryWeight] = equalPowerWeights((1.0f - b) * m);
                auto const h = g + (1.0f - g) * b;
                wetData[c][i] = softClip(h * (d * dryWeight + w * wetWeight));
            }
        }
    }

    float blockOutputPeak = 0.0f;
    for (int c = 0; c < channels && samples > 0; ++c)
        blockOutputPeak = std::max(blockOutputPeak, buffer.getMagnitude(c, 0, samples));
    outputPeak.store(blockOutputPeak, std::memory_order_relaxed);
}

}
