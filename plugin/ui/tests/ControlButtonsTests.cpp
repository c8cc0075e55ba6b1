/*
 * Tests the set/reset, momentary and latch buttons by calling their mouse and key handlers
 * directly. It checks parameter values, whether GestureLog sees balanced begins and ends, and
 * painted pixels, then the accessibility fields that setControlSemantics writes. The momentary
 * tests drive a real Aloft processor. There a rising edge of Release is observed only by
 * processing a block with Freeze forced on and seeing Freeze switch off. Several tests destroy a
 * button mid-press to check that its destructor closes the open gesture and returns the parameter
 * to 0.
 */
#include "support/ThemeFixture.h"
#include "support/WidgetFixture.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/Theme.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace qw::ui;
using juce::Colour;

using qw::test::mouseAt;

// These call the handlers directly, so no window or peer is needed and coordinates are local to
// the component.
void press(juce::Component& c, float x, float y) { c.mouseDown(mouseAt(c, { x, y })); }
void lift(juce::Component& c, float x, float y) { c.mouseUp(mouseAt(c, { x, y }, false)); }

// A momentary button whose keyboard is the test's own set of held keys.
struct KeyedMomentary : MomentaryButton
{
    using MomentaryButton::MomentaryButton;
    // Replaces the keyboard query so the button's key handling sees only the keys this test holds,
    // not the machine's keyboard.
    bool keyIsDown(int keyCode) const override { return held.count(keyCode) > 0; }
    std::set<int> held;

    // The key joins held first, so any keyIsDown query made by keyPressed or keyStateChanged
    // already sees it down.
    void keyDown(int code)
    {
        held.insert(code);
        keyPressed(juce::KeyPress(code));
        keyStateChanged(true);
    }
    // Returns keyStateChanged's result. The tests read it as whether this release ended the key
    // hold: false while another accepted key is still held.
    bool keyUp(int code)
    {
        held.erase(code);
        return keyStateChanged(false);
    }
};

TEST(SetResetButton, ResetZoneWidths)
{
    // Width to reset zone width: the whole button at 12, 16 from 30 up to 48, 20 at 60, and 30 at
    // 90 and 200.
    const std::pair<int, int> cases[] = { { 12, 12 }, { 30, 16 }, { 47, 16 }, { 48, 16 }, { 60, 20 }, { 90, 30 }, { 200, 30 } };
    for (auto [width, zone] : cases)
        EXPECT_EQ(SetResetButton::resetZoneWidth(width), zone) << width;
}

// Each zone drives its own parameter from press to release, wherever the mouse goes up. The lit
// state follows the last zone pressed until engagedSource is set.
TEST(SetResetButton, ZonesPressAndReleaseTheirOwnParameter)
{
    qw::test::FixtureProcessor processor;
    auto& set = *processor.tree.getParameter("fx.set");
    auto& reset = *processor.tree.getParameter("fx.reset");
    qw::test::GestureLog setLog(set), resetLog(reset);
    SetResetButton button(processor.tree, "fx.set", "fx.reset", "Capture", "Capture now", "Clear");
    button.setSize(90, 30); // reset zone 60..90

    press(button, 10, 15);
    EXPECT_EQ(set.getValue(), 1.0f);
    EXPECT_TRUE(setLog.open());
    EXPECT_TRUE(button.isLit());
    lift(button, 80, 15); // released over the reset zone: still the set parameter
    EXPECT_EQ(set.getValue(), 0.0f);
    EXPECT_TRUE(setLog.balanced());
    EXPECT_EQ(resetLog.begins, 0);
    EXPECT_TRUE(button.isLit()) << "lit until a press in the reset zone";

    press(button, 60, 15);
    EXPECT_EQ(reset.getValue(), 1.0f);
    EXPECT_FALSE(button.isLit());
    lift(button, 5, 15); // released over the main zone: the reset parameter goes back
    EXPECT_EQ(reset.getValue(), 0.0f);
    EXPECT_TRUE(resetLog.balanced());
    EXPECT_EQ(setLog.begins, 1);

    // Once engagedSource is set, it alone decides the lit state, read afresh on each isLit call.
    bool engine = true;
    button.engagedSource = [&] { return engine; };
    EXPECT_TRUE(button.isLit());
    engine = false;
    EXPECT_FALSE(button.isLit());

    // Missing parameters: the flags still move, nothing faults.
    SetResetButton orphan(processor.tree, "fx.none", "fx.nothing", "X", "a", "b");
    orphan.setSize(40, 20);
    press(orphan, 2, 2);
    lift(orphan, 2, 2);
    EXPECT_TRUE(orphan.isLit());
}

// For each zone (x 85 lies in the reset zone 60..90) the button dies while held. Its destructor
// must set the parameter back to 0 and close the single gesture.
TEST(SetResetButton, DestroyedMidPressReleasesEitherZone)
{
    qw::test::FixtureProcessor processor;
    for (auto [x, id] : { std::pair { 10.0f, "fx.set" }, { 85.0f, "fx.reset" } })
    {
        auto& parameter = *processor.tree.getParameter(id);
        qw::test::GestureLog log(parameter);
        {
            SetResetButton button(processor.tree, "fx.set", "fx.reset", "Capture", "", "");
            button.setSize(90, 30);
            press(button, x, 15);
            EXPECT_EQ(parameter.getValue(), 1.0f) << id;
        }
        EXPECT_EQ(parameter.getValue(), 0.0f) << id;
        EXPECT_EQ(log.begins, 1) << id;
        EXPECT_TRUE(log.balanced()) << id;
    }
}

// Prepares a real Aloft processor for stereo 64-sample blocks at 48 kHz, so that releasePressed
// can run processBlock on the fixture's buffer.
struct ReleaseFixture : ::testing::Test
{
    qw::strata::AloftProcessor processor;
    juce::RangedAudioParameter& release = *processor.parameterState.getParameter("aloft.release");
    juce::RangedAudioParameter& freeze = *processor.parameterState.getParameter("aloft.freeze");
    qw::test::GestureLog log { release };
    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer midi;

    ReleaseFixture()
    {
        processor.setPlayConfigDetails(2, 2, 48000.0, 64);
        processor.prepareToPlay(48000.0, 64);
    }

    // Whether Release was pressed (a rising edge) since the last block: with
    // Freeze on, the next block switches Freeze off.
    bool releasePressed()
    {
        // Freeze is forced on before every block so a Release edge has something to switch off.
        // The buffer is cleared so each block starts silent.
        freeze.setValueNotifyingHost(1.0f);
        buffer.clear();
        processor.processBlock(buffer, midi);
        return freeze.getValue() < 0.5f;
    }
};

TEST_F(ReleaseFixture, MomentaryMouseHoldsAndReleasesOutside)
{
    // A block is processed first, so later results reflect only what this test does to Release.
    releasePressed();
    KeyedMomentary button(processor.parameterState, "aloft.release", "Release", "Let the cloud go");
    button.setSize(60, 24);

    press(button, 10, 10);
    EXPECT_EQ(release.getValue(), 1.0f);
    EXPECT_TRUE(log.open());
    button.keyDown(juce::KeyPress::spaceKey); // no second press under the mouse hold
    EXPECT_EQ(log.begins, 1);
    lift(button, 300, 300);
    EXPECT_EQ(release.getValue(), 0.0f);
    EXPECT_TRUE(log.balanced());
    // The mouse press and release make one rising edge. The next block sees it, and the block
    // after sees none, because Release is back at 0.
    EXPECT_TRUE(releasePressed());
    EXPECT_FALSE(releasePressed());
    // Space went down during the mouse hold. Its release still reports ending a key hold, yet
    // begins stays 1, so the key opened no second gesture.
    EXPECT_TRUE(button.keyUp(juce::KeyPress::spaceKey)) << "ends the key hold";
    EXPECT_EQ(log.begins, 1);
}

TEST_F(ReleaseFixture, MomentaryKeysAndFocus)
{
    KeyedMomentary button(processor.parameterState, "aloft.release", "Release", "");
    button.setSize(60, 24);

    // Of Space and Return held, letting go of one keeps the press.
    button.keyDown(juce::KeyPress::spaceKey);
    button.keyDown(juce::KeyPress::returnKey);
    // Two held keys share one gesture. Releasing Space returns false because Return still holds
    // the press.
    EXPECT_EQ(log.begins, 1);
    EXPECT_FALSE(button.keyUp(juce::KeyPress::spaceKey));
    EXPECT_TRUE(button.pressed);
    EXPECT_TRUE(button.keyUp(juce::KeyPress::returnKey));
    EXPECT_FALSE(button.pressed);
    EXPECT_TRUE(log.balanced());

    // Modifiers and other keys are not presses.
    EXPECT_FALSE(button.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE(button.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(button.pressed);

    // Focus loss releases a key hold.
    button.keyDown(juce::KeyPress::spaceKey);
    EXPECT_TRUE(button.pressed);
    button.focusLost(juce::Component::focusChangedDirectly);
    EXPECT_FALSE(button.pressed);
    EXPECT_FALSE(button.keyHeld);
    EXPECT_EQ(release.getValue(), 0.0f);
    EXPECT_TRUE(log.balanced());
}

TEST_F(ReleaseFixture, MomentaryDestroyedWhileHeldReleases)
{
    releasePressed();
    // Runs once holding by mouse and once by Space, each time destroying the button while it is
    // still held.
    for (bool byKey : { false, true })
    {
        {
            KeyedMomentary button(processor.parameterState, "aloft.release", "Release", "");
            button.setSize(60, 24);
            if (byKey)
                button.keyDown(juce::KeyPress::spaceKey);
            else
                press(button, 10, 10);
            // The edge reaches the processor while the button is still alive; its destruction must
            // then end the hold.
            EXPECT_TRUE(releasePressed()) << byKey;
        }
        EXPECT_EQ(release.getValue(), 0.0f) << byKey;
        EXPECT_TRUE(log.balanced()) << byKey;

        // The next editor's button makes a fresh rising edge.
        KeyedMomentary next(processor.parameterState, "aloft.release", "Release", "");
        next.setSize(60, 24);
        press(next, 10, 10);
        EXPECT_TRUE(releasePressed()) << byKey;
        lift(next, 10, 10);
        EXPECT_TRUE(log.balanced()) << byKey;
    }
}

// A latch flips its parameter only on a release inside its bounds or on plain Space or Return.
// Each flip is a full begin/end gesture, so one click and two keys give three begins. Keys with
// modifiers and other keys are refused.
TEST(LatchButton, FlipsAsOneGestureOnReleaseInsideOrKeys)
{
    qw::test::FixtureProcessor processor;
    auto& latch = *processor.tree.getParameter("fx.latch");
    latch.setValueNotifyingHost(1.0f);
    LatchButton button(processor.tree, "fx.latch", "Hold", "Keep it");
    button.setSize(60, 24);
    EXPECT_TRUE(button.latched) << "takes the parameter's state at once";
    qw::test::GestureLog log(latch);

    press(button, 10, 10);
    lift(button, 100, 10); // outside: nothing
    EXPECT_EQ(latch.getValue(), 1.0f);
    EXPECT_EQ(log.begins, 0);

    press(button, 10, 10);
    lift(button, 10, 10);
    EXPECT_EQ(latch.getValue(), 0.0f);
    EXPECT_FALSE(button.latched);
    EXPECT_EQ(log.begins, 1);
    EXPECT_TRUE(log.balanced());

    EXPECT_TRUE(button.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(latch.getValue(), 1.0f);
    EXPECT_TRUE(button.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_EQ(latch.getValue(), 0.0f);
    EXPECT_FALSE(button.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE(button.keyPressed(juce::KeyPress('x')));
    EXPECT_EQ(log.begins, 3);
    EXPECT_TRUE(log.balanced());
    EXPECT_EQ(button.getTooltip(), "Keep it");

    // With no parameter behind it, the button still consumes Space, and it ends unlatched after
    // that key and a click inside.
    LatchButton orphan(processor.tree, "fx.none", "Hold", "");
    orphan.setSize(60, 24);
    EXPECT_TRUE(orphan.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey))) << "still consumed";
    press(orphan, 5, 5);
    lift(orphan, 5, 5);
    EXPECT_FALSE(orphan.latched);
}

// Faces ----------------------------------------------------------------------

juce::Image paintOf(juce::Component& c, juce::Colour background = juce::Colours::white)
{
    // Paints the component onto an opaque background of its own size, so translucent layers come
    // out as blended colours that can be compared. false keeps the component's alpha level
    // applied.
    auto image = qw::test::blankImage(c.getWidth(), c.getHeight(), background);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

TEST(ButtonFaces, SetResetGlowAndResetGlyph)
{
    qw::test::SharedTokensGuard guard;
    // The glow colour the test expects in each layer comes from the shared palette's event entry.
    const auto event = Theme::visualPaletteFrom(Theme::sharedTokens()).event;
    qw::test::FixtureProcessor processor;
    SetResetButton button(processor.tree, "fx.set", "fx.reset", "", "", "");
    button.setSize(90, 30);

    auto unlit = paintOf(button);
    // Unlit, the point (20, 15) in the main zone shows the untouched white background.
    EXPECT_EQ(unlit.getPixelAt(20, 15), Colour(0xFFFFFFFF));
    button.engagedSource = [] { return true; };
    auto lit = paintOf(button);
    // Inside the face the top layer (alpha 0.9) covers the white fill.
    EXPECT_TRUE(qw::test::near(lit.getPixelAt(20, 15), juce::Colours::white.overlaidWith(event.withAlpha(0.14f))
                                                           .overlaidWith(event.withAlpha(0.26f))
                                                           .overlaidWith(event.withAlpha(0.9f)), 4))
        << lit.getPixelAt(20, 15).toDisplayString(true);
    // Outside the face only the outer layers: painted with a margin of 10, row
    // 8 lies between the outermost layer (from 7.7) and the next (from 9.1).
    auto margin = qw::test::blankImage(110, 50, juce::Colours::white);
    {
        juce::Graphics g(margin);
        g.setOrigin(10, 10);
        // paint is called directly, not paintEntireComponent, so layers drawn beyond the
        // component's bounds land in the 10 px margin instead of being clipped.
        button.paint(g);
    }
    EXPECT_TRUE(qw::test::near(margin.getPixelAt(55, 8), juce::Colours::white.overlaidWith(event.withAlpha(0.14f)), 3))
        << margin.getPixelAt(55, 8).toDisplayString(true);
    // Row 6 lies above the outermost layer, which starts at 7.7, so it stays pure white.
    EXPECT_EQ(margin.getPixelAt(55, 6), Colour(0xFFFFFFFF));

    // The reset glyph: the arc at radius 6 around the zone's centre (75, 15);
    // the gap of the arc (320..390 degrees) is at the upper left of the circle,
    // the arrowhead at the top.
    const juce::Point<int> zoneCentre(75, 15);
    const auto ink = unlit.getPixelAt(zoneCentre.x + 6, zoneCentre.y); // 90 degrees: on the arc
    EXPECT_LT(ink.getBrightness(), 0.5f);
    EXPECT_GT(unlit.getPixelAt(zoneCentre.x, zoneCentre.y).getBrightness(), 0.9f) << "the centre stays clear";
    EXPECT_LT(unlit.getPixelAt(zoneCentre.x, zoneCentre.y - 7).getBrightness(), 0.6f) << "arrowhead";
}

TEST(ButtonFaces, HatchedMomentaryAndInvertedLatch)
{
    qw::test::FixtureProcessor processor;
    MomentaryButton momentary(processor.tree, "fx.set", "", "");
    momentary.setSize(100, 30);
    const auto idle = paintOf(momentary);
    momentary.pressed = true;
    const auto held = paintOf(momentary);

    // Along row 15 the hatch lines cross every 4.2 px with black at alpha 0.13
    // on the white face; between them the face stays white.
    int lines = 0, white = 0;
    bool inLine = false;
    // Counts runs of dark pixels, not dark pixels, because an antialiased line may cover two
    // columns. inLine makes each run count once.
    for (int x = 10; x < 90; ++x)
    {
        const auto c = held.getPixelAt(x, 15);
        EXPECT_GE(c.getRed(), 200) << x;
        const bool dark = c.getRed() < 250;
        lines += dark && ! inLine ? 1 : 0;
        inLine = dark;
        white += c.getRed() == 255 ? 1 : 0;
        EXPECT_EQ(idle.getPixelAt(x, 15), Colour(0xFFFFFFFF)) << x;
    }
    // The 80 columns from 10 to 89, at 4.2 px spacing, expect about 19 lines.
    EXPECT_NEAR(lines, 80 / 4.2, 1.5);
    EXPECT_GT(white, 20);
    int darkest = 255;
    for (int x = 10; x < 90; ++x)
        darkest = std::min(darkest, (int) held.getPixelAt(x, 15).getRed());
    // Black at alpha 0.13 over white leaves red at about 255 × 0.87 ≈ 222 at the darkest point.
    EXPECT_NEAR(darkest, 255 * (1 - 0.13), 6);

    LatchButton latch(processor.tree, "fx.latch", "", "");
    latch.setSize(100, 30);
    // The latch inverts its face: white when unlatched, solid black at the centre when latched.
    EXPECT_EQ(paintOf(latch).getPixelAt(50, 15), Colour(0xFFFFFFFF));
    latch.latched = true;
    EXPECT_EQ(paintOf(latch).getPixelAt(50, 15), Colour(0xFF000000)) << "the ink fills the face";
}

} // namespace

namespace {

// Gathers every field setControlSemantics can write, plus a tooltip passed in separately, because
// a plain juce::Component has no tooltip of its own.
struct Described
{
    juce::String name, title, description, help, id, tooltip;
};

Described readBack(juce::Component& c, juce::String tooltip)
{
    return { c.getName(), c.getTitle(), c.getDescription(), c.getHelpText(), c.getComponentID(), tooltip };
}

} // namespace

// The two-argument form sets name and title to the label, and description and help to the text.
// The three-argument form also sets the component id. On the button and the slider it also
// replaces any earlier tooltip with the description.
TEST(ControlSemantics, EachFormSetsWhatItNames)
{
    juce::Component plain;
    plain.setComponentID("kept");
    setControlSemantics(plain, "Mix", "Dry and wet balance");
    auto got = readBack(plain, {});
    EXPECT_EQ(got.name, "Mix");
    EXPECT_EQ(got.title, "Mix");
    EXPECT_EQ(got.description, "Dry and wet balance");
    EXPECT_EQ(got.help, "Dry and wet balance");
    EXPECT_EQ(got.id, "kept"); // the plain form leaves the id alone
    EXPECT_TRUE(plain.isAccessible());

    juce::TextButton button;
    button.setTooltip("old");
    setControlSemantics(button, "aloft.freeze", "Freeze", "Holds the captured audio");
    got = readBack(button, button.getTooltip());
    EXPECT_EQ(got.id, "aloft.freeze");
    EXPECT_EQ(got.name, "Freeze");
    EXPECT_EQ(got.title, "Freeze");
    EXPECT_EQ(got.description, "Holds the captured audio");
    EXPECT_EQ(got.help, "Holds the captured audio");
    EXPECT_EQ(got.tooltip, "Holds the captured audio");

    juce::Slider slider;
    setControlSemantics(slider, "aloft.mix", "Mix", "Dry and wet balance");
    got = readBack(slider, slider.getTooltip());
    EXPECT_EQ(got.id, "aloft.mix");
    EXPECT_EQ(got.title, "Mix");
    EXPECT_EQ(got.help, "Dry and wet balance");
    EXPECT_EQ(got.tooltip, "Dry and wet balance");
}
