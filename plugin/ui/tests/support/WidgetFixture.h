#pragma once

#include "StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace qw::test
{

// A processor with a small parameter tree for widget tests:
//   "fx.val" -10..10 (symmetric skew 0.5), "fx.var" 0..10,
//   "fx.plain" 0..10 (skew 0.5), "fx.gain" 0..100 (a range from 0, for the logarithmic flag),
//   "fx.choice" (three choices), "fx.set", "fx.reset", "fx.latch" (bools).
class FixtureProcessor : public StubProcessor
{
public:
    FixtureProcessor();
    ~FixtureProcessor() override;

    juce::AudioProcessorValueTreeState tree;
};

// Records what one parameter tells its listeners: every value (normalised)
// and every gesture begin and end.
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog(juce::AudioProcessorParameter& parameter);
    ~GestureLog() override;

    bool balanced() const { return begins == ends; }
    bool open() const { return begins > ends; }

    std::vector<float> values;
    int begins = 0;
    int ends = 0;

private:
    void parameterValueChanged(int, float value) override { values.push_back(value); }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
};

// A mouse event at p on c, with the left button held unless `down` is false.
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, bool down = true)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto const mods = down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    return { source, p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), p,
             juce::Time::getCurrentTime(), 1, false };
}

} // namespace qw::test
