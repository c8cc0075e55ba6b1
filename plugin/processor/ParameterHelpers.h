#pragma once

// Parameter factories and text rules shared by the processors of the family.
// The number texts they are made of (numberText, fixedText) live below the
// processor, beside the number readers, since the widget kit shares them.

#include "plugin/processor/text/NumberText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qw::core::parameters {

// A float parameter with the given id and version hint. A percent parameter
// (label "%" over exactly 0..1) shows "50.0 %" and reads "50" as 0.5; any
// other keeps the framework's text. Typed text is always read by our own
// leading-number reader.
std::unique_ptr<juce::AudioParameterFloat> floating(juce::String const& id, juce::String const& name,
                                                    juce::NormalisableRange<float> range, float defaultValue,
                                                    juce::String const& label, int version);

// A range from 0 to `end` whose bottom 1 % of travel is the step from 0 to
// `smallest` and whose remaining 99 % is logarithmic, so that an exact zero
// (for example "filter off") stays reachable below a logarithmic scale.
juce::NormalisableRange<float> logarithmicWithZero(float end, float smallest);

// Appends "common.output" (−24..+12 dB, default 0 dB; "-∞" at the bottom,
// which silences the output).
void addOutputParam(juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// Text helpers the rules are made of, shared with the product's own rules.
juce::String cut(juce::String const& text, int maximumLength);
double leadingNumber(juce::String const& text);
// A parsed value as a float the framework can convert: never NaN or infinite.
float finiteFloat(double x);

}
