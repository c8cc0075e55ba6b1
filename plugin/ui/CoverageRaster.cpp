#include "plugin/ui/CoverageRaster.h"

#include "plugin/ui/PixelBlends.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw::ui {

void CoverageRaster::begin(juce::Rectangle<int> newArea)
{
    // Cells a shape left unresolved are cleared, in the layout they were made in.
    for (int c = firstCell; c <= lastCell; ++c)
        std::fill_n(cells.data() + (size_t) c * (size_t) rowsPerColumn + firstRow, endRow - firstRow, 0.0f);
    area = newArea.isEmpty() ? juce::Rectangle<int>() : newArea;
    // Two cells past the right edge take what edges on or beyond it add.
    columns = subcells * area.getWidth() + 2;
    rowsPerColumn = area.getHeight();
    auto const needed = (size_t) columns * (size_t) rowsPerColumn;
    if (cells.size() < needed)
        cells.resize(needed, 0.0f);
    if (sums.size() < (size_t) rowsPerColumn)
    {
        sums.resize((size_t) rowsPerColumn);
        levels.resize((size_t) rowsPerColumn);
    }
    // One column more than the area: the cells past its right edge.
    touchedRows.assign((size_t) area.getWidth() + 1, { std::numeric_limits<int>::max(), 0 });
    firstCell = 0;
    lastCell = -1;
    firstRow = 0;
    endRow = 0;
    resolved = {};
}

void CoverageRaster::addPath(juce::Path const& path, juce::AffineTransform const& toDevice)
{
    if (area.isEmpty())
        return;
    juce::PathFlatteningIterator it(path, toDevice);
    while (it.next())
        addLine(it.x1, it.y1, it.x2, it.y2);
}

namespace {

// The part of an edge within one row: from x = a to b (in cells, a <= b, both
// within the row) over a height d, signed by the winding. Cell i of the row is
// line[i * step].
// Inlined: it runs once for every row an edge crosses.
[[gnu::always_inline]] inline void addRowPart(float* line, size_t step, float a, float b, float d)
{
    // a and b are not negative, so truncation is the floor.
    int const ai = (int) a;
    float const aFloor = (float) ai;
    if (b <= aFloor + 1.0f)
    {
        // Within one cell (the common case of a steep edge): the part of
        // the cell right of the edge's mean x is covered, the rest carries
        // on to the next cell.
        float const mean = 0.5f * (a + b) - aFloor;
        line[(size_t) ai * step] += d - d * mean;
        line[(size_t) (ai + 1) * step] += d * mean;
        return;
    }
    int const bi = (int) b + ((float) (int) b < b ? 1 : 0);
    float const bCeil = (float) bi;
    float const s = 1.0f / (b - a);
    float const af = a - aFloor;
    float const firstArea = 0.5f * s * (1.0f - af) * (1.0f - af);
    float const bf = b - bCeil + 1.0f;
    float const lastArea = 0.5f * s * bf * bf;
    line[(size_t) ai * step] += d * firstArea;
    if (bi == ai + 2)
    {
        line[(size_t) (ai + 1) * step] += d * (1.0f - firstArea - lastArea);
    }
    else
    {
        float const second = s * (1.5f - af);
        line[(size_t) (ai + 1) * step] += d * (second - firstArea);
        for (int xi = ai + 2; xi < bi - 1; ++xi)
            line[(size_t) xi * step] += d * s;
        float const beforeLast = second + (float) (bi - ai - 3) * s;
        line[(size_t) (bi - 1) * step] += d * (1.0f - beforeLast - lastArea);
    }
    line[(size_t) bi * step] += d * lastArea;
}

}

void CoverageRaster::addLine(float x0, float y0, float x1, float y1)
{
    float const w = (float) (subcells * area.getWidth());
    float const h = (float) area.getHeight();
    x0 = (x0 - (float) area.getX()) * (float) subcells;
    x1 = (x1 - (float) area.getX()) * (float) subcells;
    y0 -= (float) area.getY();
    y1 -= (float) area.getY();
    if (! (y0 != y1) || ! std::isfinite(x0) || ! std::isfinite(x1) || ! std::isfinite(y0) || ! std::isfinite(y1))
        return;
    float direction = 1.0f;
    if (y0 > y1)
    {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1.0f;
    }
    if (y1 <= 0.0f || y0 >= h)
        return;
    auto const clampX = [w](float v) { return std::min(std::max(v, 0.0f), w); };
    size_t const step = (size_t) rowsPerColumn;
    float* const line = cells.data();
    // The cells an edge from x = lo to hi over the rows first to end can
    // touch, with a cell to spare on each side for the rounding of the
    // stepped x.
    auto const touch = [&](float lo, float hi, int first, int end) {
        if (lastCell < firstCell)
        {
            firstCell = columns;
            firstRow = first;
            endRow = end;
        }
        int const from = std::max(0, (int) lo - 1), to = std::min(columns - 1, (int) hi + 3);
        firstCell = std::min(firstCell, from);
        lastCell = std::max(lastCell, to);
        firstRow = std::min(firstRow, first);
        endRow = std::max(endRow, end);
        for (int x = from / subcells; x <= to / subcells; ++x)
        {
            auto& rows = touchedRows[(size_t) x];
            rows = { std::min(rows.first, first), std::max(rows.second, end) };
        }
    };
    // An edge steeper than one pixel a row winds each row it crosses at the
    // x of that part's middle, as the renderer samples it: its step falls
    // within one cell, the part of the cell right of it covered and the next
    // cell whole. That takes no branch on where in the row the edge lies.
    // Flatter edges are spread over the cells they cross by area, or, within
    // a row and two pixels, sampled at two points.
    bool const steep = std::fabs(x1 - x0) < (float) subcells * (y1 - y0);
    auto const point = [&](int row, float at, float d) {
        float const m = clampX(at);
        int const ai = (int) m;
        float const f = m - (float) ai;
        float* const cell = line + (size_t) ai * step + (size_t) row;
        cell[0] += d - d * f;
        cell[step] += d * f;
    };
    if (y0 >= 0.0f)
    {
        int const row = (int) y0;
        if (y1 <= (float) (row + 1))
        {
            // Within one row (half of a stroke's edges, its ends and joins):
            // no slope to step by. An end of a 1-pixel stroke takes the two
            // points.
            float const a = clampX(std::min(x0, x1));
            float const b = clampX(std::max(x0, x1));
            touch(a, b, row, row + 1);
            if (steep)
                point(row, 0.5f * (x0 + x1), (y1 - y0) * direction);
            else if (b - a < 2.0f * (float) subcells)
            {
                float const d = 0.5f * (y1 - y0) * direction;
                point(row, 0.75f * x0 + 0.25f * x1, d);
                point(row, 0.25f * x0 + 0.75f * x1, d);
            }
            else
                addRowPart(line + row, step, a, b, (y1 - y0) * direction);
            return;
        }
    }

    float const dxdy = (x1 - x0) / (y1 - y0);
    // An edge too flat for its slope to be a number winds nothing anyway.
    if (! std::isfinite(dxdy))
        return;
    int const first = y0 <= 0.0f ? 0 : (int) y0;
    int const end = y1 >= h ? area.getHeight() : (int) y1 + ((float) (int) y1 < y1 ? 1 : 0);
    touch(clampX(std::min(x0, x1)), clampX(std::max(x0, x1)), first, end);
    int const last = end - 1;
    float const top = std::max(y0, (float) first);
    float const firstBottom = std::min(y1, (float) (first + 1));
    if (steep)
    {
        point(first, x0 + dxdy * (0.5f * (top + firstBottom) - y0), (firstBottom - top) * direction);
        float mid = x0 + dxdy * ((float) first + 1.5f - y0);
        for (int row = first + 1; row < last; ++row)
        {
            point(row, mid, direction);
            mid += dxdy;
        }
        if (last > first)
        {
            float const bottom = std::min(y1, (float) (last + 1));
            point(last, x0 + dxdy * (0.5f * ((float) last + bottom) - y0), (bottom - (float) last) * direction);
        }
        return;
    }

    float x = x0 + dxdy * (top - y0);
    // Where the edge lies left of the area it still winds every pixel of
    // the row, so it is held at the left edge; right of it, it winds none.
    auto const part = [&](int row, float dy) {
        float const next = x + dxdy * dy;
        addRowPart(line + row, step, clampX(std::min(x, next)), clampX(std::max(x, next)), dy * direction);
        x = next;
    };
    // The first and last rows may be partly crossed; those between are
    // crossed whole.
    part(first, firstBottom - top);
    for (int row = first + 1; row < last; ++row)
        part(row, 1.0f);
    if (last > first)
        part(last, std::min(y1, (float) (last + 1)) - (float) last);
}

// Each piece of a stroke is one polygon: the left offset of the line forward,
// an end, the right offset backward and a start. Where a bend's offsets meet
// within both segments (the inner side) the polygon takes that point; the
// outer side takes the mitre point while it reaches out less than three
// widths past the segments, as the renderer's mitred joins do, and otherwise
// both segments' corners. Corners on the inner side make a small fold that
// winds the same way as the rest, so the covered area is still every segment's
// quad and the joins between them.
struct CoverageRaster::Stroker
{
    using Point = juce::Point<float>;

    CoverageRaster& raster;
    float half;
    bool open = false;
    // The last segment: its end, its normal (half the width long) and length.
    Point end {};
    Point normal {};
    float length = 0.0f;
    // The ends of the left and right offsets drawn so far.
    Point left {};
    Point right {};

    void line(Point a, Point b) { raster.addLine(a.x, a.y, b.x, b.y); }
    void toLeft(Point p)
    {
        line(left, p);
        left = p;
    }
    void toRight(Point p)
    {
        line(p, right);
        right = p;
    }

    void segment(Point a, Point b)
    {
        float const dx = b.x - a.x;
        float const dy = b.y - a.y;
        float const size = std::sqrt(dx * dx + dy * dy);
        if (! (size > 0.0f) || ! std::isfinite(size))
            return;
        Point const n(-dy / size * half, dx / size * half);
        if (! open)
        {
            left = a + n;
            right = a - n;
            line(right, left);
            open = true;
        }
        else
            join(a, n, size);
        end = b;
        normal = n;
        length = size;
    }

    void join(Point p, Point n1, float size)
    {
        Point const n0 = normal;
        float const turn = n0.x * n1.y - n0.y * n1.x;
        float const cosine = (n0.x * n1.x + n0.y * n1.y) / (half * half);
        if (turn == 0.0f && cosine > 0.0f)
        {
            toLeft(p + n1);
            toRight(p - n1);
            return;
        }
        // The offsets meet half × tan(angle / 2) from the vertex along each
        // segment, at the vertex plus or minus `mitre`.
        bool const folds = ! (1.0f + cosine > 1.0e-6f);
        float const reach = folds ? std::numeric_limits<float>::infinity()
                                  : half * std::sqrt(std::max(0.0f, 1.0f - cosine) / (1.0f + cosine));
        Point const mitre = folds ? Point() : (n0 + n1) / (1.0f + cosine);
        bool const meets = reach <= std::min(length, size);
        bool const sharp = ! (reach < 6.0f * half);
        // Turning towards the left normal puts the outer side on the right.
        bool const leftOuter = turn < 0.0f;
        if (leftOuter ? ! sharp : meets)
            toLeft(p + mitre);
        else
        {
            toLeft(p + n0);
            toLeft(p + n1);
        }
        if (! leftOuter ? ! sharp : meets)
            toRight(p - mitre);
        else
        {
            toRight(p - n0);
            toRight(p - n1);
        }
    }

    void finish()
    {
        if (! open)
            return;
        toLeft(end + normal);
        toRight(end - normal);
        line(left, right);
        open = false;
    }
};

void CoverageRaster::addStroke(juce::Point<float> const* points, int count, float width)
{
    if (area.isEmpty())
        return;
    Stroker stroker { *this, 0.5f * width };
    for (int i = 1; i < count; ++i)
        stroker.segment(points[i - 1], points[i]);
    stroker.finish();
}

void CoverageRaster::addDashedStroke(juce::Point<float> const* points, int count, float width, float on, float off)
{
    if (area.isEmpty() || ! (on > 0.0f) || ! (off > 0.0f) || ! std::isfinite(on + off))
        return;
    Stroker stroker { *this, 0.5f * width };
    bool solid = true;
    // What is left of the current piece or gap.
    float left = on;
    for (int i = 1; i < count; ++i)
    {
        auto const a = points[i - 1];
        auto const b = points[i];
        float const length = a.getDistanceFrom(b);
        if (! std::isfinite(length))
            continue;
        float done = 0.0f;
        auto const at = [&](float t) { return a + (b - a) * (t / length); };
        // On a steep segment (a quarter or less of it across) a piece that
        // starts and ends within it has nearly level ends, so they are taken
        // level, through the piece's end points: its two sides, `across` to
        // either side of them, are all there is to add, and the area moves by
        // under 2 % of a pixel at each end. Other pieces are the stroke's.
        float const across = length > 0.0f && std::fabs(b.x - a.x) <= 0.25f * length
                               ? stroker.half * length / (b.y - a.y)
                               : 0.0f;
        bool stalled = false;
        while (length - done > left)
        {
            float const next = done + left;
            // A piece or gap too short to move on from this far along the
            // segment (a segment far longer than the pattern): the rest of
            // it is drawn as it stands and the pattern starts over.
            if (! (next > done) && left > 0.0f)
            {
                stalled = true;
                break;
            }
            if (solid)
            {
                if (across != 0.0f && ! stroker.open)
                {
                    auto const p = at(done), q = at(next);
                    addLine(p.x - across, p.y, q.x - across, q.y);
                    addLine(q.x + across, q.y, p.x + across, p.y);
                }
                else
                {
                    stroker.segment(at(done), at(next));
                    stroker.finish();
                }
            }
            solid = ! solid;
            left = solid ? on : off;
            done = next;
        }
        if (solid && length > done)
            stroker.segment(at(done), b);
        left = stalled ? (solid ? on : off) : left - (length - done);
    }
    stroker.finish();
}

namespace {

// One pixel column of the row sums: the four cell columns from `column` on,
// `step` apart, added to each row's running sum and cleared, and each row's
// level. Each sub-cell's winding is capped on its own, as the renderer caps it
// at every sub-pixel position, so that opposite windings side by side in one
// pixel do not cancel. The rows' sums are independent of each other, so the
// compiler runs this down the column several rows at a time.
void sumColumn(float* column, size_t step, int rows, float* __restrict sum, int* __restrict level)
{
    float* __restrict const c0 = column;
    float* __restrict const c1 = column + step;
    float* __restrict const c2 = column + 2 * step;
    float* __restrict const c3 = column + 3 * step;
    for (int r = 0; r < rows; ++r)
    {
        float const s0 = sum[r] + c0[r];
        float const s1 = s0 + c1[r];
        float const s2 = s1 + c2[r];
        float const s3 = s2 + c3[r];
        c0[r] = 0.0f;
        c1[r] = 0.0f;
        c2[r] = 0.0f;
        c3[r] = 0.0f;
        sum[r] = s3;
        float const a0 = std::fabs(s0), a1 = std::fabs(s1), a2 = std::fabs(s2), a3 = std::fabs(s3);
        float const covered = (((a0 < 1.0f ? a0 : 1.0f) + (a1 < 1.0f ? a1 : 1.0f)) + (a2 < 1.0f ? a2 : 1.0f))
                              + (a3 < 1.0f ? a3 : 1.0f);
        // The renderer's levels: 256 steps, anything from 255 up is full.
        int const l = (int) (covered * 64.0f);
        level[r] = l < 255 ? l : 255;
    }
}

}

template <typename Emit>
void CoverageRaster::resolve(Emit&& emit)
{
    resolved = {};
    if (lastCell < firstCell)
        return;
    int const w = area.getWidth();
    int const rows = endRow - firstRow;
    float* const sum = sums.data();
    int* const level = levels.data();
    std::fill_n(sum, rows, 0.0f);
    size_t const step = (size_t) rowsPerColumn;
    // A row whose cells in a column are clear keeps its sum there, and with
    // it the level sumColumn gives four equal sub-cells: where that is 0 the
    // row covers nothing until an edge touches it again.
    auto const coversNothing = [](float s) {
        float const a = std::fabs(s), m = a < 1.0f ? a : 1.0f;
        return (int) ((((m + m) + m) + m) * 64.0f) == 0;
    };
    // The rows (relative to firstRow) whose sums may still cover something.
    int liveFirst = 0, liveEnd = 0;
    // The columns and rows resolved.
    int left = w, right = 0, top = rows, bottom = 0;
    // Left of the first cell an edge touched nothing is covered, and right of
    // the last one every edge has been passed, so the sums are back at 0.
    int const end = std::min(w, lastCell / subcells + 1);
    for (int x = firstCell / subcells; x < end; ++x)
    {
        auto& touched = touchedRows[(size_t) x];
        int from = liveFirst, to = liveEnd;
        if (touched.first < touched.second)
        {
            int const a = touched.first - firstRow, b = touched.second - firstRow;
            from = from < to ? std::min(from, a) : a;
            to = std::max(to, b);
        }
        touched = { std::numeric_limits<int>::max(), 0 };
        if (from >= to)
            continue;
        left = std::min(left, x);
        right = x + 1;
        top = std::min(top, from);
        bottom = std::max(bottom, to);
        static_assert(subcells == 4, "sumColumn takes four cells a pixel");
        float* const column = cells.data() + (size_t) (subcells * x) * step + firstRow + from;
        sumColumn(column, step, to - from, sum + from, level + from);
        for (int r = from; r < to; ++r)
            if (level[r] > 0)
                emit(x, firstRow + r, level[r]);
        while (from < to && coversNothing(sum[from]))
            ++from;
        while (to > from && coversNothing(sum[to - 1]))
            --to;
        liveFirst = from;
        liveEnd = to;
    }
    for (int c = subcells * end; c <= lastCell; ++c)
        std::fill_n(cells.data() + (size_t) c * step + firstRow, rows, 0.0f);
    for (int x = end; x <= w; ++x)
        touchedRows[(size_t) x] = { std::numeric_limits<int>::max(), 0 };
    firstCell = 0;
    lastCell = -1;
    resolved = left < right ? juce::Rectangle<int>(area.getX() + left, area.getY() + firstRow + top, right - left, bottom - top)
                            : juce::Rectangle<int>();
}

void CoverageRaster::blendOnto(juce::Image::BitmapData& target, juce::Colour colour)
{
    // The area must lie within the target.
    jassert (juce::Rectangle<int>(0, 0, target.width, target.height).contains(area));
    // The colour at each level, as the renderer's blend with an extra alpha
    // makes it (a full level blends the colour itself), split into its
    // red-blue and alpha-green halves.
    juce::uint32 const argb = colour.getPixelARGB().getNativeARGB();
    juce::uint32 const even = argb & 0x00ff00ffu;
    juce::uint32 const odd = (argb >> 8) & 0x00ff00ffu;
    for (juce::uint32 level = 0; level < 255; ++level)
        shades[level] = { ((level * even) >> 8) & 0x00ff00ffu, ((level * odd) >> 8) & 0x00ff00ffu };
    shades[255] = { even, odd };
    auto* const origin = target.getPixelPointer(area.getX(), area.getY());
    auto const lineStride = (size_t) target.lineStride;
    auto const pixelStride = (size_t) target.pixelStride;
    resolve([&](int x, int y, int level) {
        auto* const pixel = reinterpret_cast<juce::uint32*>(origin + (size_t) y * lineStride + (size_t) x * pixelStride);
        auto const& shade = shades[(size_t) level];
        *pixel = blendPremultiplied(*pixel, shade.evenBytes, shade.oddBytes);
    });
}

void CoverageRaster::writeMask(juce::Image& mask)
{
    juce::Image::BitmapData data(mask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < data.height; ++y)
        std::fill_n(data.getLinePointer(y), data.width, (juce::uint8) 0);
    resolve([&](int x, int y, int level) {
        if (x < data.width && y < data.height)
            *data.getPixelPointer(x, y) = (juce::uint8) level;
    });
}

}
