/*
 * Implements every pure virtual of juce::AudioProcessor with a no-op or a fixed answer, so a
 * subclass only adds what a test needs; the name and the hasEditor answer are fixed at
 * construction.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::test
{

// A processor that does nothing: a base for test processors that only need
// a parameter tree and a name.
class StubProcessor : public juce::AudioProcessor
{
public:
    explicit StubProcessor(juce::String processorName, bool withEditor = false)
        : name(std::move(processorName)), editor(withEditor)
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return editor; }
    // There is one program only, always at index 0 and named "Default"; selecting or renaming a
    // program changes nothing.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    // No state is written or read, so a saved block stays empty and a restore is ignored.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    juce::String const name;
    bool const editor;
};

}
