// The editor asks the control policy while the audio thread plays: the
// answers read only atomics, so ThreadSanitizer must see no race.
#include "plugin/processor/AloftProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace {

TEST(ControlPolicyTsan, AnswersWhileTheAudioThreadPlays)
{
    // Initialises JUCE's message-thread machinery for the lifetime of the test.
    juce::ScopedJuceInitialiser_GUI juce;
    qw::strata::AloftProcessor processor;
    processor.prepareToPlay(48000.0, 256);

    std::atomic<bool> stop { false };
    // Plays 256-sample blocks holding a single impulse until told to stop, so processBlock runs
    // concurrently with the queries below.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            buffer.setSample(0, 0, 0.5f);
            processor.processBlock(buffer, midi);
        }
    });

    auto* length = processor.parameterState.getParameter("aloft.capture.length");
    auto* mode = processor.parameterState.getParameter("aloft.movement.mode");
    for (int i = 0; i < 2000; ++i)
    {
        // Sweeps the capture length from 0 to 0.99 and flips the movement mode on every pass, so
        // the limits and visibility being asked for keep changing during the reads.
        length->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
        mode->setValueNotifyingHost(static_cast<float>(i % 2));
        // The answers are discarded; ThreadSanitizer reporting any race is the only check.
        for (auto const* id : { "aloft.capture.offset", "aloft.capture.lookahead", "aloft.movement.start", "aloft.movement.width" })
            (void) processor.controlValueLimits(id);
        (void) processor.isControlVisible("aloft.movement.target");
        (void) processor.queryFor("aloft.movement.width")->valueLimits();
        (void) processor.isControlEffective("aloft.filter.frequency.val");
        (void) processor.presetParameterInfo("aloft.movement.period");
    }
    stop = true;
    audio.join();
}

}
