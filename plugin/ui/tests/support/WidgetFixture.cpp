/*
 * Builds the fixture processor's parameter tree, and a listener that records one parameter's
 * values and gestures for as long as it exists.
 */
#include "WidgetFixture.h"

namespace qw::test
{
namespace
{

juce::AudioProcessorValueTreeState::ParameterLayout fixtureLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // An interval of 0 keeps values continuous, and skew 0.5 with the symmetric flag bends the
    // range the same way on both sides of its centre, 0.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "fx.val", 1 }, "Value", juce::NormalisableRange<float>(-10.0f, 10.0f, 0.0f, 0.5f, true), 0.0f));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "fx.var", 1 }, "Variation",
                                                           juce::NormalisableRange<float>(0.0f, 10.0f), 0.0f));
    // Unlike the other parameters, gain starts away from its minimum, at 10.
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "fx.gain", 1 }, "Gain",
                                                           juce::NormalisableRange<float>(0.0f, 100.0f, 0.0f, 0.3f),
                                                           10.0f));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "fx.plain", 1 }, "Plain",
                                                           juce::NormalisableRange<float>(0.0f, 10.0f, 0.0f, 0.5f),
                                                           0.0f));
    // Choice starts at its first entry, "One".
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "fx.choice", 1 }, "Choice",
                                                            juce::StringArray { "One", "Two", "Three" }, 0));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "fx.set", 1 }, "Set", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "fx.reset", 1 }, "Reset", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "fx.latch", 1 }, "Latch", false));
    return layout;
}

} // namespace

// The base is constructed before the tree, so the tree binds to a constructed processor; no undo
// manager is attached.
FixtureProcessor::FixtureProcessor() : StubProcessor("Fixture"), tree(*this, nullptr, "FIXTURE", fixtureLayout()) {}

FixtureProcessor::~FixtureProcessor() = default;

GestureLog::GestureLog(juce::AudioProcessorParameter& p) : parameter(p)
{
    // Listening starts at construction and stops at destruction, so the parameter must outlive the
    // log.
    parameter.addListener(this);
}

GestureLog::~GestureLog()
{
    parameter.removeListener(this);
}

} // namespace qw::test
