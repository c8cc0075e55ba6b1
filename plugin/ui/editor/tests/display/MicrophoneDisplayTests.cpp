// The microphone views in a real editor window: screenshots probed at the
// views' figures, and real pointer input through XTest.
#include "../support/MicrophoneTestProcessor.h"

#include "plugin/ui/StringsStage.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "tests/support/MessagePump.h"
#include "tools/display/PngWriter.h"
#include "tools/display/WindowCapture.h"
#include "tools/display/XTestPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using qw::test::MicrophoneForm;
using qw::test::MicrophoneTestProcessor;

// The editor on the desktop, with the means to look at it and to play the
// pointer on it.
struct EditorWindow
{
    // Fills the fake processor's geometry and stage state before the editor is made, so the first
    // paint already sees them. It then shows the editor at (20, 20), waits up to 5 s for it to
    // show with a peer, and pumps 300 ms more.
    EditorWindow(MicrophoneForm form, juce::String const& view)
    {
        processor->geometry.width = 834.0f;
        processor->geometry.height = 204.0f;
        processor->geometry.bridgeY = 190.0f;
        processor->geometry.unitsPerMm = 0.5f;
        processor->geometry.stringLengthMm = 330.0f;
        processor->geometry.referenceY1 = 190.0f;
        processor->geometry.referenceY2 = 0.0f;
        // Sets four strings at top x 380, 405, 430 and 455 and bottom x 395, 410, 425 and 440.
        for (int i = 0; i < 4; ++i)
        {
            processor->geometry.stringX1[i] = 380.0f + 25.0f * (float) i;
            processor->geometry.stringX2[i] = 395.0f + 15.0f * (float) i;
        }
        processor->geometry.scaleX = 600.0f;
        processor->geometry.bowLimitY = 40.0f;
        processor->geometry.showMillimetres = true;
        processor->stage.stringIndex = 1;
        processor->stage.note = 62;
        processor->stage.openNote = 55;
        processor->stage.beta = 0.1f;
        processor->stage.markerMode = 1;

        editor = qw::test::makeMicrophoneEditor(*processor, form, view);
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        qw::test::pumpUntil([this] { return editor->isShowing() && editor->getPeer() != nullptr; }, 5000);
        qw::test::pumpMessages(300);
    }

    // Takes the editor off the desktop and destroys it before the processor it was built on.
    ~EditorWindow()
    {
        editor->removeFromDesktop();
        editor.reset();
        processor.reset();
    }

    // Gives the peer's native handle as the window id that the capture and XTest calls take.
    unsigned long window() const { return (unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle(); }

    // A screenshot written to <build>/screenshots/microphone/<name>.png.
    qw::display::RgbImage shot(std::string const& name)
    {
        // Repaints and pumps first so the capture sees the latest frame. A failed capture records
        // a failure and returns an empty image.
        editor->repaint();
        qw::test::pumpMessages(200);
        std::string error;
        auto image = capture.capture(window(), error);
        EXPECT_TRUE(image.has_value()) << error;
        if (! image)
            return {};
        // QW_SCREENSHOT_DIR supplies the build's screenshot root. create_directories does nothing
        // when the folder already exists.
        auto const dir = std::filesystem::path(QW_SCREENSHOT_DIR) / "microphone";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(qw::display::writePng((dir / (name + ".png")).string(), *image, error)) << error;
        return *image;
    }

    void moveTo(juce::Point<float> p)
    {
        // Window-local points are rounded and offset by the window's root position, because XTest
        // moves the pointer in screen coordinates.
        auto const g = capture.geometry(window());
        ASSERT_TRUE(g.has_value());
        player.moveTo(g->rootX + juce::roundToInt(p.x), g->rootY + juce::roundToInt(p.y));
        qw::test::pumpMessages(40);
    }

    void button(bool down)
    {
        // Uses button 1. Each press or release is followed by 120 ms of pumping so the editor
        // handles it before the next step.
        player.button(1, down);
        qw::test::pumpMessages(120);
    }

    void click(juce::Point<float> p)
    {
        moveTo(p);
        button(true);
        button(false);
    }

    // Moves in eight equal steps while the button is held; step 4, for instance, is halfway.
    void dragFromTo(juce::Point<float> from, juce::Point<float> to)
    {
        moveTo(from);
        button(true);
        for (int i = 1; i <= 8; ++i)
            moveTo(from + (to - from) * ((float) i / 8.0f));
        // A loaded server may deliver the last motion late: let it land
        // before the release.
        qw::test::pumpMessages(200);
        button(false);
    }

    // Created as a member initialiser, so the constructor body can fill it in before the editor
    // exists.
    std::unique_ptr<MicrophoneTestProcessor> processor = std::make_unique<MicrophoneTestProcessor>();
    std::unique_ptr<qw::ui::QWEditor> editor;
    qw::display::WindowCapture capture;
    qw::display::XTestPlayer player;
};

// Within a few steps on each channel of a 24-bit display.
::testing::AssertionResult near(std::uint32_t rgb, juce::Colour expected, int tolerance = 3)
{
    // Unpacks the low three bytes as red, green and blue and ignores the top byte. Every channel
    // must lie within the tolerance; a tolerance of 0 demands an exact match.
    int const channels[3] = { (int) (rgb >> 16) & 0xff, (int) (rgb >> 8) & 0xff, (int) rgb & 0xff };
    int const wanted[3] = { expected.getRed(), expected.getGreen(), expected.getBlue() };
    for (int i = 0; i < 3; ++i)
        if (std::abs(channels[i] - wanted[i]) > tolerance)
            return ::testing::AssertionFailure() << juce::String::toHexString((int) rgb) << " is not " << expected.toDisplayString(false);
    return ::testing::AssertionSuccess();
}

// The workspace opens from its toggle, a microphone is dragged in its top view, and it closes from
// its close button. The workspace is drawn 67 rows down the window, at o.
TEST(MicrophoneDisplay, WorkspaceOpensDragsAndCloses)
{
    EditorWindow w(MicrophoneForm::panel, "aloft.frozen");
    ASSERT_TRUE(w.capture.available() && w.player.available());
    auto* toggle = w.editor->microphoneWorkspaceToggle();
    auto* panel = w.editor->microphoneWorkspace();
    ASSERT_NE(toggle, nullptr);

    auto const closed = w.shot("workspace-closed");
    ASSERT_EQ(closed.width, w.editor->getWidth());
    // Uses an exact comparison: before the workspace opens, this pixel must not show the
    // workspace's colour.
    EXPECT_FALSE(near(closed.at(450, 67 + 60), juce::Colour(0xfff1f3f5), 0));

    w.click(toggle->getBounds().getCentre().toFloat());
    ASSERT_TRUE(qw::test::pumpUntil([&] { return w.editor->isMicrophoneWorkspaceVisible(); }, 30000));
    auto const open = w.shot("workspace-open");
    juce::Point<int> const o { 0, 67 };
    EXPECT_TRUE(near(open.at(o.x + 450, o.y + 60), juce::Colour(0xfff1f3f5)));
    // The four probes are 82 pixels apart.
    for (int x : { 505, 587, 669, 751 })
        EXPECT_TRUE(near(open.at(o.x + x, o.y + 60), juce::Colour(0xffc8ced3))) << x;
    EXPECT_TRUE(near(open.at(o.x + 423, o.y + 100), juce::Colour(0xff7f8790)));
    EXPECT_TRUE(near(open.at(o.x + 7 + 204, o.y + 49 + 139), juce::Colour(0xff205b95)));
    EXPECT_TRUE(near(open.at(o.x + 7 + 102, o.y + 49 + 70), juce::Colour(0xff303840)));

    // Drag M2 in the top view to three quarters across, a quarter down.
    w.processor->log.clear();
    // The top view sits at (7, 49) in the workspace and is 409 by 279. M2 starts at (102.25,
    // 69.75), a quarter across and down, and the target is (306.75, 69.75).
    juce::Point<float> const m2 { 7.0f + 102.25f, 67.0f + 49.0f + 69.75f };
    juce::Point<float> const to { 7.0f + 409.0f * 0.75f, 67.0f + 49.0f + 279.0f * 0.25f };
    w.dragFromTo(m2, to);
    auto const trace = w.processor->trace();
    // rfind with position 0 is a starts-with test: the toggle's gesture must come first, then the
    // drag in the top view.
    EXPECT_EQ(trace.rfind("begin:workspace set end:workspace read begin:top set", 0), 0u) << trace;
    EXPECT_NE(trace.find("set read end:top"), std::string::npos) << trace;
    // Every begun gesture must also have ended.
    EXPECT_EQ(w.processor->openGestures(), 0);
    EXPECT_EQ(w.processor->current.selectedMicrophoneId, "M2");
    EXPECT_NEAR(w.processor->current.microphones[1].x, 0.75f, 0.01f);
    EXPECT_NEAR(w.processor->current.microphones[1].y, 0.25f, 0.01f);

    // The close button's bounds are relative to the workspace, so they are shifted 67 down into
    // window coordinates.
    w.click(panel->closeButton.getBounds().getCentre().toFloat() + juce::Point<float>(0.0f, 67.0f));
    ASSERT_TRUE(qw::test::pumpUntil([&] { return ! w.editor->isMicrophoneWorkspaceVisible(); }, 30000));
    EXPECT_FALSE(toggle->getToggleState());
    EXPECT_FALSE(panel->isVisible());
}

// The stage sits at (3, 64) in the editor, and o converts stage points to editor points.
TEST(MicrophoneDisplay, StageSwitchesAndDrags)
{
    EditorWindow w(MicrophoneForm::stage, "microphone.stage");
    ASSERT_TRUE(w.capture.available() && w.player.available());
    auto* stage = w.editor->microphoneStageView();
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->getBounds(), juce::Rectangle<int>(3, 64, 834, 204));
    juce::Point<float> const o { 3.0f, 64.0f };

    auto const image = w.shot("stage");
    EXPECT_TRUE(near(image.at(3 + 581, 64 + 172), stage->accentColour, 6)); // ON switch of M1
    EXPECT_TRUE(near(image.at(3 + 215, 64 + 100), stage->frameColour, 6));  // side picture frame

    w.processor->log.clear();
    // Clicking M2's switch must run one switch gesture and mute M2.
    w.click(o + juce::Point<float>(595.0f, 188.0f)); // switch of M2
    auto const switched = w.processor->trace();
    EXPECT_NE(switched.find("begin:switch set end:switch"), std::string::npos) << switched;
    EXPECT_TRUE(w.processor->current.microphones[1].muted);

    w.processor->log.clear();
    // The drag starts at the side-view projection of (0.5, 0.5, 0.5), where the test expects M1.
    // Moving 30 right and 20 down must raise y and lower z but leave x as it was.
    auto const m1 = stage->project(qw::ui::MicrophoneStage::Side, stage->rectFor(qw::ui::MicrophoneStage::Side), 0.5f, 0.5f, 0.5f);
    w.dragFromTo(o + m1, o + m1 + juce::Point<float>(30.0f, 20.0f));
    auto const dragged = w.processor->trace();
    EXPECT_EQ(dragged.rfind("begin:side set", 0), 0u) << dragged;
    EXPECT_NE(dragged.find("end:side"), std::string::npos) << dragged;
    EXPECT_EQ(w.processor->openGestures(), 0);
    EXPECT_GT(w.processor->current.microphones[0].y, 0.5f);
    EXPECT_LT(w.processor->current.microphones[0].z, 0.5f);
    EXPECT_EQ(w.processor->current.microphones[0].x, 0.5f);

    // The editor's tick refreshes the showing stage on a new revision, but
    // not while a microphone is held.
    w.processor->current.microphones[2].z = 0.9f;
    ++w.processor->current.revision;
    EXPECT_TRUE(qw::test::pumpUntil([&] { return stage->shownRevision == w.processor->current.revision; }, 30000));
    // Presses on M1 where the stage currently shows it, so dragIndex marks the microphone as held.
    auto const held = stage->project(qw::ui::MicrophoneStage::Side, stage->rectFor(qw::ui::MicrophoneStage::Side),
                                     stage->scene.microphones[0].x, stage->scene.microphones[0].y, stage->scene.microphones[0].z);
    w.moveTo(o + held);
    w.button(true);
    ASSERT_GE(stage->dragIndex, 0);
    ++w.processor->current.revision;
    qw::test::pumpMessages(200);
    // While M1 is held, the new revision must not be shown; after the release, within its 120 ms
    // pump, it must be.
    EXPECT_NE(stage->shownRevision, w.processor->current.revision);
    w.button(false);
    EXPECT_EQ(stage->shownRevision, w.processor->current.revision);
}

// bowPointFor gives the point in stage coordinates, shifted here by the stage's (3, 64). The probe
// sits 11 to the right of it, on the ring, and the wide tolerance allows for anti-aliased edges.
TEST(MicrophoneDisplay, StringsStageInItsNode)
{
    EditorWindow w(MicrophoneForm::panel, "strings.stage");
    ASSERT_TRUE(w.capture.available());
    auto* stage = w.editor->stringsStageView();
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->getBounds(), juce::Rectangle<int>(3, 64, 834, 204));
    auto const image = w.shot("strings-stage");
    // k = 1: the ring around the bow point in the line colour.
    auto const bow = qw::ui::strings::bowPointFor(stage->geometry, stage->state);
    auto const ring = bow.point + juce::Point<float>(3.0f + 11.0f, 64.0f);
    EXPECT_TRUE(near(image.at(juce::roundToInt(ring.x), juce::roundToInt(ring.y)), juce::Colour(0xffd47b4e), 40));
}

}
