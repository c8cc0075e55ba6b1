/*
 * Tests PairedKnob, which pairs a value slider at the centre with a variation slider around it,
 * each with its own readout. The tests cover how presses are routed by radius, how logarithmic and
 * skewed ranges map to slider proportions, including values past the range, how variation-only
 * controls behave, how typed entries become a single parameter gesture, and how the span ring and
 * pointer fan are drawn. knobFor builds knobs from the real effect spec. DrawnKnob wraps a fixture
 * knob with default tokens, and the drawing checks sample pixels at points computed with onCircle.
 */
#include "support/ThemeFixture.h"
#include "support/WidgetFixture.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::ui;
using juce::Colour;

// A knob built the way the control factory builds it from the description.
std::unique_ptr<PairedKnob> knobFor(qw::strata::AloftProcessor& processor, const juce::String& id)
{
    // A control whose id equals its variation id gets an empty value id, giving a variation-only
    // knob; if no control matches, the test fails and the caller receives null.
    const auto spec = qw::core::makeEffectSpec(processor);
    for (const auto& c : spec.controls)
        if (c.id == id)
            return std::make_unique<PairedKnob>(processor.parameterState, c.id == c.variationId ? juce::String() : c.id,
                                                c.variationId, c.neutralValue, c.contextualRange, c.logarithmic);
    ADD_FAILURE() << id;
    return nullptr;
}

juce::Component* hitAt(PairedKnob& knob, int x, int y)
{
    return knob.getComponentAt(x, y);
}

TEST(PairedKnob, PressesRoutedByDistanceFromTheCentre)
{
    qw::test::FixtureProcessor processor;
    PairedKnob knob(processor.tree, "fx.val", "fx.var", {}, {}, false);
    knob.setVisible(true);
    // A 200 px width gives the slider a face radius of 100, which the radii below scale.
    knob.setSize(200, 300);
    ASSERT_EQ(knob.valueSlider.getWidth(), 200);
    const auto c = knob.valueSlider.getBounds().getCentre();

    // Default tokens: ri = 0.67082036 x 100 = 67.08.
    EXPECT_EQ(hitAt(knob, c.x + 67, c.y), &knob.valueSlider);
    // 68 px is just past the 67.08 px boundary, so the press goes to the outer, variation slider.
    EXPECT_EQ(hitAt(knob, c.x + 68, c.y), &knob.variationSlider);

    // Built-in theme: inner area 0.5, face inset 3: ri = 0.7071 x (100 - 2.1) = 69.2.
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installBuiltinTheme(theme);
    knob.setLookAndFeel(&theme);
    EXPECT_EQ(hitAt(knob, c.x + 69, c.y), &knob.valueSlider);
    EXPECT_EQ(hitAt(knob, c.x + 70, c.y), &knob.variationSlider);

    // A disabled value slider no longer takes presses at the centre.
    knob.valueSlider.setEnabled(false);
    EXPECT_NE(hitAt(knob, c.x, c.y), &knob.valueSlider);
    knob.setLookAndFeel(nullptr);
}

TEST(PairedKnob, RealTreeMappings)
{
    qw::strata::AloftProcessor processor;
    // The middle of a logarithmic mapping is the geometric mean of the ends; for grain length that
    // is sqrt(8 × 2000) = 126.49.
    const std::tuple<const char*, double, double> logs[] = {
        { "aloft.grain.length.val", 126.49, 0.01 },
        { "aloft.grain.pitch.val", 1.0, 1e-6 },
        { "aloft.filter.frequency.val", 632.46, 0.01 },
    };
    for (auto [id, middle, tolerance] : logs)
    {
        auto knob = knobFor(processor, id);
        ASSERT_TRUE(knob);
        EXPECT_TRUE(knob->logarithmicScale) << id;
        EXPECT_NEAR(knob->valueSlider.proportionOfLengthToValue(0.5), middle, tolerance) << id;
    }

    auto offset = knobFor(processor, "aloft.stereo.offset.val");
    EXPECT_EQ(offset->valueRange.skew, 0.5);
    EXPECT_TRUE(offset->valueRange.symmetricSkew);
    EXPECT_EQ(offset->variationRange.skew, 0.5);
    EXPECT_FALSE(offset->variationRange.symmetricSkew);
    // Symmetric skew 0.5 over -30..30: proportion 0.75 is 30 x 0.5^2.
    EXPECT_NEAR(offset->valueSlider.proportionOfLengthToValue(0.75), 7.5, 1e-6);

    // A logarithmic flag over a range from 0 keeps the parameter's mapping.
    qw::test::FixtureProcessor fixture;
    // A logarithmic mapping cannot include 0, so the flag is ignored and the slider follows the
    // parameter's own conversion.
    PairedKnob gain(fixture.tree, "fx.gain", "fx.var", {}, {}, true);
    EXPECT_FALSE(gain.logarithmicScale);
    EXPECT_NEAR(gain.valueSlider.proportionOfLengthToValue(0.5),
                fixture.tree.getParameter("fx.gain")->convertFrom0to1(0.5f), 1e-3);
}

TEST(PairedKnob, ProportionRule)
{
    qw::strata::AloftProcessor processor;
    auto length = knobFor(processor, "aloft.grain.length.val"); // 8..2000 ms, logarithmic
    qw::test::FixtureProcessor fixture;
    PairedKnob symmetric(fixture.tree, "fx.val", "fx.var", {}, {}, false); // -10..10, paired skew 0.5
    PairedKnob plain(fixture.tree, "fx.plain", "fx.var", {}, {}, false);   // 0..10 skew 0.5, not symmetric

    // proportionOf extends the mapping past both ends without clamping. Log: log(4000 / 8) /
    // log(2000 / 8). Symmetric skew 0.5 on -10..10: p = (1 + sqrt(v / 10)) / 2 keeping the sign,
    // so 40 gives 1.5 and -40 gives -0.5. Plain: p = sqrt(v / 10) keeping the sign, so 20 gives
    // sqrt(2) and -10 gives -1.
    const std::tuple<const char*, PairedKnob*, double, double> cases[] = {
        { "log inside", length.get(), 126.49, 0.5 },
        { "log past the end", length.get(), 4000.0, std::log(500.0) / std::log(250.0) },
        { "symmetric inside", &symmetric, 2.5, 0.75 },
        { "symmetric past the end", &symmetric, 40.0, 1.5 },
        { "symmetric past the start", &symmetric, -40.0, -0.5 },
        { "plain inside", &plain, 2.5, 0.5 },
        { "plain past the end", &plain, 20.0, std::sqrt(2.0) },
        { "plain past the start", &plain, -10.0, -1.0 },
    };
    for (auto [name, knob, value, expected] : cases)
        EXPECT_NEAR(knob->proportionOf(value), expected, 1e-4) << name;
}

TEST(PairedKnob, VariationOnlyPosition)
{
    qw::strata::AloftProcessor processor;
    // An id ending in ".var" makes knobFor build a variation-only knob.
    auto knob = knobFor(processor, "aloft.grain.position.var");
    ASSERT_TRUE(knob);
    knob->setVisible(true);
    knob->setSize(100, 120);
    EXPECT_EQ(knob->valueParameter, nullptr);
    EXPECT_FALSE(knob->valueSlider.isEnabled());
    EXPECT_FALSE(knob->valueReadout.isEnabled());
    // The value readout gets no space at all.
    EXPECT_TRUE(knob->valueReadout.getBounds().isEmpty());
    const auto c = knob->valueSlider.getBounds().getCentre();
    EXPECT_NE(hitAt(*knob, c.x, c.y), &knob->variationSlider) << "the inner disc takes nothing";

    Theme theme;
    // With this token, the variation slider takes presses over the whole face, centre included.
    theme.baseTokens.strings["knob.pairedVariationOnly"] = "whole";
    knob->setLookAndFeel(&theme);
    EXPECT_EQ(hitAt(*knob, c.x, c.y), &knob->variationSlider);
    knob->setLookAndFeel(nullptr);
}

TEST(PairedKnob, TypedValueInOneGestureAndBadInput)
{
    qw::strata::AloftProcessor processor;
    auto knob = knobFor(processor, "aloft.grain.length.val");
    knob->setSize(120, 140);
    auto& parameter = *processor.parameterState.getParameter("aloft.grain.length.val");
    const auto variationBounds = knob->variationReadout.getBounds();
    const int knobHeight = knob->getHeight() - knob->valueReadout.getHeight();

    // Returns false when no editor opened; hideEditor(false) commits the text.
    auto type = [&](const juce::String& text) {
        knob->valueReadout.showEditor();
        auto* editor = knob->valueReadout.getCurrentTextEditor();
        if (editor == nullptr)
            return false;
        editor->setText(text, false);
        knob->valueReadout.hideEditor(false);
        return true;
    };

    knob->valueReadout.showEditor();
    ASSERT_NE(knob->valueReadout.getCurrentTextEditor(), nullptr);
    // While editing, the value readout grows upward to a 25 px band, clamped at the top, and keeps
    // the full width down to the bottom, while the variation readout stays where it was.
    EXPECT_EQ(knob->valueReadout.getBounds(),
              juce::Rectangle<int>(0, std::max(0, knobHeight - 25), 120, 140 - std::max(0, knobHeight - 25)));
    EXPECT_EQ(knob->variationReadout.getBounds(), variationBounds);
    knob->valueReadout.hideEditor(true);

    qw::test::GestureLog log(parameter);
    ASSERT_TRUE(type("250"));
    EXPECT_NEAR(knob->valueSlider.getValue(), 250.0, 1e-3);
    EXPECT_NEAR(parameter.convertFrom0to1(parameter.getValue()), 250.0f, 0.01f);
    // A typed value produces exactly one gesture, whose begin and end are paired.
    EXPECT_EQ(log.begins, 1);
    EXPECT_TRUE(log.balanced());
    EXPECT_EQ(knob->variationReadout.getBounds(), variationBounds);

    // Each of these is rejected as a whole, so the value stays at 250.
    for (const char* bad : { "abc", "", "nan", "inf", "1e999", "0x10", "1,5" })
    {
        ASSERT_TRUE(type(bad));
        EXPECT_NEAR(knob->valueSlider.getValue(), 250.0, 1e-3) << bad;
    }
    // An out-of-range entry is applied but clamped to the end of the 8..2000 range.
    ASSERT_TRUE(type("99999"));
    EXPECT_NEAR(knob->valueSlider.getValue(), 2000.0, 1e-3) << "lands on the range's end";
}

// Drawing ----------------------------------------------------------------------

juce::Image paintedKnob(PairedKnob& knob)
{
    auto image = qw::test::blankImage(knob.getWidth(), knob.getHeight(), juce::Colours::white);
    juce::Graphics g(image);
    // Calls paint directly, so only the knob's own drawing appears, not its child sliders or
    // readouts.
    knob.paint(g);
    return image;
}

juce::Point<int> onCircle(juce::Point<float> c, float r, float degrees)
{
    const float a = juce::degreesToRadians(degrees);
    // Degrees run clockwise from the top: 0 degrees is straight above the centre and 90 degrees is
    // r to its right.
    return juce::Point<float>(c.x + r * std::sin(a), c.y - r * std::cos(a)).roundToInt();
}

struct DrawnKnob
{
    explicit DrawnKnob(std::function<juce::Range<double>(double, double)> span = {})
        : knob(fixture.tree, "fx.val", "fx.var", {}, std::move(span), false)
    {
        knob.setLookAndFeel(&theme);
        // The base tokens are reset after attaching, so the results do not depend on tokens
        // another test left behind.
        theme.baseTokens = Theme::defaultTokens();
        knob.setSize(200, 211);
    }
    ~DrawnKnob() { knob.setLookAndFeel(nullptr); }

    void set(double value, double variation)
    {
        knob.valueSlider.setValue(value, juce::sendNotificationSync);
        // Synchronous notifications make sure both values are in place before the next paint.
        knob.variationSlider.setValue(variation, juce::sendNotificationSync);
    }
    juce::Point<float> centre() const { return knob.valueSlider.getBounds().toFloat().getCentre(); }
    // Midway between the 100 px face and the 67.08 px inner radius, at 83.54 px.
    float ring() const { return (100.0f + 0.67082036f * 100.0f) / 2.0f; } // (f + i) / 2

    // Declared before the knob so the tree and Theme exist when the knob is built from them.
    qw::test::FixtureProcessor fixture;
    Theme theme;
    PairedKnob knob;
};

const Colour rangeBlue(0xFF0E9BD6);

// Whether the range colour (even antialiased on white) shows near a point.
bool bluishNear(const juce::Image& image, juce::Point<int> p)
{
    for (int y = p.y - 1; y <= p.y + 1; ++y)
        for (int x = p.x - 1; x <= p.x + 1; ++x)
        {
            const auto c = image.getPixelAt(x, y);
            // Blue must exceed red by more than 60 anywhere in the 3 × 3 block, which an
            // antialiased edge of the range colour on white still passes.
            if ((int) c.getBlue() - (int) c.getRed() > 60)
                return true;
        }
    return false;
}

TEST(PairedKnobDrawing, SpanPastTheRangeAndFanOfOneTurn)
{
    DrawnKnob k;
    // Value 8, variation 10: the span ends at proportion 1.17, 561 degrees.
    k.set(8.0, 10.0);
    auto image = paintedKnob(k.knob);
    EXPECT_TRUE(bluishNear(image, onCircle(k.centre(), k.ring(), 530.0f))) << "past 510 degrees";
    EXPECT_FALSE(bluishNear(image, onCircle(k.centre(), k.ring(), 250.0f))) << "the span starts at 293 degrees";

    // A fan over more than a turn covers one turn exactly, never twice.
    DrawnKnob wide([](double, double) { return juce::Range<double>(-100.0, 100.0); });
    wide.theme.baseTokens.strings["knob.pairedRangeDisplay"] = "pointer";
    wide.set(0.0, 1.0);
    auto fan = paintedKnob(wide.knob);
    const auto bottom = onCircle(wide.centre(), 78.0f, 180.0f);
    const auto side = onCircle(wide.centre(), 78.0f, 90.0f);
    EXPECT_NE(fan.getPixelAt(bottom.x, bottom.y), Colour(0xFFFFFFFF));
    // Pixels at the bottom and the side match within 3, so no part of the fan is painted twice.
    EXPECT_TRUE(qw::test::near(fan.getPixelAt(bottom.x, bottom.y), fan.getPixelAt(side.x, side.y), 3));
}

TEST(PairedKnobDrawing, ZeroVariationLineOrDotAndInactiveColour)
{
    DrawnKnob k;
    // 0 is the middle of the symmetric range, so the pointer points straight up.
    k.set(0.0, 0.0); // value at the top
    const auto c = k.centre();

    auto ring = paintedKnob(k.knob);
    const auto dot = onCircle(c, k.ring(), 0.0f);
    // With zero variation the span shrinks to a dot on the ring.
    EXPECT_TRUE(qw::test::anyNear(ring, { dot.x - 1, dot.y - 1, 3, 3 }, rangeBlue, 40)) << "2.1 px dot on the ring";

    k.theme.baseTokens.strings["knob.pairedRangeDisplay"] = "pointer";
    auto fanLine = paintedKnob(k.knob);
    // With a 100 px radius, the line runs from 52 px to 84 px, so 75 is on it and 90 is past it.
    EXPECT_TRUE(bluishNear(fanLine, onCircle(c, 75.0f, 0.0f))) << "line from 0.52 R to the fan radius";
    EXPECT_FALSE(bluishNear(fanLine, onCircle(c, 90.0f, 0.0f))) << "not past 0.84 R";
    EXPECT_FALSE(bluishNear(ring, onCircle(c, 75.0f, 0.0f))) << "no line in ring display";

    // Erasing the token brings back the default ring display.
    k.theme.baseTokens.strings.erase("knob.pairedRangeDisplay");
    k.set(0.0, 5.0);
    // arcInactive draws the span in a light grey by default.
    k.knob.valueSlider.getProperties().set(property::arcInactive, true);
    auto grey = paintedKnob(k.knob);
    const auto top = onCircle(c, k.ring(), 0.0f);
    EXPECT_TRUE(qw::test::near(grey.getPixelAt(top.x, top.y), juce::Colours::lightgrey, 20))
        << grey.getPixelAt(top.x, top.y).toDisplayString(true);
    // The arcClipped colour token then decides the colour of the inactive span.
    k.theme.baseTokens.colours["arcClipped"] = Colour(0xFFFF0000);
    auto red = paintedKnob(k.knob);
    EXPECT_TRUE(qw::test::near(red.getPixelAt(top.x, top.y), Colour(0xFFFF0000), 20));
}

} // namespace
