/*
 * Paints two overlays for the centre graphs: a grain cloud and an attack detector.
 * GrainOverlay::paint reads the engine's visual state, dims the area outside the
 * position-variation band, then makes two passes over the grains. The first pass draws the
 * read-pointer ticks and gathers the pointer columns. The second draws the grain windows through
 * the renderer, a GrainWindowLayer or plain paths. AttackOverlay::paint reads 1000 gate triples
 * (two levels and a mark), rebuilds the threshold's dashes and label only when they change, and
 * draws the dashes, the two simplified level traces and the attack marks; paintLabel comes after
 * every other line. Both overlays share drawStraightLine and forEachCoveredRun for pixel-exact
 * axis-aligned fills.
 */
#include "plugin/ui/centre/GraphOverlays.h"

#include "plugin/ui/centre/VisualSnapshot.h"
#include "plugin/ui/PixelBlends.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw::ui {

namespace {

// A NaN passes through unchanged, since std::clamp compares it false both ways; callers test for
// NaN themselves where it matters.
float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// The pixels an axis-aligned rectangle covers, as runs of whole pixels with
// one coverage each (of 255): the partly covered first and last rows and
// columns, their corners and the fully covered inside, measured in 1/256 of a
// pixel as JUCE's rasterisers measure edges.
template <typename Fill>
void forEachCoveredRun(juce::Rectangle<float> r, Fill&& fill)
{
    // One axis of the rectangle, split into a partly covered pixel at each end and a run of whole
    // pixels between them.
    struct Span
    {
        int first, last; // whole pixels [first, last) fully covered
        int before, after; // the partly covered pixel before and after them, coverage of 256
        // The pixel indices of the partly covered pixels; afterAt stays 0 with after 0 when both
        // edges share a pixel.
        int beforeAt, afterAt;
    };
    // Edges go to 1/256 fixed point; e.g. 2.25..5.5 gives a=576, b=1408: beforeAt 2 at 192, whole
    // pixels [3, 5), and afterAt 5 at 128.
    auto const span = [](float from, float to) {
        int const a = juce::roundToInt(256.0f * from), b = juce::roundToInt(256.0f * to);
        Span s {};
        // Both edges fall in one pixel, e.g. 10.25..10.75: pixel 10 at coverage 128, an empty
        // whole run and a zero `after`.
        if ((a >> 8) == (b >> 8))
        {
            s.first = s.last = (a >> 8) + 1;
            s.before = b - a;
            s.beforeAt = a >> 8;
            return s;
        }
        s.beforeAt = a >> 8;
        // An edge on a pixel boundary has no partial pixel, and that pixel joins the whole run
        // instead.
        s.before = (a & 255) == 0 ? 0 : 256 - (a & 255);
        s.first = (a & 255) == 0 ? a >> 8 : (a >> 8) + 1;
        // A right edge on a boundary gives after 0, so the pixel at b >> 8 is skipped rather than
        // filled at zero.
        s.last = b >> 8;
        s.after = b & 255;
        s.afterAt = b >> 8;
        return s;
    };
    auto const h = span(r.getX(), r.getRight()), v = span(r.getY(), r.getBottom());
    struct Part
    {
        int from, to, coverage;
    };
    // Three parts per axis; the product of the two axes' parts gives up to nine pixel blocks.
    Part const columns[] = { { h.beforeAt, h.beforeAt + 1, h.before }, { h.first, h.last, 256 }, { h.afterAt, h.afterAt + 1, h.after } };
    Part const rows[] = { { v.beforeAt, v.beforeAt + 1, v.before }, { v.first, v.last, 256 }, { v.afterAt, v.afterAt + 1, v.after } };
    for (auto const& row : rows)
        for (auto const& column : columns)
        {
            // Coverage multiplies in 1/256, e.g. 192 × 128 >> 8 = 96; whole × whole gives 256,
            // which the fill caps at 255.
            int const coverage = (row.coverage * column.coverage) >> 8;
            // Skips blocks of zero coverage and the empty whole run that occurs when first equals
            // last.
            if (coverage > 0 && row.to > row.from && column.to > column.from)
                fill(juce::Rectangle<int>(column.from, row.from, column.to - column.from, row.to - row.from), std::min(coverage, 255));
        }
}

}

void drawStraightLine(juce::Graphics& g, juce::Colour colour, float x1, float y1, float x2, float y2, float thickness)
{
    g.setColour(colour);
    float const half = thickness * 0.5f;
    juce::Rectangle<float> r;
    // Only vertical or horizontal lines of nonzero length get a rectangle; any other leaves r
    // empty and falls through to drawLine.
    if (x1 == x2 && y1 != y2)
        r = juce::Rectangle<float>::leftTopRightBottom(x1 - half, std::min(y1, y2), x1 + half, std::max(y1, y2));
    else if (y1 == y2 && x1 != x2)
        r = juce::Rectangle<float>::leftTopRightBottom(std::min(x1, x2), y1 - half, std::max(x1, x2), y1 + half);
    // The pixel runs assume one unit per physical pixel; at any other scale they would land on the
    // wrong pixels.
    if (r.isEmpty() || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.drawLine(x1, y1, x2, y2, thickness);
        return;
    }
    // Whole-pixel fills blend the same whatever the clip is made of; a float
    // rectangle's edge pixels are rounded differently under a clip of
    // rectangles and under a clip kept as an edge table.
    forEachCoveredRun(r, [&](juce::Rectangle<int> pixels, int coverage) {
        // Example: a vertical line at x=10, 1.2 thick, covers 9.4..10.6, which gives columns 9 and
        // 10 at 154/256 each, filled at that fraction of the colour's alpha.
        g.setColour(coverage >= 255 ? colour : colour.withMultipliedAlpha(static_cast<float>(coverage) / 255.0f));
        g.fillRect(pixels);
    });
    // Leaves the full colour set, as drawLine would, whatever the last run's alpha was.
    g.setColour(colour);
}

GrainOverlay::GrainOverlay(VisualPalette const& p, std::atomic<float> const* variation)
    : palette(p), positionVariation(variation)
{
}

// s is three times the variation as a fraction of the capture; e.g. P=0.5, L=10 s and 500 ms give
// s=0.15 and a band of [0.35, 0.65].
std::pair<float, float> GrainOverlay::variationBand(float P, float L, float variationMs)
{
    // A negative or NaN position, or a capture of 1 ms or less, returns (1, 0), so lo > hi and
    // nothing is drawn.
    if (! (P >= 0.0f) || ! (L > 0.001f))
        return { 1.0f, 0.0f };
    float s = variationMs * 0.001f * 3.0f / L;
    // Zero, negative or NaN variation also draws nothing; s is then capped at the whole width.
    if (! (s > 0.0f))
        return { 1.0f, 0.0f };
    s = std::min(s, 1.0f);
    return { clamp01(P - s), std::min(P + s, 1.0f) };
}

void GrainOverlay::paint(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualSource const& source,
                         BufferRenderer* renderer) const
{
    // Every field is a separate relaxed atomic load, with no ordering between them.
    auto const& state = *source.visualState();
    float const L = state.captureSeconds.load(std::memory_order_relaxed);
    // The count is clamped to the slot count, so the per-grain indexing below stays inside the
    // arrays.
    int const n = std::clamp(state.grainCount.load(std::memory_order_relaxed), 0, qw::dsp::AloftVisualState::kGrainSlots);
    float const P = source.playbackHeadPosition();
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    float const bottom = y + h;

    if (positionVariation != nullptr)
    {
        auto const [lo, hi] = variationBand(P, L, positionVariation->load(std::memory_order_relaxed));
        // The area outside the band is dimmed and the band itself stays clear, with a line at each
        // edge.
        if (lo <= hi)
        {
            g.setColour(palette.positionVariation);
            g.fillRect(x, y, w * lo, h);
            // The dimmed part right of the band ends at the area's right edge.
            g.fillRect(x + w * hi, y, w * (1.0f - hi), h);
            g.setColour(palette.positionVariation.withAlpha(0.75f));
            // Keeps the edge line inside the area: with x=0 and w=300, hi=1 rounds to 300 but is
            // drawn at column 299.
            int const lastColumn = static_cast<int>(std::ceil(x + w)) - 1;
            for (float edge : { x + w * lo, x + w * hi })
                g.drawVerticalLine(std::min(juce::roundToInt(edge), lastColumn), y, bottom);
        }
    }

    // Alpha falls as 1/√n, e.g. 16 grains give 0.25; max(n, 1) keeps n=0 finite, and pointers
    // never drop below 0.24.
    float const a = 1.0f / std::sqrt(static_cast<float>(std::max(n, 1)));
    float const aPointer = std::max(a, 0.24f);
    // One accumulator per pixel column, at least one, zeroed every paint.
    pointerColumns.assign(static_cast<std::size_t>(std::max(1, static_cast<int>(std::ceil(w)))), 0.0f);

    if (renderer != nullptr)
        renderer->beginGrainHighlights(area);
    // The window layer is used only when no renderer draws the windows and one unit is one pixel.
    layeredWindows = renderer == nullptr && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (layeredWindows)
    {
        windows.begin(g.getClipBounds());
        pointerTicks.begin(g.getClipBounds());
        // The ticks layer's pixels stay locked for the pointer pass and are released before the
        // layer is blended.
        tickPixels.emplace(pointerTicks.image(), juce::Image::BitmapData::readWrite);
    }
    // The pointer pass runs first, so the ticks and pointer columns are painted before any window.
    for (bool const pointerPass : { true, false })
    {
        for (int i = 0; i < n; ++i)
        {
            float const p = state.grainPosition[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
            // Slots with a negative or NaN position are skipped.
            if (! (p >= 0.0f))
                continue;
            // Each grain has a left window at p with direction +1 (above the midline) and a right
            // window at p + offset with direction −1 (below it).
            float const second = clamp01(p + state.grainOffset[static_cast<std::size_t>(i)].load(std::memory_order_relaxed));
            float const left = state.grainGainLeft[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
            float const right = state.grainGainRight[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
            // A grain in the middle of the stereo field has two mirrored
            // windows, which the layer draws as one.
            if (! pointerPass && layeredWindows && second == p && left == right)
            {
                paintGrain(g, area, state, i, p, left, 1.0f, pointerPass, a, aPointer, renderer, n, true);
                continue;
            }
            paintGrain(g, area, state, i, p, left, 1.0f, pointerPass, a, aPointer, renderer, n);
            paintGrain(g, area, state, i, second, right, -1.0f, pointerPass, a, aPointer, renderer, n);
        }
        // The ticks layer is blended once, after all the grains' ticks are in it.
        if (pointerPass && layeredWindows)
        {
            tickPixels.reset();
            pointerTicks.end(g);
        }
        // Each column is filled at the strongest pointer that reached it, capped at alpha 1.
        if (pointerPass)
            for (std::size_t c = 0; c < pointerColumns.size(); ++c)
                if (float const v = pointerColumns[c]; v > 0.0f)
                {
                    g.setColour(palette.grainReadPointer.withAlpha(std::min(v, 1.0f)));
                    g.fillRect(x + static_cast<float>(c), y, 1.0f, h);
                }
    }
    // The windows layer is blended once, after the window pass.
    if (layeredWindows)
        windows.end(g);
    if (renderer != nullptr)
        renderer->endGrainHighlights(g, area, palette.grainWindow);

    // The cloud's read position goes on top of everything, capped at the right edge.
    if (P >= 0.0f)
    {
        float const px = x + w * std::min(P, 1.0f);
        drawStraightLine(g, palette.cloudReadPointer.withAlpha(0.9f), px, y, px, bottom, 1.2f);
    }
}

void GrainOverlay::addPointerTick(juce::Colour colour, float x1, float x2, float y) const
{
    // The tick is a rectangle one pixel tall, centred on y, covering the same pixels
    // drawStraightLine would fill.
    auto const r = juce::Rectangle<float>::leftTopRightBottom(std::min(x1, x2), y - 0.5f, std::max(x1, x2), y + 0.5f);
    if (r.isEmpty() || ! r.isFinite())
        return;
    // Runs are moved into the layer's coordinates and clipped to the layer's pixels.
    auto const origin = pointerTicks.bounds().getPosition();
    juce::Rectangle<int> const inside(0, 0, pointerTicks.bounds().getWidth(), pointerTicks.bounds().getHeight());
    auto& bits = *tickPixels;
    // The runs drawStraightLine fills, each blended as the renderer blends a
    // fill of its colour.
    forEachCoveredRun(r, [&](juce::Rectangle<int> pixels, int coverage) {
        auto const run = (pixels - origin).getIntersection(inside);
        if (run.isEmpty())
            return;
        auto const argb = (coverage >= 255 ? colour : colour.withMultipliedAlpha(static_cast<float>(coverage) / 255.0f))
                              .getPixelARGB()
                              .getNativeARGB();
        // The premultiplied colour is split into two byte-pair lanes (channels 0 and 2, then 1 and
        // 3), the form blendPremultiplied takes.
        juce::uint32 const even = argb & 0x00ff00ffu, odd = (argb >> 8) & 0x00ff00ffu;
        for (int row = run.getY(); row < run.getBottom(); ++row)
        {
            auto* const line = reinterpret_cast<juce::uint32*>(bits.getLinePointer(row));
            for (int column = run.getX(); column < run.getRight(); ++column)
                line[column] = blendPremultiplied(line[column], even, odd);
        }
        // The run is recorded as touched in the layer.
        pointerTicks.touch(run);
    });
}

void GrainOverlay::paintGrain(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualState const& state,
                              int i, float q, float k, float d, bool pointerPass, float a, float aPointer,
                              BufferRenderer* renderer, int count, bool mirrored) const
{
    // A zero, negative or NaN gain draws nothing for this window.
    if (! (k > 0.0f))
        return;
    auto const at = [&](qw::dsp::AloftVisualState::GrainArray const& values) {
        return values[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    };
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    float const mid = y + h / 2.0f;
    float const span = at(state.grainSpan);
    float const level = at(state.grainLevel);
    float const rate = at(state.grainRate);

    // The window's width is span × area width; a negative or NaN span, or any width of 1 px or
    // less, gives 1 px.
    float gw = w * std::min(span, 1.0f);
    if (span < 0.0f || ! (gw > 1.0f))
        gw = 1.0f;
    float const half = gw > 1.0f ? gw / 2.0f : 0.5f;
    // bx is the window's left edge, centred on q; b is the window's brightness and hh its
    // half-height, at most h/2.
    float const bx = x + w * clamp01(q) - half;
    float const b = clamp01(k * level);
    float const hh = 0.5f * h * b;

    if (pointerPass)
    {
        float r = clamp01(at(state.grainPhase));
        float step = 3.0f;
        // A reversed grain mirrors its phase and points its tick left; e.g. gw=40, phase 0.25 and
        // negative rate give px = bx + 30 and a tick to px − 3.
        if (rate < 0.0f)
        {
            step = -3.0f;
            r = 1.0f - r;
        }
        float const px = bx + gw * r;
        if (layeredWindows && layeredTicks)
            addPointerTick(palette.grainReadPointer.withAlpha(b * aPointer), px, px + step, mid);
        else if (renderer == nullptr)
            drawStraightLine(g, palette.grainReadPointer.withAlpha(b * aPointer), px, mid, px + step, mid, 1.0f);
        // Only the direction +1 window feeds the columns, so each grain counts once.
        if (d > 0.0f)
        {
            float const D = px - x;
            float const column = std::floor(D);
            // A pointer more than a column left of the area reaches no column.
            if (! (column >= -1.0f))
                return;
            float const G = 0.52f * clamp01(level);
            // The pointer is split between two columns by its fraction; e.g. D=10.3 gives column
            // 10 a share of 0.7 and column 11 a share of 0.3. Taking the max keeps overlapping
            // grains from adding up.
            float const f = D - column;
            auto const size = static_cast<long>(pointerColumns.size());
            auto const ci = static_cast<long>(column);
            if (ci >= 0 && ci < size)
                pointerColumns[static_cast<std::size_t>(ci)] = std::max(pointerColumns[static_cast<std::size_t>(ci)], (1.0f - f) * aPointer * G);
            if (ci + 1 >= 0 && ci + 1 < size)
                pointerColumns[static_cast<std::size_t>(ci + 1)] = std::max(pointerColumns[static_cast<std::size_t>(ci + 1)], f * aPointer * G);
        }
        return;
    }

    if (renderer != nullptr)
    {
        renderer->paintGrainHighlight(g, area, { bx, y, gw, h }, b, palette.grainWindow, at(state.grainFilterFrequency),
                                      at(state.grainFilterQ), std::abs(rate), count);
        return;
    }
    // The window turns whiter as b goes from 0.6 to 0.9; e.g. b=0.75 is halfway to white.
    auto const colour = palette.grainWindow.interpolatedWith(juce::Colours::white, clamp01((b - 0.6f) / 0.3f));
    // Three humps, each a height scale and an alpha share: the taller ones are fainter.
    constexpr float layers[3][2] = { { 1.1f, 0.22f }, { 1.05f, 0.3f }, { 1.0f, 0.48f } };
    // Each hump's alpha as a colour of it holds it, in 1/255.
    auto const alphaOf = [&](float share) { return colour.withAlpha(0.6f * b * a * share).getFloatAlpha(); };
    if (layeredWindows)
    {
        windows.addWindow(bx, gw, mid, hh, d, colour,
                          { { { layers[0][0], alphaOf(layers[0][1]) },
                              { layers[1][0], alphaOf(layers[1][1]) },
                              { layers[2][0], alphaOf(layers[2][1]) } } },
                          mirrored);
        return;
    }
    // Without the layer, each hump is a closed polygon of shapeAt samples, scaled by direction and
    // height, standing on the midline.
    constexpr int segments = GrainWindowLayer::kSegments;
    for (auto const& layer : layers)
    {
        scratch.clear();
        scratch.startNewSubPath(bx, mid);
        for (int j = 0; j <= segments; ++j)
            scratch.lineTo(bx + gw * static_cast<float>(j) / static_cast<float>(segments),
                           mid - GrainWindowLayer::shapeAt(j) * d * hh * layer[0]);
        scratch.lineTo(bx + gw, mid);
        scratch.closeSubPath();
        g.setColour(colour.withAlpha(alphaOf(layer[1])));
        g.fillPath(scratch);
    }
}

// Example: 0.5 gives 20·log10(0.5) ≈ −6.02, shown as "-6.0 dB"; the level never reads below −100
// dB.
juce::String AttackOverlay::thresholdLabel(float t)
{
    if (! (t > 0.0f))
        return {};
    if (t >= 1.0f)
        return "Off";
    return juce::String(std::max(20.0 * std::log10(static_cast<double>(t)), -100.0), 1) + " dB";
}

float AttackOverlay::levelFraction(float v)
{
    // Zero, negative or NaN levels sit at the bottom; the square root lifts quiet levels, e.g.
    // 0.25 reaches half the height.
    if (! (v > 0.0f))
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return std::sqrt(v);
}

juce::Rectangle<float> AttackOverlay::labelBox(juce::Rectangle<float> area, float ty, float f, float textWidth)
{
    float const lh = f + 2.8f;
    // bandTop is the time axis's label band less a 2.1 px gap; the box sits a line height above
    // whichever is higher, bandTop or the threshold.
    float const bandTop = area.getBottom() - std::max(f + 4.9f, 11.2f) - 2.1f;
    float const ly = std::max(std::min(bandTop - lh, ty - lh), area.getY());
    // At least 44.8 px wide, but never wider than the area less 1.4 px.
    float const width = std::min(std::max(44.8f, textWidth + 2.8f), std::max(0.0f, area.getWidth() - 1.4f));
    // Example: with f=12 and an area 25 px tall, bandTop is 6, ly is clamped to 0, and 6 < 14.8,
    // so the box is empty.
    if (bandTop >= ly + lh && lh > 0.0f)
        return { area.getX() + 1.4f, ly, width, lh };
    return {};
}

void AttackOverlay::addTrace(juce::Path& path, float const* xs, float const* ys, int n, float tolerance)
{
    if (n <= 0)
        return;
    path.startNewSubPath(xs[0], ys[0]);
    // A run from the anchor may end at point j while the slope to j keeps
    // every point between within `tolerance` (vertically) of the segment:
    // [lo, hi] is the range of slopes that still does.
    int anchor = 0;
    float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
    // Points on a straight line keep their slope inside [lo, hi], so such a run emits only its end
    // points.
    for (int j = 1; j < n; ++j)
    {
        float dx = xs[j] - xs[anchor];
        float const slope = (ys[j] - ys[anchor]) / dx;
        // When the new point's slope leaves the range, the previous point becomes the anchor and
        // is emitted, and the range restarts from the new point alone.
        if (! (slope >= lo && slope <= hi))
        {
            anchor = j - 1;
            path.lineTo(xs[anchor], ys[anchor]);
            dx = xs[j] - xs[anchor];
            lo = (ys[j] - tolerance - ys[anchor]) / dx;
            hi = (ys[j] + tolerance - ys[anchor]) / dx;
            continue;
        }
        lo = std::max(lo, (ys[j] - tolerance - ys[anchor]) / dx);
        hi = std::min(hi, (ys[j] + tolerance - ys[anchor]) / dx);
    }
    // The last point is always emitted, whatever the range held.
    if (n > 1)
        path.lineTo(xs[n - 1], ys[n - 1]);
}

void AttackOverlay::paint(juce::Graphics& g, juce::Rectangle<float> area, qw::dsp::AloftVisualSource const& source) const
{
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // An area 1 px or less in either direction draws nothing.
    if (w <= 1.0f || h <= 1.0f)
        return;
    float const bottom = y + h;
    // The gate ring holds 1000 triples: two levels in fields 0 and 1, and a mark in field 2.
    source.readGateRing(gate);
    // Sample 0 sits at the left edge and sample 999 at the right.
    auto const xOf = [&](int k) { return x + static_cast<float>(k) * w / 999.0f; };
    auto const yOf = [&](float v) { return bottom - levelFraction(v) * h; };
    auto const background = Theme::galleryBackground();

    float const t = dragging ? dragGain : source.attackThresholdGain();
    float const ty = yOf(t);
    auto const font = scaledAxisFont();
    // Layout is redone only when the area, line, gain (compared with VisualSnapshot::same) or font
    // changed.
    if (! (threshold.area == area && threshold.y == ty && VisualSnapshot::same(threshold.gain, t) && threshold.font == font))
        layOutThreshold(area, t, ty, font);

    // The dashes go under the traces and the marks.
    paintThresholdDashes(g, background, palette.reference);

    for (int k = 0; k < 1000; ++k)
        traceX[static_cast<std::size_t>(k)] = xOf(k);
    bool const rasterised = rasteriseTraces && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (rasterised)
        traces.begin(g.getClipBounds());
    // Each trace is stroked twice: a wider background stroke separates it from what lies beneath,
    // then the coloured stroke goes on top.
    auto const level = [&](int field, float under, float over, float alpha) {
        for (int k = 0; k < 1000; ++k)
            traceY[static_cast<std::size_t>(k)] = yOf(gate[static_cast<std::size_t>(3 * k + field)]);
        scratch.clear();
        addTrace(scratch, traceX.data(), traceY.data(), 1000, kTraceTolerance);
        auto const colour = palette.computed.withAlpha(alpha);
        if (rasterised)
        {
            strokeOntoLayer({ { { under, background }, { over, colour } } });
            return;
        }
        g.setColour(background);
        g.strokePath(scratch, juce::PathStrokeType(under));
        g.setColour(colour);
        g.strokePath(scratch, juce::PathStrokeType(over));
    };
    // Field 1 goes first, thinner and fainter; field 0 is stroked over it.
    level(1, 2.3f, 0.7f, 0.65f);
    level(0, 2.6f, 1.0f, 0.8f);
    if (rasterised)
        traces.end(g);

    for (int k = 0; k < 1000; ++k)
    {
        float const mark = gate[static_cast<std::size_t>(3 * k + 2)];
        // Only marks with magnitude over 0.5 draw; the sign picks the event or the reference
        // colour.
        if (! (std::abs(mark) > 0.5f))
            continue;
        float const mx = xOf(k);
        drawStraightLine(g, background, mx, y, mx, bottom, 2.6f);
        drawStraightLine(g, (mark > 0.0f ? palette.event : palette.reference).withAlpha(static_cast<juce::uint8>(0xe6)), mx, y, mx, bottom, 1.0f);
    }
}

void AttackOverlay::paintThresholdDashes(juce::Graphics& g, juce::Colour under, juce::Colour over) const
{
    // At other scales, or with no dashes, the paths are filled directly.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || threshold.under.isEmpty())
    {
        g.setColour(under);
        g.fillPath(threshold.under);
        g.setColour(over);
        g.fillPath(threshold.over);
        return;
    }
    // A margin beyond the dashes, so that no edge of a dash lies on a
    // picture's own border.
    auto const bounds = threshold.under.getBounds().getUnion(threshold.over.getBounds()).getSmallestIntegerContainer().expanded(2);
    // The pictures are filled again only when the layout was invalidated, the bounds moved or the
    // colours changed.
    if (! threshold.picturesValid || bounds != threshold.pictureBounds || under != threshold.underColour
        || over != threshold.overColour)
    {
        fillKeptPicture(threshold.underPicture, bounds, threshold.under, under);
        fillKeptPicture(threshold.overPicture, bounds, threshold.over, over);
        threshold.pictureBounds = bounds;
        threshold.underColour = under;
        threshold.overColour = over;
        threshold.picturesValid = true;
    }
    // Opacity is forced to 1 so that the pictures blend as the fills would; the saved state
    // restores the caller's opacity.
    juce::Graphics::ScopedSaveState const saved(g);
    g.setOpacity(1.0f);
    g.drawImageAt(threshold.underPicture, bounds.getX(), bounds.getY());
    g.drawImageAt(threshold.overPicture, bounds.getX(), bounds.getY());
}

void AttackOverlay::paintLabel(juce::Graphics& g) const
{
    // No box means no label was laid out, so nothing is drawn.
    if (threshold.box.isEmpty())
        return;
    threshold.label.draw(g, threshold.box, 0.0f, threshold.glyphs, palette.reference, Theme::galleryBackground());
}

void AttackOverlay::strokeOntoLayer(std::array<TraceStroke, 2> const& strokes) const
{
    auto const origin = traces.bounds().getPosition().toFloat();
    tracePoints.clear();
    float top = std::numeric_limits<float>::infinity(), bottom = -top;
    // The path's points are collected in the layer's coordinates while their vertical extent is
    // tracked; the x range comes from the first and last points, since trace x increases.
    juce::Path::Iterator it(scratch);
    while (it.next())
    {
        juce::Point<float> const p(it.x1 - origin.x, it.y1 - origin.y);
        tracePoints.push_back(p);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // Fewer than two points leave no stroke.
    if (tracePoints.size() < 2)
        return;
    juce::Image::BitmapData bits(traces.image(), juce::Image::BitmapData::readWrite);
    // The strokes go in order, so the background stroke is blended before the coloured one.
    for (auto const& stroke : strokes)
    {
        // The stroke reaches half its width past the points, a mitre up to
        // three widths: the rows between, and every column the points span.
        float const reach = 3.0f * stroke.width + 1.0f;
        auto const pixels = juce::Rectangle<float>::leftTopRightBottom(tracePoints.front().x - reach, top - reach,
                                                                       tracePoints.back().x + reach, bottom + reach)
                                .getSmallestIntegerContainer()
                                .getIntersection({ 0, 0, traces.bounds().getWidth(), traces.bounds().getHeight() });
        if (pixels.isEmpty())
            continue;
        raster.begin(pixels);
        raster.addStroke(tracePoints.data(), static_cast<int>(tracePoints.size()), stroke.width);
        raster.blendOnto(bits, stroke.colour);
        // The layer draws and clears only the rows the stroke reached, a
        // third or so of the box its mitres could reach.
        traces.touch(raster.resolvedBounds());
    }
}

void AttackOverlay::layOutThreshold(juce::Rectangle<float> area, float gain, float ty, juce::Font const& font) const
{
    threshold.area = area;
    threshold.gain = gain;
    threshold.y = ty;
    threshold.font = font;
    // The dashes as Graphics::drawDashedLine lays them out, kept as one path
    // per stroke: dashes never share a pixel, so one fill draws what a fill
    // per dash would.
    threshold.under.clear();
    threshold.over.clear();
    // Clearing the paths invalidates the kept pictures as well.
    threshold.picturesValid = false;
    juce::Line<float> const line(area.getX(), ty, area.getRight(), ty);
    auto const delta = (line.getEnd() - line.getStart()).toDouble();
    double const length = delta.getDistanceFromOrigin();
    // A line shorter than 0.1 px gets no dashes.
    if (length >= 0.1)
    {
        constexpr float dashes[] = { 3.5f, 2.8f };
        double const onePixel = 1.0 / length;
        auto const start = line.getStart();
        int n = 0;
        // Dashes 3.5 px on and 2.8 px off: n becomes 1 after an on-length, which is drawn, and 0
        // after an off-length, which is skipped; the last dash is cut at the line's end.
        for (double alpha = 0.0; alpha < 1.0;)
        {
            double const lastAlpha = alpha;
            alpha += dashes[n] * onePixel;
            n = (n + 1) % 2;
            if ((n & 1) == 0)
                continue;
            juce::Line<float> const dash(start + (delta * lastAlpha).toFloat(), start + (delta * std::min(1.0, alpha)).toFloat());
            // The same dash goes into both paths: 2.4 px wide under and 0.8 px wide over.
            threshold.under.addLineSegment(dash, 2.4f);
            threshold.over.addLineSegment(dash, 0.8f);
        }
    }

    threshold.glyphs.clear();
    // The old label picture is dropped, so paintLabel draws nothing until a new box is set.
    threshold.label.forget();
    threshold.box = {};
    auto const label = thresholdLabel(gain);
    if (label.isEmpty())
        return;
    threshold.box = labelBox(area, ty, font.getHeight(), font.getStringWidthFloat(label));
    if (threshold.box.isEmpty())
        return;
    auto const& box = threshold.box;
    // Text wider than the box is curtailed, then centred vertically at the box's left edge.
    threshold.glyphs.addCurtailedLineOfText(font, label, 0.0f, 0.0f, box.getWidth(), false);
    threshold.glyphs.justifyGlyphs(0, threshold.glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                                   juce::Justification::centredLeft);
}

}
