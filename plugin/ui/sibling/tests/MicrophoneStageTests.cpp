/*
 * Tests MicrophoneStage, which draws the scene into a side picture and a front picture and fits
 * both inside a view cube around the room. It also draws a legend with one mute switch per
 * microphone. The fixture builds the stage at 834 × 204 over a SceneSourceLog and clears the log.
 * The tests check the cube bounds, the picture rects and the projection, and how aim directions
 * are drawn on screen. They also check that unselected microphones stay readable over dark and
 * light pictures, and that a press selects within 12 pixels or flips a switch. Further cases cover
 * an invalid source scene, drags that keep the coordinate a view hides, and a rotated stage
 * transform.
 */
#include "support/SceneSourceLog.h"

#include "plugin/ui/sibling/MicrophoneStage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qw::test::mouseAt;
using qw::test::sampleScene;
using qw::test::SceneSourceLog;
using qw::ui::MicrophoneStage;

// Projected positions are floats, so they are compared to a hundredth of a pixel.
constexpr float tolerance = 0.01f;

struct StageFixture
{
    explicit StageFixture(qw::spec::MicrophoneScene scene = sampleScene(), qw::spec::MicrophoneWorkspaceSpec spec = {},
                          juce::Image side = {}, juce::Image front = {})
        : source(scene)
    {
        stage = std::make_unique<MicrophoneStage>(source, spec, side, front);
        // Projection and hit tests work in local coordinates, so the 3, 64 offset only places the
        // stage in its parent.
        stage->setBounds(3, 64, 834, 204);
        source.log.clear();
    }

    void press(juce::Point<float> p) { stage->mouseDown(mouseAt(*stage, p)); }
    void drag(juce::Point<float> p) { stage->mouseDrag(mouseAt(*stage, p)); }
    void lift(juce::Point<float> p) { stage->mouseUp(mouseAt(*stage, p, false)); }

    juce::Image paint()
    {
        juce::Image image(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        stage->paint(g);
        return image;
    }

    SceneSourceLog source;
    std::unique_ptr<MicrophoneStage> stage;
};

void expectNear(juce::Rectangle<float> actual, juce::Rectangle<float> expected, char const* what)
{
    EXPECT_NEAR(actual.getX(), expected.getX(), tolerance) << what;
    EXPECT_NEAR(actual.getY(), expected.getY(), tolerance) << what;
    EXPECT_NEAR(actual.getWidth(), expected.getWidth(), tolerance) << what;
    EXPECT_NEAR(actual.getHeight(), expected.getHeight(), tolerance) << what;
}

TEST(MicrophoneStage, ViewCubePicturesProjectionAndLegend)
{
    StageFixture f;
    auto& s = *f.stage;
    // The three ranges all span 1.8 (for example x from −0.575 to 1.225), so the view is a cube.
    EXPECT_NEAR(s.viewMin.x, -0.575f, 1e-5f);
    EXPECT_NEAR(s.viewMin.y, -0.55f, 1e-5f);
    EXPECT_NEAR(s.viewMin.z, -0.8f, 1e-5f);
    EXPECT_NEAR(s.viewMax.x, 1.225f, 1e-5f);
    EXPECT_NEAR(s.viewMax.y, 1.25f, 1e-5f);
    EXPECT_NEAR(s.viewMax.z, 1.0f, 1e-5f);
    // Both pictures are 188 squares sitting 16 below the top; the front one starts 216 to the
    // right of the side one.
    expectNear(s.rectFor(MicrophoneStage::Side), { 215, 16, 188, 188 }, "side");
    expectNear(s.rectFor(MicrophoneStage::Front), { 431, 16, 188, 188 }, "front");

    auto const side = s.project(MicrophoneStage::Side, s.rectFor(MicrophoneStage::Side), 0.5f, 0.5f, 0.5f);
    auto const front = s.project(MicrophoneStage::Front, s.rectFor(MicrophoneStage::Front), 0.5f, 0.5f, 0.5f);
    // The side view maps y across and z down: (0.5 + 0.55) / 1.8 × 188 + 215 = 324.67 and (1 −
    // 0.5) / 1.8 × 188 + 16 = 68.22.
    EXPECT_NEAR(side.x, 324.67f, tolerance);
    EXPECT_NEAR(side.y, 68.22f, tolerance);
    // The front view mirrors x: (1.225 − 0.5) / 1.8 × 188 + 431 = 506.72.
    EXPECT_NEAR(front.x, 506.72f, tolerance);
    EXPECT_NEAR(front.y, 68.22f, tolerance);

    // There is one legend row per microphone at x 479, 132 wide, with each row 16 below the last.
    for (unsigned long i = 0; i < 2; ++i)
        expectNear(s.legendRow(i), { 479, 164.0f + 16.0f * (float) i, 132, 16 }, "row");

    // The switch of row 0 at (579, 166, 32, 12), ON in the accent colour; the
    // backing (474, 161, 142, 38) white over nothing.
    auto image = f.paint();
    EXPECT_EQ(image.getPixelAt(581, 172).getARGB(), 0xffd47b4eu);
    // The white backing has an alpha of about 0.88 and reaches 5 pixels beyond the rows at each
    // side; just outside it, at x 472, the image stays transparent.
    EXPECT_GE(image.getPixelAt(480, 163).getRed(), 253);
    EXPECT_NEAR(image.getPixelAt(480, 163).getFloatAlpha(), 0.88f, 0.01f);
    EXPECT_EQ(image.getPixelAt(472, 163).getAlpha(), 0);
    // The frame of the side picture.
    EXPECT_EQ(image.getPixelAt(215, 100).getARGB(), 0xffe3e8eeu);

    // A room inside the reference box gives the reference cube; a negative
    // margin counts as none, a positive one widens every side.
    auto small = sampleScene();
    small.roomMin = { -0.1f, -0.1f, -0.1f };
    small.roomMax = { 0.1f, 0.1f, 0.1f };
    for (auto& m : small.microphones)
        m.x = m.y = m.z = 0.0f;
    for (auto& t : small.targets)
        t.x = t.y = t.z = 0.0f;
    // With the room and every point inside the reference box, the cube's half size is 0.55 plus
    // any positive margin: a margin of 0.25 gives a half of 0.8, so viewMin.x is −0.8 and
    // viewMin.z is −1.05, while −1 gives the same cube as 0.
    for (float margin : { -1.0f, 0.0f, 0.25f })
    {
        qw::spec::MicrophoneWorkspaceSpec spec;
        spec.stageMargin = margin;
        StageFixture g(small, spec);
        float const half = 0.55f + std::max(margin, 0.0f);
        EXPECT_NEAR(g.stage->viewMax.z - g.stage->viewMin.z, 2.0f * half, 1e-5f) << margin;
        EXPECT_NEAR(g.stage->viewMin.x, 0.0f - half, 1e-5f) << margin;
        EXPECT_NEAR(g.stage->viewMin.z, -0.25f - half, 1e-5f) << margin;
    }
}

TEST(MicrophoneStage, AimDirectionOnScreen)
{
    StageFixture f;
    float const pi = 3.1415927f;
    auto const ahead = f.stage->screenDirection(MicrophoneStage::Side, 0.0f, 0.0f);
    // With zero azimuth and elevation the side view points straight along +x on screen.
    EXPECT_NEAR(ahead.x, 1.0f, 1e-6f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-6f);
    auto const right = f.stage->screenDirection(MicrophoneStage::Front, pi / 2.0f, 0.0f);
    // A quarter turn of azimuth points left in the front view, which fits that view's mirrored x.
    EXPECT_NEAR(right.x, -1.0f, 1e-6f);
    // Straight along the front view's axis: drawn pointing down.
    auto const along = f.stage->screenDirection(MicrophoneStage::Front, 0.0f, 0.0f);
    // This is compared exactly, not with a tolerance, because the aim runs along the viewing axis
    // and is drawn as this fixed downward vector.
    EXPECT_EQ(along, juce::Point<float>(0.0f, 1.0f));
    auto const up = f.stage->screenDirection(MicrophoneStage::Side, 0.0f, pi / 2.0f);
    // Screen y grows downward, so straight up gives −1.
    EXPECT_NEAR(up.y, -1.0f, 1e-6f);
}

// The picture is opaque and one colour, so anything brighter or darker in it comes from the
// stage's drawing.
juce::Image filled(juce::Colour colour)
{
    juce::Image image(juce::Image::RGB, 64, 64, false, juce::SoftwareImageType());
    image.clear(image.getBounds(), colour);
    return image;
}

// The unselected M2 (its head and its label) over a dark side picture and a
// light front one: drawn light over the dark and dark over the light. Before,
// both were the dark text colour, invisible on the dark picture.
TEST(MicrophoneStage, UnselectedMicrophonesShowOverDarkAndLightPictures)
{
    StageFixture f(sampleScene(), {}, filled(juce::Colour(0xff1a1d21)), filled(juce::Colour(0xffc8c8c8)));
    auto const image = f.paint();
    auto const& s = *f.stage;
    auto const& m2 = s.scene.microphones[1];
    ASSERT_EQ(s.scene.selectedMicrophoneId, "M1");
    for (auto const view : { MicrophoneStage::Side, MicrophoneStage::Front })
    {
        bool const overDark = view == MicrophoneStage::Side;
        auto const P = s.project(view, s.rectFor(view), m2.x, m2.y, m2.z);
        auto const u = s.screenDirection(view, m2.azimuth, m2.elevation);
        // The scan starts from the opposite extreme and keeps the brightest pixel over dark or the
        // darkest over light in the area's whole-pixel box.
        auto const strongest = [&](juce::Rectangle<float> area) {
            float extreme = overDark ? 0.0f : 1.0f;
            auto const box = area.getSmallestIntegerContainer();
            for (int y = box.getY(); y < box.getBottom(); ++y)
                for (int x = box.getX(); x < box.getRight(); ++x)
                {
                    float const b = image.getPixelAt(x, y).getPerceivedBrightness();
                    extreme = overDark ? std::max(extreme, b) : std::min(extreme, b);
                }
            return extreme;
        };
        // The head's inside (the white outline left out), and the label.
        for (auto const area : { juce::Rectangle<float>(5.0f, 5.0f).withCentre(P + u * 3.0f),
                                 juce::Rectangle<float>(24.0f, 12.0f).withCentre(P - u * 21.0f) })
        {
            if (overDark)
                EXPECT_GT(strongest(area), 0.6f) << "side";
            else
                EXPECT_LT(strongest(area), 0.4f) << "front";
        }
    }
}

TEST(MicrophoneStage, PressesSelectWithinTwelveAndSwitchesMute)
{
    auto m1SideOf = [](MicrophoneStage& s) {
        return s.project(MicrophoneStage::Side, s.rectFor(MicrophoneStage::Side), 0.5f, 0.5f, 0.5f);
    };
    {
        StageFixture f;
        auto const m1Side = m1SideOf(*f.stage);
        // M2 is selected first, so that pressing M1 has a selection change to hand over.
        f.source.current.selectedMicrophoneId = "M2";
        f.stage->refresh();
        f.source.log.clear();
        f.press(m1Side + juce::Point<float>(12.0f, 0.0f));
        EXPECT_EQ(f.stage->dragIndex, 0);
        EXPECT_EQ(f.stage->dragView, MicrophoneStage::Side);
        // The press alone opens the side gesture and hands over the new selection; the end and the
        // re-read wait for the release.
        EXPECT_EQ(f.source.trace(), "begin:side set");
        EXPECT_EQ(f.stage->scene.selectedMicrophoneId, "M1");
        f.lift(m1Side);
        EXPECT_EQ(f.source.trace(), "begin:side set end:side read");
    }
    {
        StageFixture f;
        // Just beyond the 12-pixel radius the press hits nothing and reaches the source not at
        // all.
        f.press(m1SideOf(*f.stage) + juce::Point<float>(12.01f, 0.0f));
        EXPECT_EQ(f.stage->dragIndex, -1);
        EXPECT_EQ(f.source.trace(), "");
    }
    {
        // Switch of row 1 (M2) at (579, 182, 32, 12): one switch gesture.
        StageFixture f;
        // x 578 is one pixel left of the drawn switch (579 to 611), yet it still flips it, so the
        // hit area reaches past the switch; the press makes a whole gesture and starts no drag.
        f.press({ 578.0f, 186.0f });
        EXPECT_EQ(f.source.trace(), "begin:switch set end:switch read");
        EXPECT_TRUE(f.source.current.microphones[1].muted);
        EXPECT_TRUE(f.stage->scene.microphones[1].muted);
        EXPECT_EQ(f.stage->dragIndex, -1);
    }
    {
        // A rejected switch is not kept.
        StageFixture f;
        f.source.accept = false;
        // This point lies inside row 0's switch.
        f.press({ 600.0f, 172.0f });
        EXPECT_FALSE(f.stage->scene.microphones[0].muted);
    }
    {
        // No microphones: no legend, no hits.
        auto empty = sampleScene(0);
        StageFixture f(empty);
        f.press(m1SideOf(*f.stage));
        EXPECT_EQ(f.source.trace(), "");
        // This point would lie inside a first row's backing, which is not drawn when there are no
        // microphones.
        EXPECT_EQ(f.paint().getPixelAt(476, 190).getAlpha(), 0);
    }
}

TEST(MicrophoneStage, InvalidSourceSceneHandsNothingOver)
{
    auto bad = sampleScene();
    bad.microphones[0].levelDb = std::nanf("");
    StageFixture f(bad);
    // The stage still holds its default scene: one blank microphone at the
    // room origin, with its legend row.
    auto const row = f.stage->legendRow(0);
    auto const origin = f.stage->project(MicrophoneStage::Side, f.stage->rectFor(MicrophoneStage::Side), 0.0f, 0.0f, 0.0f);
    // x + 110 puts the press on row 0's switch, and the next press drags the default microphone at
    // the origin.
    f.press({ row.getX() + 110.0f, row.getY() + 8.0f });
    f.press(origin);
    f.drag(origin + juce::Point<float>(20.0f, -20.0f));
    f.lift(origin);
    // Every call is checked, so neither the switch nor the drag reaches a set.
    for (auto const& c : f.source.log)
        EXPECT_NE(c.op, "set");
    EXPECT_EQ(f.source.openGestures(), 0);
}

TEST(MicrophoneStage, DragMovesInTheViewAndKeepsTheHiddenCoordinate)
{
    {
        StageFixture f;
        auto const R = f.stage->rectFor(MicrophoneStage::Side);
        f.press({ 324.67f, 68.22f });
        // To stage (y, z) = (0.8, 0.2): u = (0.8 + 0.55) / 1.8, v = (1 - 0.2) / 1.8.
        f.drag({ R.getX() + R.getWidth() * 0.75f, R.getY() + R.getHeight() * (0.8f / 1.8f) });
        auto const& m = f.source.current.microphones[0];
        // The side view does not show x, so x keeps its exact value.
        EXPECT_EQ(m.x, 0.5f);
        EXPECT_NEAR(m.y, 0.8f, 1e-5f);
        EXPECT_NEAR(m.z, 0.2f, 1e-5f);
        EXPECT_EQ(f.source.trace(), "begin:side set");
        // Beyond the picture: the cube face, then the room box.
        f.drag({ -500.0f, 900.0f });
        EXPECT_EQ(f.source.current.microphones[0].y, 0.0f);
        EXPECT_EQ(f.source.current.microphones[0].z, 0.0f);
        f.lift({ 0.0f, 0.0f });
        EXPECT_EQ(f.source.openGestures(), 0);
    }
    {
        // Rotated a quarter turn about z: stage x = −room y, stage y = room x.
        qw::spec::MicrophoneWorkspaceSpec spec;
        spec.stageTransform = { 0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0 };
        auto scene = sampleScene();
        scene.microphones[0].autoAim = true;
        StageFixture f(scene, spec);
        auto const R = f.stage->rectFor(MicrophoneStage::Front);
        auto const& m0 = f.stage->scene.microphones[0];
        auto const at = f.stage->project(MicrophoneStage::Front, R, m0.x, m0.y, m0.z);
        f.press(at);
        ASSERT_EQ(f.stage->dragView, MicrophoneStage::Front);
        // Moving right in the front view lowers stage x because that view is mirrored; with stage
        // x = −room y, room y rises, and moving down lowers z.
        f.drag(at + juce::Point<float>(20.0f, 10.0f));
        auto const& m = f.source.current.microphones[0];
        // The front view shows stage x and z; stage y (room x) stays.
        EXPECT_NEAR(m.x, 0.5f, 1e-5f);
        EXPECT_GT(m.y, 0.5f);
        EXPECT_LT(m.z, 0.5f);
        // Auto-aim turned it to the target.
        auto aimed = m;
        // Running aimAtTarget on a copy gives the same azimuth, so the drag also re-aimed the
        // microphone.
        qw::spec::aimAtTarget(aimed, f.source.current);
        EXPECT_EQ(m.azimuth, aimed.azimuth);
        // Destroying the stage without a release still ends the front gesture.
        f.stage.reset();
        EXPECT_EQ(f.source.log.back().op, "end");
        EXPECT_EQ(f.source.log.back().gesture, "qw.microphone.stage.front");
    }
}

}
