#pragma once

#include "plugin/ui/centre/OverlayLayer.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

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
// which the renderer samples. Where the outline bends so little within a
// column that no row's level could move by half a level of 256 (most columns
// of a faint window), the column's chord stands for its pieces, and a hump of
// alpha 0 is left out: the few rows its outline crosses cost one piece. A
// blend at level 0 or 1 of 256 changes no byte, so a faint column's rows past
// the last that could reach level 2 are not worked out, nor a window that
// could reach it nowhere.
//
// A dense cloud stacks hundreds of windows on a few columns, so the work per
// pixel is what counts: the layer is kept column by column, a column's rows
// inside every hump (one level for them all) are blended as one run, and the
// rows its outlines cross are integrated four at a time, with the same sums
// in the same order, so the pixels are those a row at a time gives. On
// processors with eight-lane arithmetic (AVX2) the columns are compiled for
// it and those rows, and the runs, go eight at a time: every operation the
// same (none fused), so the pixels are the same as four at a time. The
// columns keep a group's room past either end, so a group or a run never
// needs a mask or a row at a time there; at the end the columns go into the
// layer's rows eight by eight.
//
// Only at one device pixel per unit: a caller at any other scale fills paths.
// GrainWindowLayerTests holds it to the plain path: the layer against the
// renderer's fill of each hump (DrawsWhatTheRenderersFillOfEachHumpDraws,
// AMirroredWindowDrawsWhatTheWindowAndItsMirrorDraw), eight rows at a time
// against four (EightRowsAtATimeDrawWhatFourDraw, through wideLanes), and
// each shortcut against its absence (AFaintWindowsChordDrawsWhatItsPiecesDraw
// through chords, LeavingOutInvisibleRowsDrawsWhatBlendingThemDraws through
// skipsInvisible).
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
    // humps are blended in the order given. With `mirrored`, the window's
    // mirror image across the line follows it, as a second call with the
    // other direction would draw it: on a line through whole pixels, where
    // the two cover mirrored rows at the same levels, its levels are
    // computed once.
    void addWindow(float left, float width, float mid, float height, float direction, juce::Colour colour,
                   std::array<Hump, 3> const& humps, bool mirrored = false);
    // Draws the windows added since begin onto g and clears the layer.
    void end(juce::Graphics& g);

    // The outline's height at point j of kSegments + 1, as a fraction of the
    // window's height.
    static float shapeAt(int j);

    // Whether rows go eight at a time (on processors with eight-lane float
    // and integer arithmetic, the default there); false takes four, which
    // draws the same pixels.
    bool wideLanes;
    // Whether a column's chord may stand for its pieces where the outline
    // bends too little there for the window's alphas to show (the default);
    // false integrates every piece.
    bool chords = true;
    // Whether windows, runs and the far rows of a column whose levels are
    // bounded below 1.5 of 256 are left out (the default): a blend at level
    // 0 or 1 leaves a pixel as it was, so false, which blends them, draws the
    // same pixels.
    bool skipsInvisible = true;

    GrainWindowLayer();

private:
    void clearColumns();

    OverlayLayer layer;
    // shapeAt's values, found once.
    std::array<float, kSegments + 1> shape {};
    // The windows are drawn column by column into a copy of the layer held
    // by columns (each column's rows next to each other), so that a window's
    // inside, one level per column, is blended along runs of pixels; the
    // pixels written go into the layer at the end. Every pixel outside
    // `written` is clear.
    std::vector<std::uint32_t> columnPixels;
    int columnStride = 0;
    juce::Rectangle<int> written;
};

}
