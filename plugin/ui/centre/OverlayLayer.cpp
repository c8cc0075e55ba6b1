#include "plugin/ui/centre/OverlayLayer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qw::ui {

namespace {

constexpr std::pair<int, int> kNoRows { std::numeric_limits<int>::max(), 0 };

}

void OverlayLayer::begin(juce::Rectangle<int> bounds)
{
    clearTouched();
    area = bounds;
    columnRows.assign(static_cast<std::size_t>(std::max(0, area.getWidth())), kNoRows);
    if (area.isEmpty())
        return;
    // A null image is 0 × 0.
    if (picture.getWidth() < area.getWidth() || picture.getHeight() < area.getHeight())
        picture = juce::Image(juce::Image::ARGB, std::max(area.getWidth(), picture.getWidth()),
                              std::max(area.getHeight(), picture.getHeight()), true, juce::SoftwareImageType());
}

void OverlayLayer::touch(juce::Rectangle<int> pixels)
{
    pixels = pixels.getIntersection({ 0, 0, area.getWidth(), area.getHeight() });
    if (pixels.isEmpty())
        return;
    touched = touched.isEmpty() ? pixels : touched.getUnion(pixels);
    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
    {
        auto& rows = columnRows[static_cast<std::size_t>(x)];
        rows = { std::min(rows.first, pixels.getY()), std::max(rows.second, pixels.getBottom()) };
    }
}

void OverlayLayer::touchColumn(int x, int first, int end)
{
    first = std::max(first, 0);
    end = std::min(end, area.getHeight());
    if (x < 0 || x >= area.getWidth() || first >= end)
        return;
    juce::Rectangle<int> const pixels(x, first, 1, end - first);
    touched = touched.isEmpty() ? pixels : touched.getUnion(pixels);
    auto& rows = columnRows[static_cast<std::size_t>(x)];
    rows = { std::min(rows.first, first), std::max(rows.second, end) };
}

juce::RectangleList<int> OverlayLayer::touchedStrips() const
{
    juce::RectangleList<int> strips;
    for (int left = touched.getX(); left < touched.getRight(); left += kStripWidth)
    {
        int const right = std::min(left + kStripWidth, touched.getRight());
        auto rows = kNoRows;
        for (int x = left; x < right; ++x)
        {
            auto const& r = columnRows[static_cast<std::size_t>(x)];
            if (r.first < r.second)
                rows = { std::min(rows.first, r.first), std::max(rows.second, r.second) };
        }
        if (rows.first < rows.second)
            strips.addWithoutMerging({ left, rows.first, right - left, rows.second - rows.first });
    }
    return strips;
}

void OverlayLayer::end(juce::Graphics& g)
{
    if (touched.isEmpty())
        return;
    {
        auto strips = touchedStrips();
        strips.offsetAll(area.getPosition());
        juce::Graphics::ScopedSaveState const saved(g);
        g.reduceClipRegion(strips);
        g.setOpacity(1.0f);
        g.drawImageAt(picture, area.getX(), area.getY());
    }
    clearTouched();
}

void OverlayLayer::clearTouched()
{
    if (! touched.isEmpty())
    {
        for (auto const& strip : touchedStrips())
        {
            juce::Image::BitmapData bits(picture, strip.getX(), strip.getY(), strip.getWidth(), strip.getHeight(),
                                         juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < bits.height; ++y)
                std::memset(bits.getLinePointer(y), 0,
                            static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.pixelStride));
        }
        std::fill(columnRows.begin(), columnRows.end(), kNoRows);
    }
    touched = {};
}

}
