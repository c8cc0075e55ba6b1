/*
 * Draws a visual state that the audio side publishes, as a component that lets mouse clicks pass
 * through. refresh copies the atomic state into local arrays, eases region levels and weights,
 * clamps everything else, and then repaints. When view is 2, paint draws the filter view: the real
 * and imaginary spectra of the shift and stretch kernels, and the two fields. Any other view shows
 * the source spectrum on top, the displaced spectrum hanging from the bottom, and a prism of
 * regions joining them. The kernel spectra are recomputed by FFT only when one of three parameters
 * changes. They are then rasterised into a cached image at the last paint's pixel scale, so paint
 * mostly blits. The scratch path, point buffer, rasteriser and masks are shared by the drawing
 * methods.
 */
#include "plugin/ui/sibling/HalideGraph.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {

namespace {

using State = qw::dsp::HalideVisualState;

// A missing or non-finite parameter counts as 0.
float parameter(std::atomic<float> const* value)
{
    return value != nullptr ? finiteOrZero(value->load(std::memory_order_relaxed)) : 0.0f;
}

// Region positions are normalised to 0..1 and spectra and fields to about
// -1..1; whatever lies far outside is clipped from the picture anyway, so
// values are held to a band a little wider than the plot before they reach the
// rasteriser.
float held(float v, float low, float high)
{
    // juce::jlimit takes the lower bound, then the upper bound, then the value: held(2.7f, -1.0f,
    // 2.0f) is 2.
    return juce::jlimit(low, high, v);
}

}

HalideGraph::HalideGraph(qw::dsp::HalideVisualState const& visualState, juce::AudioProcessorValueTreeState& parameters)
    : state(visualState), fft(RealFft::forSize(kernelLength)), transform(kernelLength)
{
    // getRawParameterValue gives nullptr for an unknown ID, which parameter() reads as 0.
    shiftModesValue = parameters.getRawParameterValue("halide.displacement.variation");
    stretchModesValue = parameters.getRawParameterValue("halide.structure.variation");
    kernelLengthValue = parameters.getRawParameterValue("halide.displacement.motion");
    setOpaque(false);
    // Neither the graph nor its children take clicks, so the pointer reaches whatever lies
    // beneath.
    setInterceptsMouseClicks(false, false);
}

HalideGraph::~HalideGraph() = default;

void HalideGraph::refresh()
{
    // Clamping the published count keeps every loop over live regions inside the local arrays,
    // even for a bad value.
    regionCount = juce::jlimit(0, maxRegions, (int) state.regionCount.load(std::memory_order_relaxed));
    for (int row = 0; row < State::regionRows; ++row)
        for (int j = 0; j < maxRegions; ++j)
        {
            float const v = loadFinite(state.regions[(size_t) row][(size_t) j]);
            auto& x = regions[(size_t) row][(size_t) j];
            // A level moves a quarter of the way to its target on each refresh, and toward 0 for
            // slots past the count, so a vanished region fades out. From 0 toward 1 it goes 0.25,
            // then 0.4375, then 0.578. Weights ease only while their region is live and otherwise
            // hold their value. Positions jump straight to the new value and stay frozen once
            // their region is gone, which keeps a fading prism where it was.
            if (row == State::level)
                x += ((j < regionCount ? held(v, 0.0f, 1.0f) : 0.0f) - x) * 0.25f;
            else if (row == State::weight)
            {
                if (j < regionCount)
                    x += (held(v, 0.0f, 1.0f) - x) * 0.25f;
            }
            else if (j < regionCount)
                x = held(v, -1.0f, 2.0f);
        }
    for (size_t k = 0; k < (size_t) bins; ++k)
    {
        sourceSpectrum[k] = held(loadFinite(state.sourceSpectrum[k]), -1.0f, 2.0f);
        displacedSpectrum[k] = held(loadFinite(state.displacedSpectrum[k]), -1.0f, 2.0f);
    }
    for (size_t i = 0; i < shiftField.size(); ++i)
    {
        shiftField[i] = held(loadFinite(state.shiftField[i]), -2.0f, 2.0f);
        stretchField[i] = held(loadFinite(state.stretchField[i]), -2.0f, 2.0f);
    }
    // The top frequency is not clamped; paintSpectrum and paintSpectrumMarkers check it
    // themselves.
    topFrequency = loadFinite(state.topFrequency);

    // View 2 is the same filter view that paint branches to.
    if (view == 2)
    {
        updateFilters();
        // Drawn here rather than in paint, at the last paint's scale, so that
        // paint only blits.
        if (cachedScale > 0.0f)
            prepareFilterImage(cachedScale);
    }
    repaint();
}

void HalideGraph::updateFilters()
{
    // The caches are left alone until the processor marks the filters ready, so the first ready
    // refresh always computes.
    if (! state.filtersReady.load(std::memory_order_relaxed))
        return;
    float const shiftModes = parameter(shiftModesValue);
    float const stretchModes = parameter(stretchModesValue);
    float const length = parameter(kernelLengthValue);
    // The exact comparison recomputes only when a parameter value has actually changed. Clearing
    // filterImage forces prepareFilterImage to redraw from the new paths.
    if (shiftModes == cachedShiftModes && stretchModes == cachedStretchModes && length == cachedKernelLength)
        return;
    cachedShiftModes = shiftModes;
    cachedStretchModes = stretchModes;
    cachedKernelLength = length;
    filterImage = {};
    ++filterBuilds;
    computeFilters(state.shiftKernels, shiftModes, shiftFilters);
    computeFilters(state.stretchKernels, stretchModes, stretchFilters);
}

// For each kernel it takes the first `length` samples, tapers the last fractional sample with a
// smoothstep, and runs a forward FFT. It then normalises by the largest bin magnitude and builds
// real and imaginary paths in unit panel space. With a length of 100.4, samples 0 to 99 keep full
// weight. Sample 100 has c = 0.4 and is weighted 0.16 × 2.2 = 0.352, and sample 101 stops the
// loop.
void HalideGraph::computeFilters(std::vector<State::Kernel> const& kernels, float modes,
                                 std::array<FilterPaths, maxFilters>& filters)
{
    // Only the kernels the processor provides can be drawn.
    float const present = std::min(modes, (float) std::min<size_t>(kernels.size(), maxFilters));
    // The kernel buffer holds 2048 samples; a longer length stops there.
    float const length = std::min(cachedKernelLength, (float) kernelLength);
    for (int i = 0; i < maxFilters; ++i)
    {
        auto& f = filters[(size_t) i];
        // Every slot is cleared, so slots at or past `present` hold empty paths and draw nothing.
        f.real.clear();
        f.imaginary.clear();
        // present may be fractional: 2.5 modes with 4 kernels computes kernels 0, 1 and 2, and
        // prepareFilterImage then fades kernel 2.
        if ((float) i >= present)
            continue;

        auto const& kernel = kernels[(size_t) i];
        // The whole buffer is zeroed, so samples past `length` carry nothing over from the
        // previous kernel.
        std::fill(transform.input, transform.input + kernelLength, 0.0f);
        for (int k = 0; k < kernelLength; ++k)
        {
            float c = length - (float) k;
            if (c <= 0.0f)
                break;
            if (c > 1.0f)
                c = 1.0f;
            transform.input[k] = loadFinite(kernel[(size_t) k]) * c * c * (3.0f - 2.0f * c);
        }
        fft.forward(transform);

        auto const* X = transform.output;
        // The 1e-6 floor avoids dividing by zero: an all-zero spectrum gives flat curves at 0.5.
        float m = 1.0e-6f;
        for (int k = 0; k < bins; ++k)
            m = std::max(m, std::hypot(X[k][0], X[k][1]));
        f.real.preallocateSpace(3 * bins);
        f.imaginary.preallocateSpace(3 * bins);
        for (int k = 0; k < bins; ++k)
        {
            // Bin k sits at k/1024 across the unit-wide panel, which the panel transform later
            // stretches to the panel's width.
            float const x = (float) k / 1024.0f;
            // The normalised value is flipped and halved: +1 maps to y 0 at the top, −1 to y 1 at
            // the bottom, and 0 to the centre line.
            juce::Point<float> const re(x, 0.5f - X[k][0] / m * 0.5f);
            juce::Point<float> const im(x, 0.5f - X[k][1] / m * 0.5f);
            if (k == 0)
            {
                f.real.startNewSubPath(re);
                f.imaginary.startNewSubPath(im);
            }
            else
            {
                f.real.lineTo(re);
                f.imaginary.lineTo(im);
            }
        }
    }
}

namespace {

juce::Rectangle<float> innerOf(juce::Rectangle<float> r)
{
    // The inner area leaves 20 units at the top for the 16-unit title and 16 units below for
    // labels, and its height never goes negative. A panel 100 high gives an inner area starting 20
    // down, 64 high.
    return { r.getX(), r.getY() + 20.0f, r.getWidth(), std::max(0.0f, r.getBottom() - r.getY() - 36.0f) };
}

}

std::pair<juce::Rectangle<float>, juce::Rectangle<float>> HalideGraph::filterPanels(juce::Rectangle<float> P)
{
    // These are two side-by-side panels 20 apart in the upper 56% of the plot. paintFilters
    // repeats this geometry for the titles and grids, so the two must change together or the
    // curves drift off their panels.
    float const pw = std::max(0.0f, (P.getWidth() - 20.0f) * 0.5f);
    float const ph = P.getHeight() * 0.56f;
    return { innerOf({ P.getX(), P.getY(), pw, ph }), innerOf({ P.getX() + pw + 20.0f, P.getY(), pw, ph }) };
}

void HalideGraph::prepareFilterImage(float scale)
{
    // The image covers the whole component in device pixels: a width of 301 at scale 1.5 gives
    // ceil(451.5) = 452.
    int const w = (int) std::ceil((float) getWidth() * scale);
    int const h = (int) std::ceil((float) getHeight() * scale);
    // The cached image is reused while its pixel size, colour and scale are all unchanged.
    if (filterImage.isValid() && filterImage.getWidth() == w && filterImage.getHeight() == h
        && cachedColour == palette.computed && cachedScale == scale)
        return;
    auto const P = plotArea();
    // With no area to draw into, the method returns and leaves filterImage as it stands.
    if (w <= 0 || h <= 0 || P.isEmpty())
        return;
    // The image is a cleared software ARGB image, so the BitmapData below writes straight into its
    // pixels.
    filterImage = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    cachedColour = palette.computed;
    cachedScale = scale;
    ++imageBuilds;

    // Each curve's stroke goes straight into the coverage rasteriser as quads
    // and join triangles, which fills it into the image, one curve after
    // another.
    juce::Image::BitmapData bits(filterImage, juce::Image::BitmapData::readWrite);
    // A width equal to the scale makes each stroke one logical pixel wide.
    float const width = scale;
    // This collects the path's vertices in device pixels into points and starts the rasteriser
    // over their bounding box, grown by half the stroke width plus 1 and cut to the image. It
    // returns false for an empty path. Using the front and back x for the box relies on x rising
    // along the curve, as computeFilters builds it.
    auto const strokeOf = [&](juce::Path const& path, juce::AffineTransform const& toDevice) {
        points.clear();
        for (juce::Path::Iterator it(path); it.next();)
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                points.push_back(juce::Point<float>(it.x1, it.y1).transformedBy(toDevice));
        if (points.empty())
            return false;
        auto const [low, high] = std::minmax_element(points.begin(), points.end(),
                                                     [](auto const& a, auto const& b) { return a.y < b.y; });
        juce::Rectangle<float> const bounds(points.front().x, low->y, points.back().x - points.front().x, high->y - low->y);
        raster.begin(bounds.expanded(0.5f * width + 1.0f).getSmallestIntegerContainer().getIntersection({ 0, 0, w, h }));
        return true;
    };
    auto const [A, B] = filterPanels(P);
    auto const drawSet = [&](std::array<FilterPaths, maxFilters> const& filters, float count, juce::Rectangle<float> I) {
        // This maps unit panel space onto the inner panel in logical units, then to device pixels
        // by the scale.
        auto const toDevice = juce::AffineTransform::scale(I.getWidth(), I.getHeight()).translated(I.getX(), I.getY()).scaled(scale);
        for (int i = 0; i < maxFilters; ++i)
        {
            float const c = count - (float) i;
            if (! (c > 0.0f))
                break;
            // Whole curves use alpha 0.65, and a fractional last curve fades by smoothstep. With a
            // count of 2.5, curves 0 and 1 get 0.65, curve 2 gets 0.65 × 0.25 × 2 = 0.325, and
            // curve 3 stops the loop.
            float const alpha = c > 1.0f ? 0.65f : 0.65f * c * c * (3.0f - 2.0f * c);
            // Each further curve is rotated a little more in hue from the computed colour, so
            // neighbouring kernels can be told apart.
            auto const colour = palette.computed.withRotatedHue(0.083f * (float) i).withAlpha(alpha);
            auto const& f = filters[(size_t) i];
            if (strokeOf(f.real, toDevice))
            {
                raster.addStroke(points.data(), (int) points.size(), width);
                // Each stroke is blended before the next one begins, because the rasteriser holds
                // one shape at a time.
                raster.blendOnto(bits, colour);
            }
            // Dashes of 3 and gaps of 3 in pane units.
            if (strokeOf(f.imaginary, toDevice))
            {
                raster.addDashedStroke(points.data(), (int) points.size(), width, 3.0f * scale, 3.0f * scale);
                raster.blendOnto(bits, colour);
            }
        }
    };
    // The count is derived exactly as `present` is in computeFilters, so only computed paths are
    // drawn.
    drawSet(shiftFilters, std::min(cachedShiftModes, (float) std::min<size_t>(state.shiftKernels.size(), maxFilters)), A);
    drawSet(stretchFilters, std::min(cachedStretchModes, (float) std::min<size_t>(state.stretchKernels.size(), maxFilters)), B);
}

juce::Rectangle<float> HalideGraph::panel(juce::Graphics& g, juce::Rectangle<float> r, juce::String const& title,
                                          juce::String const& leftLabel)
{
    g.setColour(palette.axisLabel);
    // The title takes the top 16 units of the panel.
    g.drawText(title, juce::Rectangle<float>(r.getX(), r.getY(), r.getWidth(), 16.0f), juce::Justification::centredLeft, false);
    auto const I = innerOf(r);
    paintGrid(g, I);
    g.setColour(palette.axisLine);
    // Rounding the centre's y puts the one-unit axis line on a whole row instead of smearing it
    // over two.
    g.fillRect(juce::Rectangle<float>(I.getX(), std::round(I.getCentreY()), I.getWidth(), 1.0f));
    juce::Rectangle<float> const below(r.getX(), I.getBottom(), r.getWidth(), std::max(0.0f, r.getBottom() - I.getBottom()));
    g.setColour(palette.axisLabel);
    g.drawText(leftLabel, below, juce::Justification::centredLeft, false);
    // The top frequency is shown in kHz with one decimal: 24000 Hz reads "24.0 kHz".
    g.drawText(juce::String(topFrequency / 1000.0f, 1) + " kHz", below, juce::Justification::centredRight, false);
    return I;
}

void HalideGraph::paintFilters(juce::Graphics& g, juce::Rectangle<float> P)
{
    g.setFont(scaledAxisFont());
    float const pw = std::max(0.0f, (P.getWidth() - 20.0f) * 0.5f);
    float const ph = P.getHeight() * 0.56f;
    panel(g, { P.getX(), P.getY(), pw, ph }, "Shift filters: real / dashed imaginary", "0 Hz");
    panel(g, { P.getX() + pw + 20.0f, P.getY(), pw, ph }, "Stretch filters: real / dashed imaginary", "0 Hz");

    // The filter image is rebuilt here only if the size, colour or scale has changed. Scaling by
    // 1/s maps its device pixels back to logical units at the component's origin, where toDevice
    // placed the curves.
    float const s = g.getInternalContext().getPhysicalPixelScaleFactor();
    prepareFilterImage(s);
    if (filterImage.isValid())
        g.drawImageTransformed(filterImage, juce::AffineTransform::scale(1.0f / s));

    // The fields panel sits 6 units below the filter panels and takes the rest of the plot's
    // height.
    float const fieldsTop = P.getY() + ph + 6.0f;
    auto const F = panel(g, { P.getX(), fieldsTop, P.getWidth(), std::max(0.0f, P.getBottom() - fieldsTop) },
                         "Fields: normalised -1 to +1", "20 Hz");
    auto const stroke = [&](auto const& field, juce::Colour colour) {
        scratch.clear();
        for (size_t i = 0; i < field.size(); ++i)
        {
            // Index i goes to i/255 of the width, so index 255 lands on the right edge. A field
            // value of +1 reaches the top of the inner area and −1 its bottom.
            juce::Point<float> const p(F.getX() + (float) i * F.getWidth() / 255.0f,
                                       F.getCentreY() - field[i] * F.getHeight() / 2.0f);
            if (i == 0)
                scratch.startNewSubPath(p);
            else
                scratch.lineTo(p);
        }
        g.setColour(colour);
        g.strokePath(scratch, juce::PathStrokeType(1.5f));
    };
    stroke(shiftField, palette.computed);
    stroke(stretchField, palette.event);

    g.setColour(palette.computed);
    // "shift" is right-aligned 64 units short of the edge, so it sits left of "stretch" on the
    // same title line.
    g.drawText("shift", juce::Rectangle<float>(P.getX(), fieldsTop, std::max(0.0f, P.getWidth() - 64.0f), 16.0f),
               juce::Justification::centredRight, false);
    g.setColour(palette.event);
    g.drawText("stretch", juce::Rectangle<float>(P.getX(), fieldsTop, P.getWidth(), 16.0f), juce::Justification::centredRight,
               false);
}

void HalideGraph::paint(juce::Graphics& g)
{
    auto const P = plotArea();
    if (P.isEmpty())
        return;
    if (view == 2)
    {
        paintFilters(g, P);
        return;
    }

    paintGrid(g, P);
    // The plot is split into thirds: T on top for the source, U at the bottom for the displaced
    // spectrum, and M between them for the prism. The max and min guards keep all three valid when
    // the plot is very short.
    float const t = P.getHeight() / 3.0f;
    juce::Rectangle<float> const T(P.getX(), P.getY(), P.getWidth(), t);
    juce::Rectangle<float> const U(P.getX(), P.getBottom() - t, P.getWidth(), std::max(0.0f, t));
    juce::Rectangle<float> const M(P.getX(), std::min(P.getY() + t, U.getY()), P.getWidth(),
                                   std::max(0.0f, U.getY() - (P.getY() + t)));
    g.setColour(palette.axisLine.withAlpha(0.6f));
    g.fillRect(juce::Rectangle<float>(P.getX(), std::round(P.getY() + t), P.getWidth(), 1.0f));
    g.fillRect(juce::Rectangle<float>(P.getX(), std::round(U.getY()), P.getWidth(), 1.0f));

    // The same drawing runs twice: once through drawGlow, and once clipped to the rounded plot on
    // top of it. Markers come last so they stay above the spectra and the prism.
    auto const content = [&](juce::Graphics& target) {
        paintSpectrum(target, T, false);
        paintSpectrum(target, U, true);
        paintPrism(target, M);
        paintSpectrumMarkers(target, T, false);
        paintSpectrumMarkers(target, U, true);
    };
    auto const Pi = roundedArea(P);
    drawGlow(g, Pi, content);
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(Pi);
        content(g);
    }

    g.setFont(scaledAxisFont());
    g.setColour(palette.axisLabel);
    g.drawText("source", juce::Rectangle<float>(P.getX(), P.getY(), std::max(0.0f, P.getWidth() - 4.0f), 16.0f),
               juce::Justification::topRight, false);
    g.drawText("displaced", juce::Rectangle<float>(P.getX(), P.getBottom() - 16.0f, std::max(0.0f, P.getWidth() - 4.0f), 16.0f),
               juce::Justification::bottomRight, false);
}

void HalideGraph::paintSpectrum(juce::Graphics& g, juce::Rectangle<float> r, bool displaced)
{
    // x(f) divides by ln(top ÷ 20): without a top above 20 Hz there is no axis.
    if (! (topFrequency > 20.0f) || ! std::isfinite(topFrequency))
        return;
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(roundedArea(r));
    float const bin = topFrequency / 1024.0f;
    float const span = std::log(topFrequency / 20.0f);
    auto const xOf = [&](float f) { return r.getX() + r.getWidth() * std::log(f / 20.0f) / span; };
    auto const& values = displaced ? displacedSpectrum : sourceSpectrum;

    scratch.clear();
    scratch.preallocateSpace(3 * bins + 8);
    // Bin 0 is skipped because the log of 0 Hz has no place on the axis. With a top of 20000, bin
    // 1 is at 19.5 Hz, just left of the edge, and the clip hides that part.
    for (int k = 1; k < bins; ++k)
    {
        float const v = values[(size_t) k];
        // The source spectrum stands on the bottom edge of its band, while the displaced one hangs
        // from the top edge and grows downward.
        juce::Point<float> const p(xOf((float) k * bin), displaced ? r.getY() + r.getHeight() * v : r.getBottom() - r.getHeight() * v);
        if (k == 1)
            scratch.startNewSubPath(p);
        else
            scratch.lineTo(p);
    }
    auto const colour = displaced ? palette.event : palette.material;
    auto const area = roundedArea(r);
    // The outline is stroked from the open curve before the closing lines below are added to the
    // same path. It is stroked at the device scale, so the flattening matches the mask's
    // resolution.
    juce::PathStrokeType(1.4f).createStrokedPath(outline, scratch, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillDense(g, outline, area, colour);
    float const base = displaced ? r.getY() : r.getBottom();
    // The open curve is closed along the baseline to the first bin's x, which turns it into the
    // area under the curve, filled at 30%.
    scratch.lineTo(r.getRight(), base);
    scratch.lineTo(xOf(bin), base);
    scratch.closeSubPath();
    fillDense(g, scratch, area, colour.withAlpha(0.3f));
}

// The shape is rasterised into a single-channel mask at device resolution, and the mask is drawn
// as alpha in the given colour. The final true argument of drawImageTransformed fills the alpha
// channel with the current colour.
void HalideGraph::fillDense(juce::Graphics& g, juce::Path const& shape, juce::Rectangle<int> area, juce::Colour colour)
{
    float const s = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (area.isEmpty() || ! (s > 0.0f) || ! std::isfinite(s))
        return;
    int const w = (int) std::ceil((float) area.getWidth() * s);
    int const h = (int) std::ceil((float) area.getHeight() * s);
    auto* mask = &masks[0];
    // Two mask sizes are kept. When neither matches, the last used other size moves to slot 0 and
    // slot 1 is rebuilt. Holding A and B and then asking for C leaves B and C.
    if (! (mask->isValid() && mask->getWidth() == w && mask->getHeight() == h))
    {
        mask = &masks[1];
        if (! (mask->isValid() && mask->getWidth() == w && mask->getHeight() == h))
        {
            // The sizes in use alternate between the two slots.
            std::swap(masks[0], masks[1]);
            masks[1] = juce::Image(juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
        }
    }
    raster.begin({ 0, 0, w, h });
    // Moving the path to the area's origin, then scaling, puts it in mask pixels; the draw below
    // applies the inverse transform.
    raster.addPath(shape, juce::AffineTransform::translation((float) -area.getX(), (float) -area.getY()).scaled(s));
    raster.writeMask(*mask);
    g.setColour(colour);
    g.drawImageTransformed(*mask,
                           juce::AffineTransform::scale(1.0f / s).translated((float) area.getX(), (float) area.getY()),
                           true);
}

void HalideGraph::paintSpectrumMarkers(juce::Graphics& g, juce::Rectangle<float> r, bool displaced)
{
    float const bin = topFrequency / 1024.0f;
    if (! (bin > 0.0f) || ! std::isfinite(bin))
        return;
    juce::Graphics::ScopedSaveState saved(g);
    // The clip is widened by 4 units on each side so dots and diamonds at the band edges are not
    // cut off.
    g.reduceClipRegion(roundedArea({ r.getX() - 4.0f, r.getY() - 4.0f, std::max(0.0f, r.getWidth() + 8.0f),
                                     std::max(0.0f, r.getHeight() + 8.0f) }));
    auto const colour = displaced ? palette.event : palette.material;
    auto const& values = displaced ? displacedSpectrum : sourceSpectrum;
    float const base = displaced ? r.getY() : r.getBottom();
    // u is a position on the same log axis that paintSpectrum uses. Inverting that axis gives the
    // fractional bin b, which is interpolated on a log scale between bins n and n + 1. With a top
    // of 20480, a bin is 20 Hz, and u = 0.5 gives 640 Hz, so b is 32 and q is 0. Positions off the
    // axis, or below bin 1, are not placed.
    auto const place = [&](float u, juce::Point<float>& at) {
        if (! (u > 0.0f && u < 1.0f))
            return false;
        float const b = 20.0f * std::pow(topFrequency / 20.0f, u) / bin;
        if (! (b >= 1.0f && b < 1024.0f))
            return false;
        int const n = (int) std::floor(b);
        float const q = std::log(b / (float) n) / std::log((float) (n + 1) / (float) n);
        float const level = values[(size_t) n] + (values[(size_t) n + 1] - values[(size_t) n]) * q;
        float const x = r.getX() + u * r.getWidth();
        at = { x, displaced ? r.getY() + level * r.getHeight() : r.getBottom() - level * r.getHeight() };
        return true;
    };
    // Each live region's peak gets a stem from the baseline and a 5-unit dot. Its upper edge, the
    // To row, gets a 3.5-unit diamond outline.
    auto const peakRow = displaced ? State::displacedPeak : State::sourcePeak;
    auto const edgeRow = displaced ? State::displacedTo : State::sourceTo;
    for (int i = 0; i < regionCount; ++i)
    {
        juce::Point<float> p;
        if (place(regions[(size_t) peakRow][(size_t) i], p))
        {
            g.setColour(colour.withAlpha(0.6f));
            g.drawLine(p.x, base, p.x, p.y, 1.0f);
            g.setColour(colour);
            g.fillEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre(p));
        }
        if (place(regions[(size_t) edgeRow][(size_t) i], p))
        {
            scratch.clear();
            scratch.startNewSubPath(p.x, p.y - 3.5f);
            scratch.lineTo(p.x + 3.5f, p.y);
            scratch.lineTo(p.x, p.y + 3.5f);
            scratch.lineTo(p.x - 3.5f, p.y);
            scratch.closeSubPath();
            g.setColour(colour);
            g.strokePath(scratch, juce::PathStrokeType(1.2f));
        }
    }
}

// For each region whose eased level is above 0.02, this draws a soft trapezoid from its source
// range at the top to its displaced range at the bottom. It adds a narrower, stronger core around
// the two peaks, a centre line between them, and bars outside the band. All slots are looped, so
// regions that dropped out keep fading at their frozen positions. With L = 0.2 and w = 0.5: a = 1,
// k = 0.11, and e = 0.162.
void HalideGraph::paintPrism(juce::Graphics& g, juce::Rectangle<float> r)
{
    auto const X = [&](float u) { return r.getX() + u * r.getWidth(); };
    auto const& R = regions;
    // Each channel moves 37.5% of the way toward white: a red of 55 becomes 255 − 200 × 0.625 =
    // 130.
    auto const lighter = juce::Colour::fromRGB((juce::uint8) (255 - (255 - palette.computed.getRed()) * 0.625f),
                                               (juce::uint8) (255 - (255 - palette.computed.getGreen()) * 0.625f),
                                               (juce::uint8) (255 - (255 - palette.computed.getBlue()) * 0.625f));
    auto const quad = [&](float c0, float h0, float c1, float h1) {
        scratch.clear();
        scratch.startNewSubPath(X(c0 - h0), r.getY());
        scratch.lineTo(X(c0 + h0), r.getY());
        scratch.lineTo(X(c1 + h1), r.getBottom());
        scratch.lineTo(X(c1 - h1), r.getBottom());
        scratch.closeSubPath();
    };
    // The clamp comes before the cast, so an alpha above 1 cannot wrap around in the byte.
    auto const alpha8 = [](float a) { return (juce::uint8) std::lround(juce::jlimit(0.0f, 1.0f, a) * 255.0f); };

    for (size_t j = 0; j < (size_t) maxRegions; ++j)
    {
        float const L = R[State::level][j];
        if (! (L > 0.02f))
            continue;
        float const a = std::min(1.0f, 10.0f * L);
        float const sFrom = R[State::sourceFrom][j], sTo = R[State::sourceTo][j], sPeak = R[State::sourcePeak][j];
        float const dFrom = R[State::displacedFrom][j], dTo = R[State::displacedTo][j], dPeak = R[State::displacedPeak][j];
        float const w = juce::jlimit(0.0f, 1.0f, R[State::weight][j]);
        // The core's half-width is k times the range width; at full level, k is 0.25, so the core
        // spans half the range.
        float const k = (0.35f * L + 0.15f) * 0.5f;
        float const e = (0.12f + 0.42f * L * w) * a;
        for (auto const& pass : softEdge())
        {
            quad((sFrom + sTo) * 0.5f, (sTo - sFrom) * 0.5f * pass.scale, (dFrom + dTo) * 0.5f,
                 (dTo - dFrom) * 0.5f * pass.scale);
            g.setColour(palette.computed.withAlpha(alpha8(0.1f * a * L * pass.opacity)));
            g.fillPath(scratch);
            quad(sPeak, k * (sTo - sFrom) * pass.scale, dPeak, k * (dTo - dFrom) * pass.scale);
            g.setColour(palette.computed.withAlpha(alpha8(e * pass.opacity)));
            g.fillPath(scratch);
        }
        g.setColour(lighter.withAlpha(juce::jlimit(0.0f, 1.0f, e)));
        g.drawLine(X(sPeak), r.getY(), X(dPeak), r.getBottom(), 1.0f);

        float const topHalf = k * (sTo - sFrom) * r.getWidth();
        float const bottomHalf = k * (dTo - dFrom) * r.getWidth();
        // Bars are at least one unit wide, and abs keeps them positive when a range runs
        // backwards.
        float const topWidth = std::max(1.0f, std::abs(2.0f * topHalf));
        float const bottomWidth = std::max(1.0f, std::abs(2.0f * bottomHalf));
        float const sourceBar = 6.0f * L + 2.0f;
        g.setColour(palette.material.withAlpha(juce::jlimit(0.0f, 1.0f, 0.85f * a)));
        // The source bar rises above the prism's top edge, with height 6L + 2, and the displaced
        // bar drops below its bottom, with height 7L + 2.
        g.fillRect(juce::Rectangle<float>(X(sPeak) - topWidth * 0.5f, r.getY() - sourceBar, topWidth, sourceBar));
        g.setColour(palette.event.withAlpha(juce::jlimit(0.0f, 1.0f, a)));
        g.fillRect(juce::Rectangle<float>(X(dPeak) - bottomWidth * 0.5f, r.getBottom(), bottomWidth, 7.0f * L + 2.0f));
    }
}

}
