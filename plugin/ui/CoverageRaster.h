#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <utility>
#include <vector>

namespace qw::ui {

// A scanline-free rasteriser for filled outlines with many edges, such as the
// stroke of a 1025-point curve. JUCE's renderer sorts every edge crossing of
// every scanline, which for a dense curve costs far more than the picture is
// worth; this one adds each edge's winding into the cells it crosses (a steep
// edge at the middle of each row, as the renderer samples it, a flat one by
// area) and takes one running sum along each row, so the cost is the edges'
// length plus the area's pixels. Coverage is the running sum's magnitude
// capped at 1, the renderer's own non-zero rule, so outlines that overlap
// themselves (the stroke of a zigzag) come out as they do there; pixels where
// pieces overlap only partly can differ by a few levels. CoverageRasterTests
// holds it to the renderer: StrokesAndDashesMatchTheRenderersStroke for the
// shapes, BlendIsTheRenderersBlendOfTheMask for the blend (PixelBlends.h).
class CoverageRaster
{
public:
    // Starts a shape over `area`, in device pixels; edges outside it are
    // clipped. The cell buffer is kept between shapes.
    void begin(juce::Rectangle<int> area);
    // Adds every edge of `path` (flattened, each sub-path closed) mapped by
    // `toDevice`.
    void addPath(juce::Path const& path, juce::AffineTransform const& toDevice);
    void addLine(float x0, float y0, float x1, float y1);
    // Adds the stroke, `width` wide, of the polyline through `count` points
    // (device pixels), with butt ends and mitred joins as the renderer's
    // stroke makes them, straight as edges: two offsets and two ends, without
    // a path between. With a dash pattern, the line is cut
    // into pieces `on` long and gaps `off` long along its length, starting
    // with a piece, as the renderer's dashed stroke cuts it.
    void addStroke(juce::Point<float> const* points, int count, float width);
    void addDashedStroke(juce::Point<float> const* points, int count, float width, float on, float off);

    // Blends `colour` at each pixel's coverage onto `target`, whose pixel
    // (x, y) is device pixel (x, y) and which holds the whole area, and
    // clears the cells for the next shape.
    void blendOnto(juce::Image::BitmapData& target, juce::Colour colour);
    // Writes each pixel's coverage as an alpha level into `mask`, a
    // single-channel image of the area's size, and clears the cells.
    void writeMask(juce::Image& mask);

    juce::Rectangle<int> bounds() const noexcept { return area; }
    // The pixels (device pixels, as the area) the last blend or mask went
    // over, which hold every pixel it covered: for a thin stroke across a
    // tall area, far fewer rows than the area's.
    juce::Rectangle<int> resolvedBounds() const noexcept { return resolved; }

private:
    struct Stroker;

    template <typename Emit>
    void resolve(Emit&& emit);

    // Cells per pixel along a row.
    static constexpr int subcells = 4;

    juce::Rectangle<int> area;
    // The cells are stored column by column, each column holding every row
    // of the area, so that the row sums run down whole columns at once and a
    // steep edge's cells lie next to each other.
    int columns = 0;
    int rowsPerColumn = 0;
    std::vector<float> cells;
    // The cells and rows edges have touched since the last resolve: the
    // first and last cell column and the rows first to end.
    int firstCell = 0;
    int lastCell = -1;
    int firstRow = 0;
    int endRow = 0;
    // Per pixel column: the rows [first, end) its edges touched (first >=
    // end where none did). A column's resolve takes only its touched rows
    // and the rows whose running sum still covers something: elsewhere the
    // sums are what the column before left and cover nothing.
    std::vector<std::pair<int, int>> touchedRows;
    // Per row: the running sum, and a column's levels.
    std::vector<float> sums;
    juce::Rectangle<int> resolved;
    std::vector<int> levels;
    // blendOnto's colour at each level.
    struct Shade
    {
        juce::uint32 evenBytes = 0;
        juce::uint32 oddBytes = 0;
    };
    std::array<Shade, 256> shades {};
};

}
