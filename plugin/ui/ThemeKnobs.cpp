/*
 * Draws the Theme's rotary sliders in one of three styles: an image knob, a small disc knob or an
 * arc knob with optional ticks and tick labels. drawRotarySlider centres a square in the slider's
 * bounds and picks the style from the node tokens' knobStyle and the slider's placeholder
 * property. Each style draws its face, value arc, dial line and readout, then the live arc. Values
 * become angles through angleOfProportion, which maps 0..1 onto sweepStart..sweepEnd. Two member
 * caches last across paints: blurred face-shadow masks keyed by face bounds, and stroked arc
 * outlines kept most-recent-first.
 */
#include "plugin/ui/Theme.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ThemeInternal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

namespace qw::ui
{
namespace
{

using qw::spec::KnobStyle;
using qw::spec::ThemeTokens;

// The blur juce::DropShadow gives a path's mask, `passes` times over each row
// and then each column: every pixel becomes the rounded mean of itself and
// its two neighbours, an end pixel of itself and its one neighbour over
// three.
void blurLine(juce::uint8* d, int count, int step)
{
    // `last` holds the previous pixel's value from before it was overwritten, so each output
    // averages the original neighbours. For example, 0, 3, 6 becomes (0+3+1)/3=1, (0+3+6+1)/3=3
    // and (3+6+1)/3=3.
    juce::uint32 last = d[0];
    d[0] = (juce::uint8) ((d[0] + d[step] + 1) / 3);
    for (int i = 1; i < count - 1; ++i)
    {
        d += step;
        juce::uint32 const here = d[0];
        d[0] = (juce::uint8) ((last + d[0] + d[step] + 1) / 3);
        last = here;
    }
    d += step;
    d[0] = (juce::uint8) ((last + d[0] + 1) / 3);
}

void blurMask(juce::Image& mask, int passes)
{
    juce::Image::BitmapData const bits(mask, juce::Image::BitmapData::readWrite);
    // Masks narrower or shorter than three pixels are left unblurred; blurLine reads a neighbour
    // on each side of the middle pixels.
    if (bits.width < 3 || bits.height < 3)
        return;
    // Rows are blurred first, each `passes` times, and then columns, each `passes` times, stepping
    // by lineStride down a column.
    for (int y = 0; y < bits.height; ++y)
        for (int i = 0; i < passes; ++i)
            blurLine(bits.getLinePointer(y), bits.width, bits.pixelStride);
    for (int x = 0; x < bits.width; ++x)
        for (int i = 0; i < passes; ++i)
            blurLine(bits.getPixelPointer(x, 0), bits.height, bits.lineStride);
}

int tickCount(const ThemeTokens& tokens)
{
    // A missing token gives no ticks, and 2.5 rounds to 2.
    return (int) std::nearbyint(scalarIn(tokens, "knob.ticks").value_or(0.0f)); // ties to even
}

float tickLabelSize(const ThemeTokens& tokens)
{
    return Theme::textStyle("tickLabel", tokens).size;
}

// Angles run clockwise from twelve o'clock: 0 gives the top point, because y is subtracted, and
// π/2 gives the rightmost point.
juce::Point<float> pointAt(juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle) };
}

void strokeLine(juce::Graphics& g, juce::Point<float> centre, float from, float to, float angle, juce::Colour colour, float width)
{
    g.setColour(colour);
    g.drawLine(juce::Line<float>(pointAt(centre, from, angle), pointAt(centre, to, angle)), width);
}

// The tolerance is relative to the larger magnitude, with DBL_MIN as an absolute floor for values
// near zero. An infinity equals only the same infinity, and a NaN compares unequal because its
// diff fails both tests.
bool approximatelyEqual(double a, double b)
{
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    const double diff = std::abs(a - b);
    return diff <= DBL_MIN || diff <= DBL_EPSILON * std::max(std::abs(a), std::abs(b));
}

void drawFittedReadout(juce::Graphics& g, const juce::String& text, const TextStyle& style, float size,
                       juce::Rectangle<float> bounds, juce::Colour colour)
{
    // Copies the style with its size replaced, so fontFor can choose a face for this text at this
    // size; the text is fitted on one centred line.
    auto sized = style;
    sized.size = size;
    g.setColour(colour);
    g.setFont(Theme::fontFor(sized, text, size));
    g.drawFittedText(text, bounds.toNearestInt(), juce::Justification::centred, 1);
}

} // namespace

float Theme::angleOfProportion(float p)
{
    // Proportions outside 0..1 stick to the sweep's ends, and 0.5 gives sweepStart plus half the
    // sweep length.
    if (p < 0.0f)
        return sweepStart;
    if (p > 1.0f)
        return sweepEnd;
    return sweepStart + p * sweepLength;
}

void Theme::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Takes the largest centred square; a 100×60 area gives a 60-pixel square whose left edge is
    // x+20.
    const int size = std::min(width, height);
    const float left = (float) (x + (width - size) / 2);
    const float top = (float) (y + (height - size) / 2);
    const juce::Rectangle<float> square(left, top, (float) size, (float) size);
    const float position = juce::jlimit(0.0f, 1.0f, sliderPos);
    const float angle = angleOfProportion(position);
    const auto& nodeSet = nodeTokensFor(slider);

    // This is storage handed to stateTokens, declared here so anything it holds lasts as long as
    // the tokens used below.
    std::optional<ThemeTokens> altered;
    // A placeholder is always drawn as a disc in its resting state, whatever the style, and gets
    // no live arc.
    if ((bool) slider.getProperties()[property::placeholder])
    {
        drawDiscKnob(g, square, position, slider, stateTokens(nodeSet, false, false, false, altered));
        return;
    }

    const auto& state = stateTokens(nodeSet, slider.isMouseOverOrDragging(true), slider.isMouseButtonDown(true),
                                    slider.isEnabled(), altered);
    // An image style without both its base and dial images falls through to the arc knob, not the
    // disc.
    if (nodeSet.knobStyle == KnobStyle::image && knobBaseImage.isValid() && knobDialImage.isValid())
    {
        drawImageKnob(g, x, y, width, height, square, angle, slider, nodeSet, state);
    }
    else if (nodeSet.knobStyle == KnobStyle::disc)
    {
        drawDiscKnob(g, square, position, slider, state);
        drawLiveArc(g, square, slider, nodeSet);
    }
    else
    {
        drawArcKnob(g, square, position, angle, rotaryStartAngle, rotaryEndAngle, slider, state);
    }
}

void Theme::drawImageKnob(juce::Graphics& g, int x, int y, int width, int height, juce::Rectangle<float> square, float angle,
                          juce::Slider& slider, const ThemeTokens& nodeSet, const ThemeTokens& state)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto placement = juce::RectanglePlacement::centred;
    // The base and overlay are drawn unrotated, and only the dial is rotated about the square's
    // centre. The readout ink comes from the node set, so hover and press do not change it.
    g.drawImageWithin(knobBaseImage, x, y, width, height, placement);
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.addTransform(juce::AffineTransform::rotation(angle, square.getCentreX(), square.getCentreY()));
        g.drawImageWithin(knobDialImage, x, y, width, height, placement);
    }
    if (knobOverlayImage.isValid())
        g.drawImageWithin(knobOverlayImage, x, y, width, height, placement);

    const auto colour = colourOr(nodeSet, "readoutInk", "fg");
    drawKnobReadout(g, knobReadoutBounds(square, nodeSet), slider, state, colour);
    drawLiveArc(g, square, slider, nodeSet);
}

void Theme::drawArcKnob(juce::Graphics& g, juce::Rectangle<float> square, float position, float angle, float rotaryStart,
                        float rotaryEnd, juce::Slider& slider, const ThemeTokens& s)
{
    const float size = square.getWidth();
    const float radius0 = size / 2.0f;
    const auto centre = square.getCentre();

    const int n = tickCount(s);
    const float labelSize = tickLabelSize(s);
    // A band of 1.6 label heights is reserved around the knob for tick labels. With size 60, five
    // ticks and 8-point labels, band is 12.8, usable is 34.4, d is 34.4, outer is 13.76 and body
    // is 10.664. d never drops below half the square.
    const float band = n > 0 && labelSize > 0.0f ? 1.6f * labelSize : 0.0f;
    const float usable = size - 2.0f * band;
    const float d = std::max(usable, radius0);
    const float outer = 0.4f * d;
    const float body = 0.31f * d;
    float arcRadius = outer;

    // The knob-specific shadow tokens override the theme-wide ones, and the blur defaults to twice
    // the offset.
    float offset = scalarIn(s, "shadow.offset").value_or(0.0f);
    if (auto own = scalarIn(s, "knob.shadow.offset"))
        offset = *own;
    float blur = scalarIn(s, "shadow.blur").value_or(2.0f * offset);
    if (auto own = scalarIn(s, "knob.shadow.blur"))
        blur = *own;

    const auto knobFill = colourOr(s, "knobFill", "fill");
    // The inset shadow is drawn only when the scaled offset reaches one pixel. Offset 4 and blur 8
    // give o=2 and r=4, and the arc moves 2 pixels inward to sit inside the shadow.
    if (0.55f * offset >= 1.0f)
    {
        const int r = std::max(1, juce::roundToInt(0.55f * blur));
        const int o = juce::roundToInt(0.55f * offset);
        arcRadius = outer - (float) r / 2.0f;

        juce::Path dish;
        dish.addEllipse(centre.x - outer, centre.y - outer, 2.0f * outer, 2.0f * outer);
        // The ring is a square r·2 larger than the dish on each side with the dish cut out by
        // even-odd filling. Its shadows, offset both ways and clipped to the dish, fall inside the
        // dish's rim.
        const float side = std::max(0.0f, 2.0f * outer + 4.0f * (float) r);
        juce::Path ring;
        ring.addRectangle(centre.x - side / 2.0f, centre.y - side / 2.0f, side, side);
        ring.addPath(dish);
        ring.setUsingNonZeroWinding(false);

        // The clip to the dish ends with this block, so the arcs and body are drawn unclipped.
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(dish);
        g.setColour(knobFill);
        g.fillPath(dish);
        // A transparent colour, the last fallback, skips that shadow entirely.
        const auto dark = colourIn(s, "knobShadowDark").value_or(colourIn(s, "shadowDark").value_or(juce::Colours::transparentBlack));
        if (dark.getAlpha() != 0)
            juce::DropShadow(dark, r, { o, o }).drawForPath(g, ring);
        const auto light = colourIn(s, "knobShadowLight").value_or(colourIn(s, "shadowLight").value_or(juce::Colours::transparentBlack));
        if (light.getAlpha() != 0)
            juce::DropShadow(light, r, { -o, -o }).drawForPath(g, ring);
    }

    // Smaller knobs get relatively thicker strokes. Outer 20 gives k=3, a track of 2.09 and a
    // value arc of 2.44. Outer 13.76 hits the caps of 2.625 and 3.36, and outer 23 or more keeps
    // 1.25 and 1.6.
    const float k = 23.0f - outer;
    const float trackWidth = k > 0.0f ? std::min(2.625f, 1.25f + 0.28f * k) : 1.25f;
    const float valueWidth = k > 0.0f ? std::min(3.36f, 1.6f + 0.28f * k) : 1.6f;

    const auto empty = colourOr(s, "arcEmpty", "draw");
    // The faint track spans the slider's own rotary angles, while ticks, labels and the value arc
    // use the theme sweep.
    strokeArc(g, centre, arcRadius, rotaryStart, rotaryEnd, empty.withMultipliedAlpha(0.16f),
                     juce::PathStrokeType(trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (n > 0)
    {
        const float tickOuter = outer - 2.0f;
        const auto tickLength = scalarIn(s, "knob.tickLength");
        // The tickLength token is scaled by 0.7 and defaults to 2.8; ticks end 2 pixels inside the
        // outer radius.
        const float length = tickLength ? 0.7f * *tickLength : 2.8f;
        for (int i = 0; i < n; ++i)
        {
            // A single tick sits at proportion 0, and five ticks sit at 0, 0.25, 0.5, 0.75 and 1.
            const float p = n == 1 ? 0.0f : (float) i / (float) (n - 1);
            strokeLine(g, centre, tickOuter - length, tickOuter, angleOfProportion(p), empty.withMultipliedAlpha(0.45f), 1.0f);
        }
        if (band > 0.0f)
        {
            const auto labelStyle = textStyle("tickLabel", s);
            g.setColour(colourIn(s, "fg").value_or(juce::Colours::black));
            for (int i = 0; i < n; ++i)
            {
                const double p = n == 1 ? 0.0 : (double) i / (double) (n - 1);
                // Labels convert each tick's proportion back through the slider's value mapping,
                // so a skewed slider labels its real values.
                const auto text = knobReadoutText(slider, slider.proportionOfLengthToValue(p));
                g.setFont(fontFor(labelStyle, text, labelSize));
                // Each label box, 2.4 bands wide and one band tall, is centred 0.55 band outside
                // the outer radius.
                const auto at = pointAt(centre, outer + 0.55f * band, angleOfProportion((float) p));
                const juce::Rectangle<float> box(at.x - 1.2f * band, at.y - 0.5f * band, 2.4f * band, band);
                g.drawFittedText(text, box.toNearestInt(), juce::Justification::centred, 1);
            }
        }
    }

    const float start = arcStartProportion(slider);
    // The value arc runs from the neutral start to the position and is skipped when they nearly
    // coincide.
    if (std::abs(position - start) > 0.0001f)
        drawValueArc(g, centre, arcRadius, start, position, slider, s,
                     colourOr(s, "arcFilled", "fg").withMultipliedAlpha(0.88f), valueWidth);

    // The body is filled after the track, ticks and arc, and covers anything inside its radius.
    g.setColour(knobFill);
    g.fillEllipse(centre.x - body, centre.y - body, 2.0f * body, 2.0f * body);
    g.setColour(colourOr(s, "knobDraw", "fg").withMultipliedAlpha(0.86f));
    g.drawEllipse(centre.x - body, centre.y - body, 2.0f * body, 2.0f * body, 1.25f);

    strokeLine(g, centre, 0.43f * body, 0.76f * body, angle, colourOr(s, "dial", "fg").withMultipliedAlpha(0.88f), 1.35f);

    // Unlike the image knob, the readout's style and ink both come from the state tokens.
    drawKnobReadout(g, knobReadoutBounds(square, s), slider, s, colourOr(s, "readoutInk", "fg"));
    drawLiveArc(g, square, slider, s);
}

void Theme::drawDiscKnob(juce::Graphics& g, juce::Rectangle<float> square, float position, juce::Slider& slider,
                         const ThemeTokens& tokens)
{
    const float x = square.getX(), y = square.getY(), w = square.getWidth(), h = square.getHeight();
    // Fixed geometry is used up to 22.4 pixels: f is the centre's distance from the top, a the
    // face radius and b the arc radius. Taller squares leave an 11.2-pixel strip at the bottom for
    // the readout, so h=40 gives f=14.4, a=12.3 and b=11.25.
    float f = 5.6f, a = 3.5f, b = 2.45f;
    if (h > 22.4f)
    {
        f = (h - 11.2f) / 2.0f;
        a = f - 2.1f;
        b = f - 3.15f;
    }
    const juce::Point<float> centre(x + w / 2.0f, y + f);
    const auto inactive = colourIn(tokens, "knob.inactiveStroke")
                              .value_or(juce::Colour(0xFF808080))
                              .withAlpha(scalarIn(tokens, "knob.inactiveStrokeAlpha").value_or(0.65f));
    const bool placeholder = (bool) slider.getProperties()[property::placeholder];

    juce::Path face;
    face.addEllipse(centre.x - a, centre.y - a, 2.0f * a, 2.0f * a);
    // A placeholder shows only a thin outline, and its arc and dial use the same inactive colour
    // and width.
    if (placeholder)
    {
        g.setColour(inactive);
        g.strokePath(face, juce::PathStrokeType(0.7f));
    }
    else
    {
        drawFaceShadow(g, face.getBounds(), juce::Colour(0x52788696));
        g.setColour(colourOr(tokens, "knobFill", "fill"));
        g.fillPath(face);
    }

    const float start = arcStartProportion(slider);
    // The threshold here is coarser than the arc knob's, so tiny offsets from the start draw no
    // arc.
    if (std::abs(position - start) > 0.004f)
        drawValueArc(g, centre, b, start, position, slider, tokens,
                     placeholder ? inactive : colourOr(tokens, "arcFilled", "fg"), placeholder ? 0.7f : 1.4f);

    strokeLine(g, centre, 0.28f * a, 0.6f * a, angleOfProportion(position),
               placeholder ? inactive : colourOr(tokens, "dial", "fg"), placeholder ? 0.7f : 1.4f);

    if (tokens.knobReadout && ! placeholder)
    {
        const auto text = knobReadoutText(slider, slider.getValue());
        const auto style = textStyle("readout", tokens);
        // The readout size is capped at 10.976 and falls back to that cap when the style gives no
        // positive size.
        const float size = style.size > 0.0f && style.size <= 10.976f ? style.size : 10.976f;
        drawFittedReadout(g, text, style, size, knobReadoutBounds(square, tokens), colourOr(tokens, "readoutInk", "fg"));
    }
}

void Theme::drawFaceShadow(juce::Graphics& g, juce::Rectangle<float> faceBounds, juce::Colour colour) const
{
    constexpr int radius = 2;
    juce::Point<int> const offset { 0, 1 };
    juce::Path face;
    face.addEllipse(faceBounds);
    // The area juce::DropShadow blurs: the face's pixels moved by the offset
    // and grown by the blur, cut to the clip grown by as much.
    auto const area = (face.getBounds().getSmallestIntegerContainer() + offset).expanded(radius + 1);
    // When the clip would cut into the blurred area, the uncached DropShadow draws it instead. The
    // cached mask always covers the whole area.
    if (! g.getClipBounds().expanded(radius + 1).contains(area))
    {
        juce::DropShadow(colour, radius, offset).drawForPath(g, face);
        return;
    }
    // The mask depends only on the face bounds, because radius and offset are constant; the colour
    // is applied when drawing.
    auto kept = std::find_if(faceShadows.begin(), faceShadows.end(), [&](FaceShadow const& s) { return s.face == faceBounds; });
    if (kept == faceShadows.end())
    {
        // A few dozen knobs at most; a layout that keeps moving them starts
        // the list again.
        if (faceShadows.size() >= 64)
            faceShadows.clear();
        // The cleared single-channel mask covers the offset area, and the face is painted into it
        // in the mask's own coordinates.
        juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics m(mask);
            m.setColour(juce::Colours::white);
            m.fillPath(face, juce::AffineTransform::translation((float) (offset.x - area.getX()), (float) (offset.y - area.getY())));
        }
        blurMask(mask, 2 * radius);
        faceShadows.push_back({ faceBounds, area, mask });
        kept = faceShadows.end() - 1;
    }
    g.setColour(colour);
    // With the alpha-fill flag set, the mask's values act as coverage for the current colour.
    g.drawImageAt(kept->mask, kept->area.getX(), kept->area.getY(), true);
}

void Theme::strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float fromAngle, float toAngle,
                      juce::Colour colour, const juce::PathStrokeType& stroke) const
{
    if (radius <= 0.0f)
        return;
    // The physical pixel scale is part of the key because createStrokedPath flattens curves for
    // that scale.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto kept = std::find_if(strokedArcs.begin(), strokedArcs.end(), [&](const StrokedArc& a) {
        return a.centre == centre && a.radius == radius && a.fromAngle == fromAngle && a.toAngle == toAngle
            && a.scale == scale && a.stroke == stroke;
    });
    if (kept == strokedArcs.end())
    {
        // The arcs of a few dozen knobs; a full paint of the editor passes
        // them all, and the least recently used make way.
        if (strokedArcs.size() >= 96)
            strokedArcs.pop_back();
        StrokedArc made { centre, radius, fromAngle, toAngle, scale, stroke, {} };
        juce::Path arc;
        arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
        stroke.createStrokedPath(made.outline, arc, juce::AffineTransform(), scale);
        strokedArcs.insert(strokedArcs.begin(), std::move(made));
        kept = strokedArcs.begin();
    }
    else if (kept != strokedArcs.begin())
    {
        // Moves a hit to the front and keeps the others in order.
        std::rotate(strokedArcs.begin(), kept, kept + 1);
        kept = strokedArcs.begin();
    }
    g.setColour(colour);
    // The colour is not part of the key, so one outline serves every colour.
    g.fillPath(kept->outline);
}

void Theme::drawValueArc(juce::Graphics& g, juce::Point<float> centre, float radius, float startProportion,
                         float endProportion, juce::Slider& slider, const ThemeTokens& tokens, juce::Colour colour,
                         float strokeWidth)
{
    const juce::PathStrokeType stroke(strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    auto arc = [&](float from, float to, juce::Colour c) {
        if (std::abs(to - from) < 0.0001f || radius <= 0.0f)
            return;
        strokeArc(g, centre, radius, angleOfProportion(from), angleOfProportion(to), c, stroke);
    };
    const auto clipped = colourIn(tokens, "arcClipped").value_or(juce::Colours::lightgrey);
    const auto& props = slider.getProperties();

    // An inactive arc is drawn wholly in the clipped colour.
    if ((bool) props[property::arcInactive])
    {
        arc(startProportion, endProportion, clipped);
        return;
    }
    if (! (bool) props[property::contextualRange])
    {
        arc(startProportion, endProportion, colour);
        return;
    }

    // With a contextual range, the whole arc is drawn in the clipped colour, then only its overlap
    // with the range in the live colour. A start of 0, end of 0.8 and range of 0.2..0.5 draws grey
    // over 0..0.8 and colour over 0.2..0.5. The overlap keeps the arc's direction.
    arc(startProportion, endProportion, clipped);
    const float lo = (float) slider.valueToProportionOfLength((double) props[property::contextualLower]);
    const float hi = (float) slider.valueToProportionOfLength((double) props[property::contextualUpper]);
    const float from = std::max(std::min(startProportion, endProportion), lo);
    const float to = std::min(std::max(startProportion, endProportion), hi);
    if (from >= to)
        return;
    if (startProportion <= endProportion)
        arc(from, to, colour);
    else
        arc(to, from, colour);
}

void Theme::drawLiveArc(juce::Graphics& g, juce::Rectangle<float> square, juce::Slider& slider, const ThemeTokens& tokens)
{
    const auto& props = slider.getProperties();
    if (! props.contains(property::liveProportion))
        return;
    const double value = props[property::liveProportion];
    // A missing or non-finite live value draws nothing, and others are clamped to 0..1.
    if (! std::isfinite(value))
        return;
    const float live = juce::jlimit(0.0f, 1.0f, (float) value);

    const float x = square.getX(), y = square.getY(), w = square.getWidth(), h = square.getHeight();
    float cy, radius;
    if (tokens.knobStyle == KnobStyle::disc)
    {
        // For discs the ring matches drawDiscKnob's centre: h=40 gives a centre 14.4 down and a
        // radius of 8.8, inside the 12.3 face. Squares of 22.4 or less get no ring.
        const float o = h - 11.2f;
        if (o <= 11.2f)
            return;
        cy = y + o / 2.0f;
        radius = o / 2.0f - 5.6f;
    }
    else
    {
        radius = 0.24f * h;
        if (radius <= 0.0f)
            return;
        cy = y + h / 2.0f;
    }
    const juce::Point<float> centre(x + w / 2.0f, cy);
    const auto colour = colourIn(tokens, "liveArc").value_or(colourIn(tokens, "event").value_or(juce::Colours::orange));
    const juce::PathStrokeType stroke(0.98f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    // A faint full-sweep track is drawn first, then the live portion in full colour with butt
    // ends.
    strokeArc(g, centre, radius, sweepStart, sweepEnd, colour.withMultipliedAlpha(0.15f), stroke);
    if (live > 0.0f)
        strokeArc(g, centre, radius, sweepStart, angleOfProportion(live), colour, stroke);
}

float Theme::arcStartProportion(const juce::Slider& slider)
{
    const auto range = slider.getRange();
    // The conversion only reads the slider; the framework does not mark it const.
    auto proportionOf = [&](double value) {
        const double clamped = juce::jlimit(range.getStart(), range.getEnd(), value);
        return juce::jlimit(0.0f, 1.0f, (float) const_cast<juce::Slider&>(slider).valueToProportionOfLength(clamped));
    };
    const auto& props = slider.getProperties();
    // A neutralValue property sets the start. Otherwise a range symmetric about zero, such as
    // -12..12, starts at zero, which is 0.5 on a linear slider, and -12..6 starts at 0. The value
    // is clamped to the range and to 0..1.
    if (props.contains(property::neutralValue))
        return proportionOf((double) props[property::neutralValue]);
    if (range.getStart() < 0.0 && approximatelyEqual(range.getStart(), -range.getEnd()))
        return proportionOf(0.0);
    return 0.0f;
}

juce::Rectangle<float> Theme::knobReadoutBounds(juce::Rectangle<float> knob, const ThemeTokens& tokens)
{
    const float m = std::min(knob.getWidth(), knob.getHeight());
    const float fx = knob.getX() + (knob.getWidth() - m) / 2.0f;
    const float fy = knob.getY() + (knob.getHeight() - m) / 2.0f;
    const juce::Rectangle<float> square(fx, fy, m, m);
    // The disc's readout is the bottom 11.2-pixel strip, 7 pixels wider on each side than the
    // square.
    if (tokens.knobStyle == KnobStyle::disc)
        return { fx - 7.0f, fy + m - 11.2f, std::max(0.0f, m + 14.0f), 11.2f };
    if (tokens.knobStyle == KnobStyle::image)
        return square.withSizeKeepingCentre(0.62f * m, 0.62f * m);
    const int n = tickCount(tokens);
    const float s = tickLabelSize(tokens);
    // Arc knobs with labels lose 3.2 label heights, two bands, but never fall below half the
    // square: m=60 and s=8 give a side of 21.328.
    const float r = n != 0 && s > 0.0f ? m - 3.2f * s : m;
    const float side = 0.62f * std::max(r, m / 2.0f);
    return square.withSizeKeepingCentre(side, side);
}

void Theme::drawKnobReadout(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Slider& slider,
                            const ThemeTokens& tokens, juce::Colour colour)
{
    if (! tokens.knobReadout)
        return;
    const auto text = knobReadoutText(slider, slider.getValue());
    const auto style = textStyle("readout", tokens);
    // The font takes 26% of the box height, capped by the style's size when it has one.
    const float size = style.size > 0.0f ? std::min(0.26f * bounds.getHeight(), style.size) : 0.26f * bounds.getHeight();
    drawFittedReadout(g, text, style, size, bounds, colour);
}

juce::String Theme::knobReadoutText(juce::Slider& slider, double v)
{
    const auto unit = slider.getProperties()[property::unit].toString();
    const auto text = slider.getTextFromValue(v);
    static const juce::String numeric = "0123456789.-";
    const bool hasNonNumeric = ! text.containsOnly(numeric);

    // A fraction shown as a percentage is scaled by 100, so 0.25 becomes the formatted 25 followed
    // by " %".
    if (unit == "%" && slider.getMaximum() <= 1.0)
        return readoutNumberText(100.0 * v) + " %";

    // A zero whose text reads as 0 but is decorated, such as "-0.0dB", becomes "0 dB" unless the
    // text already ends with a space and the unit.
    if (v == 0.0 && unit.isNotEmpty() && text.containsAnyOf("0123456789") && readoutLeadingNumber(text) == 0.0
        && hasNonNumeric && ! text.trim().endsWith(" " + unit))
        return "0 " + unit;

    // Any character outside digits, point and minus, including "+" or a space, passes the slider's
    // text through unchanged.
    if (hasNonNumeric)
        return text;

    // Parameter readouts take the number shown in the text rather than the raw value.
    const double x = (bool) slider.getProperties()[property::parameterReadout] ? readoutLeadingNumber(text) : v;
    if (unit.isEmpty() && slider.getMaximum() >= 1000.0)
        return juce::String(x, 2);

    juce::String number;
    if (unit == "dB")
    {
        // Decibels get one decimal, and a result reading as zero, such as "-0.0", becomes "0".
        number = juce::String(x, 1);
        if (readoutLeadingNumber(number) == 0.0)
            number = "0";
    }
    else
    {
        number = readoutNumberText(x);
    }
    return unit.isNotEmpty() ? number + " " + unit : number;
}

} // namespace qw::ui
