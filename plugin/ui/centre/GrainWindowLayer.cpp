#include "plugin/ui/centre/GrainWindowLayer.h"

#include "plugin/processor/text/CpuFeatures.h"
#include "plugin/ui/PixelBlends.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace qw::ui {

namespace {

// The most a column's chord, standing for its pieces, may change a row's
// level by, in 1/256.
constexpr float kChordLevel = 0.5f;

// A blend at level 0 or 1 of 256 leaves a pixel as it was: the colour's
// bytes times 1/256 are all 0 and the pixel keeps 256/256 of itself. Rows
// whose level is bounded below 1.5 (so rounds to 1 at most, with room for
// the sums' rounding) are therefore left out; kInvisible is that bound, in
// levels of 256.
constexpr float kInvisible = 1.45f;

// The rows each column of the layer's copy has past either end, so that a
// group of rows may run past the layer's (left as they are).
constexpr int kMargin = 8;

// The humps of a window that show (those of alpha 0 leave every pixel as it
// was, and are left out).
struct Humps
{
    std::array<GrainWindowLayer::Hump, 3> list;
    std::size_t count;
    // 1 / each hump's heightScale, found once a window.
    std::array<float, 3> inverseScales;
    // The level, in 1/256, under which rows are left out: kInvisible, or
    // below any level where every row is blended.
    float invisible;

    std::size_t size() const { return count; }
    GrainWindowLayer::Hump const& operator[](std::size_t k) const { return list[k]; }
    GrainWindowLayer::Hump const* begin() const { return list.data(); }
    GrainWindowLayer::Hump const* end() const { return list.data() + count; }
};

// A piece of a hump's outline within one pixel column: its length along x
// and its lowest and highest height above the centre line.
struct Piece
{
    float length, low, high, halfInverseRise, middle;
};

Piece pieceOf(float length, float low, float high)
{
    float const rise = high - low;
    return { length, low, high, rise > 0.0f ? 0.5f / rise : 0.0f, 0.5f * (low + high) };
}

// The integral over a column's pieces of min(height, u), for u >= 0: the
// hump's area in the column below height u. The piece's heights are scaled
// by `scale`. A row's share of the hump is this at its top less this at its
// foot.
[[gnu::always_inline]] inline float areaBelow(Piece const* pieces, int count, float scale, float u)
{
    float const inverseScale = 1.0f / scale;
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
            mean = u - over * over * (piece.halfInverseRise * inverseScale);
        }
        area += piece.length * mean;
    }
    return area;
}

// Four rows of a column blended at their levels, as blendBand blends them:
// `row` is lane 0's row and the lanes run from it by `step`; with `mirror`,
// the rows' mirror images get the same levels.
[[gnu::always_inline]] inline void blendFourRows(std::uint32_t* column, int row, int step, int mirror, __m128i levels4, __m128i evens,
                                                 __m128i odds)
{
    // Upwards the rows run against the addresses: the lanes turn round.
    bool const up = step < 0;
    __m128i const reversed = _mm_shuffle_epi32(levels4, 0x1b);
    blendFourAtLevels(column + (up ? row - 3 : row), up ? reversed : levels4, evens, odds);
    if (mirror >= 0)
        blendFourAtLevels(column + (up ? mirror - row : mirror - row - 3), up ? levels4 : reversed, evens, odds);
}

// Whether a row of a column past a height could show: its level is at most
// 256 times the sum of each hump's alpha times its share of the row, and a
// hump's share of any row past that height is at most its area above it, its
// whole area in the column (its heightScale times `area`, the outline's)
// less its area below (`below`). Where that bound is under kInvisible, every
// row from there out rounds to a level that leaves its pixel as it was, so a
// band need go no further.
bool mayShow(Humps const& humps, float area, std::array<float, 3> const& below)
{
    float past = 0.0f;
    for (std::size_t k = 0; k < humps.size(); ++k)
        past += humps[k].alpha * (humps[k].heightScale * area - below[k]);
    return past * 256.0f >= humps.invisible;
}

// The area under a column's pieces (at a heightScale of 1), summed as a
// band sums each piece's mean height past its top.
float outlineArea(Piece const* pieces, int count)
{
    float area = 0.0f;
    for (int p = 0; p < count; ++p)
        area += pieces[p].length * pieces[p].middle;
    return area;
}

// What a band of a column's rows keeps of one hump, as numbers. A hump's
// area below u at heightScale s is s times the outline's below u / s, so the
// pieces are worked out on the outline's own scale for all humps: the row's
// top is taken to it (inverseScale) and the shares back (scaledAlpha is the
// alpha times s; a whole row's share is inverseScale there).
struct OutlineScale
{
    // The hump's lowest and highest height in the column, as drawn.
    float low, high;
    float inverseScale, scaledAlpha;
    // The area below the band's first row, on the outline's scale.
    float carried;
};

// A band's set-up, the same for either lane width: each hump's outline, the
// outline's area in the column, and whether any row of the band could show
// (mayShow). Each width sets its lanes from these.
struct BandSetUp
{
    std::array<OutlineScale, 3> outlines;
    float area;
    bool shows;
};

[[gnu::always_inline]] inline BandSetUp bandSetUp(Piece const* pieces, int count, float low, float high, Humps const& humps,
                                                  std::array<float, 3> const& below)
{
    BandSetUp setUp {};
    setUp.area = outlineArea(pieces, count);
    for (std::size_t k = 0; k < humps.size(); ++k)
    {
        float const scale = humps[k].heightScale, inverseScale = humps.inverseScales[k];
        setUp.outlines[k] = { scale * low, scale * high, inverseScale, humps[k].alpha * scale, below[k] * inverseScale };
    }
    setUp.shows = mayShow(humps, setUp.area, below);
    return setUp;
}


// The rows of a column past its inside run (or past its first row), which
// its humps' outlines cross, four rows at a time: each hump's area below
// every row's top (`areaBelow`'s sums, lane by lane, on the outline's own
// scale), its share of each row as the difference from the row before
// (`below` carries the row before the first in), the row's level from the
// humps' shares, and the blend. The rows run from `first` by `step` (-1
// upwards, whose feet are m less the row's bottom, 1 downwards, whose feet
// are the row's top less m).
void blendBand(std::uint32_t* column, int first, int step, int rows, float m, int mirror, Piece const* pieces, int count, float covered,
               float low, float high, Humps const& humps, std::array<float, 3> const& below,
               std::uint32_t even, std::uint32_t odd)
{
    auto const setUp = bandSetUp(pieces, count, low, high, humps, below);
    if (! setUp.shows)
        return;
    // What the band keeps of each hump, in four lanes; `carried` is the
    // area below the last group's last row's top.
    struct Outline
    {
        __m128 low, high, inverseScale, scaledAlpha, carried;
    };
    Outline outlines[3];
    for (std::size_t k = 0; k < humps.size(); ++k)
    {
        auto const& o = setUp.outlines[k];
        outlines[k] = { _mm_set1_ps(o.low), _mm_set1_ps(o.high), _mm_set1_ps(o.inverseScale), _mm_set1_ps(o.scaledAlpha), _mm_set1_ps(o.carried) };
    }
    __m128 const one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    __m128 const middle = _mm_set1_ps(m), coveredAll = _mm_set1_ps(covered), areaAll = _mm_set1_ps(setUp.area);
    __m128i const evens = _mm_set1_epi32(static_cast<int>(even)), odds = _mm_set1_epi32(static_cast<int>(odd));
    __m128i const steps = _mm_set_epi32(3 * step, 2 * step, step, 0);
    bool const up = step < 0;
    for (int g = 0; g < rows; g += 4)
    {
        int const row = first + g * step;
        __m128i const rowsOf = _mm_add_epi32(_mm_set1_epi32(row), steps);
        __m128 const from = up ? _mm_sub_ps(middle, _mm_cvtepi32_ps(_mm_add_epi32(rowsOf, _mm_set1_epi32(1))))
                               : _mm_sub_ps(_mm_cvtepi32_ps(rowsOf), middle);
        __m128 const to = _mm_add_ps(from, one);
        __m128 clear = one, past = zero;
        for (std::size_t k = 0; k < humps.size(); ++k)
        {
            auto& outline = outlines[k];
            __m128 const skip = _mm_cmpge_ps(from, outline.high);
            if (_mm_movemask_ps(skip) == 0xf)
                continue;
            // The row's top on the outline's own scale.
            __m128 const u = _mm_mul_ps(to, outline.inverseScale);
            __m128 const flat = _mm_cmple_ps(to, outline.low);
            __m128 reached = _mm_mul_ps(coveredAll, u);
            if (_mm_movemask_ps(flat) != 0xf)
            {
                __m128 sum = zero;
                for (int p = 0; p < count; ++p)
                {
                    auto const& piece = pieces[p];
                    __m128 const pieceLow = _mm_set1_ps(piece.low);
                    __m128 const over = _mm_sub_ps(u, pieceLow);
                    __m128 const cut = _mm_sub_ps(u, _mm_mul_ps(_mm_mul_ps(over, over), _mm_set1_ps(piece.halfInverseRise)));
                    __m128 const under = _mm_cmple_ps(u, pieceLow);
                    __m128 const above = _mm_cmpge_ps(u, _mm_set1_ps(piece.high));
                    __m128 mean = _mm_or_ps(_mm_and_ps(under, u), _mm_andnot_ps(under, cut));
                    mean = _mm_or_ps(_mm_and_ps(above, _mm_set1_ps(piece.middle)), _mm_andnot_ps(above, mean));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(piece.length), mean));
                }
                reached = _mm_or_ps(_mm_and_ps(flat, reached), _mm_andnot_ps(flat, sum));
            }
            // Each row's share: its area less the row before's.
            __m128 const before = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(reached), 4)), outline.carried);
            outline.carried = _mm_shuffle_ps(reached, reached, 0xff);
            past = _mm_add_ps(past, _mm_mul_ps(outline.scaledAlpha, _mm_sub_ps(areaAll, reached)));
            __m128 const share = _mm_min_ps(_mm_max_ps(_mm_sub_ps(reached, before), zero), outline.inverseScale);
            __m128 const factor = _mm_sub_ps(one, _mm_mul_ps(outline.scaledAlpha, share));
            clear = _mm_mul_ps(clear, _mm_or_ps(_mm_and_ps(skip, one), _mm_andnot_ps(skip, factor)));
        }
        __m128i level = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, clear), _mm_set1_ps(256.0f)), _mm_set1_ps(0.5f)));
        // Rows past the band are left as they are (the columns have room
        // for a group past either end).
        level = _mm_and_si128(level, _mm_cmpgt_epi32(_mm_set1_epi32(rows - g), _mm_set_epi32(3, 2, 1, 0)));
        blendFourRows(column, row, step, mirror, level, evens, odds);
        // No row past the last lane's can show (see mayShow).
        if ((_mm_movemask_ps(_mm_cmplt_ps(_mm_mul_ps(past, _mm_set1_ps(256.0f)), _mm_set1_ps(humps.invisible))) & 0x8) != 0)
            break;
    }
}

// Eight rows of a column blended at their levels, as blendFourRows blends
// four.
__attribute__((target("avx2"), always_inline)) inline void blendEightRows(std::uint32_t* column, int row, int step, int mirror, __m256i levels8,
                                                                          std::uint32_t even, std::uint32_t odd)
{
    bool const up = step < 0;
    __m256i const reversed = _mm256_permutevar8x32_epi32(levels8, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    blendEightAtLevels(column + (up ? row - 7 : row), up ? reversed : levels8, even, odd);
    if (mirror >= 0)
        blendEightAtLevels(column + (up ? mirror - row : mirror - row - 7), up ? levels8 : reversed, even, odd);
}

// a where mask is set, else b. Bitwise, as blendBand selects: GCC 12 takes a
// blendv apart into scalars where 256-bit lanes have no integer compare.
__attribute__((target("avx2"), always_inline)) inline __m256 selected(__m256 mask, __m256 a, __m256 b)
{
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

// blendBand eight rows at a time, for processors with eight-lane arithmetic.
// Each lane does what blendBand's lane does for its row, operation for
// operation (none fused or reordered; a piece's mean under its foot is the
// row's top less nothing, which is the top), so the levels, and the pixels,
// are the same; a column needs fewer groups of rows.
__attribute__((target("avx2"))) void blendBandWide(std::uint32_t* column, int first, int step, int rows, float m, int mirror,
                                                  Piece const* pieces, int count, float covered, float low, float high,
                                                  Humps const& humps,
                                                  std::array<float, 3> const& below, std::uint32_t even, std::uint32_t odd)
{
    auto const setUp = bandSetUp(pieces, count, low, high, humps, below);
    if (! setUp.shows)
        return;
    // What the band keeps of each hump, in eight lanes; `carried` holds the
    // areas below the last group's rows' tops (lane 7 the area below the
    // band's first row, to start with).
    struct Outline
    {
        __m256 low, high, inverseScale, scaledAlpha, carried;
    };
    Outline outlines[3];
    for (std::size_t k = 0; k < humps.size(); ++k)
    {
        auto const& o = setUp.outlines[k];
        outlines[k] = { _mm256_set1_ps(o.low), _mm256_set1_ps(o.high), _mm256_set1_ps(o.inverseScale), _mm256_set1_ps(o.scaledAlpha),
                        _mm256_set1_ps(o.carried) };
    }
    __m256 const one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    __m256 const middle = _mm256_set1_ps(m), coveredAll = _mm256_set1_ps(covered), areaAll = _mm256_set1_ps(setUp.area);
    __m256 const laneSteps = _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f);
    bool const up = step < 0;
    for (int g = 0; g < rows; g += 8)
    {
        int const row = first + g * step;
        // The lanes' rows as whole numbers in floats (exact: a row is far
        // below 2^24), as blendBand converts them.
        __m256 const rowsOf = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(row)), _mm256_mul_ps(laneSteps, _mm256_set1_ps(static_cast<float>(step))));
        __m256 const from = up ? _mm256_sub_ps(middle, _mm256_add_ps(rowsOf, one)) : _mm256_sub_ps(rowsOf, middle);
        __m256 const to = _mm256_add_ps(from, one);
        __m256 clear = one, past = zero;
        for (std::size_t k = 0; k < humps.size(); ++k)
        {
            auto& outline = outlines[k];
            __m256 const skip = _mm256_cmp_ps(from, outline.high, _CMP_GE_OQ);
            if (_mm256_movemask_ps(skip) == 0xff)
                continue;
            __m256 const u = _mm256_mul_ps(to, outline.inverseScale);
            __m256 const flat = _mm256_cmp_ps(to, outline.low, _CMP_LE_OQ);
            __m256 reached = _mm256_mul_ps(coveredAll, u);
            if (_mm256_movemask_ps(flat) != 0xff)
            {
                __m256 sum = zero;
                for (int p = 0; p < count; ++p)
                {
                    auto const& piece = pieces[p];
                    __m256 const pieceLow = _mm256_set1_ps(piece.low);
                    __m256 const over = _mm256_sub_ps(u, pieceLow);
                    __m256 const cut = _mm256_mul_ps(_mm256_mul_ps(over, over), _mm256_set1_ps(piece.halfInverseRise));
                    __m256 const under = _mm256_cmp_ps(u, pieceLow, _CMP_LE_OQ);
                    __m256 const above = _mm256_cmp_ps(u, _mm256_set1_ps(piece.high), _CMP_GE_OQ);
                    __m256 const mean = selected(above, _mm256_set1_ps(piece.middle), _mm256_sub_ps(u, _mm256_andnot_ps(under, cut)));
                    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(piece.length), mean));
                }
                reached = selected(flat, reached, sum);
            }
            // Each row's share: its area less the row before's.
            // The row before's: the lanes moved up by one, the last group's
            // lane 7 into lane 0.
            __m256 const carried = _mm256_permute2f128_ps(outline.carried, reached, 0x21);
            __m256 const before = _mm256_blend_ps(_mm256_permute_ps(reached, 0x93), _mm256_permute_ps(carried, 0x93), 0x11);
            outline.carried = reached;
            past = _mm256_add_ps(past, _mm256_mul_ps(outline.scaledAlpha, _mm256_sub_ps(areaAll, reached)));
            __m256 const share = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(reached, before), zero), outline.inverseScale);
            __m256 const factor = _mm256_sub_ps(one, _mm256_mul_ps(outline.scaledAlpha, share));
            clear = _mm256_mul_ps(clear, selected(skip, one, factor));
        }
        __m256i const level = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, clear), _mm256_set1_ps(256.0f)), _mm256_set1_ps(0.5f)));
        // Rows past the band at level 0, as blendBand leaves them.
        __m256i const inBand = _mm256_cmpgt_epi32(_mm256_set1_epi32(rows - g), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        blendEightRows(column, row, step, mirror, _mm256_and_si256(level, inBand), even, odd);
        if ((_mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(past, _mm256_set1_ps(256.0f)), _mm256_set1_ps(humps.invisible), _CMP_LT_OQ)) & 0x80) != 0)
            break;
    }
}

// One window's outline and place in the layer, as addWindow found them.
struct WindowColumns
{
    std::array<float, GrainWindowLayer::kSegments + 1> const& xs;
    std::array<float, GrainWindowLayer::kSegments + 1> const& hs;
    // Each segment's rise per unit of x.
    std::array<float, GrainWindowLayer::kSegments> const& slopes;
    Humps const& humps;
    // What an area moved between rows can change a row's level by at most,
    // in 1/256, per unit of area: 256 times the humps' alphas by their
    // heights.
    float levelPerArea;
    int firstColumn, endColumn, firstRow, endRow;
    float m, direction, lowest, highest;
    int mirror;
    std::uint32_t even, odd;
    std::uint32_t* pixels;
    int stride;
    bool chords;
};

// A window's columns drawn into the layer's columns. Inlined into each of its
// callers, so that on processors with eight-lane arithmetic all of it is
// compiled for them (the same operations, none fused: the same pixels).
template <bool wide>
[[gnu::always_inline]] inline void addColumns(WindowColumns const& window)
{
    auto const& xs = window.xs;
    auto const& hs = window.hs;
    auto const& slopes = window.slopes;
    auto const& humps = window.humps;
    int const firstColumn = window.firstColumn, endColumn = window.endColumn, firstRow = window.firstRow, endRow = window.endRow;
    float const m = window.m, direction = window.direction, lowest = window.lowest, highest = window.highest;
    int const mirror = window.mirror;
    std::uint32_t const even = window.even, odd = window.odd;
    std::array<Piece, GrainWindowLayer::kSegments + 2> pieces {};
    int j = 0;
    for (int c = firstColumn; c < endColumn; ++c)
    {
        float const c0 = static_cast<float>(c), c1 = c0 + 1.0f;
        // The outline's pieces within this column.
        while (j < GrainWindowLayer::kSegments && xs[static_cast<std::size_t>(j + 1)] <= c0)
            ++j;
        int count = 0;
        float covered = 0.0f, low = 1.0e30f, high = 0.0f;
        // The outline's heights where the column's pieces start and end, and
        // the area under them.
        float start = 0.0f, finish = 0.0f, under = 0.0f;
        for (int k = j; k < GrainWindowLayer::kSegments && xs[static_cast<std::size_t>(k)] < c1; ++k)
        {
            float const xa = xs[static_cast<std::size_t>(k)], xb = xs[static_cast<std::size_t>(k + 1)];
            float const a = std::max(xa, c0), b = std::min(xb, c1);
            if (! (b > a))
                continue;
            float const ha = hs[static_cast<std::size_t>(k)];
            float const slope = slopes[static_cast<std::size_t>(k)];
            float const from = ha + slope * (a - xa), to = ha + slope * (b - xa);
            float const pieceLow = std::min(from, to), pieceHigh = std::max(from, to);
            pieces[static_cast<std::size_t>(count++)] = pieceOf(b - a, pieceLow, pieceHigh);
            covered += b - a;
            low = std::min(low, pieceLow);
            high = std::max(high, pieceHigh);
            start = count == 1 ? from : start;
            finish = to;
            under += (b - a) * (from + to);
        }
        if (count == 0)
            continue;
        // Where the outline bends in the column by less than its alphas can
        // show, its chord stands for its pieces: the area between the two,
        // moved between rows at most, changes no row's level by more than
        // kChordLevel. The column's rows then integrate one piece, not two
        // or three.
        if (window.chords && count > 1 && std::abs(0.5f * under - 0.5f * covered * (start + finish)) * window.levelPerArea <= kChordLevel)
        {
            low = std::min(start, finish);
            high = std::max(start, finish);
            pieces[0] = pieceOf(covered, low, high);
            count = 1;
        }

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
        auto* const column = window.pixels + static_cast<std::ptrdiff_t>(c) * window.stride;
        // From the centre line out, so that each row's foot is the last
        // row's top: each hump's area below it is carried over.
        int const rowStep = direction > 0.0f ? -1 : 1;
        int r = direction > 0.0f ? rowEnd - 1 : rowFrom;
        std::array<float, 3> below {};
        bool started = false;
        auto const footOf = [&](int row) { return direction > 0.0f ? m - static_cast<float>(row + 1) : static_cast<float>(row) - m; };
        // A row inside every hump; such rows follow each other outwards.
        auto const isInside = [&](float foot) { return foot >= 0.0f && foot + 1.0f <= insideHeight; };
        auto const shadeOf = [&](std::uint32_t level) {
            return std::pair { (even * level >> 8) & 0x00ff00ffu, (odd * level >> 8) & 0x00ff00ffu };
        };
        int n = rowFrom;
        // The rows up to the first wholly above the centre line, and that one
        // when it starts the column.
        for (; n < rowEnd; ++n, r += rowStep)
        {
            // The row as a band of heights above the centre line.
            float const foot = footOf(r);
            if (isInside(foot))
            {
                // The run of rows inside every hump from here: one level for
                // all of them, blended along the column at once.
                int const left = rowEnd - n;
                int run = static_cast<int>(std::min(static_cast<float>(left), std::max(1.0f, std::floor(insideHeight - foot))));
                while (run > 1 && ! isInside(footOf(r + (run - 1) * rowStep)))
                    --run;
                while (run < left && isInside(footOf(r + run * rowStep)))
                    ++run;
                int const last = r + (run - 1) * rowStep;
                below.fill(covered * (footOf(last) + 1.0f));
                started = true;
                if (static_cast<float>(insideLevel) >= humps.invisible)
                {
                    auto const [evenShade, oddShade] = shadeOf(insideLevel);
                    auto const blendInside = wide ? blendRunWide : blendRun;
                    // A run from the row on the line and its mirror image
                    // from the row below are one run.
                    int const nearest = std::max(r, last);
                    bool const joined = mirror == 2 * nearest + 1;
                    blendInside(column + std::min(r, last), joined ? 2 * run : run, evenShade, oddShade);
                    if (mirror >= 0 && ! joined)
                        blendInside(column + mirror - nearest, run, evenShade, oddShade);
                }
                n += run;
                r = last + rowStep;
                break;
            }
            if (foot >= 0.0f && started)
                break;
            float const from = std::max(foot, 0.0f), to = foot + 1.0f;
            if (! (to > from))
                continue;
            if (! started)
            {
                for (std::size_t k = 0; k < humps.size(); ++k)
                    below[k] = from > 0.0f ? areaBelow(pieces.data(), count, humps[k].heightScale, from) : 0.0f;
                started = true;
            }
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
            auto const level = static_cast<std::uint32_t>(static_cast<int>((1.0f - clear) * 256.0f + 0.5f));
            if (level == 0)
                continue;
            auto const [evenShade, oddShade] = shadeOf(level);
            column[r] = blendPremultiplied(column[r], evenShade, oddShade);
            if (mirror >= 0)
                column[mirror - r] = blendPremultiplied(column[mirror - r], evenShade, oddShade);
        }
        if (n < rowEnd)
            (wide ? blendBandWide : blendBand)(column, r, rowStep, rowEnd - n, m, mirror, pieces.data(), count, covered, low, high, humps, below,
                                               even, odd);
    }
}

__attribute__((target("avx2"), flatten)) void addColumnsWide(WindowColumns const& window)
{
    addColumns<true>(window);
}

// The pixels of `box` moved from the columns (`columns` is row 0 of column 0)
// into the layer's rows, leaving the columns clear: eight columns by eight
// rows at a time, turned round in registers, so that each cache line of
// either is read or written whole.
__attribute__((target("avx2"))) void moveColumnsWide(std::uint32_t* columns, int stride, juce::Rectangle<int> box, juce::Image::BitmapData& bits)
{
    int const left = box.getX(), right = box.getRight(), top = box.getY(), bottom = box.getBottom();
    auto const columnAt = [&](int c) { return columns + static_cast<std::ptrdiff_t>(c) * stride; };
    auto const lineAt = [&](int row) { return reinterpret_cast<std::uint32_t*>(bits.getLinePointer(row)); };
    auto const moveOne = [&](int c, int row) {
        auto& from = columnAt(c)[row];
        lineAt(row)[c] = from;
        from = 0u;
    };
    int c = left;
    for (; c + 8 <= right; c += 8)
    {
        int row = top;
        for (; row + 8 <= bottom; row += 8)
        {
            __m256 r[8];
            for (int i = 0; i < 8; ++i)
            {
                auto* const at = reinterpret_cast<float*>(columnAt(c + i) + row);
                r[i] = _mm256_loadu_ps(at);
                _mm256_storeu_ps(at, _mm256_setzero_ps());
            }
            __m256 t[8];
            for (int i = 0; i < 8; i += 2)
            {
                t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
                t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
            }
            __m256 const u[8] = { _mm256_shuffle_ps(t[0], t[2], 0x44), _mm256_shuffle_ps(t[0], t[2], 0xee),
                                  _mm256_shuffle_ps(t[1], t[3], 0x44), _mm256_shuffle_ps(t[1], t[3], 0xee),
                                  _mm256_shuffle_ps(t[4], t[6], 0x44), _mm256_shuffle_ps(t[4], t[6], 0xee),
                                  _mm256_shuffle_ps(t[5], t[7], 0x44), _mm256_shuffle_ps(t[5], t[7], 0xee) };
            for (int j = 0; j < 4; ++j)
            {
                _mm256_storeu_ps(reinterpret_cast<float*>(lineAt(row + j) + c), _mm256_permute2f128_ps(u[j], u[j + 4], 0x20));
                _mm256_storeu_ps(reinterpret_cast<float*>(lineAt(row + j + 4) + c), _mm256_permute2f128_ps(u[j], u[j + 4], 0x31));
            }
        }
        for (; row < bottom; ++row)
            for (int i = 0; i < 8; ++i)
                moveOne(c + i, row);
    }
    for (; c < right; ++c)
        for (int row = top; row < bottom; ++row)
            moveOne(c, row);
}

} // namespace

float GrainWindowLayer::shapeAt(int j)
{
    return std::sin(juce::MathConstants<float>::pi * static_cast<float>(j) / static_cast<float>(kSegments));
}

GrainWindowLayer::GrainWindowLayer() : wideLanes(qw::cpu::hasAvx2())
{
    for (int j = 0; j <= kSegments; ++j)
        shape[static_cast<std::size_t>(j)] = shapeAt(j);
}

void GrainWindowLayer::begin(juce::Rectangle<int> bounds)
{
    clearColumns();
    layer.begin(bounds);
    columnStride = std::max(0, bounds.getHeight()) + 2 * kMargin;
    auto const size = static_cast<std::size_t>(std::max(0, bounds.getWidth())) * static_cast<std::size_t>(columnStride);
    if (columnPixels.size() < size)
        columnPixels.resize(size, 0u);
}

void GrainWindowLayer::clearColumns()
{
    for (int c = written.getX(); c < written.getRight(); ++c)
        std::memset(columnPixels.data() + static_cast<std::ptrdiff_t>(c) * columnStride + kMargin + written.getY(), 0,
                    static_cast<std::size_t>(written.getHeight()) * sizeof(std::uint32_t));
    written = {};
}

void GrainWindowLayer::addWindow(float windowLeft, float width, float mid, float height, float direction,
                                 juce::Colour colour, std::array<Hump, 3> const& humps, bool mirrored)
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
        hs[static_cast<std::size_t>(j)] = height * shape[static_cast<std::size_t>(j)];
    }
    std::array<float, kSegments> slopes {};
    for (std::size_t j = 0; j < slopes.size(); ++j)
        slopes[j] = (hs[j + 1] - hs[j]) / (xs[j + 1] - xs[j]);
    Humps shown { {}, 0, {}, skipsInvisible ? kInvisible : -1.0f };
    for (auto const& hump : humps)
        if (hump.alpha > 0.0f && hump.heightScale > 0.0f)
        {
            shown.inverseScales[shown.count] = 1.0f / hump.heightScale;
            shown.list[shown.count++] = hump;
        }
    float highest = 0.0f, lowest = 1.0e30f, levelPerArea = 0.0f, clearest = 1.0f;
    for (auto const& hump : shown)
    {
        highest = std::max(highest, hump.heightScale);
        lowest = std::min(lowest, hump.heightScale);
        levelPerArea += 256.0f * hump.alpha * hump.heightScale;
        clearest *= 1.0f - hump.alpha;
    }
    // A window whose humps together, covering a whole pixel, would not reach
    // a level that shows leaves every pixel as it was.
    if (! (highest > 0.0f) || (1.0f - clearest) * 256.0f < shown.invisible)
        return;
    float const reach = highest * height;
    // The mirror image shares the levels only when both lie whole in the
    // layer about a line between rows; otherwise it is drawn on its own.
    if (mirrored
        && ! (direction > 0.0f && m == std::floor(m) && m - reach >= 0.0f && m + reach <= static_cast<float>(h) && m < 1.0e6f))
    {
        addWindow(windowLeft, width, mid, height, direction, colour, humps);
        addWindow(windowLeft, width, mid, height, -direction, colour, humps);
        return;
    }
    // Row r's mirror image is row `mirror` - r.
    int const mirror = mirrored ? 2 * static_cast<int>(m) - 1 : -1;
    int const firstColumn = std::max(0, static_cast<int>(std::floor(xs.front())));
    int const endColumn = std::min(w, static_cast<int>(std::ceil(xs.back())));
    int const firstRow = std::max(0, static_cast<int>(std::floor(direction > 0.0f ? m - reach : m)));
    int const endRow = std::min(h, static_cast<int>(std::ceil(direction > 0.0f ? m : m + reach)));
    if (firstColumn >= endColumn || firstRow >= endRow)
        return;
    juce::Rectangle<int> box { firstColumn, firstRow, endColumn - firstColumn, endRow - firstRow };
    if (mirrored)
        box = box.getUnion({ firstColumn, mirror + 1 - endRow, endColumn - firstColumn, endRow - firstRow });
    layer.touch(box);
    written = written.isEmpty() ? box : written.getUnion(box);

    // The colour's red-blue and alpha-green halves, as the renderer blends them.
    auto const argb = colour.withAlpha(static_cast<juce::uint8>(255)).getPixelARGB().getNativeARGB();
    std::uint32_t const even = argb & 0x00ff00ffu;
    std::uint32_t const odd = (argb >> 8) & 0x00ff00ffu;

    WindowColumns const window { xs, hs, slopes, shown, levelPerArea, firstColumn, endColumn, firstRow, endRow, m, direction, lowest, highest, mirror,
                                 even, odd, columnPixels.data() + kMargin, columnStride, chords };
    if (wideLanes)
        addColumnsWide(window);
    else
        addColumns<false>(window);
}

void GrainWindowLayer::end(juce::Graphics& g)
{
    if (! written.isEmpty() && wideLanes)
    {
        juce::Image::BitmapData bits(layer.image(), juce::Image::BitmapData::readWrite);
        moveColumnsWide(columnPixels.data() + kMargin, columnStride, written, bits);
        written = {};
    }
    if (! written.isEmpty())
    {
        // The windows' pixels, column by column, into the layer's rows.
        juce::Image::BitmapData bits(layer.image(), juce::Image::BitmapData::readWrite);
        for (int row = written.getY(); row < written.getBottom(); ++row)
        {
            auto* const line = reinterpret_cast<std::uint32_t*>(bits.getLinePointer(row));
            auto const* from = columnPixels.data() + kMargin + row;
            for (int c = written.getX(); c < written.getRight(); ++c)
                line[c] = from[static_cast<std::ptrdiff_t>(c) * columnStride];
        }
        clearColumns();
    }
    layer.end(g);
}

}
