#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/QWEditor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <malloc.h>
#include <memory>
#include <thread>

namespace {

// Opening, ticking and closing the editor while a thread processes audio
// leaks nothing: the heap in use after 100 cycles stays within 1 MiB of what
// it was after five warm-up cycles.
TEST(EditorLifecycle, OpenTickCloseCyclesDuringAudioLeakNothing)
{
    auto processor = std::make_unique<qw::strata::AloftProcessor>();
    processor->prepareToPlay(48000.0, 256);
    std::atomic<bool> running { true };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        juce::Random random(7);
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(c, i, random.nextFloat() * 0.2f - 0.1f);
            processor->processBlock(buffer, midi);
        }
    });

    auto cycle = [&] {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
        auto* shell = dynamic_cast<qw::ui::QWEditor*>(editor.get());
        ASSERT_NE(shell, nullptr);
        for (int t = 0; t < 3; ++t)
            shell->timerCallback();
        editor.reset();
        // Messages the editor posted (attachments, the pulse reset) are
        // delivered, as the host's message loop would.
        qw::test::pumpMessages(5);
    };
    for (int i = 0; i < 5; ++i)
        cycle();
    auto const before = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i)
        cycle();
    auto const after = mallinfo2().uordblks;

    running.store(false);
    audio.join();
    EXPECT_LT(after, before + (1u << 20)) << "before " << before << " after " << after;
}

}
