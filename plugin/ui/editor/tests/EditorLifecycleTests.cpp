#include "support/AudioLoop.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/editor/QWEditor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <memory>

namespace {

// Opening, ticking and closing the editor while a thread processes audio
// leaks nothing: the heap in use after 100 cycles stays within 1 MiB of what
// it was after five warm-up cycles.
TEST(EditorLifecycle, OpenTickCloseCyclesDuringAudioLeakNothing)
{
    auto processor = std::make_unique<qw::strata::AloftProcessor>();
    processor->prepareToPlay(48000.0, 256);
    qw::test::AudioLoop const audio(*processor, 7);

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

    EXPECT_LT(after, before + (1u << 20)) << "before " << before << " after " << after;
}

}
