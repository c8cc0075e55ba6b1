// The editor opened, ticked and closed twenty times while a thread processes
// audio: whatever the editor reads from the processor (activity, meters, the
// visual source, the view and spectrum settings) and whatever it writes to it
// (parameters through its attachments, the pulse reset at close) must be an
// atomic or go through the framework's own synchronisation.
#include "support/AudioLoop.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/editor/QWEditor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Suppressions may name only the framework's own internals, never a frame of
// ours, each with its reason. The run is clean without any, so the list is
// empty.
extern "C" char const* __tsan_default_suppressions();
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
    qw::test::AudioLoop const audio(*processor, 11);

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

    EXPECT_GT(audio.blocks(), 0);
}

}
