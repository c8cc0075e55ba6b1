// The editor opened, ticked and closed twenty times while a thread processes
// audio: whatever the editor reads from the processor (activity, meters, the
// visual source, the view and spectrum settings) and whatever it writes to it
// (parameters through its attachments, the pulse reset at close) must be an
// atomic or go through the framework's own synchronisation.
#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/QWEditor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <thread>

// Reports inside the framework's own code only; every one names a JUCE
// internal, never a frame of ours:
// (none are needed today)
extern "C" char const* __tsan_default_suppressions()
{
    return "";
}

namespace {

TEST(EditorLifecycleThreads, TwentyOpenTickCloseCyclesDuringAudio)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<qw::strata::AloftProcessor>();
    processor->prepareToPlay(48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        juce::Random random(11);
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, random.nextFloat() * 0.2f - 0.1f);
            processor->processBlock(buffer, midi);
            blocks.fetch_add(1);
        }
    });

    auto* freeze = processor->parameterState.getParameter("aloft.freeze");
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
        auto* shell = dynamic_cast<qw::ui::QWEditor*>(editor.get());
        ASSERT_NE(shell, nullptr);
        // Changes from the editor's side, as a click would make them.
        freeze->setValueNotifyingHost(static_cast<float>(cycle % 2));
        if (cycle % 4 == 0)
            shell->pulseReset("aloft.release");
        for (int t = 0; t < 3; ++t)
        {
            shell->timerCallback();
            qw::test::pumpMessages(5);
        }
        editor.reset();
        qw::test::pumpMessages(5);
    }

    running.store(false);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}

}
