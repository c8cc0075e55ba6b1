/*
 * Pixel helpers for the sibling UI tests. render paints a component over a solid colour into a
 * software image. The other three helpers compare such images channel by channel:
 * largestDifference gives the worst channel gap between two images, isMarked tests one pixel
 * against a background colour, and anyMarked scans a rectangle for any marked pixel.
 */
#include "support/SiblingFixture.h"

#include <cstdlib>

namespace qw::test {

juce::Image render(juce::Component& component, juce::Colour behind)
{
    // A zero-sized component still gets a 1 × 1 image, so later pixel reads have something to
    // read.
    juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(behind);
    // The second argument is true, so the component's alpha level is ignored and it paints fully
    // opaque.
    component.paintEntireComponent(g, true);
    return image;
}

int largestDifference(juce::Image const& a, juce::Image const& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            auto const p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            worst = std::max({ worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                               std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

bool isMarked(juce::Image const& image, int x, int y, juce::Colour behind, int tolerance)
{
    auto const p = image.getPixelAt(x, y);
    // Only red, green and blue are compared, and a difference must exceed the tolerance; alpha is
    // ignored.
    return std::abs(p.getRed() - behind.getRed()) > tolerance || std::abs(p.getGreen() - behind.getGreen()) > tolerance
           || std::abs(p.getBlue() - behind.getBlue()) > tolerance;
}

bool anyMarked(juce::Image const& image, juce::Rectangle<int> area, juce::Colour behind, int tolerance)
{
    // The area is clipped to the image first, so a rectangle reaching outside is safe; if nothing
    // overlaps, the answer is false.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isMarked(image, x, y, behind, tolerance))
                return true;
    return false;
}

}
