/*
 * A fill reads the source's columns into pending vectors; `commit` swaps them into the shown ones,
 * marks the paths stale and takes a fresh picture number. `paint` rebuilds the paths when the area
 * changes, then fills them directly when the pixel scale is not one, or else draws one cached
 * picture per path. The pictures are refilled only when the paths, the colour or the bounds
 * change. `discardPending` does nothing, so an uncommitted fill is just overwritten by the next
 * one.
 */
#include "plugin/ui/centre/EnvelopeRenderer.h"

#include "plugin/ui/centre/OverlayLayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace qw::ui {

namespace {

// Every renderer's pictures are numbered from one count, so that a number
// names one picture even across renderers that come and go.
std::uint64_t freshEnvelopePictureGeneration()
{
    // Atomic, so renderers on any thread get distinct numbers, starting at 1.
    static std::atomic<std::uint64_t> last { 0 };
    return ++last;
}

}

EnvelopeRenderer::EnvelopeRenderer(EnvelopeScale s, bool split)
    : scale(s), splitChannels(split), shownGeneration(freshEnvelopePictureGeneration())
{
}

void EnvelopeRenderer::prepare(BufferSource const& source)
{
    fillColumns(source, 0);
}

void EnvelopeRenderer::extend(BufferSource const& source, int fromColumn)
{
    fillColumns(source, fromColumn);
}

void EnvelopeRenderer::fillColumns(BufferSource const& source, int from)
{
    int const n = std::max(source.columnCount(), 0);
    // A negative start reads every column; a start past the count reads none.
    int const u = std::clamp(from, 0, n);
    auto keep = [u](std::vector<std::pair<float, float>>& pending, std::vector<std::pair<float, float>> const& shown, int size) {
        pending.resize(static_cast<std::size_t>(size));
        // For example, extending 1000 columns from column 300 copies columns 0 to 299 from the
        // shown ones and reads 300 to 999 from the source.
        std::copy_n(shown.begin(), std::min<std::size_t>(static_cast<std::size_t>(u), shown.size()), pending.begin());
    };
    if (! splitChannels)
    {
        keep(pendingColumns, shownColumns, n);
        for (int i = u; i < n; ++i)
            pendingColumns[static_cast<std::size_t>(i)] = source.column(i);
        return;
    }
    keep(pendingFirst, shownFirst, n);
    keep(pendingSecond, shownSecond, n);
    for (int i = u; i < n; ++i)
    {
        pendingFirst[static_cast<std::size_t>(i)] = source.channelColumn(0, i);
        pendingSecond[static_cast<std::size_t>(i)] = source.channelColumn(1, i);
    }
}

void EnvelopeRenderer::commit()
{
    // Swapped rather than copied: the pending vectors then hold the old shown columns, which the
    // next fill resizes and overwrites.
    std::swap(shownColumns, pendingColumns);
    std::swap(shownFirst, pendingFirst);
    std::swap(shownSecond, pendingSecond);
    pathsValid = false;
    shownGeneration = freshEnvelopePictureGeneration();
}

void EnvelopeRenderer::setVisualTheme(VisualPalette const& p, juce::Colour)
{
    palette = p;
    // The paths stay valid; `paint` refills the pictures because the colour it compares has
    // changed.
    shownGeneration = freshEnvelopePictureGeneration();
}

float EnvelopeRenderer::offset(float v, float h) const
{
    // A NaN column is drawn on the zero line.
    if (std::isnan(v))
        return 0.0f;
    if (scale == EnvelopeScale::linear)
        return h / 2.0f * std::clamp(v, -1.0f, 1.0f);
    // Square-root scale: v = 0.25 gives sqrt 0.5, a quarter of h; v = -0.04 gives -0.2 times h/2.
    // Any magnitude beyond 1 is capped at half the height.
    float const sign = v < 0.0f ? -1.0f : (v > 0.0f ? 1.0f : 0.0f);
    return h / 2.0f * sign * std::min(1.0f, std::sqrt(std::abs(v)));
}

void EnvelopeRenderer::rebuildPaths(juce::Rectangle<float> area)
{
    firstPath.clear();
    secondPath.clear();
    pathArea = area;
    pathsValid = true;
    picturesValid = false;
    float const x = area.getX(), w = area.getWidth(), h = area.getHeight();
    float const mid = area.getY() + h / 2.0f;

    auto xOf = [&](std::size_t j, std::size_t n) {
        // Spreads n columns so the first lies at x and the last at x + w; a single column lies at
        // x.
        return n > 1 ? x + static_cast<float>(j) * w / static_cast<float>(n - 1) : x;
    };
    if (splitChannels)
    {
        if (shownFirst.empty())
            return;
        auto half = [&](juce::Path& path, std::vector<std::pair<float, float>> const& columns, float sign) {
            std::size_t const n = columns.size();
            path.startNewSubPath(x, mid);
            for (std::size_t j = 0; j < n; ++j)
            {
                // Split mode draws each column's larger magnitude; sign 1 lifts the first channel
                // above mid, sign -1 hangs the second below.
                float const peak = std::max(std::abs(columns[j].first), std::abs(columns[j].second));
                path.lineTo(xOf(j, n), mid - offset(sign * peak, h));
            }
            path.lineTo(n > 1 ? x + w : x, mid);
            path.closeSubPath();
        };
        half(firstPath, shownFirst, 1.0f);
        half(secondPath, shownSecond, -1.0f);
        return;
    }
    if (shownColumns.empty())
        return;
    std::size_t const n = shownColumns.size();
    // The mono band runs left to right along the maxima, then back right to left along the minima,
    // and closes.
    firstPath.startNewSubPath(xOf(0, n), mid - offset(shownColumns[0].second, h));
    for (std::size_t j = 1; j < n; ++j)
        firstPath.lineTo(xOf(j, n), mid - offset(shownColumns[j].second, h));
    for (std::size_t j = n; j-- > 0;)
        firstPath.lineTo(xOf(j, n), mid - offset(shownColumns[j].first, h));
    firstPath.closeSubPath();
}

void EnvelopeRenderer::paint(juce::Graphics& g, juce::Rectangle<float> area)
{
    if (area.getWidth() <= 1.0f)
        return;
    if (! pathsValid || area != pathArea)
        rebuildPaths(area);
    auto const colour = (splitChannels ? palette.envelope : palette.material).withAlpha(0.55f);
    // At any scale other than one pixel per unit, the paths are filled on every paint and the
    // pictures go unused.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.setColour(colour);
        g.fillPath(firstPath);
        if (splitChannels)
            g.fillPath(secondPath);
        return;
    }
    // A margin beyond the area, so that no edge of a path lies on the
    // picture's own border.
    auto const bounds = area.getSmallestIntegerContainer().expanded(2);
    // rebuildPaths clears `picturesValid`, so new paths, a new colour or new bounds each refill
    // the pictures.
    if (! picturesValid || colour != pictureColour || bounds != pictureBounds)
    {
        fillKeptPicture(firstPicture, bounds, firstPath, colour);
        if (splitChannels)
            fillKeptPicture(secondPicture, bounds, secondPath, colour);
        else
            secondPicture = {};
        pictureBounds = bounds;
        pictureColour = colour;
        picturesValid = true;
    }
    // One picture after the other, as the fills came, each where its path is.
    juce::Graphics::ScopedSaveState const saved(g);
    // Full opacity, since each picture's pixels already carry the 0.55 alpha.
    g.setOpacity(1.0f);
    for (auto const* const picture : { &firstPicture, &secondPicture })
    {
        auto const& path = picture == &firstPicture ? firstPath : secondPath;
        if (! picture->isValid() || path.isEmpty())
            continue;
        juce::Graphics::ScopedSaveState const clipped(g);
        // Each draw is clipped to one pixel around its own path's bounds.
        g.reduceClipRegion(path.getBounds().getSmallestIntegerContainer().expanded(1));
        g.drawImageAt(*picture, bounds.getX(), bounds.getY());
    }
}

}
