// The audio thread runs blocks while other threads automate parameters, run
// Freeze and Release gestures and read the meters: every value they share must
// be an atomic or go through the framework's own synchronisation.
#include "plugin/processor/AloftProcessor.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace {

TEST(ProcessorThreads, BlocksRunWhileParametersMoveAndMetersAreRead)
{
    // Declared first, so JUCE stays initialised from before the processor is built until after it
    // is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    qw::strata::AloftProcessor processor;
    // Prepared before any thread starts, so the first processBlock on the audio thread finds the
    // processor ready.
    processor.prepareToPlay(48000.0, 256);
    auto* freeze = processor.parameterState.getParameter("aloft.freeze");
    auto* release = processor.parameterState.getParameter("aloft.release");
    auto* mix = processor.parameterState.getParameter("common.mix");
    auto* output = processor.parameterState.getParameter("common.output");
    // Taken once on this thread; controls[1] is then read below while blocks run.
    auto const controls = processor.outputSectionControls();

    std::atomic<bool> running { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        juce::Random random(3);
        while (running.load())
        {
            // The buffer is refilled with fresh noise in [-0.5, 0.5) every block, because
            // processBlock writes its output over it.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, random.nextFloat() - 0.5f);
            processor.processBlock(buffer, midi);
        }
    });
    std::thread automation([&] {
        for (int i = 0; i < 2000; ++i)
        {
            mix->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
            output->setValueNotifyingHost(static_cast<float>(i % 37) / 36.0f);
            // Freeze is toggled here as well, racing with the Freeze gestures on the main thread.
            freeze->setValueNotifyingHost(static_cast<float>(i % 2));
        }
    });
    float meter = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        freeze->beginChangeGesture();
        freeze->setValueNotifyingHost(1.0f);
        freeze->setValueNotifyingHost(0.0f);
        freeze->endChangeGesture();
        release->setValueNotifyingHost(static_cast<float>(i % 2));
        meter += controls[1].liveProportion() + processor.inputPeak.load(std::memory_order_relaxed);
    }
    // The audio thread is stopped only after the automation thread has ended, so every parameter
    // write lands while blocks are running.
    automation.join();
    running.store(false);
    audio.join();
    EXPECT_GE(meter, 0.0f);
}

}
