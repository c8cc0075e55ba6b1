// The voice kernels.
#include "plugin/processor/GranularEngineImpl.h"

#include <immintrin.h>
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

// Per-lane partial sums of one sample (one accumulator per piece of the
// group), combined in a fixed order at the end.
template <int Width>
struct KernelSums
{
    static constexpr int kPieces = kLanes / Width;
    typename Piece<Width>::F wet0[kPieces], wet1[kPieces], raw[kPieces], filtered[kPieces], window[kPieces];
    // Sounding voices per lane: the masks of those that go on (all ones, -1)
    // are subtracted, one operation a piece where counting the bits of a
    // movemask took ten.
    typename Piece<Width>::I sounding[kPieces];
    int highestBlock = -1;
};

// One piece of a group between its preparation and its finish: the read
// positions, the interpolation indices and, once read, the two bank samples.
template <int Width>
struct LaneGroup
{
    using F = typename Piece<Width>::F;
    using I = typename Piece<Width>::I;
    I on;
    F weight, position;
    F p0, p1, frac0, frac1;
    I ok0, ok1, i0, i1, n0, n1;
    F x0, x1;
};

// A read position clamped to 0..end: max(0, p), then min(end, p), whose
// operand order gives the selects' results for NaN and for zeros of either
// sign (one instruction each where a compare and a blend took two). The AVX
// form is inlined once the preparation is inlined into the AVX2 kernel.
inline void clampLanes(F4& p, F4 const& end) noexcept
{
    p = (F4) _mm_min_ps((__m128) end, _mm_max_ps(_mm_setzero_ps(), (__m128) p));
}

__attribute__((target("avx2"))) inline void clampLanes(F8& p, F8 const& end) noexcept
{
    p = (F8) _mm256_min_ps((__m256) end, _mm256_max_ps(_mm256_setzero_ps(), (__m256) p));
}

// Window, weight and the read positions of the voices at first; energy is the
// piece's window energy sum.
template <int Width, class F = typename Piece<Width>::F, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void prepareLanes(GranularEngine::Voices const& V, int first, int capacity,
                                                        F& energy, LaneGroup<Width>& L) noexcept
{
    I active;
    F amplitude, windowPosition, offset;
    loadLanes(active, &V.active[first]);
    loadLanes(amplitude, &V.amplitude[first]);
    loadLanes(windowPosition, &V.windowPosition[first]);
    loadLanes(L.position, &V.position[first]);
    loadLanes(offset, &V.offset[first]);

    L.on = active != 0;
    F window;
    grainWindowLanes(window, windowPosition);
    L.weight = QW_SELECT(L.on, amplitude * window, F {});
    energy += L.weight * L.weight;

    // Each channel's read stays on the samples of the grain's own window: the
    // stereo offset moves a read up to half of it past the window's ends, and
    // what lies there (the end of the bank, or the rest of a longer window
    // captured earlier) is not this capture's audio.
    F windowEnd;
    loadLanes(windowEnd, &V.windowEnd[first]);
    F const size = F {} + static_cast<float>(capacity);
    F const half = offset * 0.5f;
    F p0 = L.position - half;
    F p1 = L.position + half;
    clampLanes(p0, windowEnd);
    clampLanes(p1, windowEnd);
    L.p0 = p0;
    L.p1 = p1;
    // The clamps leave each position at 0 or above, or NaN, which fails this
    // test as well.
    L.ok0 = p0 < size;
    L.ok1 = p1 < size;
    F const c0 = QW_SELECT(L.ok0, p0, F {});
    F const c1 = QW_SELECT(L.ok1, p1, F {});
    I i0 = __builtin_convertvector(c0, I);
    I i1 = __builtin_convertvector(c1, I);
    i0 = QW_SELECT(i0 < capacity, i0, I {} + (capacity - 1));
    i1 = QW_SELECT(i1 < capacity, i1, I {} + (capacity - 1));
    L.i0 = i0;
    L.i1 = i1;
    L.n0 = QW_SELECT(i0 + 1 < capacity, i0 + 1, I {});
    L.n1 = QW_SELECT(i1 + 1 < capacity, i1 + 1, I {});
    L.frac0 = c0 - __builtin_convertvector(i0, F);
    L.frac1 = c1 - __builtin_convertvector(i1, F);
}

// Positions outside the bank (only non-finite ones, in practice) go through
// readLinear lane by lane.
template <int Width, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void readOddLanes(GranularEngine::Voices const& V, int first,
                                                        qw::dsp::CircularAudioBuffer const* const* banks,
                                                        bool stereo, LaneGroup<Width>& L, I const& odd0,
                                                        I const& odd1) noexcept
{
    int const channel1 = stereo ? 1 : 0;
    for (int l = 0; l < Width; ++l)
    {
        auto const& bank = *banks[V.bank[first + l] & 1];
        if (odd0[l] != 0)
            L.x0[l] = bank.readLinear(0, L.p0[l]);
        if (odd1[l] != 0)
            L.x1[l] = bank.readLinear(channel1, L.p1[l]);
    }
}

// The baseline kernel's bank reads of one channel: the two samples of each
// lane loaded one by one (SSE2 has no gathers) without a branch, every lane's
// indices being inside the bank, then interpolated in the operations of the
// AVX2 kernel's gathered reads. Lanes that do not sound read 0.
__attribute__((always_inline)) inline void fetchLanes(float const* const* channel, I4 const& bankIndex,
                                                      I4 const& sound, I4 const& at, I4 const& next, F4 const& frac,
                                                      F4& x) noexcept
{
    // The vectors are built from the loaded values in registers: stored to
    // memory lane by lane and loaded as a vector they stalled on the failed
    // store forwarding (a twelfth of the baseline kernel).
    float const* const s0 = channel[bankIndex[0] & 1];
    float const* const s1 = channel[bankIndex[1] & 1];
    float const* const s2 = channel[bankIndex[2] & 1];
    float const* const s3 = channel[bankIndex[3] & 1];
    F4 const a = { s0[at[0]], s1[at[1]], s2[at[2]], s3[at[3]] };
    F4 const b = { s0[next[0]], s1[next[1]], s2[next[2]], s3[next[3]] };
    x = QW_SELECT(sound, a + frac * (b - a), F4 {});
}

// The banks as one call of a kernel reads them. The reads are done on the
// thread that writes the banks, so the plain loads and gathers race with
// nothing.
struct BankChannels
{
    qw::dsp::CircularAudioBuffer const* const* banks;
    int capacity;
    bool stereo;
    float const* left[2];
    float const* right[2];
};

inline void makeBankChannels(BankChannels& B, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo) noexcept
{
    int const channel1 = stereo ? 1 : 0;
    B.banks = banks;
    B.capacity = banks[0]->getLength();
    B.stereo = stereo;
    for (int k = 0; k < 2; ++k)
    {
        B.left[k] = banks[k]->channelPointer(0);
        B.right[k] = banks[k]->channelPointer(channel1);
    }
}

__attribute__((always_inline)) inline void readLanesBaseline(GranularEngine::Voices const& V, int first,
                                                             BankChannels const& B, LaneGroup<4>& L) noexcept
{
    if (B.capacity <= 0)
    {
        L.x0 = L.x1 = F4 {};
        return;
    }
    bool const stereo = B.stereo;
    I4 bankIndex;
    loadLanes(bankIndex, &V.bank[first]);
    fetchLanes(B.left, bankIndex, L.on & L.ok0, L.i0, L.n0, L.frac0, L.x0);
    if (stereo)
        fetchLanes(B.right, bankIndex, L.on & L.ok1, L.i1, L.n1, L.frac1, L.x1);
    else
        L.x1 = F4 {};
    I4 const odd0 = L.on & ~L.ok0;
    I4 const odd1 = stereo ? (L.on & ~L.ok1) : I4 {};
    if (_mm_movemask_ps((__m128) (odd0 | odd1)) != 0)
        readOddLanes(V, first, B.banks, stereo, L, odd0, odd1);
}

// The biquads (transposed direct form II, in double) of both channels for the
// voices of one register of double from first: the coefficients are loaded
// once for the two channels.
// Float to double for the filter. For four lanes GCC splits its own
// conversion into pairs passed through the stack, so the AVX2 kernel widens
// with the instruction itself (the dense scene went from 1.66 to 1.57 times
// its floor); it is inlined once the filter is inlined into that kernel.
inline void widenLanes(F2 const& x, D2& d) noexcept
{
    d = __builtin_convertvector(x, D2);
}

__attribute__((target("avx2"))) inline void widenLanes(F4 const& x, D4& d) noexcept
{
    d = (D4) _mm256_cvtps_pd((__m128) x);
}

template <class D, class F>
__attribute__((always_inline)) inline void filterStep(GranularEngine::Voices& V, int first, F const& x0,
                                                      F const& x1, F& y0, F& y1) noexcept
{
    D b0, b1, b2, a1, a2;
    loadLanes(b0, &V.b0[first]);
    loadLanes(b1, &V.b1[first]);
    loadLanes(b2, &V.b2[first]);
    loadLanes(a1, &V.a1[first]);
    loadLanes(a2, &V.a2[first]);
    D in[2];
    widenLanes(x0, in[0]);
    widenLanes(x1, in[1]);
    D out[2];
    for (int channel = 0; channel < 2; ++channel)
    {
        D s1, s2;
        loadLanes(s1, &V.state1[channel][first]);
        loadLanes(s2, &V.state2[channel][first]);
        out[channel] = b0 * in[channel] + s1;
        D const n1 = b1 * in[channel] - a1 * out[channel] + s2;
        D const n2 = b2 * in[channel] - a2 * out[channel];
        storeLanes(&V.state1[channel][first], n1);
        storeLanes(&V.state2[channel][first], n2);
    }
    y0 = __builtin_convertvector(out[0], F);
    y1 = __builtin_convertvector(out[1], F);
}

// The filter of one piece in two halves, each one register of double (four
// lanes with AVX, two with SSE). As one vector twice a register wide GCC kept
// the filter in memory and stored and reloaded it around every operation: one
// statement of the filter alone took 12 % of the AVX2 kernel, and the halves
// cut the dense scene by about 15 %.
template <int Width, class F = typename Piece<Width>::F>
__attribute__((always_inline)) inline void filterLanes(GranularEngine::Voices& V, int first, F const& x0,
                                                       F const& x1, F& f0, F& f1) noexcept
{
    using D = typename Piece<Width>::D;
    typename Piece<Width>::Half y[2][2];
    if constexpr (Width == 8)
    {
        filterStep<D>(V, first, __builtin_shufflevector(x0, x0, 0, 1, 2, 3),
                      __builtin_shufflevector(x1, x1, 0, 1, 2, 3), y[0][0], y[1][0]);
        filterStep<D>(V, first + 4, __builtin_shufflevector(x0, x0, 4, 5, 6, 7),
                      __builtin_shufflevector(x1, x1, 4, 5, 6, 7), y[0][1], y[1][1]);
        f0 = __builtin_shufflevector(y[0][0], y[0][1], 0, 1, 2, 3, 4, 5, 6, 7);
        f1 = __builtin_shufflevector(y[1][0], y[1][1], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    else
    {
        filterStep<D>(V, first, __builtin_shufflevector(x0, x0, 0, 1), __builtin_shufflevector(x1, x1, 0, 1),
                      y[0][0], y[1][0]);
        filterStep<D>(V, first + 2, __builtin_shufflevector(x0, x0, 2, 3), __builtin_shufflevector(x1, x1, 2, 3),
                      y[0][1], y[1][1]);
        f0 = __builtin_shufflevector(y[0][0], y[0][1], 0, 1, 2, 3);
        f1 = __builtin_shufflevector(y[1][0], y[1][1], 0, 1, 2, 3);
    }
}

// Pan, filter, sums and the step to the next sample of the voices at first,
// piece h of its group; alive is the mask of the voices that go on sounding.
template <int Width, class F = typename Piece<Width>::F, class I = typename Piece<Width>::I>
__attribute__((always_inline)) inline void finishLanes(GranularEngine::Voices& V, int first, int h,
                                                       KernelSums<Width>& A, LaneGroup<Width> const& L,
                                                       I& alive) noexcept
{
    I age, windowStart, windowDivisor;
    F gainLeft, gainRight, filterCentre, rate, windowBase, windowScale;
    F const x0 = L.x0, x1 = L.x1;
    loadLanes(gainLeft, &V.gainLeft[first]);
    loadLanes(gainRight, &V.gainRight[first]);
    F const g0 = L.weight * gainLeft;
    F const g1 = L.weight * gainRight;
    F y0 = x0 * g0;
    F y1 = x1 * g1;
    A.raw[h] += y0 * y0;
    A.raw[h] += y1 * y1;

    F f0, f1;
    filterLanes<Width>(V, first, x0, x1, f0, f1);

    loadLanes(filterCentre, &V.filterCentre[first]);
    I const filtered = filterCentre > 0.0f;
    F const z0 = f0 * g0;
    F const z1 = f1 * g1;
    y0 = QW_SELECT(filtered, z0, y0);
    y1 = QW_SELECT(filtered, z1, y1);
    A.filtered[h] += y0 * y0;
    A.filtered[h] += y1 * y1;
    A.wet0[h] += y0;
    A.wet1[h] += y1;

    loadLanes(age, &V.age[first]);
    loadLanes(rate, &V.rate[first]);
    loadLanes(windowBase, &V.windowBase[first]);
    loadLanes(windowScale, &V.windowScale[first]);
    loadLanes(windowStart, &V.windowStart[first]);
    loadLanes(windowDivisor, &V.windowDivisor[first]);
    age += L.on & 1;
    F const moved = QW_SELECT(L.on, L.position + rate, L.position);
    F const w = windowBase
              + __builtin_convertvector(age - windowStart, F) * windowScale
                    / __builtin_convertvector(windowDivisor, F);
    alive = L.on & (w < 1.0f);
    A.sounding[h] -= alive;
    storeLanes(&V.age[first], age);
    storeLanes(&V.position[first], moved);
    storeLanes(&V.windowPosition[first], w);
    storeLanes(&V.active[first], alive & 1);
}

// The highest group that goes on sounding, from the sign bits of its mask
// (one movemask per piece rather than eight lanes taken out of a vector).
__attribute__((always_inline)) inline void noteSounding(int& highestBlock, int base, int bits) noexcept
{
    highestBlock = bits != 0 ? base : highestBlock;
}

template <int Width>
__attribute__((always_inline)) inline void startSums(KernelSums<Width>& A) noexcept
{
    for (int h = 0; h < KernelSums<Width>::kPieces; ++h)
    {
        A.wet0[h] = A.wet1[h] = A.raw[h] = A.filtered[h] = A.window[h] = typename Piece<Width>::F {};
        A.sounding[h] = typename Piece<Width>::I {};
    }
}

// The eight lanes of a sum in one fixed order, whatever the pieces.
template <class F, int Pieces>
__attribute__((always_inline)) inline float sumLanes(F const (&v)[Pieces]) noexcept
{
    float x[kLanes];
    __builtin_memcpy(x, v, sizeof x);
    float const s0 = (x[0] + x[1]) + (x[2] + x[3]);
    float const s1 = (x[4] + x[5]) + (x[6] + x[7]);
    return s0 + s1;
}

template <int Width>
__attribute__((always_inline)) inline void endSums(KernelSums<Width> const& A, bool stereo,
                                                   GranularEngine::VoiceSums& sums) noexcept
{
    sums.wet0 = sumLanes(A.wet0);
    sums.wet1 = stereo ? sumLanes(A.wet1) : 0.0f;
    sums.raw = sumLanes(A.raw);
    sums.filtered = sumLanes(A.filtered);
    sums.windowEnergy = sumLanes(A.window);
    std::int32_t sounding[kLanes];
    __builtin_memcpy(sounding, A.sounding, sizeof sounding);
    sums.active = 0;
    for (auto n : sounding)
        sums.active += n;
    sums.span = A.highestBlock + kLanes;
}

}

// One sample of every voice below sums.span, eight lanes at a time. Per-lane
// partial sums are combined in a fixed order, so the result does not depend on
// the vector width, and neither kernel uses fused multiply-add, so both give
// the same bits. The two differ in the width of their pieces, in the bank
// reads (scalar loads against gathers) and in the movemask that turns the mask
// of sounding voices into bits.

void renderBaseline(GranularEngine::Voices& V, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                    GranularEngine::VoiceSums& sums) noexcept
{
    BankChannels B;
    makeBankChannels(B, banks, stereo);
    KernelSums<4> A;
    startSums(A);
    for (int base = 0; base < sums.span; base += kLanes)
    {
        int bits = 0;
        for (int h = 0; h < 2; ++h)
        {
            int const first = base + 4 * h;
            LaneGroup<4> L;
            prepareLanes(V, first, B.capacity, A.window[h], L);
            readLanesBaseline(V, first, B, L);
            I4 alive;
            finishLanes(V, first, h, A, L, alive);
            bits |= _mm_movemask_ps((__m128) alive) << (4 * h);
        }
        noteSounding(A.highestBlock, base, bits);
    }
    endSums(A, stereo, sums);
}

// Gathers bank samples at the indices for the lanes of the mask (sign bits);
// the other lanes keep src.
#define QW_GATHER(src, pointer, indices, mask)                                                                  \
    ((F8) _mm256_mask_i32gather_ps((__m256) (src), (pointer), (__m256i) (indices), (__m256) (mask), 4))

// One channel's interpolated reads for the sounding lanes; the others read 0.
__attribute__((target("avx2"), always_inline)) inline void gatherLanes(float const* const* channel,
                                                                      I8 const& second, I8 const& sound,
                                                                      I8 const& at, I8 const& next, F8 const& frac,
                                                                      F8& x) noexcept
{
    I8 const firstMask = sound & ~second, secondMask = sound & second;
    F8 a {}, b {};
    if (_mm256_movemask_ps((__m256) firstMask) != 0)
    {
        a = QW_GATHER(a, channel[0], at, firstMask);
        b = QW_GATHER(b, channel[0], next, firstMask);
    }
    if (_mm256_movemask_ps((__m256) secondMask) != 0)
    {
        a = QW_GATHER(a, channel[1], at, secondMask);
        b = QW_GATHER(b, channel[1], next, secondMask);
    }
    // Lanes that do not sound keep a = b = 0 and so read +0 (frac is finite
    // and not negative in every lane), the baseline's selected 0.
    x = a + frac * (b - a);
}

// The AVX2 kernel's bank reads: the eight samples of a group gathered straight
// into a register, once for each bank that lanes of the group read.
__attribute__((target("avx2"), always_inline)) inline void readLanesAvx2(GranularEngine::Voices const& V, int base,
                                                                        BankChannels const& B,
                                                                        LaneGroup<8>& L) noexcept
{
    if (B.capacity <= 0)
    {
        L.x0 = L.x1 = F8 {};
        return;
    }
    bool const stereo = B.stereo;
    I8 bankIndex;
    loadLanes(bankIndex, &V.bank[base]);
    I8 const second = (bankIndex & 1) != 0;
    gatherLanes(B.left, second, L.on & L.ok0, L.i0, L.n0, L.frac0, L.x0);
    if (stereo)
        gatherLanes(B.right, second, L.on & L.ok1, L.i1, L.n1, L.frac1, L.x1);
    else
        L.x1 = F8 {};
    I8 const odd0 = L.on & ~L.ok0;
    I8 const odd1 = stereo ? (L.on & ~L.ok1) : I8 {};
    if (_mm256_movemask_ps((__m256) (odd0 | odd1)) != 0)
        readOddLanes(V, base, B.banks, stereo, L, odd0, odd1);
}

#undef QW_GATHER

__attribute__((target("avx2"))) void renderAvx2(GranularEngine::Voices& V,
                                                qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                                                GranularEngine::VoiceSums& sums) noexcept
{
    BankChannels B;
    makeBankChannels(B, banks, stereo);
    KernelSums<8> A;
    startSums(A);
    for (int base = 0; base < sums.span; base += kLanes)
    {
        LaneGroup<8> L;
        prepareLanes(V, base, B.capacity, A.window[0], L);
        readLanesAvx2(V, base, B, L);
        I8 alive;
        finishLanes(V, base, 0, A, L, alive);
        noteSounding(A.highestBlock, base, _mm256_movemask_ps((__m256) alive));
    }
    endSums(A, stereo, sums);
}

#undef QW_SELECT

// A plain dispatch on the processor's features rather than an ifunc:
// resolvers run before sanitizer runtimes start.
bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}
