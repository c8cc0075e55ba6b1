// The voice kernels.
#include "plugin/processor/GranularEngineImpl.h"

#include <immintrin.h>

namespace qw::strata::detail {

namespace {

// A group is eight voices: eight lanes of float and int. GCC lowers these to
// two SSE registers (two 4-lane halves) in the baseline kernel and to one AVX
// register in the AVX2 kernel; element-wise IEEE arithmetic gives the same bits
// either way. The helpers are macros or take references: a function passing such
// vectors by value would have a different ABI in the two kernels.
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef double D8 __attribute__((vector_size(64)));

#define QW_SPLAT_F(x) (F8 { (x), (x), (x), (x), (x), (x), (x), (x) })
#define QW_SPLAT_I(x) (I8 { (x), (x), (x), (x), (x), (x), (x), (x) })
// Mask lanes are all ones or all zeros.
#define QW_SELECT_F(mask, a, b) ((F8) (((mask) & (I8) (a)) | (~(mask) & (I8) (b))))
#define QW_SELECT_I(mask, a, b) (((mask) & (a)) | (~(mask) & (b)))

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

inline void grainWindowLanes(F8& out, F8 const& w) noexcept
{
    F8 const x = w - QW_SPLAT_F(0.5f);
    F8 const y = x * x;
    F8 r = QW_SPLAT_F(-1.0463810492484570e-4f);
    r = r * y + QW_SPLAT_F(1.9295743094039231e-3f);
    r = r * y - QW_SPLAT_F(2.5806891390014061e-2f);
    r = r * y + QW_SPLAT_F(2.3533063035889320e-1f);
    r = r * y - QW_SPLAT_F(1.3352627688545893f);
    r = r * y + QW_SPLAT_F(4.0587121264167682f);
    r = r * y - QW_SPLAT_F(4.9348022005446793f);
    r = r * y + QW_SPLAT_F(1.0f);
    r = QW_SELECT_F(r > QW_SPLAT_F(0.0f), r, QW_SPLAT_F(0.0f));
    out = QW_SELECT_F((w >= QW_SPLAT_F(0.0f)) & (w <= QW_SPLAT_F(1.0f)), r, QW_SPLAT_F(0.0f));
}

inline float sumLanes(F8 const& v) noexcept
{
    float const s0 = (v[0] + v[1]) + (v[2] + v[3]);
    float const s1 = (v[4] + v[5]) + (v[6] + v[7]);
    return s0 + s1;
}

// Values every group of eight lanes shares within one sample.
struct KernelConstants
{
    int capacity;
    F8 size, zero;
    I8 last, count, one, none;
};

// Per-lane partial sums of one sample, combined in a fixed order at the end.
struct KernelSums
{
    F8 wet0, wet1, raw, filtered, window;
    int highestBlock;
    int activeCount;
};

// One group of eight voices between its preparation and its finish: the read
// positions, the interpolation indices and, once read, the two bank samples.
struct LaneGroup
{
    I8 on;
    F8 weight, position;
    F8 p0, p1, frac0, frac1;
    I8 ok0, ok1, i0, i1, n0, n1;
    F8 x0, x1;
};

__attribute__((always_inline)) inline void makeConstants(KernelConstants& K, int capacity) noexcept
{
    K.capacity = capacity;
    K.size = QW_SPLAT_F(static_cast<float>(capacity));
    K.zero = QW_SPLAT_F(0.0f);
    K.last = QW_SPLAT_I(capacity - 1);
    K.count = QW_SPLAT_I(capacity);
    K.one = QW_SPLAT_I(std::int32_t { 1 });
    K.none = QW_SPLAT_I(std::int32_t { 0 });
}

// Window, weight and the read positions of the voices at base.
__attribute__((always_inline)) inline void prepareLanes(GranularEngine::Voices const& V, int base,
                                                        KernelConstants const& K, KernelSums& A, LaneGroup& L) noexcept
{
    I8 active;
    F8 amplitude, windowPosition, offset;
    loadLanes(active, &V.active[base]);
    loadLanes(amplitude, &V.amplitude[base]);
    loadLanes(windowPosition, &V.windowPosition[base]);
    loadLanes(L.position, &V.position[base]);
    loadLanes(offset, &V.offset[base]);

    L.on = active != K.none;
    F8 window;
    grainWindowLanes(window, windowPosition);
    L.weight = QW_SELECT_F(L.on, amplitude * window, K.zero);
    A.window += L.weight * L.weight;

    // Each channel's read stays on the samples of the grain's own window: the
    // stereo offset moves a read up to half of it past the window's ends, and
    // what lies there (the end of the bank, or the rest of a longer window
    // captured earlier) is not this capture's audio.
    F8 windowEnd;
    loadLanes(windowEnd, &V.windowEnd[base]);
    F8 const half = offset * QW_SPLAT_F(0.5f);
    F8 p0 = L.position - half;
    F8 p1 = L.position + half;
    p0 = QW_SELECT_F(p0 < K.zero, K.zero, p0);
    p0 = QW_SELECT_F(p0 > windowEnd, windowEnd, p0);
    p1 = QW_SELECT_F(p1 < K.zero, K.zero, p1);
    p1 = QW_SELECT_F(p1 > windowEnd, windowEnd, p1);
    L.p0 = p0;
    L.p1 = p1;
    L.ok0 = (p0 >= K.zero) & (p0 < K.size);
    L.ok1 = (p1 >= K.zero) & (p1 < K.size);
    F8 const c0 = QW_SELECT_F(L.ok0, p0, K.zero);
    F8 const c1 = QW_SELECT_F(L.ok1, p1, K.zero);
    I8 i0 = __builtin_convertvector(c0, I8);
    I8 i1 = __builtin_convertvector(c1, I8);
    i0 = QW_SELECT_I(i0 < K.count, i0, K.last);
    i1 = QW_SELECT_I(i1 < K.count, i1, K.last);
    L.i0 = i0;
    L.i1 = i1;
    L.n0 = QW_SELECT_I(i0 + K.one < K.count, i0 + K.one, K.none);
    L.n1 = QW_SELECT_I(i1 + K.one < K.count, i1 + K.one, K.none);
    L.frac0 = c0 - __builtin_convertvector(i0, F8);
    L.frac1 = c1 - __builtin_convertvector(i1, F8);
}

// Positions outside the bank (only non-finite ones, in practice) go through
// readLinear lane by lane.
__attribute__((always_inline)) inline void readOddLanes(GranularEngine::Voices const& V, int base,
                                                        qw::dsp::CircularAudioBuffer const* const* banks,
                                                        bool stereo, LaneGroup& L, I8 const& odd0,
                                                        I8 const& odd1) noexcept
{
    int const channel1 = stereo ? 1 : 0;
    for (int l = 0; l < kLanes; ++l)
    {
        auto const& bank = *banks[V.bank[base + l] & 1];
        if (odd0[l] != 0)
            L.x0[l] = bank.readLinear(0, L.p0[l]);
        if (odd1[l] != 0)
            L.x1[l] = bank.readLinear(channel1, L.p1[l]);
    }
}

// The bank reads lane by lane, interpolated in the same operations as
// readLinear. Inactive lanes read 0.
__attribute__((always_inline)) inline void readLanesOneByOne(GranularEngine::Voices const& V, int base,
                                                             qw::dsp::CircularAudioBuffer const* const* banks,
                                                             bool stereo, KernelConstants const& K,
                                                             LaneGroup& L) noexcept
{
    int const channel1 = stereo ? 1 : 0;
    F8 x0 = K.zero, x1 = K.zero;
    for (int l = 0; l < kLanes; ++l)
    {
        if (L.on[l] == 0 || K.capacity <= 0)
            continue;
        auto const& bank = *banks[V.bank[base + l] & 1];
        if (L.ok0[l] != 0)
        {
            float const a = bank.sample(0, L.i0[l]);
            x0[l] = a + L.frac0[l] * (bank.sample(0, L.n0[l]) - a);
        }
        else
            x0[l] = bank.readLinear(0, L.p0[l]);
        if (! stereo)
            continue;
        if (L.ok1[l] != 0)
        {
            float const a = bank.sample(channel1, L.i1[l]);
            x1[l] = a + L.frac1[l] * (bank.sample(channel1, L.n1[l]) - a);
        }
        else
            x1[l] = bank.readLinear(channel1, L.p1[l]);
    }
    L.x0 = x0;
    L.x1 = x1;
}

// One channel's biquad (transposed direct form II, in double) for Lanes
// voices from first.
template <class D>
__attribute__((always_inline)) inline void filterStep(GranularEngine::Voices& V, int first, int channel, D const& in,
                                                      D& out) noexcept
{
    D b0, b1, b2, a1, a2, s1, s2;
    loadLanes(b0, &V.b0[first]);
    loadLanes(b1, &V.b1[first]);
    loadLanes(b2, &V.b2[first]);
    loadLanes(a1, &V.a1[first]);
    loadLanes(a2, &V.a2[first]);
    loadLanes(s1, &V.state1[channel][first]);
    loadLanes(s2, &V.state2[channel][first]);
    out = b0 * in + s1;
    D const n1 = b1 * in - a1 * out + s2;
    D const n2 = b2 * in - a2 * out;
    storeLanes(&V.state1[channel][first], n1);
    storeLanes(&V.state2[channel][first], n2);
}

// The filter of one channel for the group. The AVX2 kernel runs it on two
// halves of four doubles, one register each: as one eight-lane vector (twice
// an AVX register) GCC kept it in memory and stored and reloaded it around
// every operation, and one statement of the filter alone took 12 % of the
// kernel (the halves cut the dense scene by about 15 %). The baseline keeps
// the eight-lane vector, which GCC splits into four SSE registers itself: the
// halves cost it half as much again there.
template <bool Halves>
__attribute__((always_inline)) inline void filterLanes(GranularEngine::Voices& V, int base, int channel,
                                                       F8 const& x, F8& out) noexcept
{
    if constexpr (Halves)
    {
        D4 const in[2] = { __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), D4),
                           __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), D4) };
        D4 f[2];
        filterStep(V, base, channel, in[0], f[0]);
        filterStep(V, base + 4, channel, in[1], f[1]);
        F4 const y0 = __builtin_convertvector(f[0], F4);
        F4 const y1 = __builtin_convertvector(f[1], F4);
        out = __builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    else
    {
        D8 f;
        filterStep(V, base, channel, __builtin_convertvector(x, D8), f);
        out = __builtin_convertvector(f, F8);
    }
}

// Pan, filter, sums and the step to the next sample of the voices at base;
// alive is the mask of the voices that go on sounding.
template <bool FilterHalves>
__attribute__((always_inline)) inline void finishLanes(GranularEngine::Voices& V, int base, KernelConstants const& K,
                                                       KernelSums& A, LaneGroup const& L, I8& alive) noexcept
{
    I8 age, windowStart, windowDivisor;
    F8 gainLeft, gainRight, filterCentre, rate, windowBase, windowScale;
    F8 const x0 = L.x0, x1 = L.x1;
    loadLanes(gainLeft, &V.gainLeft[base]);
    loadLanes(gainRight, &V.gainRight[base]);
    F8 const g0 = L.weight * gainLeft;
    F8 const g1 = L.weight * gainRight;
    F8 y0 = x0 * g0;
    F8 y1 = x1 * g1;
    A.raw += y0 * y0;
    A.raw += y1 * y1;

    F8 f0, f1;
    filterLanes<FilterHalves>(V, base, 0, x0, f0);
    filterLanes<FilterHalves>(V, base, 1, x1, f1);

    loadLanes(filterCentre, &V.filterCentre[base]);
    I8 const filtered = filterCentre > K.zero;
    F8 const z0 = f0 * g0;
    F8 const z1 = f1 * g1;
    y0 = QW_SELECT_F(filtered, z0, y0);
    y1 = QW_SELECT_F(filtered, z1, y1);
    A.filtered += y0 * y0;
    A.filtered += y1 * y1;
    A.wet0 += y0;
    A.wet1 += y1;

    loadLanes(age, &V.age[base]);
    loadLanes(rate, &V.rate[base]);
    loadLanes(windowBase, &V.windowBase[base]);
    loadLanes(windowScale, &V.windowScale[base]);
    loadLanes(windowStart, &V.windowStart[base]);
    loadLanes(windowDivisor, &V.windowDivisor[base]);
    age += L.on & K.one;
    F8 const moved = QW_SELECT_F(L.on, L.position + rate, L.position);
    F8 const w = windowBase
               + __builtin_convertvector(age - windowStart, F8) * windowScale
                     / __builtin_convertvector(windowDivisor, F8);
    alive = L.on & (w < QW_SPLAT_F(1.0f));
    storeLanes(&V.age[base], age);
    storeLanes(&V.position[base], moved);
    storeLanes(&V.windowPosition[base], w);
    storeLanes(&V.active[base], alive & K.one);
}

// The count of sounding voices from the sign bits of the mask (one movemask
// per group rather than eight lanes taken out of a vector and added: that
// took 6 % of the kernel).
__attribute__((always_inline)) inline void countLanes(KernelSums& A, int base, int bits) noexcept
{
    int n = bits - ((bits >> 1) & 0x55);
    n = (n & 0x33) + ((n >> 2) & 0x33);
    n = (n + (n >> 4)) & 0x0f;
    A.activeCount += n;
    A.highestBlock = bits != 0 ? base : A.highestBlock;
}

inline int laneBitsBaseline(I8 const& mask) noexcept
{
    __m128 halves[2];
    __builtin_memcpy(halves, &mask, sizeof mask);
    return _mm_movemask_ps(halves[0]) | (_mm_movemask_ps(halves[1]) << 4);
}

__attribute__((always_inline)) inline void startSums(KernelSums& A, KernelConstants const& K) noexcept
{
    A.wet0 = A.wet1 = A.raw = A.filtered = A.window = K.zero;
    A.highestBlock = -1;
    A.activeCount = 0;
}

__attribute__((always_inline)) inline void endSums(KernelSums const& A, bool stereo,
                                                   GranularEngine::VoiceSums& sums) noexcept
{
    sums.wet0 = sumLanes(A.wet0);
    sums.wet1 = stereo ? sumLanes(A.wet1) : 0.0f;
    sums.raw = sumLanes(A.raw);
    sums.filtered = sumLanes(A.filtered);
    sums.windowEnergy = sumLanes(A.window);
    sums.active = A.activeCount;
    sums.span = A.highestBlock + kLanes;
}

}

// One sample of every voice below sums.span, eight lanes at a time. Per-lane
// partial sums are combined in a fixed order, so the result does not depend on
// the vector width, and neither kernel uses fused multiply-add, so both give
// the same bits. The two differ only in the bank reads (scalar loads against
// gathers) and in how the mask of sounding voices becomes bits.

void renderBaseline(GranularEngine::Voices& V, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                    GranularEngine::VoiceSums& sums) noexcept
{
    KernelConstants K;
    makeConstants(K, banks[0]->getLength());
    KernelSums A;
    startSums(A, K);
    for (int base = 0; base < sums.span; base += kLanes)
    {
        LaneGroup L;
        prepareLanes(V, base, K, A, L);
        readLanesOneByOne(V, base, banks, stereo, K, L);
        I8 alive;
        finishLanes<false>(V, base, K, A, L, alive);
        countLanes(A, base, laneBitsBaseline(alive));
    }
    endSums(A, stereo, sums);
}

// Gathers bank samples at the indices for the lanes of the mask (sign bits);
// the other lanes keep src.
#define QW_GATHER(src, pointer, indices, mask)                                                                  \
    ((F8) _mm256_mask_i32gather_ps((__m256) (src), (pointer), (__m256i) (indices), (__m256) (mask), 4))

// One channel's interpolated reads for the sounding lanes; the others read 0.
__attribute__((target("avx2"), always_inline)) inline F8 gatherLanes(float const* const* channel, I8 const& second,
                                                                    I8 const& sound, I8 const& at, I8 const& next,
                                                                    F8 const& frac, KernelConstants const& K) noexcept
{
    I8 const firstMask = sound & ~second, secondMask = sound & second;
    F8 a = K.zero, b = K.zero;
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
    return QW_SELECT_F(sound, a + frac * (b - a), K.zero);
}

// The AVX2 kernel's bank reads: the eight samples of a group gathered straight
// into a register, once for each bank that lanes of the group read. The bank
// reads are done on the thread that writes the banks, so the plain gathers
// race with nothing.
__attribute__((target("avx2"), always_inline)) inline void readLanesAvx2(
    GranularEngine::Voices const& V, int base, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
    KernelConstants const& K, LaneGroup& L) noexcept
{
    if (K.capacity <= 0)
    {
        L.x0 = L.x1 = K.zero;
        return;
    }
    int const channel1 = stereo ? 1 : 0;
    float const* const left[2] = { banks[0]->channelPointer(0), banks[1]->channelPointer(0) };
    float const* const right[2] = { banks[0]->channelPointer(channel1), banks[1]->channelPointer(channel1) };
    I8 bankIndex;
    loadLanes(bankIndex, &V.bank[base]);
    I8 const second = (bankIndex & K.one) != K.none;
    L.x0 = gatherLanes(left, second, L.on & L.ok0, L.i0, L.n0, L.frac0, K);
    L.x1 = stereo ? gatherLanes(right, second, L.on & L.ok1, L.i1, L.n1, L.frac1, K) : K.zero;
    I8 const odd0 = L.on & ~L.ok0;
    I8 const odd1 = stereo ? (L.on & ~L.ok1) : K.none;
    if (_mm256_movemask_ps((__m256) (odd0 | odd1)) != 0)
        readOddLanes(V, base, banks, stereo, L, odd0, odd1);
}

#undef QW_GATHER

__attribute__((target("avx2"))) void renderAvx2(GranularEngine::Voices& V,
                                                qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                                                GranularEngine::VoiceSums& sums) noexcept
{
    KernelConstants K;
    makeConstants(K, banks[0]->getLength());
    KernelSums A;
    startSums(A, K);
    for (int base = 0; base < sums.span; base += kLanes)
    {
        LaneGroup L;
        prepareLanes(V, base, K, A, L);
        readLanesAvx2(V, base, banks, stereo, K, L);
        I8 alive;
        finishLanes<true>(V, base, K, A, L, alive);
        countLanes(A, base, _mm256_movemask_ps((__m256) alive));
    }
    endSums(A, stereo, sums);
}


// A plain dispatch on the processor's features rather than an ifunc:
// resolvers run before sanitizer runtimes start.
bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}


}
