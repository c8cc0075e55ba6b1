#pragma once

// The ink of a picture as separate blobs: what a reader sees as marks of
// their own, such as a decimal point between two digits. Ink is a pixel's
// difference from the background, as a share of the strongest in the area;
// a blob is a set of inked pixels joined through their sides or corners, so
// two blobs never touch, not even diagonally.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace qw::test::ink {

struct Blob
{
    juce::Rectangle<int> bounds;
    int pixels = 0;
    // Whether some 2 x 2 square of its pixels is all strongly inked.
    bool holdsSolidSquare = false;
};

// Per pixel of the area (row by row), its ink from 0 to 1.
inline std::vector<float> inkOf(juce::Image const& image, juce::Rectangle<int> area, juce::Colour background)
{
    area = area.getIntersection(image.getBounds());
    std::vector<float> ink(static_cast<std::size_t>(area.getWidth() * area.getHeight()), 0.0f);
    float strongest = 0.0f;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            auto const p = image.getPixelAt(area.getX() + x, area.getY() + y);
            float const d = std::max({ std::abs(p.getFloatRed() - background.getFloatRed()),
                                       std::abs(p.getFloatGreen() - background.getFloatGreen()),
                                       std::abs(p.getFloatBlue() - background.getFloatBlue()) });
            ink[static_cast<std::size_t>(y * area.getWidth() + x)] = d;
            strongest = std::max(strongest, d);
        }
    for (auto& v : ink)
        v = strongest > 0.0f ? v / strongest : 0.0f;
    return ink;
}

// The blobs of pixels with more than `faint` ink, left to right; a square of
// pixels with at least `strong` ink each makes a blob solid.
inline std::vector<Blob> blobsOf(juce::Image const& image, juce::Rectangle<int> area, juce::Colour background,
                                 float faint = 0.2f, float strong = 0.6f)
{
    area = area.getIntersection(image.getBounds());
    int const w = area.getWidth(), h = area.getHeight();
    auto const ink = inkOf(image, area, background);
    auto const at = [&](int x, int y) { return ink[static_cast<std::size_t>(y * w + x)]; };
    std::vector<int> label(ink.size(), -1);
    std::vector<Blob> blobs;
    std::vector<juce::Point<int>> stack;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0)
        {
            if (at(x0, y0) <= faint || label[static_cast<std::size_t>(y0 * w + x0)] >= 0)
                continue;
            int const id = static_cast<int>(blobs.size());
            Blob blob;
            blob.bounds = { x0, y0, 1, 1 };
            stack.assign(1, { x0, y0 });
            label[static_cast<std::size_t>(y0 * w + x0)] = id;
            while (! stack.empty())
            {
                auto const p = stack.back();
                stack.pop_back();
                ++blob.pixels;
                blob.bounds = blob.bounds.getUnion({ p.x, p.y, 1, 1 });
                if (p.x + 1 < w && p.y + 1 < h && at(p.x, p.y) >= strong && at(p.x + 1, p.y) >= strong
                    && at(p.x, p.y + 1) >= strong && at(p.x + 1, p.y + 1) >= strong)
                    blob.holdsSolidSquare = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        int const x = p.x + dx, y = p.y + dy;
                        if (x < 0 || y < 0 || x >= w || y >= h || at(x, y) <= faint)
                            continue;
                        auto& l = label[static_cast<std::size_t>(y * w + x)];
                        if (l >= 0)
                            continue;
                        l = id;
                        stack.push_back({ x, y });
                    }
            }
            blob.bounds += area.getPosition();
            blobs.push_back(blob);
        }
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](Blob const& a, Blob const& b) { return a.bounds.getX() < b.bounds.getX(); });
    return blobs;
}

// Why the second blob of a readout's ink is not a decimal point of its own
// between the first two digits: it must hold a solid 2 x 2 square, be at most
// half a digit high, stand on the digits' baseline and lie clear of the digit
// before it and the digit after it. Empty when it is one.
inline std::string whyNotAPointAfterTheFirstDigit(std::vector<Blob> const& blobs)
{
    if (blobs.size() < 3)
        return "only " + std::to_string(blobs.size()) + " blobs";
    auto const& digit = blobs[0].bounds;
    auto const& point = blobs[1];
    auto const& next = blobs[2].bounds;
    auto const where = [](juce::Rectangle<int> r) { return r.toString().toStdString(); };
    if (point.bounds.getHeight() * 2 > digit.getHeight())
        return "the second blob " + where(point.bounds) + " is as high as a digit " + where(digit);
    if (! point.holdsSolidSquare)
        return "the point " + where(point.bounds) + " holds no solid 2 x 2 square";
    if (std::abs(point.bounds.getBottom() - digit.getBottom()) > 1)
        return "the point " + where(point.bounds) + " is off the baseline of " + where(digit);
    if (point.bounds.getX() <= digit.getRight() || point.bounds.getRight() >= next.getX())
        return "the point " + where(point.bounds) + " is not between " + where(digit) + " and " + where(next);
    if (next.getHeight() * 4 < digit.getHeight() * 3)
        return "the blob after the point " + where(next) + " is not a digit like " + where(digit);
    return {};
}

}
