/*
 * Tests MicrophonePanel against a SceneSourceLog that records every call the panel makes to its
 * scene source. The fixture builds the panel at a fixed size and clears the log, so each test sees
 * only the calls its own actions cause. The tests cover the integer layout and the painted pixels.
 * They also check that each control hands a validated copy of the scene to the source and then
 * re-reads it, and that source scenes which are rejected or invalid never reach the controls.
 * Finally they check that drags in the top and side views move the selected microphone, and that
 * destroying the panel mid-drag closes the open gesture. The expected traces list the source calls
 * in order, such as a begin with its gesture name, a set, an end and a read.
 */
#include "support/SceneSourceLog.h"

#include "plugin/ui/Theme.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using qw::test::mouseAt;
using qw::test::sampleScene;
using qw::test::SceneSourceLog;
using qw::ui::MicrophonePanel;

// The panel at the size the editor gives it (840 × 703 below the header).
struct PanelFixture
{
    // The two images are the pictures behind the top and side views; they default to empty images,
    // which leaves the plain fill and grid.
    explicit PanelFixture(qw::spec::MicrophoneScene scene = sampleScene(), juce::Image top = {}, juce::Image side = {})
        : source(scene)
    {
        panel = std::make_unique<MicrophonePanel>(source, qw::spec::MicrophoneWorkspaceSpec {}, top, side);
        // Only the size matters for layout and painting, which work in local coordinates; the 67
        // offset just places the panel below the header.
        panel->setBounds(0, 67, 840, 703);
        // Clearing after construction keeps the panel's start-up calls to the source out of every
        // trace the tests compare.
        source.log.clear();
    }

    juce::Image paint()
    {
        // The image matches the panel's size and starts cleared, and paint is called directly, so
        // pixel coordinates are panel-local.
        juce::Image image(juce::Image::ARGB, 840, 703, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        panel->paint(g);
        return image;
    }

    void press(float x, float y) { panel->mouseDown(mouseAt(*panel, { x, y })); }
    void drag(float x, float y) { panel->mouseDrag(mouseAt(*panel, { x, y })); }
    void lift(float x, float y) { panel->mouseUp(mouseAt(*panel, { x, y }, false)); }

    SceneSourceLog source;
    std::unique_ptr<MicrophonePanel> panel;
};

// Buttons are 51 wide with a 2-pixel gap (8, 61 = 8 + 51 + 2, 114, …) and the two boxes are 89
// wide (273 = 220 + 53, 364 = 273 + 91).
TEST(MicrophonePanel, LaysOutHeaderViewsAndStripsOnTheIntegerGrid)
{
    PanelFixture f;
    auto& p = *f.panel;
    struct Case
    {
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };
    Case const cases[] = {
        { p.addButton, { 8, 8, 51, 19 } },        { p.removeButton, { 61, 8, 51, 19 } },
        { p.resetButton, { 114, 8, 51, 19 } },    { p.autoAimButton, { 167, 8, 51, 19 } },
        { p.closeButton, { 220, 8, 51, 19 } },    { p.modelBox, { 273, 8, 89, 19 } },
        { p.targetBox, { 364, 8, 89, 19 } },
    };
    // Streaming the component ID makes a failure name the control whose bounds moved.
    for (auto const& c : cases)
        EXPECT_EQ(c.component.getBounds(), c.bounds) << c.component.getComponentID();

    // The top view spans 7 to 416 and the side view 423 to 833, both 293 tall from y 35.
    EXPECT_EQ(MicrophonePanel::topViewRect(p.getLocalBounds()), juce::Rectangle<int>(7, 35, 409, 293));
    EXPECT_EQ(MicrophonePanel::sideViewRect(p.getLocalBounds()), juce::Rectangle<int>(423, 35, 410, 293));
    for (int k = 0; k < 4; ++k)
    {
        auto const& s = p.strips[(size_t) k];
        // Strips repeat every 206 pixels and are 202 wide, so strip 4 starts at 627 and ends at
        // 829.
        int const x = 9 + 206 * k;
        EXPECT_EQ(s.levelCaption.getBounds(), juce::Rectangle<int>(x, 337, 202, 8));
        EXPECT_EQ(s.level.getBounds(), juce::Rectangle<int>(x, 345, 202, 15));
        EXPECT_EQ(s.panCaption.getBounds(), juce::Rectangle<int>(x, 360, 202, 8));
        EXPECT_EQ(s.pan.getBounds(), juce::Rectangle<int>(x, 368, 202, 15));
        // Each strip's mute and solo split it into two 99-wide buttons with a 2-pixel gap (10–109
        // and 111–210 for strip 1), running from 384 down to 693.
        EXPECT_EQ(s.mute.getBounds(), juce::Rectangle<int>(10 + 206 * k, 384, 99, 309));
        EXPECT_EQ(s.solo.getBounds(), juce::Rectangle<int>(111 + 206 * k, 384, 99, 309));
    }
    // IDs and names count microphones from 1 although strips are indexed from 0.
    EXPECT_EQ(p.strips[1].level.getComponentID(), "qw.microphone.level.M2");
    EXPECT_EQ(p.strips[3].solo.getName(), "Microphone 4 Solo");
    EXPECT_EQ(p.getComponentID(), "qw.microphone.panel");
    EXPECT_EQ(p.modelBox.getTooltip(), "Choose the model for the selected microphone");
    EXPECT_FALSE(p.strips[0].levelCaption.isAccessible());

    // Under 98 high the top view shrinks to what is left; the side view keeps 56.
    EXPECT_EQ(MicrophonePanel::topViewRect({ 0, 0, 840, 90 }).getHeight(), 48);
    EXPECT_EQ(MicrophonePanel::sideViewRect({ 0, 0, 840, 90 }).getHeight(), 56);
}

TEST(MicrophonePanel, PaintsTheViewsFromTheSceneWithTheFallbackGrid)
{
    auto& colours = qw::ui::Theme::sharedTokens().colours;
    // The theme tokens are shared by every test, so the "bg" entry is saved here and restored at
    // the end.
    auto const savedBg = colours.find("bg") != colours.end() ? std::optional(colours["bg"]) : std::nullopt;
    colours.erase("bg");

    auto scene = sampleScene();
    // The target's fields here read as x 0.5, y 0.5, z 0.1, which the side-view check below relies
    // on.
    scene.targets[0] = { "T1", "Violin", 0.5f, 0.5f, 0.1f };
    PanelFixture f(scene);
    auto image = f.paint();
    auto at = [&image](int x, int y) { return image.getPixelAt(x, y).getARGB(); };
    EXPECT_EQ(at(420, 20), 0xfff8f9fbu);                  // background between the views
    EXPECT_EQ(at(450, 60), 0xfff1f3f5u);                  // side fill, no picture
    // The side area is split into fifths: 410 / 5 = 82 gives columns at 505, 587, 669 and 751, and
    // 279 / 5 = 55.8 gives rows at 104, 160, 216 and 272.
    for (int x : { 505, 587, 669, 751 })
        EXPECT_EQ(at(x, 60), 0xffc8ced3u) << x;           // grid columns
    for (int y : { 104, 160, 216, 272 })
        EXPECT_EQ(at(450, y), 0xffc8ced3u) << y;          // grid rows
    // The frame's left and right edges are the first and last columns of the side rect, 423 and
    // 423 + 410 − 1.
    EXPECT_EQ(at(423, 100), 0xff7f8790u);                 // frame
    EXPECT_EQ(at(832, 100), 0xff7f8790u);

    // Top view area (7, 49, 409, 279): M1 (selected) at the centre, M2 at a quarter.
    EXPECT_EQ(at(7 + 204, 49 + 139), 0xff205b95u);
    EXPECT_EQ(at(7 + 102, 49 + 70), 0xff303840u);
    // Side view: the target at y 0.5, z 0.1, drawn after the grid.
    EXPECT_EQ(at(423 + 205, 49 + 28), 0xffa34c2eu);

    // Setting the token again changes the very next paint, so the colour is looked up while
    // painting.
    colours["bg"] = juce::Colour(0xff112233);
    EXPECT_EQ(f.paint().getPixelAt(420, 20).getARGB(), 0xff112233u);
    if (savedBg)
        colours["bg"] = *savedBg;
    else
        colours.erase("bg");
}

TEST(MicrophonePanel, EveryControlHandsOverAValidatedCopyThenReReads)
{
    struct Case
    {
        char const* name;
        std::function<void(MicrophonePanel&)> act;
        std::function<bool(qw::spec::MicrophoneScene const&)> handed;
        std::string trace;
    };
    Case const cases[] = {
        { "mute strip 2", [](MicrophonePanel& p) { p.strips[1].mute.triggerClick(); },
          [](auto const& s) { return s.microphones[1].muted; }, "begin:workspace set end:workspace read" },
        { "solo strip 1", [](MicrophonePanel& p) { p.strips[0].solo.triggerClick(); },
          [](auto const& s) { return s.microphones[0].soloed; }, "begin:workspace set end:workspace read" },
        { "level strip 1", [](MicrophonePanel& p) { p.strips[0].level.setValue(-6.5, juce::sendNotificationSync); },
          [](auto const& s) { return std::abs(s.microphones[0].levelDb + 6.5f) < 1e-4f; },
          "begin:workspace set end:workspace read" },
        { "pan strip 2", [](MicrophonePanel& p) { p.strips[1].pan.setValue(0.25, juce::sendNotificationSync); },
          [](auto const& s) { return std::abs(s.microphones[1].pan - 0.25f) < 1e-4f; },
          "begin:workspace set end:workspace read" },
        { "model omni", [](MicrophonePanel& p) { p.modelBox.setSelectedId(2, juce::sendNotificationSync); },
          [](auto const& s) { return s.microphones[0].modelId == "omni" && s.microphones[0].modelName == "Omni"; },
          "begin:workspace set end:workspace read" },
        { "auto aim on aims at the target", [](MicrophonePanel& p) { p.autoAimButton.triggerClick(); },
          [](auto const& s) { return s.microphones[0].autoAim && std::abs(s.microphones[0].elevation + 0.5880026f) < 1e-5f; },
          "begin:workspace set end:workspace read" },
        { "strip 3 is not in use", [](MicrophonePanel& p) { p.strips[2].mute.triggerClick(); }, nullptr, "" },
        { "add", [](MicrophonePanel& p) { p.addButton.triggerClick(); }, nullptr, "add read" },
        { "remove", [](MicrophonePanel& p) { p.removeButton.triggerClick(); }, nullptr, "remove read" },
        { "reset", [](MicrophonePanel& p) { p.resetButton.triggerClick(); }, nullptr, "reset read" },
    };
    // A fresh fixture per case keeps each trace and each change list to that one action.
    for (auto const& c : cases)
    {
        PanelFixture f;
        c.act(*f.panel);
        // Pumping runs any work the controls posted to the message loop before the trace is read.
        qw::test::pumpMessages(10);
        EXPECT_EQ(f.source.trace(), c.trace) << c.name;
        if (c.handed)
        {
            auto const changes = f.source.changes();
            // Three of the four traced calls are changes, with the set in the middle, so index 1
            // is the scene that was handed over.
            ASSERT_EQ(changes.size(), 3u) << c.name;
            EXPECT_TRUE(c.handed(changes[1].scene)) << c.name;
            EXPECT_TRUE(qw::spec::validateMicrophoneScene(changes[1].scene)) << c.name;
        }
    }
}

TEST(MicrophonePanel, ControlsShowTheSourcesStateAfterEachHandOver)
{
    PanelFixture f;
    auto& p = *f.panel;
    // The rejecting source still records the begin, set and end, but the re-read brings back an
    // unmuted button.
    f.source.accept = false;
    p.strips[0].mute.triggerClick();
    qw::test::pumpMessages(10);
    EXPECT_EQ(f.source.changes().size(), 3u);
    EXPECT_FALSE(p.strips[0].mute.getToggleState());

    f.source.accept = true;
    p.strips[0].mute.triggerClick();
    qw::test::pumpMessages(10);
    EXPECT_TRUE(p.strips[0].mute.getToggleState());
    // The accepted set moved the source from revision 1 to 2, and the panel now shows that one.
    EXPECT_EQ(p.shownRevision, 2u);

    // Two microphones: strips 3 and 4 dimmed and disabled, their values kept.
    p.strips[2].level.setValue(-12.0, juce::dontSendNotification);
    p.refreshFromSource();
    for (size_t k = 0; k < 4; ++k)
    {
        bool const used = k < 2;
        EXPECT_EQ(p.strips[k].level.isEnabled(), used) << k;
        EXPECT_EQ(p.strips[k].solo.isEnabled(), used) << k;
        EXPECT_FLOAT_EQ(p.strips[k].levelCaption.getAlpha(), used ? 1.0f : 0.4f) << k;
        EXPECT_FLOAT_EQ(p.strips[k].panCaption.getAlpha(), used ? 1.0f : 0.4f) << k;
    }
    EXPECT_DOUBLE_EQ(p.strips[2].level.getValue(), -12.0);

    // A target chosen while auto-aim is on turns the microphone to it.
    f.source.current.microphones[0].autoAim = true;
    ++f.source.current.revision;
    p.refreshFromSource();
    EXPECT_TRUE(p.autoAimButton.getToggleState());
    p.targetBox.setSelectedId(2, juce::sendNotificationSync);
    auto const& m = f.source.current.microphones[0];
    EXPECT_EQ(m.targetId, "T2");
    EXPECT_NEAR(m.azimuth, std::atan2(-0.3f, 0.1f), 1e-6f);
}

TEST(MicrophonePanel, InvalidSourceScenesAreNeverShown)
{
    PanelFixture f;
    // The copy taken before the bad scenes arrive is what each check compares against.
    auto const shown = f.panel->scene;
    for (auto const& edit : std::vector<std::function<void(qw::spec::MicrophoneScene&)>> {
             [](auto& s) { s.microphones[0].x = std::nanf(""); },
             [](auto& s) { s.microphoneCount = 5; },
             [](auto& s) { s.microphones[1].id = "M1"; } })
    {
        auto bad = sampleScene();
        edit(bad);
        // Revision 9 is above the shown 1, so only validation can keep these scenes out.
        bad.revision = 9;
        f.source.current = bad;
        f.panel->refreshFromSource();
        EXPECT_EQ(f.panel->shownRevision, 1u);
        EXPECT_EQ(f.panel->scene.microphoneCount, shown.microphoneCount);
        EXPECT_EQ(f.panel->scene.microphones[0].x, shown.microphones[0].x);
    }
}

TEST(MicrophonePanel, DraggingInTheViewsMovesTheSelectedMicrophone)
{
    // Top view area (7, 49, 409, 279); side view area (423, 49, 410, 279).
    {
        PanelFixture f;
        // The view rect starts at y 35 but its area at 49, so y 40 falls in the title band.
        f.press(300, 40); // title band
        // x 419 lies in the gap between the top view's right edge (416) and the side view's left
        // edge (423).
        f.press(419, 150); // between the views
        f.lift(419, 150);
        EXPECT_EQ(f.source.trace(), "");
    }
    {
        PanelFixture f;
        // The top view maps x across and y down, so a release at three quarters across and a
        // quarter down gives x 0.75 and y 0.25, with z unchanged.
        f.press(50, 300); // empty part of the top view: no selection change
        f.drag(7 + 409 * 0.75f, 49 + 279 * 0.25f);
        f.lift(7 + 409 * 0.75f, 49 + 279 * 0.25f);
        EXPECT_EQ(f.source.trace(), "begin:top set read end:top");
        auto const& m = f.source.current.microphones[0];
        EXPECT_NEAR(m.x, 0.75f, 1e-5f);
        EXPECT_NEAR(m.y, 0.25f, 1e-5f);
        EXPECT_EQ(m.z, 0.5f);
    }
    {
        PanelFixture f;
        // M2 sits at a quarter of the area, (409 / 4, 279 / 4) = (102.25, 69.75); pressing 3
        // pixels off still selects it, and the selection is its own workspace gesture before the
        // drag.
        f.press(7 + 102.25f + 3.0f, 49 + 69.75f + 3.0f); // on M2 in the top view
        f.drag(2000, -500);                              // far beyond the view: the box face
        f.lift(2000, -500);
        EXPECT_EQ(f.source.trace(), "begin:workspace set end:workspace read begin:top set read end:top");
        auto const& m = f.source.current.microphones[1];
        EXPECT_EQ(f.source.current.selectedMicrophoneId, "M2");
        // The drag is clamped to the box face at x 1 and y 0, and z keeps M2's 0.75.
        EXPECT_EQ(m.x, 1.0f);
        EXPECT_EQ(m.y, 0.0f);
        EXPECT_EQ(m.z, 0.75f);
    }
    {
        PanelFixture f;
        // This is the middle of the side area (410 / 2, 279 / 2), where M1 sits at y 0.5 and z
        // 0.5.
        f.press(423 + 205, 49 + 139.5f);
        f.drag(423 + 410 * 0.2f, 49 + 279 * 0.9f);
        // The release point is not applied, so the position set by the last drag stays and x keeps
        // 0.5.
        f.lift(0, 0);
        auto const& m = f.source.current.microphones[0];
        EXPECT_EQ(f.source.trace(), "begin:side set read end:side");
        EXPECT_EQ(m.x, 0.5f);
        EXPECT_NEAR(m.y, 0.2f, 1e-5f);
        EXPECT_NEAR(m.z, 0.9f, 1e-5f);
    }
}

TEST(MicrophonePanel, DestroyingMidDragEndsTheOpenGesture)
{
    PanelFixture f;
    // This press lands in the side view, so the gesture left open is the side one.
    f.press(450, 200);
    f.drag(460, 210);
    f.panel.reset();
    ASSERT_FALSE(f.source.log.empty());
    EXPECT_EQ(f.source.log.back().op, "end");
    EXPECT_EQ(f.source.log.back().gesture, "qw.microphone.side");
    EXPECT_EQ(f.source.openGestures(), 0);
}

}
