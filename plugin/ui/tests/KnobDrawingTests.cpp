/*
 * Paints a rotary slider through the theme into a blank image and checks sampled pixels at chosen
 * sweep proportions and radii. Knob holds a 0..1 rotary slider whose rotary parameters are the
 * theme's sweep, so a value is also its proportion; at turns a proportion and radius into a pixel,
 * tintAround measures how far a thin stroke moved a pixel towards a colour, and warm, grey and
 * same classify pixels or compare whole images. The tests cover the arc, disc and image styles,
 * neutral and contextual ranges, live arcs, ticks, disabled and placeholder knobs, kept shadows
 * and arcs matched byte for byte against JUCE's own drawing, and readout bounds and text.
 */
#include "support/ThemeFixture.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qw::ui;
using qw::spec::KnobStyle;
using qw::test::near;
using juce::Colour;

struct Knob
{
    Knob()
    {
        slider.setRange(0.0, 1.0);
        // The sweep from the theme with stop-at-end on, so drawing and the proportions the tests
        // sample use the same angles.
        slider.setRotaryParameters(Theme::sweepStart, Theme::sweepEnd, true);
    }

    // Sets the value without notifying listeners and passes the slider's own proportion for it;
    // with the linear 0..1 range a value of 0.3 arrives as proportion 0.3.
    juce::Image draw(Theme& theme, double value, int size = 100)
    {
        slider.setValue(value, juce::dontSendNotification);
        auto image = qw::test::blankImage(size, size);
        juce::Graphics g(image);
        theme.drawRotarySlider(g, 0, 0, size, size, (float) slider.valueToProportionOfLength(value), Theme::sweepStart,
                               Theme::sweepEnd, slider);
        return image;
    }

    // Passes the proportion as given, not through the slider, so positions outside 0..1 reach the
    // theme unclamped.
    juce::Image drawAt(Theme& theme, float position, int size = 100)
    {
        auto image = qw::test::blankImage(size, size);
        juce::Graphics g(image);
        theme.drawRotarySlider(g, 0, 0, size, size, position, Theme::sweepStart, Theme::sweepEnd, slider);
        return image;
    }

    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
};

// The pixel at proportion p of the sweep, at radius r around the centre.
Colour at(const juce::Image& image, float p, float r, juce::Point<float> centre)
{
    // The angle runs clockwise from 12 o'clock: x grows with sin and y shrinks with cos.
    const float a = Theme::angleOfProportion(p);
    // Subtracting half a pixel before rounding picks the pixel that contains the point, since
    // pixel i spans i to i + 1; x 84.3 rounds 83.8 to pixel 84.
    return image.getPixelAt(juce::roundToInt(centre.x + r * std::sin(a) - 0.5f), juce::roundToInt(centre.y - r * std::cos(a) - 0.5f));
}

// How far, 0..1, the brightest change of the neighbourhood of a point moved a
// plain drawing's pixel towards the colour: thin strokes cover pixels partly.
float tintAround(const juce::Image& image, const juce::Image& plain, float p, float r, juce::Point<float> centre, Colour colour)
{
    const float a = Theme::angleOfProportion(p);
    // Flooring gives the pixel holding the point; the 3 x 3 block around it catches a stroke that
    // covers a neighbour more than that pixel.
    const int cx = (int) std::floor(centre.x + r * std::sin(a));
    const int cy = (int) std::floor(centre.y - r * std::cos(a));
    float best = 0.0f;
    for (int y = cy - 1; y <= cy + 1; ++y)
        for (int x = cx - 1; x <= cx + 1; ++x)
        {
            const auto px = image.getPixelAt(x, y), base = plain.getPixelAt(x, y);
            // d runs from the plain pixel to the target colour and m is the change the drawing
            // made; m·d / |d|² is 0 for no change and 1 for the full colour. With red only, plain
            // 100, target 200 and drawn 150, it is 50 × 100 / 10000 = 0.5.
            const float d[] = { (float) colour.getRed() - base.getRed(), (float) colour.getGreen() - base.getGreen(),
                                (float) colour.getBlue() - base.getBlue() };
            const float m[] = { (float) px.getRed() - base.getRed(), (float) px.getGreen() - base.getGreen(),
                                (float) px.getBlue() - base.getBlue() };
            const float length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // A plain pixel already of the colour has no direction to move in and is skipped;
            // changes away from the colour give negative values, which never beat the starting 0.
            if (length2 > 0.0f)
                best = std::max(best, (m[0] * d[0] + m[1] * d[1] + m[2] * d[2]) / length2);
        }
    return best;
}

// warm: fairly opaque and red over blue by more than 70, the hue of the value arc; grey: visible,
// with red within 12 of both blue and green.
bool warm(Colour c) { return c.getAlpha() > 150 && c.getRed() - c.getBlue() > 70; }
bool grey(Colour c) { return c.getAlpha() > 60 && std::abs(c.getRed() - c.getBlue()) < 12 && std::abs(c.getRed() - c.getGreen()) < 12; }
// Compares pixel by pixel over a's size.
bool same(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Arc knob of the default tokens in 100 x 100: outer radius 40, a dish with
// its inner shadow, so the arcs run at radius 34 around (50, 50).
const juce::Point<float> arcCentre { 50.0f, 50.0f };
constexpr float arcRadius = 34.0f;

TEST(KnobDrawing, ArcKnobValueArc)
{
    Theme theme;
    Knob knob;
    // Each tuple is a value, a proportion that must be warm and one that must not; -1 skips that
    // check. Value 0.5 fills the sweep up to 0.5, so 0.2 is warm and 0.7 is not.
    for (auto [value, drawnAt, emptyAt] : { std::tuple { 0.5, 0.2f, 0.7f }, { 1.0, 0.95f, -1.0f }, { 0.1, -1.0f, 0.3f } })
    {
        const auto image = knob.draw(theme, value);
        if (drawnAt >= 0.0f)
        {
            EXPECT_TRUE(warm(at(image, drawnAt, arcRadius, arcCentre))) << value;
        }
        if (emptyAt >= 0.0f)
        {
            EXPECT_FALSE(warm(at(image, emptyAt, arcRadius, arcCentre))) << value;
        }
    }
    // At the arc start no value arc is drawn at all; beyond the ends the
    // pointer and arc stop at the ends.
    EXPECT_FALSE(warm(at(knob.draw(theme, 0.0), 0.01f, arcRadius, arcCentre)));
    // Positions past either end draw exactly what the nearest end draws.
    EXPECT_TRUE(same(knob.drawAt(theme, -0.5f), knob.drawAt(theme, 0.0f)));
    EXPECT_TRUE(same(knob.drawAt(theme, 1.5f), knob.drawAt(theme, 1.0f)));
}

TEST(KnobDrawing, ArcStartsAtTheNeutralValue)
{
    // A range, an optional neutral value and the proportion the arc must start from. Without a
    // neutral value the cases give the middle for -24..24 and -1..1 but the start for -24..12; a
    // neutral value maps into the range, 2.5 of 0..10 giving 0.25, and one outside it clamps to 0
    // or 1.
    struct Case { double start, end; std::optional<double> neutral; float expected; };
    const Case cases[] = {
        { -24, 24, std::nullopt, 0.5f },
        { -24, 12, std::nullopt, 0.0f },
        { 0, 10, 2.5, 0.25f },
        { 0, 10, 40.0, 1.0f },  // clamped into the range
        { 0, 10, -5.0, 0.0f },
        { -1, 1, std::nullopt, 0.5f },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider;
        slider.setRange(c.start, c.end);
        if (c.neutral)
            slider.getProperties().set(property::neutralValue, *c.neutral);
        EXPECT_FLOAT_EQ(Theme::arcStartProportion(slider), c.expected) << c.start << ".." << c.end;
    }
    // A skewed range converts through its skew.
    juce::Slider skewed;
    // With skew 0.5 the proportion of 25 is (25 / 100)^0.5 = 0.5, not the linear 0.25.
    skewed.setNormalisableRange({ 0.0, 100.0, 0.0, 0.5 });
    skewed.getProperties().set(property::neutralValue, 25.0);
    EXPECT_NEAR(Theme::arcStartProportion(skewed), 0.5f, 1e-6f);

    // A knob whose value sits at its neutral value shows no value arc.
    Theme theme;
    Knob knob;
    // Neutral at 0.5: value 0.5 leaves the arc empty, while value 0.2 fills from 0.2 up to 0.5 and
    // so colours 0.35.
    knob.slider.getProperties().set(property::neutralValue, 0.5);
    const auto image = knob.draw(theme, 0.5);
    for (float p : { 0.1f, 0.3f, 0.7f, 0.9f })
        EXPECT_FALSE(warm(at(image, p, arcRadius, arcCentre))) << p;
    EXPECT_TRUE(warm(at(knob.draw(theme, 0.2), 0.35f, arcRadius, arcCentre)));
}

TEST(KnobDrawing, ContextualRangeAndInactiveArc)
{
    Theme theme;
    Knob knob;
    auto& props = knob.slider.getProperties();
    // With the contextual range 0.2..0.6, the value arc from 0 to 0.8 is coloured only inside that
    // range: 0.4 is warm, 0.1 and 0.7 are grey.
    props.set(property::contextualRange, true);
    props.set(property::contextualLower, 0.2);
    props.set(property::contextualUpper, 0.6);

    auto image = knob.draw(theme, 0.8);
    EXPECT_TRUE(grey(at(image, 0.1f, arcRadius, arcCentre)));
    EXPECT_TRUE(warm(at(image, 0.4f, arcRadius, arcCentre)));
    EXPECT_TRUE(grey(at(image, 0.7f, arcRadius, arcCentre)));

    // Backwards from 0.9 to 0.5: coloured from 0.6 down to 0.5 only.
    props.set(property::neutralValue, 0.9);
    image = knob.draw(theme, 0.5);
    EXPECT_TRUE(warm(at(image, 0.55f, arcRadius, arcCentre)));
    EXPECT_TRUE(grey(at(image, 0.75f, arcRadius, arcCentre)));

    // An inactive arc turns the part that was coloured grey as well.
    props.set(property::arcInactive, true);
    image = knob.draw(theme, 0.5);
    EXPECT_TRUE(grey(at(image, 0.55f, arcRadius, arcCentre)));
}

TEST(KnobDrawing, LiveArc)
{
    Theme theme;
    Knob knob;
    // The reference with no live proportion set, against which tint is measured.
    const auto plain = knob.draw(theme, 0.0);
    // The live arc runs at 0.24 of the knob height: radius 24.
    const Colour event(0xFFA34E18);
    auto& props = knob.slider.getProperties();

    // A live proportion past 1 still reaches 0.8 of the sweep.
    props.set(property::liveProportion, 1.7);
    EXPECT_GT(tintAround(knob.draw(theme, 0.0), plain, 0.8f, 24.0f, arcCentre, event), 0.35f);
    props.set(property::liveProportion, 0.5);
    const auto half = knob.draw(theme, 0.0);
    EXPECT_GT(tintAround(half, plain, 0.3f, 24.0f, arcCentre, event), 0.35f);
    EXPECT_LT(tintAround(half, plain, 0.8f, 24.0f, arcCentre, event), 0.2f);
    // Beyond the live position the full sweep is drawn faintly, so the tint there is small but not
    // zero.
    EXPECT_GT(tintAround(half, plain, 0.8f, 24.0f, arcCentre, event), 0.02f); // the faint full sweep
    // A NaN live proportion draws nothing extra: the image equals the reference.
    props.set(property::liveProportion, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(same(knob.draw(theme, 0.0), plain));
}

TEST(KnobDrawing, TicksRoundToTheNearestCount)
{
    Theme theme;
    Knob knob;
    // Sets the tick count token and draws at value 0. 0.4 draws as no ticks and 2.5 as two, while
    // a single tick sits at the sweep start only.
    auto withTicks = [&](float ticks) {
        theme.baseTokens.scalars["knob.ticks"] = ticks;
        return knob.draw(theme, 0.0);
    };
    const auto none = withTicks(0.0f);
    EXPECT_TRUE(same(withTicks(0.4f), none));
    const auto one = withTicks(1.0f);
    EXPECT_FALSE(same(one, none));
    // Ticks run from radius 35.2 to 38; one tick sits at 7 o'clock only.
    EXPECT_NE(at(one, 0.0f, 36.6f, arcCentre), at(none, 0.0f, 36.6f, arcCentre));
    EXPECT_EQ(at(one, 1.0f, 36.6f, arcCentre), at(none, 1.0f, 36.6f, arcCentre));
    const auto two = withTicks(2.0f);
    EXPECT_NE(at(two, 1.0f, 36.6f, arcCentre), at(none, 1.0f, 36.6f, arcCentre));
    EXPECT_TRUE(same(withTicks(2.5f), two));
}

TEST(KnobDrawing, DisabledKnobLosesItsColour)
{
    Theme theme;
    Knob knob;
    // A disabled knob at full value draws its arc grey rather than warm.
    knob.slider.setEnabled(false);
    const auto image = knob.draw(theme, 1.0);
    EXPECT_TRUE(grey(at(image, 0.5f, arcRadius, arcCentre)));
    EXPECT_FALSE(warm(at(image, 0.5f, arcRadius, arcCentre)));
}

// Disc knob in 60 x 60: face radius 22.3 and arc radius 21.25 around (30, 24.4).
const juce::Point<float> discCentre { 30.0f, 24.4f };

TEST(KnobDrawing, DiscKnob)
{
    Theme theme;
    theme.baseTokens.knobStyle = KnobStyle::disc;
    Knob knob;
    const auto image = knob.draw(theme, 0.6, 60);
    EXPECT_TRUE(warm(at(image, 0.3f, 21.25f, discCentre)));
    EXPECT_FALSE(warm(at(image, 0.8f, 21.25f, discCentre)));
    // (30, 16) is 8.4 above the centre, well inside the face radius 22.3.
    EXPECT_TRUE(near(image.getPixelAt(30, 16), Colour(0xFFFFFFFF), 8)); // the face is filled
    // Below 0.004 from the start no arc is drawn.
    EXPECT_FALSE(warm(at(knob.draw(theme, 0.003, 60), 0.0015f, 21.25f, discCentre)));

    // The disc style's live arc sits inside the face: radius 24.4 - 5.6.
    knob.slider.getProperties().set(property::liveProportion, 1.0);
    // Draws the reference with the live property removed and sets it back, so the knob still
    // carries the live proportion 1.0 for the draw that follows.
    const auto withoutLive = [&] {
        knob.slider.getProperties().remove(property::liveProportion);
        auto drawn = knob.draw(theme, 0.0, 60);
        knob.slider.getProperties().set(property::liveProportion, 1.0);
        return drawn;
    }();
    // Radius 18.8 is 24.4 - 5.6, inside the face.
    EXPECT_GT(tintAround(knob.draw(theme, 0.0, 60), withoutLive, 0.8f, 18.8f, discCentre, Colour(0xFFA34E18)), 0.35f);
}

// The disc face's shadow from its kept mask draws what juce::DropShadow
// draws for the face, the first time and from the mask kept, and under a
// clip that cuts it, over a background of every shade.
TEST(KnobDrawing, AFaceShadowKeptDrawsWhatTheDropShadowDraws)
{
    Theme theme;
    juce::Colour const shade(0x52788696);
    // A gradient from light to dark, so the semi-transparent shadow blends onto many different
    // shades.
    auto const background = [] {
        juce::Image image(juce::Image::ARGB, 80, 70, true);
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff4f1ea), 0.0f, 0.0f, juce::Colour(0xff20242c), 80.0f, 70.0f, false));
        g.fillAll();
        return image;
    }();
    struct Case
    {
        juce::Rectangle<float> face;
        juce::Rectangle<int> clip;
    };
    // Two face sizes, one of them also with a clip whose edge cuts through the face at x 30, and a
    // small face near the top-left corner.
    for (auto const& c : { Case { { 10.0f, 8.0f, 44.6f, 44.6f }, {} }, Case { { 12.35f, 9.7f, 31.3f, 31.3f }, {} },
                           Case { { 12.35f, 9.7f, 31.3f, 31.3f }, { 0, 0, 30, 70 } }, Case { { 3.5f, 2.25f, 7.0f, 7.0f }, {} } })
    {
        SCOPED_TRACE(c.face.toString() + " clip " + c.clip.toString());
        auto expected = background.createCopy();
        {
            juce::Graphics g(expected);
            if (! c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            juce::Path face;
            face.addEllipse(c.face);
            // The reference: JUCE's drop shadow of radius 2 offset one pixel down, for the same
            // ellipse.
            juce::DropShadow(shade, 2, { 0, 1 }).drawForPath(g, face);
        }
        // The first paint builds the kept mask and the second draws from it; both must equal the
        // reference exactly.
        for (int paint = 0; paint < 2; ++paint)
        {
            auto drawn = background.createCopy();
            {
                juce::Graphics g(drawn);
                if (! c.clip.isEmpty())
                    g.reduceClipRegion(c.clip);
                theme.drawFaceShadow(g, c.face, shade);
            }
            int differing = 0;
            for (int y = 0; y < drawn.getHeight(); ++y)
                for (int x = 0; x < drawn.getWidth(); ++x)
                    differing += drawn.getPixelAt(x, y) != expected.getPixelAt(x, y);
            EXPECT_EQ(differing, 0) << "paint " << paint;
        }
    }
}

// Arcs drawn again from their kept outlines look as Graphics::strokePath
// draws them, whatever came between: another arc, the same arc at another
// scale, a clip.
TEST(KnobDrawing, AKeptArcDrawsWhatTheStrokeDraws)
{
    Theme theme;
    auto const background = [] {
        juce::Image image(juce::Image::ARGB, 90, 90, true);
        juce::Graphics g(image);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff4f1ea), 0.0f, 0.0f, juce::Colour(0xff20242c), 90.0f, 90.0f, false));
        g.fillAll();
        return image;
    }();
    // A thin mitred, butt-ended stroke and a thicker curved, round-ended one, the two kinds of
    // stroke the cases use.
    juce::PathStrokeType const butt(0.98f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    juce::PathStrokeType const rounded(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    struct Case
    {
        char const* name;
        juce::Point<float> centre;
        float radius, from, to;
        juce::PathStrokeType stroke;
        float scale;
        juce::Rectangle<int> clip;
    };
    // Neighbouring cases change one thing at a time, the end angle from 0.37 to 0.38, the scale,
    // the thickness or a clip, so drawing one case from the previous case's kept outline would
    // differ from the stroke.
    Case const cases[] = {
        { "live track", { 40.5f, 30.25f }, 14.3f, Theme::sweepStart, Theme::sweepEnd, butt, 1.0f, {} },
        { "live arc", { 40.5f, 30.25f }, 14.3f, Theme::sweepStart, Theme::angleOfProportion(0.37f), butt, 1.0f, {} },
        { "live arc further", { 40.5f, 30.25f }, 14.3f, Theme::sweepStart, Theme::angleOfProportion(0.38f), butt, 1.0f, {} },
        { "the track at twice the scale", { 40.5f, 30.25f }, 14.3f, Theme::sweepStart, Theme::sweepEnd, butt, 2.0f, {} },
        { "value arc, rounded", { 22.0f, 19.6f }, 9.1f, Theme::angleOfProportion(0.5f), Theme::angleOfProportion(0.8f), rounded, 1.0f, {} },
        { "the value arc thicker", { 22.0f, 19.6f }, 9.1f, Theme::angleOfProportion(0.5f), Theme::angleOfProportion(0.8f),
          juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), 1.0f, {} },
        { "the track clipped", { 40.5f, 30.25f }, 14.3f, Theme::sweepStart, Theme::sweepEnd, butt, 1.0f, { 30, 20, 12, 30 } },
    };
    juce::Colour const ink(0xe0a34e18);
    // The second round draws every case again after all of them have been drawn once.
    for (int round = 0; round < 2; ++round)
        for (auto const& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + ", round " + juce::String(round));
            auto draw = [&](bool kept) {
                auto image = background.createCopy();
                juce::Graphics g(image);
                // The scale goes on before the clip, so the clip rectangle is in the scaled
                // coordinates both ways of drawing share.
                g.addTransform(juce::AffineTransform::scale(c.scale));
                if (! c.clip.isEmpty())
                    g.reduceClipRegion(c.clip);
                if (kept)
                    theme.strokeArc(g, c.centre, c.radius, c.from, c.to, ink, c.stroke);
                else
                {
                    juce::Path arc;
                    // The reference arc, a new subpath stroked with Graphics::strokePath.
                    arc.addCentredArc(c.centre.x, c.centre.y, c.radius, c.radius, 0.0f, c.from, c.to, true);
                    g.setColour(ink);
                    g.strokePath(arc, c.stroke);
                }
                return image;
            };
            auto const expected = draw(false);
            auto const drawn = draw(true);
            int differing = 0;
            for (int y = 0; y < drawn.getHeight(); ++y)
                for (int x = 0; x < drawn.getWidth(); ++x)
                    differing += drawn.getPixelAt(x, y) != expected.getPixelAt(x, y);
            EXPECT_EQ(differing, 0);
        }
}

TEST(KnobDrawing, PlaceholderIsAnOutlinedDisc)
{
    // Every style, with the readout and a live arc both switched on, must draw the same outlined
    // placeholder.
    for (auto style : { KnobStyle::arc, KnobStyle::disc, KnobStyle::image })
    {
        Theme theme;
        theme.baseTokens.knobStyle = style;
        theme.baseTokens.knobReadout = true;
        theme.knobBaseImage = loadNamedImage("knob_base_png");
        theme.knobDialImage = loadNamedImage("knob_dial_png");
        Knob knob;
        knob.slider.getProperties().set(property::placeholder, true);
        knob.slider.getProperties().set(property::liveProportion, 1.0);
        const auto image = knob.draw(theme, 0.7, 60);
        // Sampled inside the face at (30, 24): nothing is filled there.
        EXPECT_EQ(image.getPixelAt(30, 24).getAlpha(), 0) << (int) style;           // face not filled
        // (8, 24) lies about 22 to the left of the centre, on the face's outline.
        EXPECT_GT(image.getPixelAt(8, 24).getAlpha(), 60) << (int) style;           // outline
        EXPECT_FALSE(warm(at(image, 0.3f, 21.25f, discCentre))) << (int) style;     // arc in the inactive grey
        // The bottom 12 rows hold no pixel near the readout text colour.
        EXPECT_FALSE(qw::test::anyNear(image, { 0, 48, 60, 12 }, Colour(0xFF12303C), 60)) << (int) style; // no readout
    }
}

TEST(KnobDrawing, ImageKnobTurnsItsDial)
{
    Theme theme;
    theme.baseTokens.knobStyle = KnobStyle::image;
    theme.knobBaseImage = loadNamedImage("knob_base_png");
    theme.knobDialImage = loadNamedImage("knob_dial_png");
    Knob knob;
    const Colour ember(0xFFD8432C);
    // At value 0.5 the dial's mark, in the ember colour, sits at radius 28 at the top of the sweep
    // and not at its start.
    const auto top = knob.draw(theme, 0.5);
    EXPECT_TRUE(near(at(top, 0.5f, 28.0f, arcCentre), ember, 30));
    EXPECT_FALSE(near(at(top, 0.0f, 28.0f, arcCentre), ember, 30));
    const auto start = knob.draw(theme, 0.0);
    EXPECT_TRUE(near(at(start, 0.0f, 28.0f, arcCentre), ember, 30));

    // Without a valid dial image the image style draws the arc knob.
    theme.knobDialImage = {};
    const auto fallback = knob.draw(theme, 0.5);
    theme.baseTokens.knobStyle = KnobStyle::arc;
    EXPECT_TRUE(same(fallback, knob.draw(theme, 0.5)));
}

TEST(KnobDrawing, KnobStyleFromTheNodeNotTheStyle)
{
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installBuiltinTheme(theme);
    Knob knob;
    // The node names the knob, and a style set for the slider changes nothing: the same image is
    // drawn with and without it.
    knob.slider.getProperties().set(property::themeNode, "captureLength");
    knob.slider.getProperties().set(property::themeStyle, "button");
    const auto styled = knob.draw(theme, 0.5, 60);
    knob.slider.getProperties().remove(property::themeStyle);
    EXPECT_TRUE(same(styled, knob.draw(theme, 0.5, 60)));
    // The built-in theme's disc arc is its "arcFilled" 0xFFD8432C.
    EXPECT_TRUE(near(at(styled, 0.25f, 21.25f, discCentre), Colour(0xFFD8432C), 40));
}

TEST(KnobDrawing, ReadoutBounds)
{
    qw::spec::ThemeTokens t;
    // The 60 x 60 square is centred in the 80-high bounds, starting at y 10.
    const juce::Rectangle<float> knob(0, 0, 60, 80); // the 60 x 60 square sits at y 10
    t.knobStyle = KnobStyle::disc;
    // The disc's readout lies below the square and is wider than the knob, from x -7 to 67.
    EXPECT_EQ(Theme::knobReadoutBounds(knob, t), juce::Rectangle<float>(-7, 58.8f, 74, 11.2f));
    t.knobStyle = KnobStyle::image;
    // Arc and image readouts are a centred square 0.62 × 60 = 37.2 wide: 11.4 in from each side
    // and 10 + 11.4 down.
    EXPECT_EQ(Theme::knobReadoutBounds(knob, t), juce::Rectangle<float>(11.4f, 21.4f, 37.2f, 37.2f));
    t.knobStyle = KnobStyle::arc;
    EXPECT_EQ(Theme::knobReadoutBounds(knob, t), juce::Rectangle<float>(11.4f, 21.4f, 37.2f, 37.2f));
    t.scalars["knob.ticks"] = 5;
    t.scalars["text.tickLabel.size"] = 5;
    // Tick labels of size 5 shrink the square by 3.2 × 5 = 16, to 44.
    EXPECT_EQ(Theme::knobReadoutBounds(knob, t).getWidth(), 0.62f * 44.0f); // 60 - 3.2 x 5
    t.scalars["text.tickLabel.size"] = 10;
    // Size 10 would leave 60 - 32 = 28, under half the square, so 30 is used.
    EXPECT_EQ(Theme::knobReadoutBounds(knob, t).getWidth(), 0.62f * 30.0f); // never below half the square
}

TEST(KnobReadoutText, Formats)
{
    struct Case
    {
        const char* name;
        double start, end, value;
        const char* unit;
        std::function<juce::String(double)> text;
        bool parameterReadout;
        const char* expected;
    };
    // The plain number text, so the cases show what the readout makes of it.
    auto bare = [](double v) { return juce::String(v); };
    // The cases show a unit range percentage scaled by 100, a wide range percentage left as is,
    // decibels within a hair of zero shown as 0, a unit already in the slider's text kept, and the
    // parameter readout reformatting the slider's text, 1.5 shown as 1.50, while without it the
    // raw 1.44 is shown.
    const Case cases[] = {
        { "percent of a unit range", 0, 1, 0.5, "%", bare, false, "50.0 %" },
        { "percent of a wider range", 0, 100, 0.5, "%", bare, false, "0.500 %" },
        { "large range without unit", 20, 20000, 440, "", bare, false, "440.00" },
        { "large range with a unit", 20, 20000, 440, "Hz", bare, false, "440 Hz" },
        { "decibels near zero", -24, 12, -0.04, "dB", bare, false, "0 dB" },
        { "decibels", -24, 12, -6.5, "dB", bare, false, "-6.5 dB" },
        { "zero with a unit text", 0, 10, 0, "ms", [](double) { return juce::String("0.0 s"); }, false, "0 ms" },
        { "zero already in the unit", 0, 10, 0, "ms", [](double) { return juce::String("0 ms"); }, false, "0 ms" },
        { "a choice name", 0, 4, 2, "", [](double) { return juce::String("Saw"); }, false, "Saw" },
        { "a text with its unit", 0, 10, 1.5, "s", [](double) { return juce::String("1.50 s"); }, false, "1.50 s" },
        { "the parameter's own number", 0, 10, 1.44, "", [](double) { return juce::String("1.5"); }, true, "1.50" },
        { "the raw value", 0, 10, 1.44, "", [](double) { return juce::String("1.5"); }, false, "1.44" },
        { "a small value", 0, 10, 0.25, "st", bare, false, "0.250 st" },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider;
        slider.setRange(c.start, c.end);
        slider.textFromValueFunction = c.text;
        // An empty unit string sets no property.
        if (*c.unit)
            slider.getProperties().set(property::unit, c.unit);
        if (c.parameterReadout)
            slider.getProperties().set(property::parameterReadout, true);
        EXPECT_EQ(Theme::knobReadoutText(slider, c.value), juce::String(c.expected)) << c.name;
    }
}

} // namespace
