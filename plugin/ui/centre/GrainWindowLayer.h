#pragma once

#include "plugin/ui/centre/OverlayLayer.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace qw::ui {

// The envelope view's grain windows, drawn through one kept layer rather than
// a path fill per window. A window is a few nested humps on the graph's centre
// line in one colour at several alphas; a fill per hump costs an edge table, a
// sort and a blend of each of its pixels, and a cloud of 128 grains fills 768
// humps a paint. Here each pixel column of a window is integrated exactly (a
// hump's outline is a polyline, so a pixel's share of it is the integral of a
// clamped line), the humps' alphas are combined into the one their blends in
// turn would make, and each pixel is blended once into the layer, which goes
// onto the graph as one image. Blends that are exact in real numbers come out
// within a level or two of the fills' 8-bit ones, and within a few on edges,
// which the renderer samples.
//
// Only at one device pixel per unit: a caller at any other scale fills paths.
class GrainWindowLayer
{
public:
    // The outline's segments from one end of a window to the other.
    static constexpr int kSegments = 24;

    struct Hump
    {
        float heightScale;
        float alpha;
    };

    // Starts a paint over `bounds` (whole pixels, what the paint can show).
    void begin(juce::Rectangle<int> bounds);
    // One window from x = left, `width` wide, on the line y = mid: hump k
    // reaches heightScale × height × sin(π t) from the line at t of the width
    // (up for a direction of 1, down for -1), in `colour` at its alpha. The
    // humps are blended in the order given.
    void addWindow(float left, float width, float mid, float height, float direction, juce::Colour colour,
                   std::array<Hump, 3> const& humps);
    // Draws the windows added since begin onto g and clears the layer.
    void end(juce::Graphics& g);

    // The outline's height at point j of kSegments + 1, as a fraction of the
    // window's height.
    static float shapeAt(int j);

private:
    OverlayLayer layer;
};

}
