#pragma once

// Pixel probes of the updates panel in screenshots of the 840 x 770 editor,
// at places computed by hand from its layout (never at text): where the sheet
// lies, its action row, the dim over the editor, the primary button's face.
// For tests that see the editor only through a window capture.

#include <algorithm>
#include <cmath>

#include <juce_graphics/juce_graphics.h>

namespace qw::test::panel {

inline juce::Rectangle<int> const box(203, 224, 434, 322);
inline int const rowY = 514;

// How far two images differ over an area (mean absolute channel difference).
inline double difference(juce::Image const& a, juce::Image const& b, juce::Rectangle<int> const& area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto const p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                   + std::abs(p.getBlue() - q.getBlue());
        }
    return sum / std::max(1, area.getWidth() * area.getHeight() * 3);
}

// Black at alpha 0.64 over the editor leaves 36 % of each channel.
inline bool dimmed(juce::Image const& open, juce::Image const& closed, int x, int y)
{
    auto const o = open.getPixelAt(x, y), c = closed.getPixelAt(x, y);
    return std::abs(o.getRed() - c.getRed() * 0.36f) <= 6 && std::abs(o.getGreen() - c.getGreen() * 0.36f) <= 6
           && std::abs(o.getBlue() - c.getBlue() * 0.36f) <= 6;
}

// The box's first row holds 0.35 of the event colour (ff9d5c) over the white
// fill: (255, 221, 198).
inline bool boxShown(juce::Image const& image)
{
    auto const inside = image.getPixelAt(box.getX() + 8, box.getY() + 150);
    auto const edge = image.getPixelAt(box.getCentreX(), box.getY());
    return inside == juce::Colour(0xffffffff) && edge.getRed() == 255 && std::abs(edge.getGreen() - 221) <= 3
           && std::abs(edge.getBlue() - 198) <= 3;
}

// The editor under black at alpha 0.64.
inline juce::Image dimmedCopy(juce::Image const& closed)
{
    juce::Image out = closed.createCopy();
    juce::Graphics g(out);
    g.fillAll(juce::Colours::black.withAlpha(0.64f));
    return out;
}

// A button face in the primary colour (not the white of plain buttons and
// the box), probed just inside its left end, away from its text.
inline bool primaryAt(juce::Image const& image, juce::Rectangle<int> const& button)
{
    auto const c = image.getPixelAt(button.getX() + 5, button.getCentreY());
    return std::max({ std::abs(255 - c.getRed()), std::abs(255 - c.getGreen()), std::abs(255 - c.getBlue()) }) > 30
           && c.getBrightness() > 0.4f;
}

}
