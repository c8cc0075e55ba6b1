/*
 * Tests the Theme look-and-feel by calling its draw and layout methods on blank images and
 * checking pixels and rectangles. It covers dialog action colours chosen by text contrast, hovered
 * and pressed darkening, the latch glow, header icon size, the slider track and thumb, the combo
 * box outline, knob readout placement and the gallery panel. Tests that edit or read the shared
 * tokens hold a SharedTokensGuard. The others change only a Theme's own baseTokens or image
 * fields.
 */
#include "support/ThemeFixture.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::ui;
using qw::test::near;
using juce::Colour;

// Draws only the button background, without text, onto a blank image the button's size. The
// background colour argument is a default-constructed Colour.
juce::Image drawFace(Theme& theme, juce::Button& button, bool highlighted, bool down)
{
    auto image = qw::test::blankImage(button.getWidth(), button.getHeight());
    juce::Graphics g(image);
    theme.drawButtonBackground(g, button, {}, highlighted, down);
    return image;
}

TEST(DialogAction, FacesAndTextByContrast)
{
    qw::test::SharedTokensGuard guard;
    Theme::sharedTokens() = Theme::defaultTokens(); // no "primary": the built-in default colour
    juce::TextButton button("OK");

    Theme::configureDialogAction(button, Theme::DialogAction::primary);
    const auto primary = button.findColour(juce::TextButton::buttonColourId);
    // This (122, 200, 232) face takes black text, since black reaches about 11.3:1 against it and
    // white only about 1.9:1.
    EXPECT_TRUE(near(primary, Colour((juce::uint8) 122, 200, 232), 2)) << primary.toDisplayString(true);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::black);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOnId), juce::Colours::black);
    EXPECT_NEAR(Theme::contrastRatio(juce::Colours::black, primary), 11.3, 0.2);
    EXPECT_NEAR(Theme::contrastRatio(juce::Colours::white, primary), 1.9, 0.1);
    EXPECT_EQ((int) button.getProperties()[property::dialogAction], 1);

    Theme::configureDialogAction(button, Theme::DialogAction::destructive);
    // The destructive red takes white text, since white reaches about 6.1:1 against it and black
    // only 3.4:1.
    EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId).getARGB(), 0xFFC01C28u);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_NEAR(Theme::contrastRatio(juce::Colours::white, Colour(0xFFC01C28)), 6.1, 0.1);
    EXPECT_NEAR(Theme::contrastRatio(juce::Colours::black, Colour(0xFFC01C28)), 3.4, 0.1);

    // The built-in theme has "primary" in its palette only, not as a role colour.
    {
        Theme theme;
        qw::test::installBuiltinTheme(theme);
        Theme::configureDialogAction(button, Theme::DialogAction::primary);
        // So configuring primary under the built-in theme yields the same default colour as
        // before.
        EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), primary);
    }

    // A black primary is not used as it is: the face comes out as grey 115.
    Theme::sharedTokens().colours["primary"] = Colour(0xFF000000);
    Theme::configureDialogAction(button, Theme::DialogAction::primary);
    EXPECT_TRUE(near(button.findColour(juce::TextButton::buttonColourId), Colour((juce::uint8) 115, 115, 115), 2));

    Theme::configureDialogAction(button, Theme::DialogAction::plain);
    EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), juce::Colours::white);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::black);
    // The property records the last action configured: 1 after primary, 0 after plain.
    EXPECT_EQ((int) button.getProperties()[property::dialogAction], 0);
}

TEST(DialogAction, PressedAndHoveredFaces)
{
    Theme theme;
    juce::TextButton button("Delete");
    button.setSize(100, 30);
    Theme::configureDialogAction(button, Theme::DialogAction::destructive);
    struct Case { bool highlighted, down; juce::uint32 expected; };
    // 0xC0 / 1.06 = 181.1 gives 0xB5, and 0xC0 / 1.15 = 166.9 gives 0xA6. When both flags are set,
    // the pressed colour wins.
    const Case cases[] = {
        { false, false, 0xFFC01C28 },
        { true, false, 0xFFB51A25 }, // each channel x 1/1.06, truncated
        { false, true, 0xFFA61822 }, // each channel x 1/1.15, truncated
        { true, true, 0xFFA61822 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawFace(theme, button, c.highlighted, c.down).getPixelAt(50, 16).getARGB(), c.expected)
            << c.highlighted << c.down;

    button.setEnabled(false);
    // Disabled, the face is drawn at about 35% alpha, near 89 of 255 at the centre.
    EXPECT_NEAR(drawFace(theme, button, false, false).getPixelAt(50, 16).getAlpha(), 0.35 * 255, 1.5);
}

TEST(DialogAction, DestructiveReturnSwallowsOnlyReturn)
{
    // instance always returns the same listener. Return is consumed even with no component, while
    // Space and letters pass through.
    auto& listener = DestructiveReturn::instance();
    EXPECT_EQ(&listener, &DestructiveReturn::instance());
    EXPECT_TRUE(listener.keyPressed(juce::KeyPress(juce::KeyPress::returnKey), nullptr));
    EXPECT_FALSE(listener.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), nullptr));
    EXPECT_FALSE(listener.keyPressed(juce::KeyPress('a'), nullptr));
}

TEST(ButtonFace, LatchGlowAndVeils)
{
    Theme theme;
    juce::TextButton button("Freeze");
    button.setSize(100, 40);
    const Colour white(0xFFFFFFFF);

    // A plain face: white at rest, about 240 when hovered and about 221 when pressed.
    EXPECT_EQ(drawFace(theme, button, false, false).getPixelAt(50, 20), white);
    EXPECT_TRUE(near(drawFace(theme, button, true, false).getPixelAt(50, 20), Colour((juce::uint8) 240, 240, 241), 2));
    EXPECT_TRUE(near(drawFace(theme, button, false, true).getPixelAt(50, 20), Colour((juce::uint8) 221, 221, 222), 2));

    // Only with the latch property set and the toggle on does the glow replace the face. With the
    // toggle off, the hovered grey returns.
    button.getProperties().set(property::latch, true);
    button.setToggleState(true, juce::dontSendNotification);
    const auto glowing = drawFace(theme, button, true, false);
    EXPECT_TRUE(near(glowing.getPixelAt(50, 20), Colour(0xFFA34E18), 30));
    // The glow reaches beyond the face, by up to 3 pixels.
    EXPECT_GT(glowing.getPixelAt(50, 0).getAlpha(), 0);

    button.setToggleState(false, juce::dontSendNotification);
    EXPECT_TRUE(near(drawFace(theme, button, true, false).getPixelAt(50, 20), Colour((juce::uint8) 240, 240, 241), 2));

    // A face bitmap replaces the drawn face.
    theme.buttonBaseImage = qw::test::blankImage(10, 10, Colour(0xFF00FF00));
    EXPECT_TRUE(near(drawFace(theme, button, false, false).getPixelAt(50, 20), Colour(0xFF00FF00), 2));
}

// The smallest rectangle around all pixels with alpha above 40, so faint antialiasing fringes are
// ignored; empty when none pass. The first pixel seeds the rectangle, because a union with the
// empty rectangle at the origin would stretch it to (0, 0).
juce::Rectangle<int> inkBounds(const juce::Image& image)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 40)
                bounds = bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : bounds.getUnion({ x, y, 1, 1 });
    return bounds;
}

TEST(HeaderIcon, IconSizeFollowsTheButtonHeight)
{
    Theme theme;
    juce::TextButton button("Save");
    Theme::configureHeaderIconButton(button, Theme::HeaderIcon::save);
    EXPECT_EQ((int) button.getProperties()[property::headerIcon], 1);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), juce::Colours::black);

    auto icon = [&](int height) {
        button.setSize(60, height);
        auto image = qw::test::blankImage(60, height);
        juce::Graphics g(image);
        theme.drawButtonText(g, button, false, false);
        return inkBounds(image);
    };
    // The save outline spans 18 of the 24 design units.
    EXPECT_NEAR(icon(12).getWidth(), 18.0 * 8.0 / 24.0 + 1.7, 1.5);
    EXPECT_NEAR(icon(30).getWidth(), 18.0 * 16.8 / 24.0 + 1.7, 1.5);
    EXPECT_NEAR(icon(30).getCentreX(), 30, 1);

    button.getProperties().set(property::headerIcon, 7); // no such icon: nothing drawn
    EXPECT_TRUE(icon(30).isEmpty());
}

TEST(LinearSlider, TrackAndThumb)
{
    Theme theme;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    auto draw = [&] {
        auto image = qw::test::blankImage(200, 20);
        juce::Graphics g(image);
        // With the thumb at x 100 its centre is white. At y 10 the thin line track has ink, and 3
        // px lower it has none.
        theme.drawLinearSlider(g, 0, 0, 200, 20, 100.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        return image;
    };
    auto image = draw();
    EXPECT_EQ(image.getPixelAt(100, 10), Colour(0xFFFFFFFF)); // thumb fill
    EXPECT_GT(image.getPixelAt(20, 10).getAlpha(), 0);        // the line track
    EXPECT_EQ(image.getPixelAt(20, 13).getAlpha(), 0);
    theme.sliderTrackImage = qw::test::blankImage(8, 8, Colour(0xFF0000FF));
    image = draw();
    EXPECT_TRUE(near(image.getPixelAt(20, 12), Colour(0xFF0000FF), 4)); // the 7 px bitmap track
}

TEST(ComboBox, OutlineOnlyWhenItWouldVanish)
{
    Theme theme;
    juce::ComboBox box;
    box.setSize(120, 28);
    auto edge = [&] {
        auto image = qw::test::blankImage(120, 28);
        juce::Graphics g(image);
        theme.drawComboBox(g, 120, 28, false, 0, 0, 0, 0, box);
        return image.getPixelAt(0, 14);
    };
    const auto withOutline = edge(); // default tokens: fill and bg both white
    theme.baseTokens.colours["bg"] = Colour(0xFF000000);
    const auto without = edge();
    // A black bg no longer matches the white fill, so the outline is dropped and the edge pixel
    // changes. The combo.outline scalar of 1 forces the outline back.
    EXPECT_NE(withOutline, without);
    theme.baseTokens.scalars["combo.outline"] = 1.0f;
    EXPECT_EQ(edge(), withOutline);
}

TEST(SliderLayout, TextBoxesAndTheEditingBand)
{
    Theme theme;
    qw::test::SharedTokensGuard guard;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel(&theme);
    slider.setSize(80, 100);
    // The readout is found among the slider's children because the theme creates it when the
    // look-and-feel is set.
    NumericReadout* readout = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* r = dynamic_cast<NumericReadout*>(child))
            readout = r;
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE((bool) readout->getProperties()[property::drawnKnobReadout]);

    // Arc style: a band of at most 14 px centred in the knob's body.
    auto layout = theme.getSliderLayout(slider);
    EXPECT_EQ(layout.sliderBounds, slider.getLocalBounds());
    // The 50 × 14 band is centred at (40, 50) in the 80 × 100 knob. The disc style instead puts an
    // 11 px band at y 79, widened 7 px past each side.
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(15, 43, 50, 14));
    theme.baseTokens.knobStyle = qw::spec::KnobStyle::disc;
    EXPECT_EQ(theme.getSliderLayout(slider).textBoxBounds, juce::Rectangle<int>(-7, 79, 94, 11));

    readout->showEditor();
    ASSERT_NE(readout->getCurrentTextEditor(), nullptr);
    layout = theme.getSliderLayout(slider);
    // While editing, the box becomes the bottom 25 px at full width, or the whole slider when it
    // is only 20 px tall.
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 75, 80, 25));
    EXPECT_EQ(layout.sliderBounds, slider.getLocalBounds());
    slider.setSize(80, 20);
    EXPECT_EQ(theme.getSliderLayout(slider).textBoxBounds, juce::Rectangle<int>(0, 0, 80, 20));
    readout->hideEditor(true);
    slider.setLookAndFeel(nullptr);

    juce::Slider linear(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    linear.setLookAndFeel(&theme);
    linear.setSize(200, 24);
    // A linear slider keeps the LookAndFeel_V4 layout and its readout is not marked as a drawn
    // knob readout.
    EXPECT_EQ(theme.getSliderLayout(linear).textBoxBounds, theme.LookAndFeel_V4::getSliderLayout(linear).textBoxBounds);
    for (auto* child : linear.getChildren())
    {
        if (auto* r = dynamic_cast<NumericReadout*>(child))
        {
            EXPECT_FALSE((bool) r->getProperties()[property::drawnKnobReadout]);
        }
    }
    linear.setLookAndFeel(nullptr);
}

TEST(GalleryPanel, DrawnOnlyWhenItShows)
{
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installBuiltinTheme(theme);
    auto draw = [&](juce::Rectangle<float> area, const juce::Image& texture) {
        auto image = qw::test::blankImage(60, 60);
        juce::Graphics g(image);
        theme.drawGalleryPanel(g, area, texture);
        return image;
    };
    // The built-in "bg" and "fill" are both white and there is no texture.
    EXPECT_TRUE(inkBounds(draw({ 5, 5, 30, 20 }, {})).isEmpty());

    theme.baseTokens.colours["bg"] = Colour(0xFF808080);
    const auto panel = draw({ 5, 5, 30, 20 }, {});
    EXPECT_EQ(panel.getPixelAt(20, 15), Colour(0xFFFFFFFF));
    EXPECT_FALSE(inkBounds(panel).isEmpty());
    EXPECT_TRUE(inkBounds(draw({ 5, 5, 1, 20 }, {})).isEmpty());

    theme.baseTokens.colours["bg"] = Colour(0xFFFFFFFF);
    const auto textured = draw({ 0, 0, 60, 60 }, qw::test::blankImage(4, 4, Colour(0xFF0000FF)));
    EXPECT_TRUE(near(textured.getPixelAt(30, 30), Colour(0xFF0000FF), 4));
}

} // namespace
