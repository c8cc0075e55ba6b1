/*
 * Builds a plugin base whose parameter layout gets a bypass switch and the output parameter added,
 * and offers the output gain as a knob of the output section. Both its live proportion and
 * outputMeterProportion map the output peak, read with relaxed ordering, to decibels and then
 * through the output parameter's normalisable range to 0..1.
 */
#include "plugin/processor/OutputProcessor.h"

#include "plugin/processor/ParameterHelpers.h"

#include <cmath>

namespace qw::core {
namespace {

juce::AudioProcessorValueTreeState::ParameterLayout withOutputSection(
    juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "common.bypass", 1 }, "Bypass", false));
    parameters::addOutputParam(layout);
    return layout;
}

}

OutputProcessor::OutputProcessor(ProductInfo productInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout,
                                 std::vector<FactoryPreset> presets)
    : PluginBase(std::move(productInfo), withOutputSection(std::move(layout)), std::move(presets))
{
}

std::vector<qw::spec::Control> OutputProcessor::outputSectionControls() const
{
    qw::spec::Control output;
    output.id = "common.output";
    output.label = "Output";
    output.widget = qw::spec::Widget::knob;
    output.slot = qw::spec::Slot::outputSection;
    output.order = 1001;
    output.tooltip = "Output gain.";
    // The parameter pointer is taken once, when the controls are built, and kept in the lambda.
    output.liveProportion = [this, parameter = outputParameter()] { return meterProportionOn(parameter); };
    return { output };
}

juce::RangedAudioParameter* OutputProcessor::outputParameter() const
{
    auto const id = getOutputParameterId();
    // An empty ID yields null, which makes the meter read 0.
    return id.isEmpty() ? nullptr : parameterState.getParameter(id);
}

float OutputProcessor::outputMeterProportion() const
{
    return meterProportionOn(outputParameter());
}

float OutputProcessor::meterProportionOn(juce::RangedAudioParameter const* parameter) const
{
    if (parameter == nullptr)
        return 0.0f;
    auto const peak = outputPeak.load(std::memory_order_relaxed);
    if (! std::isfinite(peak) || peak <= 0.0f)
        return 0.0f;
    auto const& range = parameter->getNormalisableRange();
    // A peak of 0.5 gives about -6.02 dB; levels below the range start are raised to it, so they
    // map to the range's bottom.
    auto const level = std::max(20.0f * std::log10(peak), range.start);
    auto const p = parameter->convertTo0to1(level);
    return p < 0.0f ? 0.0f : std::min(p, 1.0f);
}

}
