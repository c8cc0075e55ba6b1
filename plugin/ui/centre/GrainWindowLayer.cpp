#include "plugin/ui/centre/GrainWindowLayer.h"

#include "plugin/ui/CoverageRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qw::ui {

namespace {

// A piece of a hump's outline within one pixel column: its length along x
// and its lowest and highest height above the centre line.
struct Piece
{
    float length, low, high, halfInverseRise;
};

// The integral over a column's pieces of min(height, u), for u >= 0: the
// hump's area in the column below height u. The piece's heights are scaled
// by `scale`. A row's share of the hump is this at its top less this at its
// foot.
[[gnu::always_inline]] inline float areaBelow(Piece const* pieces, int count, float scale, float u)
{
    float area = 0.0f;
    for (int p = 0; p < count; ++p)
    {
        auto const& piece = pieces[p];
        float const low = scale * piece.low, high = scale * piece.high;
        float mean;
        if (u >= high)
            mean = 0.5f * (low + high);
        else if (u <= low)
            mean = u;
        else
        {
            // The part of the piece below u lies under a line from low to
            // u; above it, the piece is cut at u.
            float const over = u - low;
            mean = u - over * over * piece.halfInverseRise / scale;
        }
        area += piece.length * mean;
    }
    return area;
}

} // namespace

float GrainWindowLayer::shapeAt(int j)
{
    return std::sin(juce::MathConstants<float>::pi * static_cast<float>(j) / static_cast<float>(kSegments));
}

void GrainWindowLayer::begin(juce::Rectangle<int> bounds)
{
    layer.begin(bounds);
}

void GrainWindowLayer::addWindow(float windowLeft, float width, float mid, float height, float direction,
                                 juce::Colour colour, std::array<Hump, 3> const& humps)
{
    auto const area = layer.bounds();
    if (area.isEmpty() || ! (width > 0.0f) || ! (height > 0.0f) || ! std::isfinite(windowLeft + width + mid + height))
        return;
    int const w = area.getWidth(), h = area.getHeight();
    float const ox = static_cast<float>(area.getX()), oy = static_cast<float>(area.getY());
    float const m = mid - oy;

    // The outline's points, in the layer's pixels, as a path through them
    // would have them.
    std::array<float, kSegments + 1> xs {}, hs {};
    for (int j = 0; j <= kSegments; ++j)
    {
        xs[static_cast<std::size_t>(j)] = windowLeft + width * static_cast<float>(j) / static_cast<float>(kSegments) - ox;
        hs[static_cast<std::size_t>(j)] = height * shapeAt(j);
    }
    float highest = 0.0f, lowest = 1.0e30f;
    for (auto const& hump : humps)
    {
        highest = std::max(highest, hump.heightScale);
        lowest = std::min(lowest, hump.heightScale);
    }
    if (! (highest > 0.0f))
        return;
    float const reach = highest * height;
    int const firstColumn = std::max(0, static_cast<int>(std::floor(xs.front())));
    int const endColumn = std::min(w, static_cast<int>(std::ceil(xs.back())));
    int const firstRow = std::max(0, static_cast<int>(std::floor(direction > 0.0f ? m - reach : m)));
    int const endRow = std::min(h, static_cast<int>(std::ceil(direction > 0.0f ? m : m + reach)));
    if (firstColumn >= endColumn || firstRow >= endRow)
        return;
    layer.touch({ firstColumn, firstRow, endColumn - firstColumn, endRow - firstRow });

    // The colour's red-blue and alpha-green halves, as the renderer blends them.
    auto const argb = colour.withAlpha(static_cast<juce::uint8>(255)).getPixelARGB().getNativeARGB();
    std::uint32_t const even = argb & 0x00ff00ffu;
    std::uint32_t const odd = (argb >> 8) & 0x00ff00ffu;

    juce::Image::BitmapData bits(layer.image(), juce::Image::BitmapData::readWrite);
    std::array<Piece, kSegments + 2> pieces {};
    int j = 0;
    for (int c = firstColumn; c < endColumn; ++c)
    {
        float const c0 = static_cast<float>(c), c1 = c0 + 1.0f;
        // The outline's pieces within this column.
        while (j < kSegments && xs[static_cast<std::size_t>(j + 1)] <= c0)
            ++j;
        int count = 0;
        float covered = 0.0f, low = 1.0e30f, high = 0.0f;
        for (int k = j; k < kSegments && xs[static_cast<std::size_t>(k)] < c1; ++k)
        {
            float const xa = xs[static_cast<std::size_t>(k)], xb = xs[static_cast<std::size_t>(k + 1)];
            float const a = std::max(xa, c0), b = std::min(xb, c1);
            if (! (b > a))
                continue;
            float const ha = hs[static_cast<std::size_t>(k)], hb = hs[static_cast<std::size_t>(k + 1)];
            float const slope = (hb - ha) / (xb - xa);
            float const from = ha + slope * (a - xa), to = ha + slope * (b - xa);
            float const pieceLow = std::min(from, to), pieceHigh = std::max(from, to);
            float const rise = pieceHigh - pieceLow;
            pieces[static_cast<std::size_t>(count++)] = { b - a, pieceLow, pieceHigh, rise > 0.0f ? 0.5f / rise : 0.0f };
            covered += b - a;
            low = std::min(low, pieceLow);
            high = std::max(high, pieceHigh);
        }
        if (count == 0)
            continue;

        // A pixel inside every hump is blended at one level for the column.
        float inside = 1.0f;
        for (auto const& hump : humps)
            inside *= 1.0f - hump.alpha * covered;
        auto const insideLevel = static_cast<std::uint32_t>(static_cast<int>((1.0f - inside) * 256.0f + 0.5f));
        float const insideHeight = lowest * low;

        // Only the rows this column's outline reaches.
        float const columnReach = highest * high;
        int const rowFrom = std::max(firstRow, static_cast<int>(std::floor(direction > 0.0f ? m - columnReach : m)));
        int const rowEnd = std::min(endRow, static_cast<int>(std::ceil(direction > 0.0f ? m : m + columnReach)));
        auto* const column = bits.getPixelPointer(c, 0);
        // From the centre line out, so that each row's foot is the last
        // row's top: each hump's area below it is carried over.
        int const rowStep = direction > 0.0f ? -1 : 1;
        int r = direction > 0.0f ? rowEnd - 1 : rowFrom;
        std::array<float, 3> below {};
        bool started = false;
        for (int n = rowFrom; n < rowEnd; ++n, r += rowStep)
        {
            // The row as a band of heights above the centre line.
            float const foot = direction > 0.0f ? m - static_cast<float>(r + 1) : static_cast<float>(r) - m;
            float const from = std::max(foot, 0.0f), to = foot + 1.0f;
            if (! (to > from))
                continue;
            if (! started)
            {
                for (std::size_t k = 0; k < humps.size(); ++k)
                    below[k] = from > 0.0f ? areaBelow(pieces.data(), count, humps[k].heightScale, from) : 0.0f;
                started = true;
            }
            std::uint32_t level;
            if (foot >= 0.0f && to <= insideHeight)
            {
                level = insideLevel;
                below.fill(covered * to);
            }
            else
            {
                float clear = 1.0f;
                for (std::size_t k = 0; k < humps.size(); ++k)
                {
                    float const scale = humps[k].heightScale;
                    if (from >= scale * high)
                        continue;
                    float const reached = to <= scale * low ? covered * to : areaBelow(pieces.data(), count, scale, to);
                    float const share = reached - below[k];
                    below[k] = reached;
                    clear *= 1.0f - humps[k].alpha * std::clamp(share, 0.0f, 1.0f);
                }
                level = static_cast<std::uint32_t>(static_cast<int>((1.0f - clear) * 256.0f + 0.5f));
            }
            if (level == 0)
                continue;
            auto* const pixel = reinterpret_cast<std::uint32_t*>(column + static_cast<std::ptrdiff_t>(r) * bits.lineStride);
            *pixel = blendPremultiplied(*pixel, (even * level >> 8) & 0x00ff00ffu, (odd * level >> 8) & 0x00ff00ffu);
        }
    }
}

void GrainWindowLayer::end(juce::Graphics& g)
{
    layer.end(g);
}

}
