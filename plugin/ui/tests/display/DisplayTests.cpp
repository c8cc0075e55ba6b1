// Tests that need a display: real windows, the real pointer and keyboard focus.
#include "../support/DesktopWindow.h"
#include "../support/ThemeFixture.h"

#include "../support/WidgetFixture.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/Theme.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {


using namespace qw::ui;
using juce::Colour;

using Window = qw::test::DesktopWindow;

// Knob body colour under each state, made unmistakable by the test's own
// state alterations.
struct StateKnob
{
    // Each state gets an alteration that recolours only knobFill, with a distinct opaque colour
    // per state. The centre pixel then shows which state the theme drew.
    StateKnob()
    {
        // Each alteration is stored in theme.alterations under the same name it carries.
        for (auto [name, argb] : { std::pair { "hover", 0xFF00FF00u }, { "pressed", 0xFF0000FFu }, { "disabled", 0xFF808080u } })
        {
            qw::spec::Alteration alteration;
            alteration.name = name;
            alteration.tokens.colours["knobFill"] = Colour(argb);
            theme.alterations[name] = alteration;
        }
        // The destructor clears this again, because a JUCE LookAndFeel asserts if it is destroyed
        // while a component still uses it.
        slider.setLookAndFeel(&theme);
        slider.setRange(0.0, 1.0);
        slider.setBounds(20, 20, 100, 100);
    }

    ~StateKnob() { slider.setLookAndFeel(nullptr); }

    // Paints the knob with the theme into a blank 100x100 image and returns the centre pixel,
    // which is the knob body. Hover, press and enabled state are read from the slider passed in,
    // not from the image.
    Colour body()
    {
        auto image = qw::test::blankImage(100, 100);
        juce::Graphics g(image);
        theme.drawRotarySlider(g, 0, 0, 100, 100, 0.0f, Theme::sweepStart, Theme::sweepEnd, slider);
        return image.getPixelAt(50, 50);
    }

    // The theme is declared before the slider, so the slider is destroyed first and never outlives
    // its look and feel.
    Theme theme;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
};

TEST(DisplayKnob, HoverAndPressReadTheRealPointer)
{
    Window window;
    StateKnob knob;
    window.host.addAndMakeVisible(knob.slider);
    // (200, 180) in host coordinates is outside the slider's 20..120 square. The host is hovered
    // but the slider is not, so the body keeps its unaltered fill.
    ASSERT_TRUE(window.movePointerUntil(window.host, { 200, 180 }, [&] { return window.host.isMouseOver(false); }));
    ASSERT_FALSE(knob.slider.isMouseOver(true));
    EXPECT_EQ(knob.body(), Colour(0xFFFFFFFF));

    // (50, 50) is the slider's local centre, so the pointer is over the knob and the hover
    // alteration applies.
    ASSERT_TRUE(window.movePointerUntil(knob.slider, { 50, 50 }, [&] { return knob.slider.isMouseOver(true); }));
    EXPECT_EQ(knob.body(), Colour(0xFF00FF00));

    // The press is injected at the peer, so the slider sees it through JUCE's normal event path.
    // The test then waits until the slider reports the button down.
    window.pressAt(knob.slider, { 50, 50 }, true);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return knob.slider.isMouseButtonDown(true); }, 5000));
    EXPECT_EQ(knob.body(), Colour(0xFF0000FF));

    // Disabled wins over pressed and hover.
    knob.slider.setEnabled(false);
    EXPECT_EQ(knob.body(), Colour(0xFF808080));
    knob.slider.setEnabled(true);

    // Released with the pointer still over the knob, so the body falls back from the pressed
    // colour to the hover colour, not the plain one.
    window.pressAt(knob.slider, { 50, 50 }, false);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return ! knob.slider.isMouseButtonDown(true); }, 5000));
    EXPECT_EQ(knob.body(), Colour(0xFF00FF00));
    window.host.removeChildComponent(&knob.slider);
}

TEST(DisplayDialog, ReturnDoesNotPressADestructiveButton)
{
    Window window;
    juce::TextButton button("Delete");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    button.setWantsKeyboardFocus(true);
    button.setBounds(20, 20, 100, 30);
    window.host.addAndMakeVisible(button);

    // Set as destructive, the button must not react to Return even while it holds keyboard focus.
    Theme::configureDialogAction(button, Theme::DialogAction::destructive);
    button.grabKeyboardFocus();
    ASSERT_TRUE(qw::test::pumpUntil([&] { return button.hasKeyboardFocus(false); }, 5000));
    // The key goes through the peer, so focus routing decides who gets it, as with a real
    // keystroke.
    window.peer().handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    // Pumping gives any click time to arrive before the test asserts that none did.
    qw::test::pumpMessages(50);
    EXPECT_EQ(clicks, 0);

    // Reconfigured, the listener is gone and Return presses the button.
    Theme::configureDialogAction(button, Theme::DialogAction::plain);
    window.peer().handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(qw::test::pumpUntil([&] { return clicks == 1; }, 5000));

    // Configured twice as destructive, one removal still frees Return.
    Theme::configureDialogAction(button, Theme::DialogAction::destructive);
    Theme::configureDialogAction(button, Theme::DialogAction::destructive);
    window.peer().handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    qw::test::pumpMessages(50);
    EXPECT_EQ(clicks, 1);
    // Reconfiguring as primary is the single removal that must undo both destructive setups.
    // Return then clicks, and the count reaches 2.
    Theme::configureDialogAction(button, Theme::DialogAction::primary);
    window.peer().handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(qw::test::pumpUntil([&] { return clicks == 2; }, 5000));
    window.host.removeChildComponent(&button);
}

TEST(AlertBox, ThemedPanelWithItsShadow)
{
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installBuiltinTheme(theme);
    juce::AlertWindow window("Title", "Message", juce::MessageBoxIconType::WarningIcon);
    window.setSize(200, 100);
    auto image = qw::test::blankImage(200, 100);
    {
        juce::Graphics g(image);
        juce::TextLayout layout;
        // The panel is drawn 10 px inside the 200x100 image on every side, leaving a margin where
        // the shadow can show.
        theme.drawAlertBox(g, window, { 10, 10, 180, 80 }, layout);
    }
    // The image centre lies inside the panel and must be the panel's opaque fill.
    EXPECT_EQ(image.getPixelAt(100, 50), Colour(0xFFFFFFFF));
    // Offset round(0.7 x 6) = 4 down and right: the shadow shows at the far corner only.
    EXPECT_GT(image.getPixelAt(199, 99).getAlpha(), image.getPixelAt(0, 0).getAlpha());

    // Only the look and feel of the created window is checked. The unique_ptr owns the window and
    // deletes it at the end of the test.
    std::unique_ptr<juce::AlertWindow> made(theme.createAlertWindow("T", "M", "OK", {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
    EXPECT_EQ(&made->getLookAndFeel(), &theme);
}

// Widgets under real events injected at the window's peer.

TEST(DisplayWidgets, EngageOnlyFreezeAndMomentaryReleaseOutside)
{
    Window window;
    qw::strata::AloftProcessor processor;
    auto& freeze = *processor.parameterState.getParameter("aloft.freeze");
    juce::TextButton button("Freeze");
    button.setClickingTogglesState(true);
    button.setBounds(10, 10, 80, 30);
    window.host.addAndMakeVisible(button);
    // The attachment ties the toggle to aloft.freeze, so each toggle change becomes a parameter
    // change that the gesture log can record.
    juce::AudioProcessorValueTreeState::ButtonAttachment attachment(processor.parameterState, "aloft.freeze", button);
    EngageOnlyClick engageOnly(button);

    // Pressed while off and released outside (no click): on.
    window.pressAt(button, { 20, 15 }, true);
    // (200, 150) is well outside the button's 10..90 by 10..40 bounds, so JUCE raises no click on
    // release. The engage came from the press alone.
    window.pressAt(button, { 200, 150 }, false);
    qw::test::pumpMessages(20);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(freeze.getValue(), 1.0f);

    // Clicked while on: off in the click, straight back on.
    qw::test::GestureLog log(freeze);
    window.pressAt(button, { 20, 15 }, true);
    window.pressAt(button, { 20, 15 }, false);
    qw::test::pumpMessages(20);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(freeze.getValue(), 1.0f);
    // The logged values 0 then 1 show the click switched freeze off and EngageOnlyClick restored
    // it within one balanced gesture.
    EXPECT_EQ(log.values, (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_TRUE(log.balanced());
    window.host.removeChildComponent(&button);

    auto& release = *processor.parameterState.getParameter("aloft.release");
    qw::test::GestureLog releaseLog(release);
    // The momentary button holds aloft.release at 1 only while pressed.
    MomentaryButton momentary(processor.parameterState, "aloft.release", "Release", "");
    momentary.setBounds(10, 60, 80, 30);
    window.host.addAndMakeVisible(momentary);
    window.pressAt(momentary, { 20, 15 }, true);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return momentary.pressed; }, 5000));
    EXPECT_EQ(release.getValue(), 1.0f);
    // Even when released outside the button, the parameter drops back to 0 and its gesture closes.
    window.pressAt(momentary, { 200, 150 }, false);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return ! momentary.pressed; }, 5000));
    EXPECT_EQ(release.getValue(), 0.0f);
    EXPECT_TRUE(releaseLog.balanced());
    window.host.removeChildComponent(&momentary);
}

// The set/reset button's tooltip names the zone under the real pointer.
TEST(DisplayWidgets, SetResetTooltipFollowsThePointersZone)
{
    Window window;
    qw::strata::AloftProcessor processor;
    SetResetButton button(processor.parameterState, "aloft.freeze", "aloft.release", "Freeze", "Freeze now",
                          "Release the cloud");
    button.setBounds(10, 10, 90, 30); // reset zone 60..90
    window.host.addAndMakeVisible(button);
    // 75 lies inside the 60..90 reset zone.
    EXPECT_TRUE(window.movePointerUntil(button, { 75, 15 }, [&] { return button.getTooltip() == "Release the cloud"; }));
    EXPECT_TRUE(window.movePointerUntil(button, { 20, 15 }, [&] { return button.getTooltip() == "Freeze now"; }));
    // 61 is just inside the reset zone's edge, and the pointer arrives from the set zone, so the
    // tooltip must switch back.
    EXPECT_TRUE(window.movePointerUntil(button, { 61, 15 }, [&] { return button.getTooltip() == "Release the cloud"; }));
    window.host.removeChildComponent(&button);
}

TEST(DisplayWidgets, PairedKnobDragsValueAndVariation)
{
    Window window;
    qw::test::FixtureProcessor processor;
    PairedKnob knob(processor.tree, "fx.val", "fx.var", {}, {}, false);
    knob.setBounds(10, 10, 100, 111);
    window.host.addAndMakeVisible(knob);
    qw::test::GestureLog valueLog(*processor.tree.getParameter("fx.val"));
    qw::test::GestureLog variationLog(*processor.tree.getParameter("fx.var"));

    // Presses, moves up in five 6 px steps, then releases 30 px above the start. Messages are
    // pumped after each step so every move is handled as part of a drag before the next.
    auto drag = [&](juce::Point<int> from) {
        window.pressAt(knob, from, true);
        qw::test::pumpMessages(10);
        for (int step = 1; step <= 5; ++step)
        {
            window.pressAt(knob, from.translated(0, -6 * step), true);
            qw::test::pumpMessages(10);
        }
        window.pressAt(knob, from.translated(0, -30), false);
        qw::test::pumpMessages(20);
    };
    // The knob's centre lands on the value disc, so only the value slider and its gesture should
    // move.
    drag({ 50, 50 }); // the disc
    EXPECT_GT(knob.valueSlider.getValue(), 0.0);
    EXPECT_EQ(knob.variationSlider.getValue(), 0.0);
    EXPECT_EQ(valueLog.begins, 1);
    EXPECT_TRUE(valueLog.balanced());
    // 8 px from the top edge falls on the outer ring, which drives the variation slider.
    drag({ 50, 8 }); // the ring
    EXPECT_GT(knob.variationSlider.getValue(), 0.0);
    EXPECT_EQ(variationLog.begins, 1);
    EXPECT_TRUE(variationLog.balanced());
    // The value log still shows one gesture, so the ring drag started no value gesture.
    EXPECT_EQ(valueLog.begins, 1);

    // Hovering the ring brightens the range.
    ASSERT_TRUE(window.movePointerUntil(knob, { 50, 8 }, [&] { return knob.variationSlider.isMouseOverOrDragging(); }));
    window.host.removeChildComponent(&knob);
}

TEST(DisplayWidgets, SegmentFocusRingOnlyFromTheKeyboard)
{
    Window window;
    int index = 0;
    SegmentedButton selector({ "A", "B", "C" }, [&] { return index; }, [&](int i) { index = i; }, "", false, {});
    selector.setBounds(10, 10, 150, 24);
    window.host.addAndMakeVisible(selector);

    // The click is at (10, 10) in the middle segment's own coordinates.
    window.pressAt(*selector.buttons[1], { 10, 10 }, true);
    window.pressAt(*selector.buttons[1], { 10, 10 }, false);
    ASSERT_TRUE(qw::test::pumpUntil([&] { return index == 1; }, 5000));
    EXPECT_FALSE(selector.buttons[1]->showFocusRing) << "clicked";

    // The click itself leaves the clicked segment with keyboard focus. The arrow key needs that
    // focus to take effect.
    ASSERT_TRUE(qw::test::pumpUntil([&] { return selector.buttons[1]->hasKeyboardFocus(false); }, 5000));
    // The right arrow moves the selection and the focus to the next segment together.
    window.peer().handleKeyPress(juce::KeyPress(juce::KeyPress::rightKey));
    ASSERT_TRUE(qw::test::pumpUntil([&] { return index == 2 && selector.buttons[2]->hasKeyboardFocus(false); }, 5000));
    EXPECT_TRUE(selector.buttons[2]->showFocusRing) << "reached by the keyboard";
    window.host.removeChildComponent(&selector);
}

} // namespace
