// The centre view in a real window: its refresh rate follows whether it
// shows, and a drag left open by hiding is ended.
#include "../support/WidgetFixture.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EngineReadout.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

juce::MouseEvent pressAt(juce::Component& c, juce::Point<float> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return { source, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false };
}

TEST(CentreInAWindow, SixtyHertzWhileShowingTwoWhenHiddenAndBackAtOnce)
{
    qw::strata::AloftProcessor processor;
    qw::ui::AloftCentre centre(*processor.getAloftVisualSource(), &processor.parameterState, [] { return 0; }, [] { return 0; });
    centre.setBounds(0, 0, 834, 280);
    EXPECT_EQ(centre.timerHz, 2) << "not on the desktop yet";

    juce::Component window;
    window.setBounds(100, 100, 834, 280);
    window.addAndMakeVisible(centre);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return centre.isShowing() && window.getPeer() != nullptr; }, 30000));
    ASSERT_TRUE(qw::test::pumpUntil([&] { return centre.timerHz == 60; }, 30000));
    EXPECT_EQ(centre.getTimerInterval(), 16);
    auto* readout = dynamic_cast<qw::ui::EngineReadout*>(centre.subgraphs[2].get());
    ASSERT_NE(readout, nullptr);

    // A cooldown drag on the input graph, then the centre is hidden (a
    // minimised window needs a window manager): the gesture ends at once
    // and the timer falls to 500 ms.
    qw::test::GestureLog log(*processor.parameterState.getParameter("aloft.attack.cooldown"));
    auto& input = *centre.inputGraph;
    float const x = qw::ui::BufferGraph::xOfTime(input.drawArea(), input.window, -0.25f);
    input.mouseDown(pressAt(input, { x, 40.0f }));
    input.mouseDrag(pressAt(input, { x - 50.0f, 40.0f }));
    ASSERT_EQ(log.begins, 1);
    ASSERT_TRUE(log.open());
    centre.setVisible(false);
    EXPECT_TRUE(log.balanced());
    EXPECT_EQ(centre.timerHz, 2);
    EXPECT_EQ(centre.getTimerInterval(), 500);

    // Shown again: 16 ms and one refresh pass straight away.
    int const before = readout->refreshCount;
    centre.setVisible(true);
    EXPECT_EQ(centre.timerHz, 60);
    EXPECT_EQ(centre.getTimerInterval(), 16);
    EXPECT_NE(readout->refreshCount, before);

    // A window hidden under a drag: the next tick finds it and lets go.
    input.mouseDown(pressAt(input, { x - 50.0f, 40.0f }));
    ASSERT_TRUE(log.open());
    window.setVisible(false);
    EXPECT_TRUE(qw::test::pumpUntil([&] { return log.balanced() && centre.timerHz == 2; }, 30000));
    EXPECT_EQ(log.begins, 2);
    window.removeFromDesktop();
}

}
