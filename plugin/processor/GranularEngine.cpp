#include "plugin/processor/GranularEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace qw::strata {

namespace {

constexpr std::uint32_t kGrainSeed = 0x51a9d3e1u;
constexpr std::uint32_t kMovementSeed = 0x6d2b79f5u;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLanes = 8;

// Mean of three signed uniforms: bell-shaped in [-1, 1], standard deviation 1/3.
float bellSigned(qw::dsp::DeterministicRandom& rng) noexcept
{
    float const s1 = rng.signedUniform();
    float const s2 = rng.signedUniform();
    float const s3 = rng.signedUniform();
    return (s1 + s2 + s3) * 0.33333334f;
}

// 2^(bell x 3 x variation): a spread of +-3 x variation octaves. The three
// draws are made even when the variation is 0, so the sequence of draws does
// not depend on the settings.
float bellMultiplier(qw::dsp::DeterministicRandom& rng, float variation) noexcept
{
    float const bell = bellSigned(rng);
    return variation > 0.0f ? std::exp2(bell * 3.0f * variation) : 1.0f;
}

// sin(pi w) on 0..1 as an even polynomial around the middle: cheap,
// vectorisable and the same on every machine. Evaluated in float its error is
// below 2e-7 over the whole window (at most 1.96e-7, near the ends; float
// resolution just below 1 is 6e-8).
inline float grainWindow(float w) noexcept
{
    float const x = w - 0.5f;
    float const y = x * x;
    float r = -1.0463810492484570e-4f;
    r = r * y + 1.9295743094039231e-3f;
    r = r * y - 2.5806891390014061e-2f;
    r = r * y + 2.3533063035889320e-1f;
    r = r * y - 1.3352627688545893f;
    r = r * y + 4.0587121264167682f;
    r = r * y - 4.9348022005446793f;
    r = r * y + 1.0f;
    r = r > 0.0f ? r : 0.0f;
    return (w >= 0.0f && w <= 1.0f) ? r : 0.0f;
}

float coefficient(double seconds, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

int roundUpToLanes(int n) noexcept
{
    return (n + kLanes - 1) / kLanes * kLanes;
}

}

namespace {

// Eight lanes of float, int and double. GCC and Clang lower these to two SSE
// registers on the baseline target and to one AVX register in the AVX2 clone;
// element-wise IEEE arithmetic gives the same bits either way. The helpers are
// macros or take references: a function passing such vectors by value would
// have a different ABI in the two clones.
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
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

// Pan, filter, sums and the step to the next sample of the voices at base.
__attribute__((always_inline)) inline void finishLanes(GranularEngine::Voices& V, int base, KernelConstants const& K,
                                                       KernelSums& A, LaneGroup const& L) noexcept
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

    D8 fb0, fb1, fb2, fa1, fa2, s10, s20, s11, s21;
    loadLanes(fb0, &V.b0[base]);
    loadLanes(fb1, &V.b1[base]);
    loadLanes(fb2, &V.b2[base]);
    loadLanes(fa1, &V.a1[base]);
    loadLanes(fa2, &V.a2[base]);
    loadLanes(s10, &V.state1[0][base]);
    loadLanes(s20, &V.state2[0][base]);
    loadLanes(s11, &V.state1[1][base]);
    loadLanes(s21, &V.state2[1][base]);
    D8 const in0 = __builtin_convertvector(x0, D8);
    D8 const in1 = __builtin_convertvector(x1, D8);
    D8 const f0 = fb0 * in0 + s10;
    D8 const f1 = fb0 * in1 + s11;
    D8 const n10 = fb1 * in0 - fa1 * f0 + s20;
    D8 const n20 = fb2 * in0 - fa2 * f0;
    D8 const n11 = fb1 * in1 - fa1 * f1 + s21;
    D8 const n21 = fb2 * in1 - fa2 * f1;
    storeLanes(&V.state1[0][base], n10);
    storeLanes(&V.state2[0][base], n20);
    storeLanes(&V.state1[1][base], n11);
    storeLanes(&V.state2[1][base], n21);

    loadLanes(filterCentre, &V.filterCentre[base]);
    I8 const filtered = filterCentre > K.zero;
    F8 const z0 = __builtin_convertvector(f0, F8) * g0;
    F8 const z1 = __builtin_convertvector(f1, F8) * g1;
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
    I8 const alive = L.on & (w < QW_SPLAT_F(1.0f)) & K.one;
    storeLanes(&V.age[base], age);
    storeLanes(&V.position[base], moved);
    storeLanes(&V.windowPosition[base], w);
    storeLanes(&V.active[base], alive);
    int const blockActive = (alive[0] + alive[1] + alive[2] + alive[3]) + (alive[4] + alive[5] + alive[6] + alive[7]);
    A.activeCount += blockActive;
    A.highestBlock = blockActive > 0 ? base : A.highestBlock;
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

// One sample of every voice below sums.span, eight lanes at a time. Per-lane
// partial sums are combined in a fixed order, so the result does not depend on
// the vector width, and neither copy uses fused multiply-add, so both give the
// same bits. The baseline reads the banks lane by lane; the AVX2 copy gathers
// the eight samples of a group straight into a register (putting eight scalar
// loads back into a vector through memory stalls store forwarding).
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
        finishLanes(V, base, K, A, L);
    }
    endSums(A, stereo, sums);
}

// Gathers bank samples at the indices for the lanes of the mask (sign bits);
// the other lanes keep src.
#define QW_GATHER(src, pointer, indices, mask)                                                                  \
    ((F8) _mm256_mask_i32gather_ps((__m256) (src), (pointer), (__m256i) (indices), (__m256) (mask), 4))

// The AVX2 copy. The bank reads are done on the thread that writes the banks,
// so the plain gathers race with nothing.
__attribute__((target("avx2"))) void renderAvx2(GranularEngine::Voices& V,
                                                qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                                                GranularEngine::VoiceSums& sums) noexcept
{
    KernelConstants K;
    makeConstants(K, banks[0]->getLength());
    KernelSums A;
    startSums(A, K);
    int const channel1 = stereo ? 1 : 0;
    float const* const left[2] = { banks[0]->channelPointer(0), banks[1]->channelPointer(0) };
    float const* const right[2] = { banks[0]->channelPointer(channel1), banks[1]->channelPointer(channel1) };
    for (int base = 0; base < sums.span; base += kLanes)
    {
        LaneGroup L;
        prepareLanes(V, base, K, A, L);
        if (K.capacity <= 0)
        {
            L.x0 = L.x1 = K.zero;
            finishLanes(V, base, K, A, L);
            continue;
        }
        typedef std::int64_t L8 __attribute__((vector_size(64)));
        L8 bankIndex;
        loadLanes(bankIndex, &V.bank[base]);
        I8 const second = (__builtin_convertvector(bankIndex, I8) & K.one) != K.none;
        I8 const firstMask0 = L.on & L.ok0 & ~second, secondMask0 = L.on & L.ok0 & second;
        bool const useFirst0 = _mm256_movemask_ps((__m256) firstMask0) != 0;
        bool const useSecond0 = _mm256_movemask_ps((__m256) secondMask0) != 0;

        F8 a = K.zero, b = K.zero;
        if (useFirst0)
        {
            a = QW_GATHER(a, left[0], L.i0, firstMask0);
            b = QW_GATHER(b, left[0], L.n0, firstMask0);
        }
        if (useSecond0)
        {
            a = QW_GATHER(a, left[1], L.i0, secondMask0);
            b = QW_GATHER(b, left[1], L.n0, secondMask0);
        }
        L.x0 = QW_SELECT_F(L.on & L.ok0, a + L.frac0 * (b - a), K.zero);

        I8 const firstMask1 = L.on & L.ok1 & ~second, secondMask1 = L.on & L.ok1 & second;
        if (stereo)
        {
            a = b = K.zero;
            if (_mm256_movemask_ps((__m256) firstMask1) != 0)
            {
                a = QW_GATHER(a, right[0], L.i1, firstMask1);
                b = QW_GATHER(b, right[0], L.n1, firstMask1);
            }
            if (_mm256_movemask_ps((__m256) secondMask1) != 0)
            {
                a = QW_GATHER(a, right[1], L.i1, secondMask1);
                b = QW_GATHER(b, right[1], L.n1, secondMask1);
            }
            L.x1 = QW_SELECT_F(L.on & L.ok1, a + L.frac1 * (b - a), K.zero);
        }
        else
            L.x1 = K.zero;

        // Positions outside the bank (only non-finite ones, in practice) go
        // through readLinear lane by lane.
        I8 const odd0 = L.on & ~L.ok0;
        I8 const odd1 = stereo ? (L.on & ~L.ok1) : K.none;
        if (_mm256_movemask_ps((__m256) (odd0 | odd1)) != 0)
        {
            for (int l = 0; l < kLanes; ++l)
            {
                auto const& bank = *banks[V.bank[base + l] & 1];
                if (odd0[l] != 0)
                    L.x0[l] = bank.readLinear(0, L.p0[l]);
                if (odd1[l] != 0)
                    L.x1[l] = bank.readLinear(channel1, L.p1[l]);
            }
        }
        finishLanes(V, base, K, A, L);
    }
    endSums(A, stereo, sums);
}

#undef QW_GATHER

// A plain dispatch on the processor's features rather than an ifunc:
// resolvers run before sanitizer runtimes start.
bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}

GranularEngine::GranularEngine()
    : renderKernel(hasAvx2() ? &renderAvx2 : &renderBaseline)
{
    reset();
}

float GranularEngine::grainWindowAt(float w) noexcept
{
    return grainWindow(w);
}

bool GranularEngine::useKernel(Kernel kernel) noexcept
{
    if (kernel == Kernel::avx2 && ! hasAvx2())
        return false;
    renderKernel = kernel == Kernel::avx2 ? &renderAvx2 : &renderBaseline;
    return true;
}

void GranularEngine::prepare(double newSampleRate, int inputChannels)
{
    double const rate = newSampleRate > 1.0 ? newSampleRate : 1.0;
    fastAttack = coefficient(0.0015, rate);
    fastRelease = coefficient(0.080, rate);
    slowAttack = coefficient(0.045, rate);
    slowRelease = coefficient(0.250, rate);
    smoothing12 = coefficient(0.012, rate);
    smoothing5 = coefficient(0.005, rate);

    armed = true;
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
    rearmCounter = 0;
    rearmHold = std::max(1, static_cast<int>(newSampleRate * 0.018));

    {
        juce::ScopedLock const hold(captureLock);
        generation.fetch_add(1);
        sampleRate = newSampleRate;
        channels = std::clamp(inputChannels, 1, 2);
        liveRing.setSize(channels, std::max(1, static_cast<int>(std::ceil(11.0 * newSampleRate))));
        liveRing.setWritePosition(0);
        for (auto& bank : banks)
        {
            bank.setSize(channels, std::max(1, static_cast<int>(std::ceil(10.0 * newSampleRate))));
            bank.setWritePosition(0);
        }
        generation.fetch_add(1);
    }

    decimation = std::max(1, static_cast<int>(newSampleRate / 100.0));
    reset();
}

void GranularEngine::resetVoice(int v) noexcept
{
    auto& V = voices;
    V.active[v] = 0;
    V.position[v] = 0.0f;
    V.offset[v] = 0.0f;
    V.age[v] = 0;
    V.length[v] = 1;
    V.amplitude[v] = 1.0f;
    V.rate[v] = 1.0f;
    V.gainLeft[v] = 1.0f;
    V.gainRight[v] = 1.0f;
    V.filterCentre[v] = 0.0f;
    V.filterQ[v] = 0.0f;
    V.filterBandwidth[v] = 0.0f;
    V.b0[v] = V.b1[v] = V.b2[v] = V.a1[v] = V.a2[v] = 0.0;
    for (int c = 0; c < 2; ++c)
        V.state1[c][v] = V.state2[c][v] = 0.0;
    V.bank[v] = 0;
    V.fadeLength[v] = 0;
    V.fadeStart[v] = 0;
    V.fadeStartPosition[v] = 0.0f;
    V.windowBase[v] = 0.0f;
    V.windowScale[v] = 1.0f;
    V.windowStart[v] = 0;
    V.windowDivisor[v] = 1;
    V.windowPosition[v] = 0.0f;
    V.windowEnd[v] = 0.0f;
}

void GranularEngine::reset()
{
    {
        juce::ScopedLock const hold(captureLock);
        liveRing.clear();
        liveRing.setWritePosition(0);
        for (auto& bank : banks)
        {
            bank.clear();
            bank.setWritePosition(0);
        }
    }

    for (int v = 0; v < kVoiceCount; ++v)
        resetVoice(v);
    voiceSpan = 0;

    grainRandom.seed(kGrainSeed);

    generation.fetch_add(1);
    activeBank.store(0);
    capturedLength.store(0);
    validLength.store(0);
    generation.fetch_add(1);

    countdown = 0.0f;
    interval = -1.0f;
    pendingCount = 0;
    captureRequest = false;
    cooldownCounter = 0;
    captureState = 0;
    anchor = pendingLength = playingAnchor = 0;
    lookaheadCountdown = 0;
    copyOrigin = 0;
    historyTotal = historyCopied = liveTotal = liveCopied = 0;
    liveValidCount = 0;

    transitionGrains = spawnCountdown = 0;
    spawnInterval = 1;
    noPreviousCapture = false;
    fadeInGrains = crossfadeLength = releaseRemaining = settleCountdown = 0;
    fadeGain = 0.0f;
    fadeStep = 1.0f;
    headHidden = true;
    playable = false;

    movementReset = true;
    movingUp = true;
    cachedMode = cachedShape = -1;
    cachedCentre = cachedWidth = 0.0f;
    lfoPhase = lfoTime = lfoCentre = lfoHalfWidth = lfoExtra = lfoExtraStart = geometryCentre = 0.0;
    lfoRunning = false;
    position = 0.0f;
    positionPrecise = 0.0;

    smoothedRaw = smoothedFiltered = smoothedOutput = 0.0f;
    makeUp = 1.0f;
    outputEnvelope = 1.0f;
    occupancy = 0.0f;
    density = 0.0f;

    fastEnvelope = slowEnvelope = 0.0f;
    armed = true;
    rearmCounter = 0;

    visual.resetToInitial();
    snapshotRequested.store(false);
    playbackHead.store(-1.0f);
    scrubSlot.store(-1.0f);
    for (auto& value : levelRing)
        value.store(0.0f, std::memory_order_relaxed);
    for (auto& value : gateRing)
        value.store(0.0f, std::memory_order_relaxed);
    levelIndex.store(0);
    gateIndex.store(0);
    levelCounter = gateCounter = 0;
    levelMin = levelMax = 0.0f;
    gateFastMax = gateSlowMax = gateMark = 0.0f;
}

int GranularEngine::enginePhase() const noexcept
{
    if (! playable)
        return 0;
    if (releaseRemaining > 0)
        return 3;
    return settleCountdown > 0 ? 1 : 2;
}

float GranularEngine::windowPosition(int v) const noexcept
{
    auto const& V = voices;
    return V.windowBase[v]
         + static_cast<float>(V.age[v] - V.windowStart[v]) * V.windowScale[v] / static_cast<float>(V.windowDivisor[v]);
}

int GranularEngine::countActive() const noexcept
{
    int n = 0;
    for (int v = 0; v < voiceSpan; ++v)
        n += voices.active[v] != 0 ? 1 : 0;
    return n;
}

GranularEngine::BlockOutcome GranularEngine::process(juce::AudioBuffer<float>& buffer, GranularParameters const& p,
                                                     SwitchLink link) noexcept
{
    BlockOutcome outcome;
    beginBlock(p, link, outcome);

    int const samples = buffer.getNumSamples();
    processedChannels = std::min(buffer.getNumChannels(), channels);
    float* out0 = processedChannels > 0 ? buffer.getWritePointer(0) : nullptr;
    float* out1 = processedChannels > 1 ? buffer.getWritePointer(1) : nullptr;
    float const channelScale = processedChannels == 2 ? 0.5f : 1.0f;
    int const ringLength = liveRing.getLength();

    float const lenMs = std::clamp(p.grainLength, 8.0f, 2000.0f);
    float const grainCountSetting = std::clamp(p.grains, 1.0f, 128.0f);
    float const grainRate = std::max(0.001f, grainCountSetting / (lenMs * 0.001f));
    int const fadeInSamples = std::max(1, static_cast<int>(std::clamp(p.fadeIn, 0.0f, 6.0f) * sampleRate));

    for (int i = 0; i < samples; ++i)
    {
        float const x0 = out0 != nullptr ? out0[i] : 0.0f;
        float const x1 = out1 != nullptr ? out1[i] : 0.0f;
        float const level = std::sqrt((x0 * x0 + x1 * x1) * channelScale);

        // A non-finite input sample is recorded as silence: once in a bank it
        // would reach every grain that reads it, and a band-pass filter would
        // keep it in its state for the rest of the grain. The dry path below
        // still carries the sample as it came.
        float const r0 = std::isfinite(x0) ? x0 : 0.0f;
        float const r1 = std::isfinite(x1) ? x1 : 0.0f;
        float const frame[2] = { r0, r1 };
        liveRing.writeFrame(frame, processedChannels);
        liveValidCount = std::min(liveValidCount + 1, ringLength);

        float const mono = processedChannels == 2 ? (r0 + r1) * 0.5f : r0;
        levelMin = std::min(levelMin, mono);
        levelMax = std::max(levelMax, mono);
        if (++levelCounter >= decimation)
        {
            int const index = levelIndex.load(std::memory_order_relaxed);
            levelRing[static_cast<std::size_t>(2 * index)].store(levelMin, std::memory_order_relaxed);
            levelRing[static_cast<std::size_t>(2 * index + 1)].store(levelMax, std::memory_order_relaxed);
            levelIndex.store(index + 1 < kRingEntries ? index + 1 : 0, std::memory_order_relaxed);
            levelMin = levelMax = 0.0f;
            levelCounter = 0;
        }

        if (captureRequest)
            triggerCapture(p);
        else if (captureState == 1)
        {
            if (--lookaheadCountdown <= 0)
            {
                activateCapture(p);
                captureState = 2;
                copyStep(true);
            }
        }
        else if (captureState == 2)
            copyStep(false);

        detectAttack(p, level);

        if (! playable)
        {
            outputEnvelope = 1.0f;
            smoothedRaw = smoothedFiltered = smoothedOutput = 0.0f;
            makeUp = 1.0f;
            continue;
        }

        if (releaseRemaining <= 0 && p.fadeIn <= 0.0f)
            fadeGain = 1.0f;
        if (settleCountdown > 0)
            --settleCountdown;
        density = fadeGain * grainRate;

        moveReadPointer(p);
        if (! headHidden)
        {
            float const lo = static_cast<float>(capturedLength.load(std::memory_order_relaxed)
                                                - std::max(1, validLength.load(std::memory_order_relaxed)));
            float const hi = static_cast<float>(capturedLength.load(std::memory_order_relaxed) - 2);
            float head = position - lo;
            if (hi - lo > 1.0f)
                head /= hi - lo;
            playbackHead.store(std::clamp(head, 0.0f, 1.0f), std::memory_order_relaxed);
        }

        schedule(p);
        if (transitionGrains > 0)
            spawnTransitionGrains(p);

        VoiceSums sums;
        sums.span = voiceSpan;
        qw::dsp::CircularAudioBuffer const* const bankList[2] = { &banks[0], &banks[1] };
        renderKernel(voices, bankList, processedChannels == 2, sums);
        voiceSpan = sums.span;
        visual.activeVoices.store(sums.active, std::memory_order_relaxed);
        float const wet0 = sums.wet0, wet1 = sums.wet1, raw = sums.raw, filtered = sums.filtered,
                    windowEnergy = sums.windowEnergy;

        if (releaseRemaining > 0)
        {
            fadeGain = std::max(0.0f, fadeGain - fadeStep);
            if (--releaseRemaining == 0)
                stopCloud();
        }
        else
            fadeGain = std::min(1.0f, fadeGain + 1.0f / static_cast<float>(fadeInSamples));

        float const outputPower = wet0 * wet0 + wet1 * wet1;
        float norm = 1.0f;
        float gain = 1.0f;
        if (! std::isfinite(raw) || ! std::isfinite(filtered) || ! std::isfinite(outputPower))
        {
            smoothedRaw = 0.0f;
            makeUp = 1.0f;
            smoothedFiltered = 0.0f;
            smoothedOutput = 0.0f;
        }
        else
        {
            smoothedFiltered = (smoothedFiltered - filtered) * smoothing5 + filtered;
            smoothedOutput = (smoothedOutput - outputPower) * smoothing5 + outputPower;
            smoothedRaw = (smoothedRaw - raw) * smoothing5 + raw;
            float const target = smoothedFiltered <= 1.17549435e-38f
                                   ? 1.0f
                                   : std::clamp(std::sqrt(smoothedRaw / smoothedFiltered), 1.0f, 3.1622777f);
            makeUp = std::min(target, (makeUp - target) * smoothing12 + target);
            if (smoothedOutput > smoothedFiltered && smoothedOutput > 0.0f)
                norm = std::sqrt(smoothedFiltered / smoothedOutput);
            gain = makeUp;
        }
        float const densityTarget = windowEnergy > 1.0f ? 1.0f / std::sqrt(windowEnergy) : 1.0f;
        outputEnvelope = std::min(densityTarget, (outputEnvelope - densityTarget) * smoothing12 + densityTarget);

        float const wetGain = norm * fadeGain * gain;
        float const dryGain = 1.0f - fadeGain;
        if (out0 != nullptr)
            out0[i] = outputEnvelope * wet0 * 0.88f * wetGain + x0 * dryGain;
        if (out1 != nullptr)
            out1[i] = outputEnvelope * wet1 * 0.88f * wetGain + x1 * dryGain;

        occupancy += (static_cast<float>(visual.activeVoices.load(std::memory_order_relaxed))
                          / static_cast<float>(voiceLimit)
                      - occupancy)
                   * 0.003f;
    }

    publishVisualState(p);

    int const phase = enginePhase();
    if ((phase == 1 || phase == 2) && ! link.freezeOn)
    {
        outcome.switchFreezeOn = true;
        if (link.lastFreezeState != nullptr)
            *link.lastFreezeState = true;
    }
    return outcome;
}

void GranularEngine::beginBlock(GranularParameters const& p, SwitchLink link, BlockOutcome& outcome) noexcept
{
    bool const freezeOn = link.freezeOn;
    bool const release = link.releaseRequested != nullptr && link.releaseRequested->exchange(false);
    bool const wasOn = link.lastFreezeState != nullptr && *link.lastFreezeState;
    if (freezeOn)
    {
        bool const reCapture = link.freezeOffDuringGesture != nullptr && link.freezeOffDuringGesture->exchange(false);
        if (reCapture || ! wasOn)
            captureRequest = true;
    }
    else
    {
        int const phase = enginePhase();
        if (phase != 1 && phase != 2 && link.freezeOffDuringGesture != nullptr)
            link.freezeOffDuringGesture->store(false);
    }

    if (release)
    {
        captureRequest = false;
        captureState = 0;
        lookaheadCountdown = 0;
        historyTotal = historyCopied = liveTotal = liveCopied = 0;
        if (playable)
            startRelease(p);
        if (freezeOn)
            outcome.switchFreezeOff = true;
    }
    if (link.lastFreezeState != nullptr)
        *link.lastFreezeState = freezeOn;

    voiceLimit = std::clamp(static_cast<int>(std::lround(p.voiceLimit)), 4, kVoiceCount);
    voiceLimitShown.store(voiceLimit, std::memory_order_relaxed);

    if (p.decay <= 0.0f)
        approachCoefficient = 1.0f;
    else
        approachCoefficient = static_cast<float>(
            -std::expm1(-0.69314718055994531 / (std::max(static_cast<double>(p.decay), 0.001) * sampleRate)));
    lfoRate = std::clamp(static_cast<double>(p.lfoFrequency), 0.0, sampleRate / 2.0) / sampleRate;
    densityFactor = 1.0f - std::clamp(p.dropout, 0.0f, 1.0f);

    thresholdGain = p.attackThreshold > -100.0f ? std::pow(10.0f, p.attackThreshold * 0.05f) : 0.0f;
    thresholdGainShown.store(thresholdGain, std::memory_order_relaxed);

    float const scrub = scrubSlot.exchange(-1.0f);
    if (scrub >= 0.0f && playable)
    {
        int const a = capturedLength.load(std::memory_order_relaxed);
        int const b = validLength.load(std::memory_order_relaxed);
        float const lo = static_cast<float>(a - std::max(1, b));
        float const hiS = std::max(lo, static_cast<float>(a - 2));
        position = std::clamp(static_cast<float>(std::max(1, b) - 1) * scrub + lo, lo, hiS);
        positionPrecise = position;
        movementReset = true;
    }
}

void GranularEngine::startRelease(GranularParameters const& p) noexcept
{
    int const samples = static_cast<int>(std::clamp(p.fadeOut, 0.0f, 6.0f) * sampleRate);
    playbackHead.store(-1.0f, std::memory_order_relaxed);
    headHidden = true;
    transitionGrains = 0;
    if (samples <= 0)
    {
        playable = false;
        fadeGain = 0.0f;
        releaseRemaining = 0;
        for (int v = 0; v < kVoiceCount; ++v)
            voices.active[v] = 0;
        voiceSpan = 0;
        return;
    }
    fadeStep = fadeGain / static_cast<float>(samples);
    releaseRemaining = samples;
    shortenActiveGrains(samples);
}

void GranularEngine::stopCloud() noexcept
{
    fadeGain = 0.0f;
    fadeStep = 0.0f;
    headHidden = true;
    playable = false;
    playbackHead.store(-1.0f, std::memory_order_relaxed);
    for (int v = 0; v < kVoiceCount; ++v)
        voices.active[v] = 0;
    voiceSpan = 0;
}

void GranularEngine::triggerCapture(GranularParameters const& p) noexcept
{
    captureRequest = false;
    armed = false;
    rearmCounter = 0;

    int const capacity = banks[1 - activeBank.load(std::memory_order_relaxed)].getLength();
    long const requested = std::lround(static_cast<double>(p.captureLength) * sampleRate);
    long window = std::min(static_cast<long>(capacity), requested);
    if (window <= 0)
        window = 1;
    int const length = static_cast<int>(window);
    int const after = static_cast<int>(std::min(static_cast<long>(length),
                                                std::lround(static_cast<double>(length) * p.captureAfterFraction)));
    int const before = length - after;
    anchor = before;
    pendingLength = length;
    int const look = static_cast<int>(std::min(static_cast<long>(after),
                                               std::lround(static_cast<double>(after) * p.lookaheadFraction)));

    historyTotal = before + look;
    liveTotal = after - look;
    historyCopied = liveCopied = 0;
    lookaheadCountdown = look;
    captureState = 1;
    if (look == 0)
    {
        activateCapture(p);
        captureState = 2;
        copyStep(true);
    }
}

void GranularEngine::activateCapture(GranularParameters const& p) noexcept
{
    int const newBank = 1 - activeBank.load(std::memory_order_relaxed);
    for (int v = 0; v < voiceSpan; ++v)
        if (voices.active[v] != 0 && voices.bank[v] == newBank)
            voices.active[v] = 0;

    copyOrigin = liveRing.getWritePosition();
    historyCopied = liveCopied = 0;

    generation.fetch_add(1);
    activeBank.store(newBank);
    capturedLength.store(pendingLength);
    validLength.store(pendingLength);
    generation.fetch_add(1);
    playingAnchor = anchor;

    bool const wasPlayable = playable;
    noPreviousCapture = ! wasPlayable;

    auto fadeInFromSilence = [&] {
        float const g = p.grains < 1.0f ? 1.0f : (p.grains > 128.0f ? 128.0f : p.grains);
        int const n = static_cast<int>(std::clamp(std::lroundf(densityFactor * g), 0L, 128L));
        fadeInGrains = transitionGrains = n;
        spawnInterval = spawnCountdown
            = std::max(1, static_cast<int>(std::clamp(p.fadeIn, 0.0f, 6.0f) * sampleRate) / std::max(1, n));
        fadeStep = 0.0f;
        fadeGain = p.fadeIn <= 0.0f ? 1.0f : 0.0f;
    };

    float const crossfade = p.crossfade;
    transitionGrains = 0;
    if (crossfade >= 0.5f)
    {
        crossfadeLength = 0;
        if (! wasPlayable)
            fadeInFromSilence();
    }
    else
    {
        crossfadeLength = static_cast<int>(std::max(crossfade, 0.005f) * sampleRate);
        if (wasPlayable)
        {
            int const k = shortenActiveGrains(crossfadeLength);
            if (k > 0)
            {
                transitionGrains = k;
                spawnInterval = spawnCountdown = std::max(1, crossfadeLength / k);
            }
        }
        else
            fadeInFromSilence();
    }
    countdown = 0.0f;
    releaseRemaining = 0;

    movementRandom.seed(kMovementSeed);
    int const length = pendingLength;
    float const lo = static_cast<float>(length - std::max(1, length));
    float const hiS = std::max(lo, static_cast<float>(length - 2));
    position = std::clamp(static_cast<float>(anchor) + static_cast<float>(p.start * sampleRate * 0.001), lo, hiS);
    positionPrecise = position;
    movementReset = true;
    headHidden = false;

    playbackHead.store(length > 8 ? std::clamp(static_cast<float>(anchor) / static_cast<float>(length), 0.0f, 1.0f)
                                  : -1.0f,
                       std::memory_order_relaxed);
    playable = length > 31;
    settleCountdown = static_cast<int>(0.12 * sampleRate);
}

void GranularEngine::copyStep(bool activationTick) noexcept
{
    auto& bank = banks[activeBank.load(std::memory_order_relaxed)];
    if (historyCopied < historyTotal)
    {
        int const n = std::min(256, historyTotal - historyCopied);
        bank.copyRawFrom(historyTotal - historyCopied - n, liveRing, copyOrigin - historyCopied - n, n);
        historyCopied += n;
    }
    // The sample of the activation tick is the newest history frame; the live
    // part starts with the frame recorded on the next tick.
    if (! activationTick && liveCopied < liveTotal)
    {
        bank.copyRawFrom(historyTotal + liveCopied, liveRing, liveRing.getWritePosition() - 1, 1);
        ++liveCopied;
    }
    if (historyCopied >= historyTotal && liveCopied >= liveTotal)
    {
        generation.fetch_add(1);
        captureState = 0;
        historyTotal = historyCopied = liveTotal = liveCopied = 0;
        generation.fetch_add(1);
    }
}

void GranularEngine::detectAttack(GranularParameters const& p, float level) noexcept
{
    // A non-finite level would poison both envelopes for good.
    float const x = (level > 0.0f && level <= std::numeric_limits<float>::max()) ? level : 0.0f;
    fastEnvelope = (fastEnvelope - x) * (x > fastEnvelope ? fastAttack : fastRelease) + x;
    slowEnvelope = (slowEnvelope - x) * (x > slowEnvelope ? slowAttack : slowRelease) + x;

    bool captureSet = false;
    if (! armed)
    {
        if (fastEnvelope <= 1.2f * slowEnvelope + 0.004f)
            ++rearmCounter;
        else
            rearmCounter = 0;
        if (rearmCounter >= rearmHold)
        {
            armed = true;
            rearmCounter = 0;
        }
    }
    else if (thresholdGain < 1.0f)
    {
        if (fastEnvelope >= thresholdGain && fastEnvelope - slowEnvelope >= 0.012f
            && fastEnvelope >= 1.55f * slowEnvelope + 0.004f)
        {
            armed = false;
            rearmCounter = 0;
            if (cooldownCounter > 0)
            {
                if (gateMark == 0.0f)
                    gateMark = -1.0f;
            }
            else
            {
                captureRequest = true;
                cooldownCounter = static_cast<int>(std::lround(std::max(0.0f, p.cooldown) * sampleRate));
                gateMark = 1.0f;
                captureSet = true;
            }
        }
    }
    if (! captureSet && cooldownCounter > 0)
        --cooldownCounter;

    gateFastMax = std::max(gateFastMax, fastEnvelope);
    gateSlowMax = std::max(gateSlowMax, slowEnvelope);
    if (++gateCounter >= decimation)
    {
        int const index = gateIndex.load(std::memory_order_relaxed);
        gateRing[static_cast<std::size_t>(3 * index)].store(gateFastMax, std::memory_order_relaxed);
        gateRing[static_cast<std::size_t>(3 * index + 1)].store(gateSlowMax, std::memory_order_relaxed);
        gateRing[static_cast<std::size_t>(3 * index + 2)].store(gateMark, std::memory_order_relaxed);
        gateIndex.store(index + 1 < kRingEntries ? index + 1 : 0, std::memory_order_relaxed);
        gateFastMax = gateSlowMax = gateMark = 0.0f;
        gateCounter = 0;
    }
}

void GranularEngine::moveReadPointer(GranularParameters const& p) noexcept
{
    int const a = capturedLength.load(std::memory_order_relaxed);
    int const b = validLength.load(std::memory_order_relaxed);
    double const lo = static_cast<double>(a - std::max(1, b));
    double const hiS = std::max(lo, static_cast<double>(a - 2));
    double const ms = sampleRate * 0.001;
    bool const randomSteps = p.shape == 3;

    if (movementReset || p.movementMode != cachedMode || p.shape != cachedShape || p.centre != cachedCentre
        || p.width != cachedWidth)
    {
        cachedMode = p.movementMode;
        cachedShape = p.shape;
        cachedCentre = p.centre;
        cachedWidth = p.width;
        movementReset = false;
        positionPrecise = position;

        double c = static_cast<double>(p.centre) * ms + playingAnchor;
        double roomBelow = 0.0, roomAbove = 0.0;
        if (c < lo)
        {
            c = lo;
            roomAbove = hiS - c;
        }
        else if (c > hiS)
        {
            c = hiS;
            roomBelow = c - lo;
        }
        else
        {
            roomBelow = c - lo;
            roomAbove = hiS - c;
        }
        geometryCentre = c;
        double const wd = std::clamp(static_cast<double>(p.width) * ms, 0.0, std::min(roomBelow, roomAbove));
        lfoHalfWidth = wd;
        double const extra
            = randomSteps ? 0.0 : std::min(std::max(std::abs(positionPrecise - c), wd), (hiS - lo) / 2.0) - wd;
        lfoExtraStart = lfoExtra = std::max(0.0, extra);
        double const amplitude = wd + lfoExtra;
        lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
        lfoTime = 0.0;
        double u = 0.0, unit = 0.5;
        if (amplitude > 0.0)
        {
            u = std::clamp((positionPrecise - lfoCentre) / amplitude, -1.0, 1.0);
            unit = (u + 1.0) / 2.0;
        }
        switch (p.shape)
        {
        case 3: lfoPhase = 0.0; break;
        case 2: lfoPhase = unit; break;
        case 0: lfoPhase = std::acos(1.0 - 2.0 * unit) / (2.0 * kPi); break;
        default: lfoPhase = unit / 2.0; break;
        }
        if ((p.shape == 0 || p.shape == 1) && ! movingUp)
            lfoPhase = 1.0 - lfoPhase;
    }

    double const before = positionPrecise;
    lfoRunning = false;
    if (p.movementMode == 1)
    {
        double const target = std::clamp(static_cast<double>(p.target) * ms + playingAnchor, lo, hiS);
        positionPrecise = positionPrecise + (target - positionPrecise) * static_cast<double>(approachCoefficient);
    }
    else if (lfoRate > 0.0)
    {
        lfoRunning = true;
        double const wd = lfoHalfWidth;
        if (randomSteps)
        {
            lfoPhase += lfoRate;
            if (lfoPhase >= 1.0)
            {
                lfoPhase -= std::floor(lfoPhase);
                double const u = 2.0 * static_cast<double>(movementRandom.uniform()) - 1.0;
                positionPrecise = lfoCentre + u * wd;
            }
        }
        else
        {
            if (p.shape == 2 && lfoTime == 0.0 && positionPrecise > geometryCentre + wd)
            {
                lfoPhase = 0.0;
                lfoExtraStart = 0.0;
            }
            lfoTime = std::min(0.5, lfoTime + lfoRate);
            double const fall = 1.0 - 2.0 * lfoTime;
            lfoExtra = lfoExtraStart * fall * fall;
            double const amplitude = wd + lfoExtra;
            double const c = geometryCentre;
            lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
            lfoPhase += lfoRate;
            lfoPhase -= std::floor(lfoPhase);
            if (p.shape == 0)
                positionPrecise = lfoCentre - amplitude * std::cos(2.0 * kPi * lfoPhase);
            else if (p.shape == 1)
                positionPrecise = lfoCentre + amplitude * (1.0 - 2.0 * std::abs(2.0 * lfoPhase - 1.0));
            else
            {
                positionPrecise = lfoCentre + amplitude * (2.0 * lfoPhase - 1.0);
                movingUp = true;
            }
        }
    }
    if (positionPrecise > before && ! (p.shape == 2 && lfoRunning))
        movingUp = true;
    else if (positionPrecise < before && ! (p.shape == 2 && lfoRunning))
        movingUp = false;
    position = static_cast<float>(positionPrecise);
}

void GranularEngine::schedule(GranularParameters const& p) noexcept
{
    float const lenMs = std::clamp(p.grainLength, 8.0f, 2000.0f);
    float const grainRate = std::max(0.001f, std::clamp(p.grains, 1.0f, 128.0f) / (lenMs * 0.001f));
    float const sr = static_cast<float>(sampleRate);
    float const newInterval = sr / grainRate;
    float const spreadOctaves = p.lengthVariation > 0.0f ? 3.0f * p.lengthVariation : 0.0f;
    float const maxHalf = lenMs * std::exp2(spreadOctaves) * 0.001f * sr * 0.5f;

    if (interval > 0.0f && newInterval != interval)
    {
        float const ratio = newInterval / interval;
        if (newInterval > interval && countdown >= 0.0f)
        {
            if (countdown > maxHalf)
                countdown = maxHalf + (countdown - maxHalf) * ratio;
        }
        else
            countdown *= ratio;
    }
    countdown -= 1.0f;
    interval = newInterval;

    float const dropout = std::clamp(p.dropout, 0.0f, 1.0f);
    int kept = 0;
    for (int e = 0; e < pendingCount; ++e)
    {
        Pending entry = pending[static_cast<std::size_t>(e)];
        entry.delay -= 1.0f;
        if (entry.delay > 0.0f)
        {
            pending[static_cast<std::size_t>(kept++)] = entry;
            continue;
        }
        float const u = grainRandom.uniform();
        if (u > dropout)
            spawnVoice(p, voiceLimit, false, entry.length, false);
    }
    pendingCount = kept;

    if (pendingCount < kPendingCapacity && countdown <= maxHalf)
    {
        float const bell = bellSigned(grainRandom);
        int const length = static_cast<int>(std::exp2(bell * spreadOctaves) * lenMs * 0.001f * sr);
        float const u = grainRandom.uniform();
        float const delay = std::max(0.0f, countdown - static_cast<float>(length) * 0.5f
                                               - (2.0f * u - 1.0f) * std::clamp(p.jitter, 0.0f, 1.0f) * interval * 0.5f);
        pending[static_cast<std::size_t>(pendingCount++)] = { delay, length };
        countdown += interval;
    }
}

void GranularEngine::spawnTransitionGrains(GranularParameters const& p) noexcept
{
    if (noPreviousCapture && p.fadeIn <= 0.0f)
    {
        if (historyCopied < historyTotal)
            return;
        while (transitionGrains > 0)
        {
            if (densityFactor > 0.0f)
                spawnVoice(p, voiceLimit, true, -1, true);
            --transitionGrains;
        }
        spawnCountdown = spawnInterval;
        return;
    }
    if (--spawnCountdown <= 0)
    {
        if (densityFactor > 0.0f)
            spawnVoice(p, voiceLimit, true, -1, noPreviousCapture);
        --transitionGrains;
        spawnCountdown = spawnInterval;
    }
}

void GranularEngine::spawnVoice(GranularParameters const& p, int limit, bool transition, int length,
                                bool staggered) noexcept
{
    auto& V = voices;
    float const sr = static_cast<float>(sampleRate);

    if (fadeGain < 1.0f)
    {
        float const m = p.grains < 1.0f ? 1.0f : std::min(static_cast<float>(limit), p.grains);
        float const target = std::ceil(fadeGain * m * densityFactor);
        if (static_cast<float>(countActive()) >= target)
            return;
    }
    if (releaseRemaining >= 1 && releaseRemaining <= 7)
        return;
    int slot = -1;
    for (int v = 0; v < limit; ++v)
        if (V.active[v] == 0)
        {
            slot = v;
            break;
        }
    if (slot < 0)
        return;

    float const lenMs = std::clamp(p.grainLength, 8.0f, 2000.0f);
    float const lengthOctaves = p.lengthVariation > 0.0f ? 3.0f * p.lengthVariation : 0.0f;
    if (length < 0)
        length = static_cast<int>(std::exp2(bellSigned(grainRandom) * lengthOctaves) * lenMs * 0.001f * sr);

    int const a = capturedLength.load(std::memory_order_relaxed);
    int const b = validLength.load(std::memory_order_relaxed);
    int const activeIndex = activeBank.load(std::memory_order_relaxed);
    int const lb = b > 15 ? std::min(b, banks[activeIndex].getLength()) : 16;
    float const lo = static_cast<float>(a - std::max(1, b));

    float rate = std::clamp(p.pitch, 0.25f, 4.0f) * bellMultiplier(grainRandom, p.pitchVariation);
    float const reverseDraw = grainRandom.uniform();
    if (p.reverse >= 0.0f && std::min(1.0f, p.reverse) > reverseDraw)
        rate = -rate;
    float const speed = std::abs(rate);

    int maxLen = speed > 1.0f ? static_cast<int>(static_cast<float>(lb - 2) / speed) : lb - 2;
    maxLen = std::max(1, std::min(maxLen, lb - 2));
    int const minLen = std::min(maxLen, 8);
    length = std::clamp(length, minLen, maxLen);
    if (releaseRemaining > 0)
        length = std::min(length, releaseRemaining);

    float const half = 0.5f * speed * static_cast<float>(length);
    float low = lo + half;
    float high = static_cast<float>(a - 2) - half;
    if (low > high)
        std::swap(low, high);
    float const spread = p.positionVariation > 0.0f ? 3.0f * p.positionVariation * 0.001f * sr : 0.0f;
    float centre = std::clamp(position + bellSigned(grainRandom) * spread, low, high);

    float const baseOffset = 0.001f * std::clamp(p.stereoOffset, -30.0f, 30.0f) * sr;
    float const offsetSpread = p.stereoOffsetVariation > 0.0f ? 0.001f * p.stereoOffsetVariation * sr : 0.0f;
    float const offset = baseOffset + (2.0f * grainRandom.uniform() - 1.0f) * offsetSpread;

    bool const liveOpen = captureState == 2 && liveCopied < liveTotal;
    bool const historyOpen = captureState == 2 && historyCopied < historyTotal;
    float const liveEnd = static_cast<float>(historyTotal + liveCopied);
    float const historyFloor = static_cast<float>(historyTotal - historyCopied);
    auto allowed = [&](float c, float grainLength, float grainHalf) {
        if (liveOpen)
        {
            float const front = liveEnd + grainLength * std::min(1.0f - rate / 2.0f, rate / 2.0f);
            if (! (front >= c - offset / 2.0f && front >= c + offset / 2.0f))
                return false;
        }
        if (historyOpen)
        {
            if (! (c - offset / 2.0f - grainHalf >= historyFloor && c + offset / 2.0f - grainHalf >= historyFloor))
                return false;
        }
        return true;
    };

    if (! (transition && staggered))
    {
        int tries = 1;
        while (! allowed(centre, static_cast<float>(length), half))
        {
            if (tries == 9)
                return;
            ++tries;
            centre = std::clamp(position + bellSigned(grainRandom) * spread, low, high);
        }
    }

    float const panDraw = grainRandom.uniform();
    float const spreadWidth = p.stereoWidth < 0.0f ? 0.0f : std::clamp(p.stereoWidth, 0.0f, 1.0f);
    float const pan = (2.0f * panDraw - 1.0f) * spreadWidth;
    float const angle = (pan + 1.0f) * static_cast<float>(kPi) / 4.0f;
    float const gainLeft = 1.41421356f * std::cos(angle);
    float const gainRight = 1.41421356f * std::sin(angle);
    grainRandom.next();

    float start = centre - rate * static_cast<float>(length) / 2.0f;
    if (transition && ! staggered)
    {
        float const u = grainRandom.uniform();
        length = std::max(minLen, static_cast<int>(u * static_cast<float>(length)));
        start = centre - rate * static_cast<float>(length) / 2.0f;
    }
    else if (transition && staggered)
    {
        int const count = std::max(1, fadeInGrains);
        int const index = count - transitionGrains;
        float const f = index < 0 ? 0.0f : static_cast<float>(std::min(index, count - 1)) / static_cast<float>(count);
        int const shortened = std::max(minLen, static_cast<int>((1.0f - f) * static_cast<float>(length)));
        // The shortened grain is the tail of the full one; keep its own span
        // clear of audio that is not recorded yet.
        float const fullStart = centre - rate * static_cast<float>(length) / 2.0f + f * static_cast<float>(length) * rate;
        float actualCentre = fullStart + rate * static_cast<float>(shortened) / 2.0f;
        float const margin = std::max(8.0f, 0.01f * static_cast<float>(shortened));
        float const shortHalf = 0.5f * speed * static_cast<float>(shortened);
        if (historyOpen)
            actualCentre = std::max(actualCentre, historyFloor + shortHalf + std::abs(offset) / 2.0f + margin);
        if (liveOpen)
            actualCentre = std::min(actualCentre, liveEnd
                                                      + static_cast<float>(shortened)
                                                            * std::min(1.0f - rate / 2.0f, rate / 2.0f)
                                                      - std::abs(offset) / 2.0f - margin);
        length = shortened;
        start = actualCentre - rate * static_cast<float>(length) / 2.0f;
    }

    resetVoice(slot);
    V.active[slot] = 1;
    V.position[slot] = start;
    V.offset[slot] = offset;
    V.age[slot] = 0;
    V.length[slot] = length;
    V.windowDivisor[slot] = length;
    V.amplitude[slot] = 0.63f;
    V.rate[slot] = rate;
    V.gainLeft[slot] = gainLeft;
    V.gainRight[slot] = gainRight;
    V.bank[slot] = activeIndex;
    V.windowEnd[slot] = static_cast<float>(std::max(0, a - 1));
    voiceSpan = std::max(voiceSpan, roundUpToLanes(slot + 1));

    if (p.filterQ > 0.0f)
    {
        float const fmax = std::min(0.45f * sr, 20000.0f);
        float fc = p.filterFrequency * bellMultiplier(grainRandom, std::clamp(p.frequencyVariation, 0.0f, 3.0f));
        fc = fc < 20.0f ? 20.0f : std::min(fc, fmax);
        float const q = std::clamp(p.filterQ * bellMultiplier(grainRandom, std::clamp(p.qVariation, 0.0f, 3.0f)),
                                   1e-5f, 128.0f);
        double const k = 1.0 / std::tan(kPi * static_cast<double>(fc) / sampleRate);
        double const kq = k / static_cast<double>(q);
        double const n = 1.0 / (1.0 + kq + k * k);
        V.b0[slot] = kq * n;
        V.b1[slot] = 0.0;
        V.b2[slot] = -V.b0[slot];
        V.a1[slot] = 2.0 * (1.0 - k * k) * n;
        V.a2[slot] = (1.0 - kq + k * k) * n;
        V.filterCentre[slot] = fc;
        V.filterQ[slot] = q;
        V.filterBandwidth[slot] = static_cast<float>(
            (sampleRate / kPi) * std::atan(std::sin(2.0 * kPi * static_cast<double>(fc) / sampleRate) / (2.0 * q)));
    }
}

int GranularEngine::shortenActiveGrains(int samples) noexcept
{
    auto& V = voices;
    auto remaining = [&V](int v) {
        return V.fadeLength[v] > 0 ? V.fadeLength[v] + V.fadeStart[v] - V.age[v] : V.length[v] - V.age[v];
    };
    int k = 0;
    for (int v = 0; v < voiceSpan; ++v)
        if (V.active[v] != 0 && remaining(v) > samples)
            ++k;
    int const step = std::max(1, samples / std::max(1, k));
    int j = 0;
    for (int v = 0; v < voiceSpan; ++v)
    {
        if (V.active[v] == 0 || remaining(v) <= samples)
            continue;
        ++j;
        V.fadeStartPosition[v] = std::clamp(windowPosition(v), 0.0f, 1.0f);
        V.fadeStart[v] = V.age[v];
        V.fadeLength[v] = std::min(step * j, samples);
        V.windowBase[v] = V.fadeStartPosition[v];
        V.windowScale[v] = 1.0f - V.fadeStartPosition[v];
        V.windowStart[v] = V.fadeStart[v];
        V.windowDivisor[v] = V.fadeLength[v];
        V.windowPosition[v] = V.fadeStartPosition[v];
    }
    return k;
}

void GranularEngine::publishVisualState(GranularParameters const& p) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    int const a = capturedLength.load(relaxed);
    int const b = validLength.load(relaxed);
    float const sr = static_cast<float>(sampleRate);

    visual.captureSeconds.store(playable ? static_cast<float>(b) / sr : 0.0f, relaxed);
    visual.captureOriginSeconds.store(playable ? static_cast<float>(playingAnchor) / sr : 0.0f, relaxed);
    float copied = 0.0f;
    if (playable)
    {
        if (captureState != 2)
            copied = static_cast<float>(b);
        else if (historyCopied >= historyTotal)
            copied = static_cast<float>(historyTotal + liveCopied);
    }
    visual.copiedSeconds.store(copied / sr, relaxed);
    visual.swingMs.store(lfoRunning && playable && p.movementMode == 2
                             ? static_cast<float>((lfoHalfWidth + lfoExtra) * 1000.0 / sampleRate)
                             : p.width,
                         relaxed);
    visual.cooldownSeconds.store(static_cast<float>(cooldownCounter) / sr, relaxed);
    visual.grainLengthMs.store(p.grainLength, relaxed);
    visual.liveSeconds.store(static_cast<float>(liveValidCount) / sr, relaxed);
    visual.freezeState.store(enginePhase(), relaxed);
    if (playable)
        visual.grainsPerSecond.store(density, relaxed);
    if (! playable)
        visual.activeVoices.store(countActive(), relaxed);

    if (! snapshotRequested.exchange(false))
        return;

    auto const& V = voices;
    float const lo = static_cast<float>(a - std::max(1, b));
    float const hi = static_cast<float>(a - 2);
    int const activeIndex = activeBank.load(relaxed);
    int count = 0;
    float weighted = 0.0f, levels = 0.0f;
    if (playable)
    {
        for (int v = 0; v < voiceSpan; ++v)
        {
            if (V.active[v] == 0 || V.bank[v] != activeIndex)
                continue;
            float const rate = V.rate[v];
            float centre = (static_cast<float>(V.length[v]) / 2.0f - static_cast<float>(V.age[v])) * rate
                         + V.position[v] - lo;
            if (hi - lo > 1.0f)
                centre /= hi - lo;
            centre = std::clamp(centre, 0.0f, 1.0f);
            float w = windowPosition(v);
            float level = w < 0.0f ? 0.0f : grainWindow(w) * V.amplitude[v];
            if (w > 1.0f)
            {
                w = 1.0f;
                level = 0.0f;
            }
            visual.grainPosition[count].store(centre, relaxed);
            visual.grainSpan[count].store(
                b > 0 ? std::clamp(std::abs(rate) * static_cast<float>(V.length[v]) / static_cast<float>(b), 0.0f, 1.0f)
                      : 0.0f,
                relaxed);
            visual.grainLevel[count].store(level, relaxed);
            visual.grainPhase[count].store(std::clamp(w, 0.0f, 1.0f), relaxed);
            visual.grainRate[count].store(rate, relaxed);
            visual.grainOffset[count].store(b > 1 ? V.offset[v] / static_cast<float>(b) : 0.0f, relaxed);
            visual.grainGainLeft[count].store(V.gainLeft[v], relaxed);
            visual.grainGainRight[count].store(V.gainRight[v], relaxed);
            visual.grainFilterFrequency[count].store(V.filterCentre[v], relaxed);
            visual.grainFilterQ[count].store(V.filterQ[v], relaxed);
            visual.grainFilterBandwidth[count].store(V.filterBandwidth[v], relaxed);
            weighted += centre * level;
            levels += level;
            ++count;
        }
    }
    for (int k = count; k < kVoiceCount; ++k)
    {
        visual.grainPosition[k].store(-1.0f, relaxed);
        visual.grainLevel[k].store(0.0f, relaxed);
        visual.grainFilterFrequency[k].store(0.0f, relaxed);
        visual.grainFilterQ[k].store(0.0f, relaxed);
        visual.grainFilterBandwidth[k].store(0.0f, relaxed);
    }
    visual.meanPosition.store(levels > 1e-5f ? weighted / levels : -1.0f, relaxed);
    visual.grainCount.store(count, relaxed);
}

void GranularEngine::requestVisualSnapshot() const
{
    snapshotRequested.store(true);
}

bool GranularEngine::readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const
{
    juce::ScopedLock const hold(captureLock);
    int const before = generation.load();
    if ((before & 1) != 0)
        return false;
    qw::dsp::CapturedBankView view;
    view.bank = &banks[activeBank.load() & 1];
    view.length = capturedLength.load();
    view.validLength = validLength.load();
    view.channels = channels;
    view.sampleRate = sampleRate;
    // A change that began while the fields were read would pair an index and
    // a length from different captures: never hand such a view out.
    if (generation.load() != before)
        return false;
    reader(view);
    return generation.load() == before;
}

int GranularEngine::readLiveRing(std::array<float, 2000>& out) const
{
    int const start = levelIndex.load(std::memory_order_relaxed);
    for (int k = 0; k < kRingEntries; ++k)
    {
        int const e = (start + k) % kRingEntries;
        out[static_cast<std::size_t>(2 * k)] = levelRing[static_cast<std::size_t>(2 * e)].load(std::memory_order_relaxed);
        out[static_cast<std::size_t>(2 * k + 1)]
            = levelRing[static_cast<std::size_t>(2 * e + 1)].load(std::memory_order_relaxed);
    }
    return kRingEntries;
}

int GranularEngine::readGateRing(std::array<float, 3000>& out) const
{
    int const start = gateIndex.load(std::memory_order_relaxed);
    for (int k = 0; k < kRingEntries; ++k)
    {
        int const e = (start + k) % kRingEntries;
        for (int j = 0; j < 3; ++j)
            out[static_cast<std::size_t>(3 * k + j)]
                = gateRing[static_cast<std::size_t>(3 * e + j)].load(std::memory_order_relaxed);
    }
    return kRingEntries;
}

void GranularEngine::setReadPosition(float p) const
{
    if (std::isnan(p))
        return;
    scrubSlot.store(std::clamp(p, 0.0f, 1.0f));
}

}
