/*
 * Draws a knob that carries two parameters: a value set from an inner disc and a variation set
 * from the ring around it, with a readout for each below the knob. Two RoutedSliders share one
 * square and split clicks between them by distance from the centre. Each slider is attached to its
 * parameter, and the knob listens to all of its children's mouse events only so that it can
 * repaint. paint reads theme tokens to draw the face, the value arc, the pointer and the
 * variation's span, which variationProportions maps through the value slider's scale so that both
 * arcs agree. The constructor first copies ranges from the parameters after attaching them, and
 * may then replace them with a shared symmetric skew or a logarithmic mapping.
 */
#include "plugin/ui/PairedKnob.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

#include <cmath>

namespace qw::ui
{
namespace
{

using qw::spec::ThemeTokens;

// Angles run clockwise from twelve o'clock (see onCircle), so the dial goes from the lower left at
// 210° over the top to the lower right at 510°.
constexpr float startAngle = 3.6651917f; // 210 degrees
constexpr float sweep = 5.2359877f;      // 300 degrees
constexpr float twoPi = juce::MathConstants<float>::twoPi;

float angleOf(double proportion)
{
    // Proportion 0 maps to startAngle and 1 to startAngle + sweep. A proportion of 0.5 gives 2π,
    // which is straight up.
    return startAngle + sweep * (float) proportion;
}

float scalar(const ThemeTokens& tokens, const char* name, float fallback)
{
    return scalarIn(tokens, name).value_or(fallback);
}

float clamped01(float v)
{
    return juce::jlimit(0.0f, 1.0f, v);
}

// Share of the face radius taken by the inner disc.
float innerFactor(const ThemeTokens& tokens)
{
    // The token is a share of the face's area, so the radius factor is its square root: the
    // default of 0.45 gives about 0.67 of the face radius.
    return std::sqrt(clamped01(scalar(tokens, "knob.pairedInnerArea", 0.45f)));
}

juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle)
{
    // Using sine for x and minus cosine for y puts angle 0 at the top and makes angles grow
    // clockwise in screen coordinates.
    return { centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle) };
}

// An arc of radius r from angle s to e, never more than one turn.
void strokeArc(juce::Graphics& g, juce::Point<float> centre, float r, float s, float e, juce::Colour colour, float width)
{
    // An empty arc draws nothing, and an arc of more than one turn is cut at s + 2π. A radius of 0
    // or less strokes an empty path.
    if (std::abs(e - s) < 0.0001f)
        return;
    juce::Path path;
    if (r > 0.0f)
        path.addCentredArc(centre.x, centre.y, r, r, 0.0f, s, std::min(s + twoPi, e), true);
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void strokeRadial(juce::Graphics& g, juce::Point<float> centre, float from, float to, float angle, juce::Colour colour,
                  float width)
{
    g.setColour(colour);
    g.drawLine(juce::Line<float>(onCircle(centre, from, angle), onCircle(centre, to, angle)), width);
}

juce::NormalisableRange<double> copyOf(const juce::NormalisableRange<float>& r)
{
    // Only start, end, interval, skew and symmetricSkew are carried over into the double range.
    juce::NormalisableRange<double> range(r.start, r.end);
    range.interval = r.interval;
    range.skew = r.skew;
    range.symmetricSkew = r.symmetricSkew;
    return range;
}

} // namespace

PairedKnob::RoutedSlider::RoutedSlider(PairedKnob& o, bool variation) : owner(&o), isVariation(variation) {}

bool PairedKnob::RoutedSlider::hitTest(int x, int y)
{
    // Clicks are split by distance from the centre: the value slider takes the inner disc and the
    // variation slider everything outside it. The radius matches paint: the face radius minus 0.7
    // × the inset token, times the inner factor. Without a value parameter, the theme can give the
    // whole knob to the variation slider.
    if (! isEnabled())
        return false;
    const auto tokens = owner->stateTokens(true);
    if (isVariation && owner->valueParameter == nullptr
        && Theme::stringOrIn(tokens, "knob.pairedVariationOnly", "outer") == "whole")
        return true;

    const auto centre = getLocalBounds().toFloat().getCentre();
    const float d = juce::Point<float>((float) x, (float) y).getDistanceFrom(centre);
    float r0 = (float) owner->valueSlider.getWidth() / 2.0f;
    if (const float inset = scalar(tokens, "knob.pairedFaceInset", 0.0f); inset > 0.0f)
        r0 -= 0.7f * inset;
    const float ri = innerFactor(tokens) * std::max(0.0f, r0);
    return isVariation ? d > ri : d <= ri;
}

PairedKnob::PairedKnob(juce::AudioProcessorValueTreeState& tree, juce::String valueId, juce::String variationId,
                       std::optional<double> neutralValue, std::function<juce::Range<double>(double, double)> range,
                       bool logarithmic)
    : valueParameter(valueId.isNotEmpty() ? tree.getParameter(valueId) : nullptr),
      variationParameter(tree.getParameter(variationId)),
      valueSlider(*this, false),
      variationSlider(*this, true),
      contextualRange(std::move(range)),
      logarithmicScale(logarithmic && valueParameter != nullptr
                       && valueParameter->getNormalisableRange().start > 0.0f),
      valueReadout(valueSlider, false),
      variationReadout(variationSlider, true)
{
    configureSlider(valueSlider, valueParameter);
    configureSlider(variationSlider, variationParameter);
    if (neutralValue)
        valueSlider.getProperties().set(property::neutralValue, *neutralValue);

    configureReadout(valueReadout, valueSlider, valueParameter);
    configureReadout(variationReadout, variationSlider, variationParameter);

    valueSlider.onValueChange = [this] { refreshReadouts(); };
    variationSlider.onValueChange = [this] { refreshReadouts(); };

    // Without a parameter, both copies stay at 0 to 10.
    valueRange = copyOf(juce::NormalisableRange<float>(0.0f, 10.0f));
    variationRange = valueRange;
    if (valueParameter != nullptr)
    {
        valueAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, valueId, valueSlider);
        valueRange = copyOf(valueParameter->getNormalisableRange());
    }
    if (variationParameter != nullptr)
    {
        variationAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, variationId, variationSlider);
        variationRange = copyOf(variationParameter->getNormalisableRange());
    }

    // Only when no contextual range is given: a value running from -end to end with a symmetric
    // skew, paired with a variation from 0 to end, gives both sliders the value parameter's skew,
    // raised to at least 0.5 (for example, 0.3 becomes 0.5). The value's range stays symmetric and
    // the variation's does not.
    if (valueParameter != nullptr && variationParameter != nullptr && ! contextualRange)
    {
        const auto& parameterRange = valueParameter->getNormalisableRange();
        const double end = valueSlider.getMaximum();
        if (parameterRange.symmetricSkew && juce::approximatelyEqual(valueSlider.getMinimum(), -end)
            && juce::approximatelyEqual(variationSlider.getMinimum(), 0.0)
            && juce::approximatelyEqual(variationSlider.getMaximum(), end))
        {
            const double skew = std::max((double) parameterRange.skew, 0.5);
            applyRange(valueSlider, valueRange,
                       { valueSlider.getMinimum(), end, (double) parameterRange.interval, skew, true });
            applyRange(variationSlider, variationRange,
                       { variationSlider.getMinimum(), variationSlider.getMaximum(),
                         (double) variationParameter->getNormalisableRange().interval, skew, false });
        }
    }

    if (logarithmicScale)
    {
        const double start = valueSlider.getMinimum();
        const double end = valueSlider.getMaximum();
        // A geometric mapping: proportion p gives start × (end / start)^p, so on 20 to 20000 the
        // middle (p = 0.5) is about 632, the square root of 20 × 20000.
        juce::NormalisableRange<double> log(
            start, end, [](double s, double e, double p) { return s * std::pow(e / s, p); },
            [](double s, double e, double v) { return std::log(v / s) / std::log(e / s); });
        log.interval = (double) valueParameter->getNormalisableRange().interval;
        applyRange(valueSlider, valueRange, std::move(log));
    }

    // Listening to the children as well means hover and press changes on either slider repaint the
    // whole knob. The destructor removes the listener.
    addMouseListener(this, true);

    valueReadout.refresh();
    variationReadout.refresh();
    repaint();
}

PairedKnob::~PairedKnob()
{
    removeMouseListener(this);
}

void PairedKnob::applyRange(RoutedSlider& slider, juce::NormalisableRange<double>& copy,
                            juce::NormalisableRange<double> range)
{
    // The slider's range and the copy that proportionOf reads are always set together.
    copy = range;
    slider.setNormalisableRange(std::move(range));
}

void PairedKnob::configureSlider(RoutedSlider& slider, juce::RangedAudioParameter* parameter)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // The end angle is startAngle + sweep (3.6651917 + 5.2359877), which matches the drawn dial.
    slider.setRotaryParameters(startAngle, 8.901179f, true);
    slider.setEnabled(parameter != nullptr);
    if (parameter != nullptr)
    {
        slider.setName(parameter->getName(128));
        slider.getProperties().set(property::unit, parameter->getLabel());
        // Text goes both ways through the parameter's own formatting and parsing.
        slider.textFromValueFunction = [parameter](double value) {
            return parameter->getText(parameter->convertTo0to1((float) value), 0);
        };
        slider.valueFromTextFunction = [parameter](const juce::String& text) {
            return (double) parameter->convertFrom0to1(parameter->getValueForText(text));
        };
    }
    addAndMakeVisible(slider);
}

void PairedKnob::configureReadout(NumericReadout& readout, juce::Slider& slider, juce::RangedAudioParameter* parameter)
{
    readout.setEditable(true, false, false);
    readout.setEnabled(parameter != nullptr);
    if (parameter != nullptr)
    {
        // This is set before the readout first opens, so the readout's first editorShown wraps it
        // in commit's check. Each accepted value is one gesture and is sent synchronously.
        readout.onTextChange = [&readout, &slider, parameter] {
            parameter->beginChangeGesture();
            slider.setValue(slider.getValueFromText(readout.getText()), juce::sendNotificationSync);
            parameter->endChangeGesture();
        };
    }
    // The open text field needs the knob's layout (it spreads across the width).
    readout.onEditorShow = [this] { resized(); };
    addAndMakeVisible(readout);
}

void PairedKnob::refreshReadouts()
{
    valueReadout.refresh();
    variationReadout.refresh();
    repaint();
}

ThemeTokens PairedKnob::stateTokens(bool variation) const
{
    const RoutedSlider& slider = variation ? variationSlider : valueSlider;
    if (auto* theme = dynamic_cast<Theme*>(&slider.getLookAndFeel()))
        return theme->stateTokens(theme->styleForWidget(slider), slider.isMouseOverOrDragging(),
                                  slider.isMouseButtonDown(), slider.isEnabled());
    return Theme::defaultTokens();
}

juce::Colour PairedKnob::ink(const ThemeTokens& tokens, const juce::String& role, const juce::String& fallbackRole)
{
    if (auto c = colourIn(tokens, role))
        return *c;
    if (auto c = colourIn(tokens, fallbackRole))
        return *c;
    // The last resort is white for fill roles and black for ink roles.
    return fallbackRole == "fill" ? juce::Colours::white : juce::Colours::black;
}

// Maps a value to a proportion along the value slider, including values outside the slider's range
// that a variation span can reach. Values inside the range use the slider's own mapping, and
// without a parameter the value is clamped. Otherwise the parameter's skew is extended outward: on
// -10 to 10 with a symmetric skew of 0.5, v = -15 gives t = -1.5, q = -1.22 and a proportion of
// -0.11.
double PairedKnob::proportionOf(double v) const
{
    // The cast lets this const method call the slider's methods.
    auto& slider = const_cast<RoutedSlider&>(valueSlider);
    if (logarithmicScale)
        return std::log(v / valueRange.start) / std::log(valueRange.end / valueRange.start);
    if (v >= slider.getMinimum() && v <= slider.getMaximum())
        return slider.valueToProportionOfLength(v);
    if (valueParameter == nullptr)
        return valueRange.convertTo0to1(juce::jlimit(valueRange.start, valueRange.end, v));

    const auto& parameterRange = valueParameter->getNormalisableRange();
    double t = (v - parameterRange.start) / (double) (parameterRange.end - parameterRange.start);
    if (parameterRange.symmetricSkew)
        t = 2.0 * t - 1.0;
    const double k = valueRange.symmetricSkew ? valueRange.skew : (double) parameterRange.skew;
    const double q = std::copysign(std::pow(std::abs(t), k), t);
    return parameterRange.symmetricSkew ? (q + 1.0) / 2.0 : q;
}

std::pair<double, double> PairedKnob::variationProportions() const
{
    const double value = valueSlider.getValue();
    const double variation = variationSlider.getValue();
    // The span is value ± variation, so value 5 with variation 2 covers 3 to 7, unless a
    // contextual range is given. hi is kept at or above lo before and after mapping, so a negative
    // variation collapses to a single point.
    double lo = value - variation;
    double hi = std::max(value + variation, lo);
    if (contextualRange)
    {
        const auto span = contextualRange(value, variation);
        lo = span.getStart();
        hi = span.getEnd();
    }
    const double p0 = proportionOf(lo);
    return { p0, std::max(proportionOf(hi), p0) };
}

// Each mouse callback only repaints, so hover and press states show at once.
void PairedKnob::mouseMove(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseEnter(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseExit(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseDown(const juce::MouseEvent&) { repaint(); }
void PairedKnob::mouseUp(const juce::MouseEvent&) { repaint(); }

void PairedKnob::lookAndFeelChanged()
{
    resized();
    repaint();
}

void PairedKnob::resized()
{
    const auto tokens = stateTokens(true);
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // The readout band is 11 pixels unless the theme sets a height. A set height is scaled by 0.7
    // (1 pixel for a token of 1 or less) and capped at the knob's height, so a token of 16 gives
    // 11.
    int band = 11;
    if (const auto v = scalarIn(tokens, "knob.pairedReadoutHeight"))
        band = *v > 1.0f ? juce::roundToInt(0.7f * *v) : 1;
    band = std::min(h, band);
    const int bandTop = y + h - band;
    const int knobHeight = h - band;

    // Both sliders take the largest square that fits above the band, centred, and hitTest decides
    // which one gets a click.
    const int side = std::min(w, knobHeight);
    const juce::Rectangle<int> square(x + w / 2 - side / 2, y + knobHeight / 2 - side / 2, side, side);
    valueSlider.setBounds(square);
    variationSlider.setBounds(square);

    // The split share is kept within 0.1 to 0.9, with the value readout on the left and the
    // variation readout on the right. Without a value parameter, the value readout gets an empty
    // rectangle.
    const float split = juce::jlimit(0.1f, 0.9f, scalar(tokens, "knob.pairedReadoutSplit", 0.5f));
    const int splitWidth = std::min(w, juce::roundToInt(split * (float) w));
    // An open field spans the full width, from 25 pixels above the knob's bottom down to the
    // bottom of the component, covering both readout places.
    const int editTop = std::max(0, knobHeight - 25);
    const juce::Rectangle<int> editing(x, y + editTop, w, h - editTop);

    auto place = [&](NumericReadout& readout, juce::Rectangle<int> normal) {
        readout.setBounds(readout.getCurrentTextEditor() != nullptr ? editing : normal);
    };
    place(valueReadout, valueParameter != nullptr ? juce::Rectangle<int>(x, bandTop, splitWidth, band)
                                                  : juce::Rectangle<int>());
    place(variationReadout, { x + splitWidth, bandTop, w - splitWidth, band });
}

void PairedKnob::paint(juce::Graphics& g)
{
    // vt follows the value slider's state and t the variation slider's. Most of the drawing reads
    // t.
    const auto vt = stateTokens(false);
    const auto t = stateTokens(true);
    const float R = (float) valueSlider.getWidth() / 2.0f;
    const auto centre = valueSlider.getBounds().toFloat().getCentre();
    if (R <= 0.0f)
        return;

    float f = R;
    if (const float inset = scalar(t, "knob.pairedFaceInset", 0.0f); inset > 0.0f)
        f = std::max(0.0f, R - 0.7f * inset);
    juce::Path face;
    face.addEllipse(centre.x - f, centre.y - f, 2.0f * f, 2.0f * f);

    const float shadowOffsetToken = scalar(t, "knob.pairedShadowOffset", 1.0f);
    const float shadowBlurToken = scalar(t, "knob.pairedShadowBlur", 3.2f);
    // The shadow tokens are scaled by 0.7, with an offset of at least 1 pixel and a blur of at
    // least 2, so the default blur of 3.2 gives 2.
    const int shadowOffset = std::max(1, juce::roundToInt(0.7f * shadowOffsetToken));
    const int shadowRadius = shadowBlurToken > 0.0f ? std::max(2, juce::roundToInt(0.7f * shadowBlurToken)) : 2;
    const float shadowAlpha = clamped01(scalar(t, "knob.pairedShadowOpacity", 0.32f));
    juce::DropShadow(juce::Colour(0xff788696).withAlpha(shadowAlpha), shadowRadius, { 0, shadowOffset })
        .drawForPath(g, face);

    const auto variant = Theme::stringOrIn(t, "knob.pairedVariant", "between");
    const float separateToken = scalar(t, "knob.pairedSeparateAreas", -1.0f);
    // A negative token, the default, shows separate areas only for the "between" variant.
    // Otherwise a token of 0.5 or more turns them on.
    const bool separate = separateToken < 0.0f ? variant == "between" : separateToken >= 0.5f;
    const bool wide = variant == "wide";
    const auto display = Theme::stringOrIn(t, "knob.pairedRangeDisplay", "auto");
    // The span is drawn as a pie sector for the "pointer" display, or for "auto" with the
    // "pointer" variant.
    const bool fan = display == "pointer" || (display == "auto" && variant == "pointer");

    const float i = innerFactor(t) * f;
    const auto faceFill = ink(t, "knobFill", "fill");
    const auto drawInk = ink(t, "draw", "fg");
    g.setColour(faceFill);
    g.fillPath(face);

    if (separate)
    {
        const auto innerFill = valueParameter != nullptr
                                   ? colourIn(t, "knobInnerFill").value_or(faceFill)
                                   : colourIn(t, "knobInnerDisabledFill").value_or(faceFill.interpolatedWith(drawInk, 0.5f));
        const auto disc = juce::Rectangle<float>(centre.x - i, centre.y - i, 2.0f * i, 2.0f * i);
        g.setColour(innerFill);
        g.fillEllipse(disc);
        if (const float divider = scalar(t, "knob.pairedDividerWidth", 1.0f); divider > 0.0f)
        {
            g.setColour(colourIn(t, "knobDivider").value_or(drawInk));
            g.drawEllipse(disc, 0.7f * divider);
        }
    }

    float a = 0.0f;
    // A token gives the arc radius as a share of the face radius, capped at 1. Without one, the
    // arc sits on the inner disc's edge for "between", at 0.74 R for "wide", and just inside the
    // rim (R - 3.15) otherwise.
    if (const float v = scalar(t, "knob.pairedArcRadius", -1.0f); v >= 0.0f)
        a = std::min(v, 1.0f) * f;
    else
        a = variant == "between" ? i : wide ? 0.74f * R : std::max(0.0f, R - 3.15f);
    // The arc width defaults to 1.4, becomes 0.7 × the token when one is set, and is 0.42 R for
    // "wide".
    float w = 1.4f;
    if (const float v = scalar(t, "knob.pairedArcWidth", -1.0f); v >= 0.0f)
        w = 0.7f * v;
    else if (wide)
        w = 0.42f * R;
    const float rangeWidthToken = scalar(t, "knob.pairedRangeWidth", -1.0f);
    const float ringWidth = rangeWidthToken >= 0.0f ? 0.7f * rangeWidthToken : w;

    const bool variationActive = variationSlider.isMouseOverOrDragging();
    if (a > 0.0f)
    {
        const float trackOpacity = clamped01(scalar(t, "knob.pairedTrackOpacity", variationActive ? 0.6f : 0.25f));
        strokeArc(g, centre, a, startAngle, startAngle + sweep,
                  ink(t, "arcEmpty", "draw").withMultipliedAlpha(trackOpacity), w);
    }

    const bool hasValue = valueParameter != nullptr;
    // Without a value parameter the angle is 2π, straight up, where the fan's zero-width marker
    // then points.
    const float valueAngle = hasValue ? angleOf(juce::jlimit(0.0, 1.0, valueSlider.valueToProportionOfLength(valueSlider.getValue())))
                                      : twoPi;
    const bool inactive = (bool) valueSlider.getProperties()[property::arcInactive];

    double p0 = 0.0, p1 = 0.0;
    if (hasValue)
    {
        const auto arcColour = inactive ? colourIn(vt, "arcClipped").value_or(juce::Colours::lightgrey)
                                        : ink(vt, "arcFilled", "fg");
        // The value arc runs from the theme's start proportion to the value's angle and draws
        // nothing when the two coincide.
        const float start = clamped01(Theme::arcStartProportion(valueSlider));
        strokeArc(g, centre, a, angleOf(start), valueAngle, arcColour, w);
        std::tie(p0, p1) = variationProportions();
    }
    else
    {
        // Without a value, the variation's span is centred on the top: a variation at 40% of its
        // length covers 0.3 to 0.7.
        const double half = variationSlider.valueToProportionOfLength(variationSlider.getValue()) / 2.0;
        p0 = 0.5 - half;
        p1 = std::max(0.5 + half, p0);
    }

    auto rangeColour = inactive ? colourIn(t, "arcClipped").value_or(juce::Colours::lightgrey)
                                : ink(t, "arcVariation", "accent");
    rangeColour = rangeColour.withMultipliedAlpha(clamped01(scalar(t, "knob.pairedRangeOpacity", 1.0f)));
    if (variationActive)
        rangeColour = rangeColour.brighter(0.25f);

    if (fan)
    {
        const float fanRadius = clamped01(scalar(t, "knob.pairedFanRadius", 0.84f)) * R;
        const float a0 = angleOf(p0);
        // The sector is capped at one turn. A zero-width span is drawn as a radial line at the
        // value's angle, from 0.52 R to the fan radius.
        const float a1 = std::min(a0 + twoPi, angleOf(p1));
        if (a1 - a0 > 0.0001f)
        {
            juce::Path pie;
            pie.addPieSegment(centre.x - fanRadius, centre.y - fanRadius, 2.0f * fanRadius, 2.0f * fanRadius, a0, a1, 0.0f);
            g.setColour(rangeColour.withMultipliedAlpha(clamped01(scalar(t, "knob.pairedFanOpacity", 0.35f))));
            g.fillPath(pie);
        }
        else
        {
            strokeRadial(g, centre, 0.52f * R, fanRadius, valueAngle, rangeColour, 1.4f);
        }
    }
    else if (display != "none")
    {
        const auto placement = Theme::stringOrIn(t, "knob.pairedRangePlacement", "auto");
        // For "ring", or for "auto" with the "between" variant, the span sits halfway between the
        // inner disc and the face edge. Otherwise it sits on the value arc. Either way it is then
        // moved by 0.7 × the offset token.
        float ring = placement == "ring" || (placement == "auto" && variant == "between") ? (f + i) / 2.0f : a;
        ring = std::max(0.0f, ring + 0.7f * scalar(t, "knob.pairedRangeOffset", 0.0f));
        strokeArc(g, centre, ring, angleOf(p0), angleOf(p1), rangeColour, ringWidth);
        const float dot = scalar(t, "knob.pairedZeroDotSize", 3.0f);
        // A zero-width span strokes nothing, so a dot marks where it lies.
        if (std::abs(p1 - p0) < 0.000001 && dot > 0.0f)
        {
            const auto at = onCircle(centre, ring, angleOf((p0 + p1) / 2.0));
            const float d = 0.7f * dot;
            g.setColour(rangeColour);
            g.fillEllipse(at.x - d / 2.0f, at.y - d / 2.0f, d, d);
        }
    }

    if (hasValue)
    {
        const float pointerToken = scalar(t, "knob.pairedPointerWidth", 2.0f);
        // The pointer's width is 0.7 × its token. By default it runs from 0.5 to 0.85 of the inner
        // disc's radius.
        const float pointerWidth = pointerToken > 0.0f ? 0.7f * pointerToken : 0.0f;
        if (pointerWidth > 0.0f)
            strokeRadial(g, centre, clamped01(scalar(t, "knob.pairedPointerStart", 0.5f)) * i,
                         clamped01(scalar(t, "knob.pairedPointerEnd", 0.85f)) * i, valueAngle, ink(vt, "dial", "fg"),
                         pointerWidth);
    }
}

} // namespace qw::ui
