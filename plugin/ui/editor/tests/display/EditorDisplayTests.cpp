// The editor in a real window: what it refreshes while the window shows and
// while it is hidden.
#include "support/ActivityFixture.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/editor/QWEditor.h"
#include "plugin/ui/tests/support/DesktopWindow.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::ui;

using Window = qw::test::DesktopWindow;

// Live arcs follow the processor only while the editor's window shows; the
// activity refresh goes on while it is hidden.
TEST(DisplayEditor, AHiddenWindowFreezesLiveArcs)
{
    Window window;
    qw::test::FakeActivityProcessor processor;
    auto editor = qw::test::makeActivityEditor(processor);
    editor->stopTimer(); // the test ticks by hand
    window.host.addAndMakeVisible(*editor);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return editor->isShowing(); }, 5000));
    auto& slider = *editor->cellFor("x.c")->slider;
    auto arc = [&slider] { return (double) slider.getProperties()[property::liveProportion]; };

    processor.live = 0.25f;
    editor->timerCallback();
    EXPECT_TRUE(editor->isVisibleForRefresh());
    EXPECT_EQ(arc(), 0.25);

    window.host.setVisible(false);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return ! editor->isShowing(); }, 5000));
    EXPECT_FALSE(editor->isVisibleForRefresh());
    processor.live = 0.75f;
    processor.limits["x.c"] = juce::Range<double>(10.0, 200.0);
    for (int i = 0; i < 3; ++i)
        editor->timerCallback();
    EXPECT_EQ(arc(), 0.25) << "frozen while hidden";
    EXPECT_TRUE((bool) slider.getProperties()[property::contextualRange]) << "the activity refresh still runs";

    window.host.setVisible(true);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return editor->isShowing(); }, 5000));
    editor->timerCallback();
    EXPECT_EQ(arc(), 0.75);
    window.host.removeChildComponent(editor.get());
}

} // namespace
