// The voice kernels: the samples of a run, block-major. Each group of eight
// voices goes through the run's samples it sounds in with its state in registers,
// first a window pass, then the reads, then the filter and the sums, adding into
// per-sample partial sums in the group order a sample-by-sample rendering
// used; the lanes of each sample are then summed in one fixed order.
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <immintrin.h>
#include <limits>
#include <type_traits>

namespace qw::strata::detail {

namespace {

// A group is eight voices. The AVX2 kernel runs it as one piece of eight
// lanes (one AVX register of float or int); the baseline as two pieces of four
// (one SSE register each). Both run the same helpers, written once for the
// piece's width, and every operation is element-wise IEEE arithmetic, so they
// give the same bits. (Given eight-lane vectors without AVX, GCC turned every
// comparison and select into eight scalar ones, and the baseline cost 4.3
// times the AVX2 kernel.) The helpers are macros or take references: a
// function passing such vectors by value would have a different ABI in the
// two kernels.
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef float F2 __attribute__((vector_size(8)));
typedef double D4 __attribute__((vector_size(32)));
typedef double D2 __attribute__((vector_size(16)));

// Mask lanes are all ones or all zeros.
#define QW_SELECT(mask, a, b)                                                                                   \
    ((std::remove_cvref_t<decltype(a)>) (((mask) & (std::remove_cvref_t<decltype(mask)>) (a))                  \
                                         | (~(mask) & (std::remove_cvref_t<decltype(mask)>) (b))))

template <int Width>
struct Piece;

// The filter runs in double on one register of double at a time: four lanes
// with AVX, two with SSE.
template <>
struct Piece<8>
{
    using F = F8;
    using I = I8;
    using D = D4;
    using Half = F4;
};

template <>
struct Piece<4>
{
    using F = F4;
    using I = I4;
    using D = D2;
    using Half = F2;
};

template <class Vec, class T>
inline void loadLanes(Vec& v, T const* p) noexcept
{
    __builtin_memcpy(&v, p, sizeof v);
}

template <class T, class Vec>
inline void storeLanes(T* p, Vec const& v) noexcept
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <class F>
__attribute__((always_inline)) inline void grainWindowLanes(F& out, F const& w) noexcept
{
    F r;
    grainWindowPolynomial(r, w);
    r = QW_SELECT(r > 0.0f, r, F {});
    out = QW_SELECT((w >= 0.0f) & (w <= 1.0f), r, F {});
}

// The temporaries of one piece within one sample: the interpolation indices
// and fractions and, once read, the two bank samples.
template <int Width>
struct LaneGroup
{
    using F = typename Piece<Width>::F;
    using I = typename Piece<Width>::I;
    I on;
    F frac0, frac1;
    I i0, i1, n0, n1;
    F x0, x1;
};

// The floor of each lane, as an integer and as a float: the truncation, one
// lower where it went up (negative values between integers). Exact for
// magnitudes below 2^31.
template <class F, class I>
__attribute__((always_inline)) inline void floorLanes(F const& x, I& whole, F& wholeFloat) noexcept
{
    I const truncated = __builtin_convertvector(x, I);
    I const up = __builtin_convertvector(truncated, F) > x;
    whole = truncated + up;
    wholeFloat = __builtin_convertvector(whole, F);
}

// The same floor in two instructions for the AVX2 kernel: the same values for
// every finite input below 2^31 in magnitude, as every part of a read position
// is. (Inlined once the step is inlined into the AVX2 kernel.)
__attribute__((target("avx2"))) inline void floorLanes(F8 const& x, I8& whole, F8& wholeFloat) noexcept
{
    wholeFloat = (F8) _mm256_floor_ps((__m256) x);
    whole = (I8) _mm256_cvttps_epi32((__m256) wholeFloat);
}

// A channel's read point: the voice's index and its fraction moved by that
// channel's half of the stereo offset, the whole samples carried into the
// index, then held to 0..end as a position clamped to the grain's window
// would be held (at either end the fraction is 0). A fraction moved below 0
// by less than half of float's last place at 1 leaves 1 - it, which rounds
// to 1: that is the next whole sample, read as such (so an offset too small
// to move a read reads the sample a read without offset does).
//
// The hold is a minimum and a maximum, and 0 <= i < end one comparison in
// unsigned order (the values offset by 2^31): the values of the plain
// selects wherever end is 0 or above, as it is whenever the bank has
// samples (an empty bank reads nothing). Written as selects of both bounds,
// GCC made ten operations a channel of them.
template <class I>
__attribute__((always_inline)) inline void holdLanes(I const& i, I const& end, I& at) noexcept
{
    I const held = QW_SELECT(i > end, end, i);
    at = held & ~(held >> 31);
}

// SSE2 has no minimum of 32-bit integers; AVX2 has both.
__attribute__((target("avx2"))) inline void holdLanes(I8 const& i, I8 const& end, I8& at) noexcept
{
    at = (I8) _mm256_max_epi32(_mm256_min_epi32((__m256i) i, (__m256i) end), _mm256_setzero_si256());
}

// The baseline's hold where the bank is below 2^24 samples and end is 0 or
// above: in float, where SSE2 has a minimum and a maximum. Every index below
// 2^24 in magnitude converts exactly, and one beyond lies beyond 0 or end and
// is held to it, so the values are holdLanes'.
__attribute__((always_inline)) inline void holdLanesInFloat(I4 const& i, I4 const& end, I4& at) noexcept
{
    __m128 const held = _mm_min_ps(_mm_max_ps(_mm_cvtepi32_ps((__m128i) i), _mm_setzero_ps()),
                                   _mm_cvtepi32_ps((__m128i) end));
    at = (I4) _mm_cvttps_epi32(held);
}

template <bool InFloat = false, class F, class I>
__attribute__((always_inline)) inline void readPointLanes(I const& index, F const& moved, I const& end, I& at,
                                                          F& frac) noexcept
{
    I whole;
    F wholeFloat;
    floorLanes(moved, whole, wholeFloat);
    F const f = moved - wholeFloat;
    I const carry = f >= 1.0f;
    I const i = index + whole - carry;
    if constexpr (InFloat)
        holdLanesInFloat(i, end, at);
    else
        holdLanes(i, end, at);
    I const offset = I {} + std::numeric_limits<std::int32_t>::min();
    I const within = (i ^ offset) < (end ^ offset);
    frac = QW_SELECT(within & ~carry, f, F {});
}

// Whether any lane of a mask is set.
inline bool anyLane(I4 const& mask) noexcept
{
    return _mm_movemask_ps((__m128) mask) != 0;
}

__attribute__((target("avx2"))) inline bool anyLane(I8 const& mask) noexcept
{
    return _mm256_movemask_ps((__m256) mask) != 0;
}

// The bank each lane of a baseline piece reads, for one channel: the one
// that all its lanes read where Single (single is that bank). Named members,
// not an array: GCC kept an array of them, and the loads below, in memory.
struct LanePointers
{
    float const* s0;
    float const* s1;
    float const* s2;
    float const* s3;
};

template <bool Single>
__attribute__((always_inline)) inline void lanePointers(float const* const* channel, I4 const& bankIndex, int single,
                                                        LanePointers& p) noexcept
{
    if constexpr (Single)
        p.s0 = p.s1 = p.s2 = p.s3 = channel[single];
    else
    {
        p.s0 = channel[bankIndex[0] & 1];
        p.s1 = channel[bankIndex[1] & 1];
        p.s2 = channel[bankIndex[2] & 1];
        p.s3 = channel[bankIndex[3] & 1];
    }
}

// The 64-bit load of one lane's sample and its successor.
__attribute__((always_inline)) inline __m128 loadPair(float const* at) noexcept
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(at)));
}

// The baseline kernel's bank reads of one channel: the two samples of each
// lane loaded one by one (SSE2 has no gathers) without a branch, every lane's
// indices being inside the bank, then interpolated in the operations of the
// AVX2 kernel's gathered reads. Lanes that do not sound read 0.
__attribute__((always_inline)) inline void fetchLanes(LanePointers const& p, I4 const& sound, I4 const& at,
                                                      I4 const& next, F4 const& frac, F4& x) noexcept
{
    // The vectors are built from the loaded values in registers: stored to
    // memory lane by lane and loaded as a vector they stalled on the failed
    // store forwarding (a twelfth of the baseline kernel).
    //
    // The indices go through memory: one store and four loads in place of
    // the seven moves and shuffles that take the lanes out of a register
    // (the empty statement keeps GCC from turning the loads back into those).
    alignas(16) std::int32_t i[4], j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), (__m128i) at);
    _mm_store_si128(reinterpret_cast<__m128i*>(j), (__m128i) next);
    __asm__("" : "+m"(i), "+m"(j));
    F4 const a = { p.s0[i[0]], p.s1[i[1]], p.s2[i[2]], p.s3[i[3]] };
    F4 const b = { p.s0[j[0]], p.s1[j[1]], p.s2[j[2]], p.s3[j[3]] };
    x = QW_SELECT(sound, a + frac * (b - a), F4 {});
}

// The same reads where every lane's two samples lie side by side (its index
// is below the bank's last, so the next one is index + 1): one 64-bit load a
// lane in place of two, the pairs then split into the samples and their
// successors. The values loaded, and so the bits, are those above.
__attribute__((always_inline)) inline void fetchPairs(LanePointers const& p, I4 const& sound, I4 const& at,
                                                      F4 const& frac, F4& x) noexcept
{
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), (__m128i) at);
    __asm__("" : "+m"(i));
    __m128 const low = _mm_unpacklo_ps(loadPair(p.s0 + i[0]), loadPair(p.s1 + i[1]));  // a0 a1 b0 b1
    __m128 const high = _mm_unpacklo_ps(loadPair(p.s2 + i[2]), loadPair(p.s3 + i[3])); // a2 a3 b2 b3
    F4 const a = (F4) _mm_movelh_ps(low, high);
    F4 const b = (F4) _mm_movehl_ps(high, low);
    x = QW_SELECT(sound, a + frac * (b - a), F4 {});
}

// The banks as one call of a kernel reads them. The reads are done on the
// thread that writes the banks, so the plain loads and gathers race with
// nothing.
struct BankChannels
{
    int capacity;
    bool stereo;
    float const* left[2];
    float const* right[2];
};

inline void makeBankChannels(BankChannels& B, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo) noexcept
{
    int const channel1 = stereo ? 1 : 0;
    B.capacity = banks[0]->getLength();
    B.stereo = stereo;
    for (int k = 0; k < 2; ++k)
    {
        B.left[k] = banks[k]->channelPointer(0);
        B.right[k] = banks[k]->channelPointer(channel1);
    }
}

// Single: every lane reads the bank single. Pairs: every lane's index is
// below the bank's last sample (and the bank has samples), as the run found.
template <bool Stereo, bool Single, bool Pairs>
__attribute__((always_inline)) inline void readLanesBaseline(BankChannels const& B, I4 const& bankIndex, int single,
                                                             LaneGroup<4>& L) noexcept
{
    if (! Pairs && B.capacity <= 0)
    {
        L.x0 = L.x1 = F4 {};
        return;
    }
    LanePointers s;
    lanePointers<Single>(B.left, bankIndex, single, s);
    if constexpr (Pairs)
        fetchPairs(s, L.on, L.i0, L.frac0, L.x0);
    else
        fetchLanes(s, L.on, L.i0, L.n0, L.frac0, L.x0);
    if constexpr (Stereo)
    {
        lanePointers<Single>(B.right, bankIndex, single, s);
        if constexpr (Pairs)
            fetchPairs(s, L.on, L.i1, L.frac1, L.x1);
        else
            fetchLanes(s, L.on, L.i1, L.n1, L.frac1, L.x1);
    }
    else
        L.x1 = F4 {};
}

// Gathers bank samples at the indices for the lanes of the mask (sign bits);
// the other lanes keep src.
#define QW_GATHER(src, pointer, indices, mask)                                                                  \
    ((F8) _mm256_mask_i32gather_ps((__m256) (src), (pointer), (__m256i) (indices), (__m256) (mask), 4))

// One channel's interpolated reads for the sounding lanes; the others read 0.
// Where Pairs, each lane's next sample follows its sample, and the second
// gather reads the bank one sample on at the same indices (next is unused).
template <bool Pairs>
__attribute__((target("avx2"), always_inline)) inline void gatherLanes(float const* const* channel,
                                                                      I8 const& second, I8 const& sound,
                                                                      I8 const& at, I8 const& next, F8 const& frac,
                                                                      F8& x) noexcept
{
    I8 const firstMask = sound & ~second, secondMask = sound & second;
    F8 a {}, b {};
    if (anyLane(firstMask))
    {
        a = QW_GATHER(a, channel[0], at, firstMask);
        b = Pairs ? QW_GATHER(b, channel[0] + 1, at, firstMask) : QW_GATHER(b, channel[0], next, firstMask);
    }
    if (anyLane(secondMask))
    {
        a = QW_GATHER(a, channel[1], at, secondMask);
        b = Pairs ? QW_GATHER(b, channel[1] + 1, at, secondMask) : QW_GATHER(b, channel[1], next, secondMask);
    }
    // Lanes that do not sound keep a = b = 0 and so read +0 (frac is in
    // [0, 1) in every lane), the baseline's selected 0.
    x = a + frac * (b - a);
}

// One channel's reads where every sounding lane reads the same bank: the
// gathers above with one of their masks empty, without the masks' tests.
__attribute__((target("avx2"), always_inline)) inline void gatherOneBank(float const* channel, I8 const& sound,
                                                                        I8 const& at, I8 const& next,
                                                                        F8 const& frac, F8& x) noexcept
{
    F8 a {}, b {};
    a = QW_GATHER(a, channel, at, sound);
    b = QW_GATHER(b, channel, next, sound);
    x = a + frac * (b - a);
}

// The same reads where each lane's next sample follows its sample: eight
// 64-bit loads of a sample and its successor, split into the two vectors, in
// place of the two gathers (which cost the dense scene about a twentieth
// more; gathers of the pairs as 64-bit elements were slower still). Every
// lane's indices lie inside the bank; lanes that do not sound read 0.
__attribute__((target("avx2"), always_inline)) inline void loadPairs(float const* channel, I8 const& sound,
                                                                    I8 const& at, F8 const& frac, F8& x) noexcept
{
    alignas(32) std::int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), (__m256i) at);
    __asm__("" : "+m"(i));
    __m128 const p01 = _mm_unpacklo_ps(loadPair(channel + i[0]), loadPair(channel + i[1])); // a0 a1 b0 b1
    __m128 const p23 = _mm_unpacklo_ps(loadPair(channel + i[2]), loadPair(channel + i[3]));
    __m128 const p45 = _mm_unpacklo_ps(loadPair(channel + i[4]), loadPair(channel + i[5]));
    __m128 const p67 = _mm_unpacklo_ps(loadPair(channel + i[6]), loadPair(channel + i[7]));
    __m256d const low = _mm256_castps_pd(_mm256_set_m128(p45, p01));  // a0 a1 b0 b1 a4 a5 b4 b5
    __m256d const high = _mm256_castps_pd(_mm256_set_m128(p67, p23)); // a2 a3 b2 b3 a6 a7 b6 b7
    F8 const a = (F8) _mm256_castpd_ps(_mm256_unpacklo_pd(low, high));
    F8 const b = (F8) _mm256_castpd_ps(_mm256_unpackhi_pd(low, high));
    x = QW_SELECT(sound, a + frac * (b - a), F8 {});
}

// The AVX2 kernel's bank reads: the eight samples of a group gathered straight
// into a register, once for each bank that lanes of the group read; single
// is that bank where the piece's voices all read one (-1 where they read
// both, during a crossfade). Stereo is B.stereo, Single whether single is
// a bank and Pairs whether each read's next sample follows it, fixed for the
// run's loop. (Inlined once the step is inlined into the AVX2 kernel, as the
// AVX forms below.)
template <bool Stereo, bool Single, bool Pairs>
__attribute__((target("avx2"))) inline void readLanesAvx2(BankChannels const& B, I8 const& bankIndex, int single,
                                                          LaneGroup<8>& L) noexcept
{
    if (! Pairs && B.capacity <= 0)
    {
        L.x0 = L.x1 = F8 {};
        return;
    }
    if constexpr (Single && Pairs)
    {
        loadPairs(B.left[single], L.on, L.i0, L.frac0, L.x0);
        if constexpr (Stereo)
            loadPairs(B.right[single], L.on, L.i1, L.frac1, L.x1);
        else
            L.x1 = F8 {};
        return;
    }
    else if constexpr (Single)
    {
        gatherOneBank(B.left[single], L.on, L.i0, L.n0, L.frac0, L.x0);
        if constexpr (Stereo)
            gatherOneBank(B.right[single], L.on, L.i1, L.n1, L.frac1, L.x1);
        else
            L.x1 = F8 {};
        return;
    }
    I8 const second = (bankIndex & 1) != 0;
    gatherLanes<Pairs>(B.left, second, L.on, L.i0, L.n0, L.frac0, L.x0);
    if constexpr (Stereo)
        gatherLanes<Pairs>(B.right, second, L.on, L.i1, L.n1, L.frac1, L.x1);
    else
        L.x1 = F8 {};
}

#undef QW_GATHER

// The biquads (transposed direct form II, in double) of both channels for one
// register of double of a piece: the coefficients and each channel's state.
// Named members rather than arrays, so that GCC keeps them in registers
// through a run (arrays indexed by channel stayed on the stack).
template <class D>
struct FilterHalf
{
    D b0, b1, b2, a1, a2;
    D left1, left2, right1, right2;
};

// One piece of a group while it runs through the samples of a run: what
// changes from sample to sample, and what its voices keep through the run,
// loaded once before its first sample and stored after its last. (Loaded and
// stored around every sample, a group took 34 loads and 12 stores a sample.)
template <int Width>
struct PieceRun
{
    using F = typename Piece<Width>::F;
    using I = typename Piece<Width>::I;
    using D = typename Piece<Width>::D;
    I on, age, index;
    F fraction, windowPosition;
    F amplitude, half, gainLeft, gainRight, rate, windowBase, windowScale, divisor;
    I windowStart, filtered, bank, windowEnd;
    int single; // the bank every active voice of the piece reads, -1 for both
    bool pairs; // every lane's read index stays below the bank's last sample
    bool shaped; // every filter whose output counts is the grains' band-pass (long runs only)
    FilterHalf<D> low, high; // the first and the second half of the lanes
};

// The window position w = base + (age - start) * scale / divisor of a step.
template <class F, class I>
__attribute__((always_inline)) inline void windowAt(F& w, F const& base, I const& age, I const& start, F const& scale,
                                                    F const& divisor) noexcept
{
    w = base + __builtin_convertvector(age - start, F) * scale / divisor;
}

template <class D>
__attribute__((always_inline)) inline void loadFilterHalf(GranularEngine::Voices const& V, int at,
                                                          FilterHalf<D>& f) noexcept
{
    loadLanes(f.b0, &V.b0[at]);
    loadLanes(f.b1, &V.b1[at]);
    loadLanes(f.b2, &V.b2[at]);
    loadLanes(f.a1, &V.a1[at]);
    loadLanes(f.a2, &V.a2[at]);
    loadLanes(f.left1, &V.state1[0][at]);
    loadLanes(f.left2, &V.state2[0][at]);
    loadLanes(f.right1, &V.state1[1][at]);
    loadLanes(f.right2, &V.state2[1][at]);
}

template <class D>
__attribute__((always_inline)) inline void storeFilterHalf(GranularEngine::Voices& V, int at,
                                                           FilterHalf<D> const& f) noexcept
{
    storeLanes(&V.state1[0][at], f.left1);
    storeLanes(&V.state2[0][at], f.left2);
    storeLanes(&V.state1[1][at], f.right1);
    storeLanes(&V.state2[1][at], f.right2);
}

// The fixed values are the ones the sample-by-sample rendering derived every
// sample (half the offset, the divisor in float, the filter's flag), by the
// same expressions; the window's last index is kept inside the bank.
template <int Width, class F = typename Piece<Width>::F, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void loadRun(GranularEngine::Voices const& V, int first, int capacity,
                                                   PieceRun<Width>& R) noexcept
{
    I active, divisor;
    F offset, centre;
    loadLanes(active, &V.active[first]);
    R.on = active != 0;
    loadLanes(R.age, &V.age[first]);
    loadLanes(R.index, &V.positionIndex[first]);
    loadLanes(R.fraction, &V.positionFraction[first]);
    loadLanes(R.windowPosition, &V.windowPosition[first]);
    loadLanes(R.amplitude, &V.amplitude[first]);
    loadLanes(offset, &V.offset[first]);
    R.half = offset * 0.5f;
    loadLanes(R.windowEnd, &V.windowEnd[first]);
    R.windowEnd = QW_SELECT(R.windowEnd < capacity, R.windowEnd, I {} + (capacity - 1));
    loadLanes(R.gainLeft, &V.gainLeft[first]);
    loadLanes(R.gainRight, &V.gainRight[first]);
    loadLanes(R.rate, &V.rate[first]);
    loadLanes(R.windowBase, &V.windowBase[first]);
    loadLanes(R.windowScale, &V.windowScale[first]);
    loadLanes(R.windowStart, &V.windowStart[first]);
    loadLanes(divisor, &V.windowDivisor[first]);
    R.divisor = __builtin_convertvector(divisor, F);
    loadLanes(centre, &V.filterCentre[first]);
    R.filtered = centre > 0.0f;
    loadLanes(R.bank, &V.bank[first]);
    // Voices only stop within a run, so the banks read at its start are the
    // only ones it reads.
    I const second = (R.bank & 1) != 0;
    bool const readsFirst = anyLane(R.on & ~second), readsSecond = anyLane(R.on & second);
    R.single = readsFirst && readsSecond ? -1 : (readsSecond ? 1 : 0);
    // A read index is held to the lane's window end (readPointLanes), so
    // where every end lies below the bank's last sample each read's next
    // sample is the one after it.
    // (The baseline's hold in float also needs the bank below 2^24 samples
    // and the ends at 0 or above, as the scheduler sets them.)
    R.pairs = capacity > 1 && capacity <= (1 << 24)
           && ! anyLane((R.windowEnd >= capacity - 1) | (R.windowEnd < 0));
    loadFilterHalf(V, first, R.low);
    loadFilterHalf(V, first + Width / 2, R.high);
}

// Whether every filter of the piece whose output counts is the grains'
// band-pass: those of lanes that sound and are filtered (the others are
// selected away or weighted by 0; their bank reads are 0 and their filters
// stable, so the products are zeros).
__attribute__((always_inline)) inline bool bandPassShaped(GranularEngine::Voices const& V, int first,
                                                          int width) noexcept
{
    bool shaped = true;
    for (int k = 0; k < width; ++k)
    {
        int const v = first + k;
        if (V.active[v] != 0 && V.filterCentre[v] > 0.0f)
            shaped = shaped && std::bit_cast<std::uint64_t>(V.b1[v]) == 0
                  && std::bit_cast<std::uint64_t>(V.b2[v]) == (std::bit_cast<std::uint64_t>(V.b0[v]) ^ (1ull << 63));
    }
    return shaped;
}

template <int Width>
__attribute__((always_inline)) inline void storeRun(GranularEngine::Voices& V, int first,
                                                    PieceRun<Width> const& R) noexcept
{
    storeLanes(&V.active[first], R.on & 1);
    storeLanes(&V.age[first], R.age);
    storeLanes(&V.positionIndex[first], R.index);
    storeLanes(&V.positionFraction[first], R.fraction);
    storeLanes(&V.windowPosition[first], R.windowPosition);
    storeFilterHalf(V, first, R.low);
    storeFilterHalf(V, first + Width / 2, R.high);
}

// Float to double for the AVX2 kernel's filter. For four lanes GCC splits its
// own conversion into pairs passed through the stack, so it widens with the
// instruction itself (the dense scene went from 1.66 to 1.57 times its
// floor); it is inlined once the filter is inlined into that kernel.
__attribute__((target("avx2"))) inline void widenLanes(F4 const& x, D4& d) noexcept
{
    d = (D4) _mm256_cvtps_pd((__m128) x);
}

template <class D>
__attribute__((always_inline)) inline void biquad(FilterHalf<D> const& f, D& s1, D& s2, D const& in,
                                                  D& out) noexcept
{
    out = f.b0 * in + s1;
    D const n1 = f.b1 * in - f.a1 * out + s2;
    D const n2 = f.b2 * in - f.a2 * out;
    s1 = n1;
    s2 = n2;
}

// The same filter where it is the band-pass the grains use (b1 = +0 and
// b2 = -b0, bit for bit), its states held negated (u1 = -s1, u2 = -s2):
//   out = b0 in - u1,  u1' = u2 + a1 out,  u2' = b0 in + a2 out,
// three multiplications and three additions in place of five and four. The
// values are the biquad's: b1 in is a zero, so (b1 in - a1 out) + s2 rounds
// as s2 - a1 out; b2 in is -(b0 in) exactly; and rounding to nearest is
// symmetric, so each negated sum rounds to the negated rounded sum. Only the
// signs of zeros can differ, and they reach nothing the kernel outputs: a
// zero added to a sum leaves it as it is, and the partial sums start at +0.
template <class D>
__attribute__((always_inline)) inline void bandPass(FilterHalf<D> const& f, D& u1, D& u2, D const& in,
                                                    D& out) noexcept
{
    D const p = f.b0 * in;
    out = p - u1;
    u1 = u2 + f.a1 * out;
    u2 = p + f.a2 * out;
}

template <bool Shaped, class D>
__attribute__((always_inline)) inline void biquadStep(FilterHalf<D> const& f, D& s1, D& s2, D const& in,
                                                      D& out) noexcept
{
    if constexpr (Shaped)
        bandPass(f, s1, s2, in, out);
    else
        biquad(f, s1, s2, in, out);
}

// Turns the states into the band-pass form's and back.
template <class D>
__attribute__((always_inline)) inline void negateStates(FilterHalf<D>& f) noexcept
{
    f.left1 = -f.left1;
    f.left2 = -f.left2;
    f.right1 = -f.right1;
    f.right2 = -f.right2;
}

template <bool Shaped, class D, class Half>
__attribute__((always_inline)) inline void filterHalf(FilterHalf<D>& f, Half const& x0, Half const& x1, Half& y0,
                                                      Half& y1) noexcept
{
    D in0, in1, out0, out1;
    widenLanes(x0, in0);
    widenLanes(x1, in1);
    biquadStep<Shaped>(f, f.left1, f.left2, in0, out0);
    biquadStep<Shaped>(f, f.right1, f.right2, in1, out1);
    y0 = __builtin_convertvector(out0, Half);
    y1 = __builtin_convertvector(out1, Half);
}

// The filter of one piece in two halves, each one register of double (four
// lanes with AVX, two with SSE). As one vector twice a register wide GCC kept
// the filter in memory and stored and reloaded it around every operation: one
// statement of the filter alone took 12 % of the AVX2 kernel, and the halves
// cut the dense scene by about 15 %.
template <int Width, bool Shaped, class F = typename Piece<Width>::F>
__attribute__((always_inline)) inline void filterLanes(PieceRun<Width>& R, F const& x0, F const& x1, F& f0,
                                                       F& f1) noexcept
{
    if constexpr (Width == 8)
    {
        typename Piece<Width>::Half y[2][2];
        filterHalf<Shaped>(R.low, __builtin_shufflevector(x0, x0, 0, 1, 2, 3), __builtin_shufflevector(x1, x1, 0, 1, 2, 3),
                   y[0][0], y[1][0]);
        filterHalf<Shaped>(R.high, __builtin_shufflevector(x0, x0, 4, 5, 6, 7), __builtin_shufflevector(x1, x1, 4, 5, 6, 7),
                   y[0][1], y[1][1]);
        f0 = __builtin_shufflevector(y[0][0], y[0][1], 0, 1, 2, 3, 4, 5, 6, 7);
        f1 = __builtin_shufflevector(y[1][0], y[1][1], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    else
    {
        // SSE2 widens and narrows two lanes in one instruction each, where
        // GCC's own conversions of two-lane vectors went lane by lane.
        __m128 const v0 = (__m128) x0, v1 = (__m128) x1;
        D2 const in0[2] = { (D2) _mm_cvtps_pd(v0), (D2) _mm_cvtps_pd(_mm_movehl_ps(v0, v0)) };
        D2 const in1[2] = { (D2) _mm_cvtps_pd(v1), (D2) _mm_cvtps_pd(_mm_movehl_ps(v1, v1)) };
        D2 out0[2], out1[2];
        biquadStep<Shaped>(R.low, R.low.left1, R.low.left2, in0[0], out0[0]);
        biquadStep<Shaped>(R.low, R.low.right1, R.low.right2, in1[0], out1[0]);
        biquadStep<Shaped>(R.high, R.high.left1, R.high.left2, in0[1], out0[1]);
        biquadStep<Shaped>(R.high, R.high.right1, R.high.right2, in1[1], out1[1]);
        f0 = (F) _mm_movelh_ps(_mm_cvtpd_ps((__m128d) out0[0]), _mm_cvtpd_ps((__m128d) out0[1]));
        f1 = (F) _mm_movelh_ps(_mm_cvtpd_ps((__m128d) out1[0]), _mm_cvtpd_ps((__m128d) out1[1]));
    }
}

// A partial sum of sample j: the first group of a run starts it from 0 (as
// the sample-by-sample sums started), the others add to it.
template <bool First, class Vec, class T>
__attribute__((always_inline)) inline void startLanes(Vec& v, T const* slot) noexcept
{
    if constexpr (First)
        v = Vec {};
    else
        loadLanes(v, slot);
}

// What the first pass of a piece leaves for the second, and the second for
// the third, per sample.
template <int Width>
struct SampleLanes
{
    typename Piece<Width>::F weight, fraction;
    typename Piece<Width>::I index, on;
    typename Piece<Width>::F x0, x1; // the bank reads, where the filter has a pass of its own
};

// The first pass, one sample: window and weight, the step of the age, the
// window position and the read position. None of it waits for the bank reads
// or the filter, so the samples of a run follow one another without waiting.
// (In one pass a group's run was one long chain, each sample's window
// polynomial, gathers and filter waiting on the sample before: block-major in
// one pass, 8 grains stayed at 2.9 to 3.3 times their floor and 128 grains
// rose to 1.5 to 1.6; the two passes and the sums below took them to 3.0 and
// 1.47.)
template <int Width, bool First, class F = typename Piece<Width>::F, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void windowStep(PieceRun<Width>& R, GranularEngine::LaneSums& S, int j,
                                                      int lane, SampleLanes<Width>& out) noexcept
{
    I const on = R.on;
    F window;
    grainWindowLanes(window, R.windowPosition);
    F const weight = QW_SELECT(on, R.amplitude * window, F {});
    F energy, reach;
    startLanes<First>(energy, &S.window[j][lane]);
    energy += weight * weight;
    storeLanes(&S.window[j][lane], energy);
    startLanes<First>(reach, &S.windowSum[j][lane]);
    reach += weight;
    storeLanes(&S.windowSum[j][lane], reach);
    out.weight = weight;
    out.index = R.index;
    out.fraction = R.fraction;
    out.on = on;

    I const age = R.age + (on & 1);
    F w;
    windowAt(w, R.windowBase, age, R.windowStart, R.windowScale, R.divisor);
    I const alive = on & (w < 1.0f);
    // Sounding voices per lane: the masks of those that go on (all ones, -1)
    // are subtracted, one operation a piece where counting the bits of a
    // movemask took ten.
    I sounding;
    startLanes<First>(sounding, &S.sounding[j][lane]);
    sounding -= alive;
    storeLanes(&S.sounding[j][lane], sounding);
    // The rate moves the fraction; its whole samples move the index.
    F const moved = R.fraction + QW_SELECT(on, R.rate, F {});
    I whole;
    F wholeFloat;
    floorLanes(moved, whole, wholeFloat);
    R.index += whole;
    R.fraction = moved - wholeFloat;
    R.age = age;
    R.windowPosition = w;
    R.on = alive;
}

// The third pass, one sample: the filter and the sums, from the second's
// reads (the gains and the unfiltered values by the second's expressions).
// Its one chain from sample to sample is the filter's state, which stays in
// registers: in one pass with the reads the states went through memory
// every sample, and the dense scene cost about a fifth more (the baseline a
// quarter). Shaped: the filters that count are the grains' band-pass.
template <int Width, bool First, bool Shaped, class F = typename Piece<Width>::F>
__attribute__((always_inline)) inline void filterStep(int lane, PieceRun<Width>& R, GranularEngine::LaneSums& S,
                                                      int j, SampleLanes<Width> const& in) noexcept
{
    F const x0 = in.x0, x1 = in.x1;
    F const g0 = in.weight * R.gainLeft;
    F const g1 = in.weight * R.gainRight;
    F y0 = x0 * g0;
    F y1 = x1 * g1;
    F f0, f1;
    filterLanes<Width, Shaped>(R, x0, x1, f0, f1);
    F const z0 = f0 * g0;
    F const z1 = f1 * g1;
    y0 = QW_SELECT(R.filtered, z0, y0);
    y1 = QW_SELECT(R.filtered, z1, y1);
    F filtered, wet0, wet1;
    startLanes<First>(filtered, &S.filtered[j][lane]);
    filtered += y0 * y0;
    filtered += y1 * y1;
    storeLanes(&S.filtered[j][lane], filtered);
    startLanes<First>(wet0, &S.wet0[j][lane]);
    wet0 += y0;
    storeLanes(&S.wet0[j][lane], wet0);
    startLanes<First>(wet1, &S.wet1[j][lane]);
    wet1 += y1;
    storeLanes(&S.wet1[j][lane], wet1);
}

// The second pass, one sample: the read positions, the bank reads, pan and
// the raw energy; the reads are kept for the third. Nothing in it goes from
// sample to sample. Stereo, Single (the piece reads one bank) and Pairs
// (each read's next sample follows it) are the run's, taken out of the loop.
template <int Width, bool First, bool Stereo, bool Single, bool Pairs, class F = typename Piece<Width>::F,
          class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void soundStep(int lane, BankChannels const& B, PieceRun<Width>& R,
                                                     GranularEngine::LaneSums& S, int j,
                                                     SampleLanes<Width>& in) noexcept
{
    LaneGroup<Width> L;
    L.on = in.on;
    F const weight = in.weight;

    // Each channel's read stays on the samples of the grain's own window: the
    // stereo offset moves a read up to half of it past the window's ends, and
    // what lies there (the end of the bank, or the rest of a longer window
    // captured earlier) is not this capture's audio.
    int const capacity = B.capacity;
    I i0, i1;
    constexpr bool inFloat = Width == 4 && Pairs;
    readPointLanes<inFloat>(in.index, in.fraction - R.half, R.windowEnd, i0, L.frac0);
    readPointLanes<inFloat>(in.index, in.fraction + R.half, R.windowEnd, i1, L.frac1);
    L.i0 = i0;
    L.i1 = i1;
    if constexpr (! Pairs)
    {
        L.n0 = QW_SELECT(i0 + 1 < capacity, i0 + 1, I {});
        L.n1 = QW_SELECT(i1 + 1 < capacity, i1 + 1, I {});
    }

    if constexpr (Width == 8)
        readLanesAvx2<Stereo, Single, Pairs>(B, R.bank, R.single, L);
    else
        readLanesBaseline<Stereo, Single, Pairs>(B, R.bank, R.single, L);

    F const x0 = L.x0, x1 = L.x1;
    F const g0 = weight * R.gainLeft;
    F const g1 = weight * R.gainRight;
    F y0 = x0 * g0;
    F y1 = x1 * g1;
    F raw;
    startLanes<First>(raw, &S.raw[j][lane]);
    raw += y0 * y0;
    raw += y1 * y1;
    storeLanes(&S.raw[j][lane], raw);
    in.x0 = x0;
    in.x1 = x1;
}

template <int Width, bool First, bool Stereo, bool Single, bool Pairs, bool Shaped = false>
__attribute__((always_inline)) inline void soundSteps(int lane, BankChannels const& B, PieceRun<Width>& R,
                                                      GranularEngine::LaneSums& S, int begin, int end,
                                                      SampleLanes<Width>* samples) noexcept
{
    for (int j = begin; j < end; ++j)
        soundStep<Width, First, Stereo, Single, Pairs>(lane, B, R, S, j, samples[j]);
    for (int j = begin; j < end; ++j)
        filterStep<Width, First, Shaped>(lane, R, S, j, samples[j]);
}

// The sound loop for the run's choices of reads. (A generic lambda for this
// stopped flatten from inlining the AVX2 reads.)
template <int Width, bool First, bool Stereo>
__attribute__((always_inline)) inline void soundRun(int lane, BankChannels const& B, PieceRun<Width>& R,
                                                    GranularEngine::LaneSums& S, int begin, int end,
                                                    SampleLanes<Width>* samples) noexcept
{
    bool const single = R.single >= 0;
    if (R.pairs)
    {
        if (single && R.shaped)
        {
            negateStates(R.low);
            negateStates(R.high);
            soundSteps<Width, First, Stereo, true, true, true>(lane, B, R, S, begin, end, samples);
            negateStates(R.low);
            negateStates(R.high);
        }
        else if (single)
            soundSteps<Width, First, Stereo, true, true>(lane, B, R, S, begin, end, samples);
        else
            soundSteps<Width, First, Stereo, false, true>(lane, B, R, S, begin, end, samples);
    }
    else if (single)
        soundSteps<Width, First, Stereo, true, false>(lane, B, R, S, begin, end, samples);
    else
        soundSteps<Width, First, Stereo, false, false>(lane, B, R, S, begin, end, samples);
}

// Returns whether a voice of the piece sounds after its last sample.
template <int Width, bool First>
__attribute__((always_inline)) inline bool runPiece(GranularEngine::Voices& V, int first, int lane,
                                                    BankChannels const& B, int begin, int end,
                                                    GranularEngine::LaneSums& S) noexcept
{
    if (begin >= end)
        return false;
    PieceRun<Width> R;
    loadRun(V, first, B.capacity, R);
    // The check and the states' negations cost more than the form saves in
    // a short run (a copy into the bank makes runs of one sample, and the
    // capture scene cost a tenth more when every run took the form).
    constexpr int kShapedRun = 16;
    R.shaped = end - begin >= kShapedRun && bandPassShaped(V, first, Width);
    SampleLanes<Width> samples[GranularEngine::kRunLength];
    for (int j = begin; j < end; ++j)
        windowStep<Width, First>(R, S, j, lane, samples[j]);
    if (B.stereo)
        soundRun<Width, First, true>(lane, B, R, S, begin, end, samples);
    else
        soundRun<Width, First, false>(lane, B, R, S, begin, end, samples);
    storeRun(V, first, R);
    return anyLane(R.on);
}

// The window values of a group's voices as its lifetime reads them.
template <int Width>
struct GroupWindows
{
    static constexpr int kPieces = kLanes / Width;
    static constexpr auto kBound = static_cast<std::size_t>(kPieces);
    typename Piece<Width>::I on[kBound], age[kBound], start[kBound];
    typename Piece<Width>::F windowBase[kBound], scale[kBound], divisor[kBound];
};

// Whether a voice of the group sounds after step k, for windows that cannot fall.
template <int Width>
__attribute__((always_inline)) inline bool soundsAfter(GroupWindows<Width> const& W, int k) noexcept
{
    typename Piece<Width>::I sounding {};
    for (int h = 0; h < GroupWindows<Width>::kPieces; ++h)
    {
        typename Piece<Width>::F w;
        windowAt(w, W.windowBase[h], W.age[h] + (k + 1), W.start[h], W.scale[h], W.divisor[h]);
        sounding |= W.on[h] & (w < 1.0f);
    }
    return anyLane(sounding);
}

// The samples of a run for which the group at base goes on sounding, from its
// first one: how many of its first steps leave a voice with w < 1 (-1 when
// none of its voices is active). A lane that stops stays stopped, so these
// steps come first.
//
// Where w cannot fall as a voice ages (a scale of 0 or above, a positive
// divisor, ages that do not wrap: always, as the engine sets them), a voice
// sounds after step k exactly when w at its age after k + 1 steps is below 1,
// and that is found by bisection with the kernel's own expression, a few
// evaluations per group and run. Otherwise the steps are taken one by one.
template <int Width, class F = typename Piece<Width>::F, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline int groupLifetime(GranularEngine::Voices const& V, int base,
                                                        int count) noexcept
{
    constexpr int kPieces = kLanes / Width;
    if (count <= 0)
        return 0;
    GroupWindows<Width> W;
    auto& on = W.on;
    auto& age = W.age;
    auto& start = W.start;
    auto& windowBase = W.windowBase;
    auto& scale = W.scale;
    auto& divisor = W.divisor;
    I any {}, falls {};
    for (int h = 0; h < kPieces; ++h)
    {
        int const first = base + h * Width;
        I active, divisorInt;
        loadLanes(active, &V.active[first]);
        loadLanes(age[h], &V.age[first]);
        loadLanes(start[h], &V.windowStart[first]);
        loadLanes(windowBase[h], &V.windowBase[first]);
        loadLanes(scale[h], &V.windowScale[first]);
        loadLanes(divisorInt, &V.windowDivisor[first]);
        divisor[h] = __builtin_convertvector(divisorInt, F);
        on[h] = active != 0;
        I const rises = (scale[h] >= 0.0f) & (scale[h] <= 3.40282347e+38f) & (divisorInt > 0) & (start[h] >= 0)
                      & (age[h] >= 0) & (age[h] <= 0x7fffffff - count);
        any |= on[h];
        falls |= on[h] & ~rises;
    }
    if (! anyLane(any))
        return -1;

    if (! anyLane(falls))
    {
        if (soundsAfter<Width>(W, count - 1))
            return count;
        int low = 0, high = count - 1; // the answer lies in low..high; step high stops them all
        while (low < high)
        {
            int const middle = (low + high) / 2;
            if (soundsAfter<Width>(W, middle))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
    for (int k = 0; k < count; ++k)
    {
        I sounding {};
        for (int h = 0; h < kPieces; ++h)
        {
            F w;
            windowAt(w, windowBase[h], age[h] + (k + 1), start[h], scale[h], divisor[h]);
            on[h] &= w < 1.0f;
            sounding |= on[h];
        }
        if (! anyLane(sounding))
            return k;
    }
    return count;
}

// The eight lanes of a sum in one fixed order, whatever the pieces.
inline float sumLanes(float const (&x)[kLanes]) noexcept
{
    float const s0 = (x[0] + x[1]) + (x[2] + x[3]);
    float const s1 = (x[4] + x[5]) + (x[6] + x[7]);
    return s0 + s1;
}

// Four samples' sums at once: two horizontal adds make (x0 + x1) + (x2 + x3)
// and (x4 + x5) + (x6 + x7) of each, the halves' add the rest, the order of
// sumLanes. (Lane by lane the sums of a one-group run took a sixth of it.)
__attribute__((target("avx2"))) inline void sumFour(float const (*x)[kLanes], float* out) noexcept
{
    __m256 const ab = _mm256_hadd_ps(_mm256_load_ps(x[0]), _mm256_load_ps(x[1]));
    __m256 const cd = _mm256_hadd_ps(_mm256_load_ps(x[2]), _mm256_load_ps(x[3]));
    __m256 const h = _mm256_hadd_ps(ab, cd);
    _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
}

// The whole fours of a run's sums; returns the samples done.
__attribute__((target("avx2"))) inline int sumFours(GranularEngine::LaneSums const& S, int first, int count,
                                                    bool stereo, GranularEngine::VoiceSums& sums) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        auto const slot = static_cast<std::size_t>(first + j);
        sumFour(&S.wet0[j], &sums.wet0[slot]);
        if (stereo)
            sumFour(&S.wet1[j], &sums.wet1[slot]);
        else
            _mm_storeu_ps(&sums.wet1[slot], _mm_setzero_ps());
        sumFour(&S.raw[j], &sums.raw[slot]);
        sumFour(&S.filtered[j], &sums.filtered[slot]);
        sumFour(&S.window[j], &sums.windowEnergy[slot]);
        sumFour(&S.windowSum[j], &sums.windowSum[slot]);
        __m256i const ab = _mm256_hadd_epi32(_mm256_load_si256(reinterpret_cast<__m256i const*>(S.sounding[j])),
                                             _mm256_load_si256(reinterpret_cast<__m256i const*>(S.sounding[j + 1])));
        __m256i const cd = _mm256_hadd_epi32(_mm256_load_si256(reinterpret_cast<__m256i const*>(S.sounding[j + 2])),
                                             _mm256_load_si256(reinterpret_cast<__m256i const*>(S.sounding[j + 3])));
        __m256i const h = _mm256_hadd_epi32(ab, cd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums.active[slot]),
                         _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
    }
    return j;
}

// Whether a voice of the group at base is active.
template <int Width>
__attribute__((always_inline)) inline bool groupActive(GranularEngine::Voices const& V, int base) noexcept
{
    typename Piece<Width>::I any {};
    for (int h = 0; h < kLanes / Width; ++h)
    {
        typename Piece<Width>::I active;
        loadLanes(active, &V.active[base + h * Width]);
        any |= active != 0;
    }
    return anyLane(any);
}

// The samples first .. first + count - 1 of sums, block-major. A group
// renders the samples up to the one after which its last voice stops, and
// none when no voice of it is active: a group that does not sound would add
// exact zeros (its weights are 0, and no partial sum is -0), so the sums are
// those of a sample-by-sample rendering of every group below the span. With
// every group's lifetime known first, the groups run one after another in
// the order a sample adds them up, each through all of its samples; the
// lowest group that renders a sample starts its partial sums, and a sample
// no group renders sums to 0. The span left reaches the highest group that
// goes on sounding (0 when none does).
template <int Width>
__attribute__((always_inline)) inline void renderRun(GranularEngine::Voices& V,
                                                     qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                                                     int& span, int first, int count, GranularEngine::LaneSums& S,
                                                     GranularEngine::VoiceSums& sums) noexcept
{
    constexpr int kPieces = kLanes / Width;
    constexpr int kGroups = GranularEngine::kVoiceCount / kLanes;
    BankChannels B;
    makeBankChannels(B, banks, stereo);
    int const groups = std::min(kGroups, (span + kLanes - 1) / kLanes);
    // A one-sample run only asks whether a voice of each group is active
    // (the case of a copy into the bank every sample, where the lifetimes
    // cost a tenth).
    int end[kGroups];
    for (int g = 0; g < groups; ++g)
        end[g] = count > 1 ? std::min(count, groupLifetime<Width>(V, g * kLanes, count) + 1)
                           : (groupActive<Width>(V, g * kLanes) ? 1 : 0);

    int highest = -1;
    int started = 0; // the samples whose partial sums a group has started
    for (int g = 0; g < groups; ++g)
    {
        int const e = end[g];
        if (e <= 0)
            continue;
        int const adding = std::min(e, started);
        bool sounds = false;
        for (int h = 0; h < kPieces; ++h)
        {
            int const v = g * kLanes + h * Width;
            bool const before = runPiece<Width, false>(V, v, h * Width, B, 0, adding, S);
            bool const after = runPiece<Width, true>(V, v, h * Width, B, adding, e, S);
            sounds |= e > adding ? after : before;
        }
        started = std::max(started, e);
        if (sounds && e == count)
            highest = g;
    }
    span = highest >= 0 ? highest * kLanes + kLanes : 0;

    int j = 0;
    if constexpr (Width == 8)
        j = sumFours(S, first, started, stereo, sums);
    for (; j < started; ++j)
    {
        int const slot = first + j;
        sums.wet0[slot] = sumLanes(S.wet0[j]);
        sums.wet1[slot] = stereo ? sumLanes(S.wet1[j]) : 0.0f;
        sums.raw[slot] = sumLanes(S.raw[j]);
        sums.filtered[slot] = sumLanes(S.filtered[j]);
        sums.windowEnergy[slot] = sumLanes(S.window[j]);
        sums.windowSum[slot] = sumLanes(S.windowSum[j]);
        int active = 0;
        for (auto n : S.sounding[j])
            active += n;
        sums.active[slot] = active;
    }
    for (; j < count; ++j)
    {
        int const slot = first + j;
        sums.wet0[slot] = sums.wet1[slot] = sums.raw[slot] = sums.filtered[slot] = 0.0f;
        sums.windowEnergy[slot] = sums.windowSum[slot] = 0.0f;
        sums.active[slot] = 0;
    }
}

}

// The samples of a run of every voice the span reaches, eight lanes at a
// time. Per-lane partial sums are combined in a fixed order, so the result
// does not depend on the vector width, and neither kernel uses fused
// multiply-add, so both give the same bits. The two differ in the width of
// their pieces, in the bank reads (scalar loads against gathers) and in the
// movemasks.

void renderBaseline(GranularEngine::Voices& V, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                    int& span, int first, int count, GranularEngine::LaneSums& lanes,
                    GranularEngine::VoiceSums& sums) noexcept
{
    renderRun<4>(V, banks, stereo, span, first, count, lanes, sums);
}

__attribute__((target("avx2"), flatten)) void renderAvx2(GranularEngine::Voices& V,
                                                qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                                                int& span, int first, int count, GranularEngine::LaneSums& lanes,
                                                GranularEngine::VoiceSums& sums) noexcept
{
    renderRun<8>(V, banks, stereo, span, first, count, lanes, sums);
}

#undef QW_SELECT

}
