/*
 * Reads a captured bank, a window of a circular audio buffer ending at `end`, as the graph's
 * columns and samples, and a live ring of interleaved pairs as columns only. Each column's extent
 * is the minimum and maximum of up to 64 interpolated probes, with positions wrapped into the
 * buffer, and every column includes zero. A sample at position p reads buffer index (end - n) + p
 * * n, clamped to the last sample. It is 0 outside 0..1 and past the valid columns, so a bank
 * copied part way only shows what has arrived. channelSamples gives channelSampleAt's results for
 * a block, using four-lane SSE and, when the CPU has AVX, eight-lane steps, wherever the indices
 * are consecutive and do not wrap.
 */
#include "plugin/ui/centre/BufferSources.h"

#include "plugin/processor/text/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace qw::ui::detail {

namespace {

// A position of the bank brought into the circular buffer's 0..capacity.
double wrapped(double t, double capacity)
{
    // fmod keeps the sign of t, so a negative remainder gets capacity added, e.g. t = -5, capacity
    // 100 gives 95. That sum can round up to capacity itself for a tiny negative t, which the last
    // check turns into 0. Positions already inside skip fmod.
    if (t < 0.0 || t >= capacity)
    {
        t = std::fmod(t, capacity);
        if (t < 0.0)
            t += capacity;
        if (t >= capacity)
            t = 0.0;
    }
    return t;
}

// Eight samples at a time of channelSamples' lanes, from sample k0 of the
// block, while every position of the eight is exact as an integer (k0 + 8 is
// below 2^24), lies inside the valid part and reads nine neighbouring
// samples of the buffer: the same single-precision steps, in eight lanes.
// Returns how many samples it wrote (a multiple of eight); it stops at the
// first eight that need the one-sample steps.
struct BlockRead
{
    // length is the buffer's capacity, total is n as a float, validEnd is the valid fraction of
    // the bank, scale is n, offset is end - n and last is the index of the bank's last sample.
    qw::dsp::CircularAudioBuffer const* bank;
    int channel;
    int length;
    float total;
    float validEnd;
    double scale;
    double offset;
    double last;
};

// Positions are divided in float, then scaled and clamped in double and rounded back to float, as
// `one` does. The nine samples cover the eight lanes' upper neighbours; i0 + 8 must therefore stay
// below length.
__attribute__((target("avx"))) int readEight(BlockRead const& r, int k0, int count, float* out)
{
    __m256 const steps = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    __m256 const totals = _mm256_set1_ps(r.total), ones = _mm256_set1_ps(1.0f), zeros = _mm256_setzero_ps();
    __m256 const validEnds = _mm256_set1_ps(r.validEnd), size = _mm256_set1_ps(static_cast<float>(r.length));
    __m256d const scale = _mm256_set1_pd(r.scale), offsets = _mm256_set1_pd(r.offset), lasts = _mm256_set1_pd(r.last);
    __m128i const low = _mm_setr_epi32(0, 1, 2, 3), high = _mm_setr_epi32(4, 5, 6, 7);
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        int const k = k0 + j;
        __m256 const p = _mm256_div_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(k)), steps), totals);
        __m256 const inside = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(p, zeros, _CMP_GE_OS), _mm256_cmp_ps(p, ones, _CMP_LT_OS)),
                                            _mm256_cmp_ps(p, validEnds, _CMP_LT_OS));
        __m256d const lo = _mm256_min_pd(lasts, _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(p)), scale), offsets));
        __m256d const hi = _mm256_min_pd(lasts, _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)), scale), offsets));
        __m256 const t = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
        __m256 const inBuffer = _mm256_and_ps(_mm256_cmp_ps(t, zeros, _CMP_GE_OS), _mm256_cmp_ps(t, size, _CMP_LT_OS));
        __m256i const i = _mm256_cvttps_epi32(t);
        int const i0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(i));
        __m128i const first = _mm_set1_epi32(i0);
        bool const neighbours =
            _mm_movemask_epi8(_mm_cmpeq_epi32(_mm256_castsi256_si128(i), _mm_add_epi32(first, low))) == 0xffff
            && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm256_extractf128_si256(i, 1), _mm_add_epi32(first, high))) == 0xffff;
        // One failing lane stops the whole run. The caller then takes the four-lane or one-sample
        // steps from this k on.
        if (_mm256_movemask_ps(_mm256_and_ps(inside, inBuffer)) != 0xff || ! neighbours || i0 + 8 >= r.length)
            break;
        float s[9];
        for (int l = 0; l < 9; ++l)
            s[l] = r.bank->sample(r.channel, i0 + l);
        __m256 const a = _mm256_loadu_ps(s), b = _mm256_loadu_ps(s + 1);
        __m256 const v = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(t, _mm256_cvtepi32_ps(i)), _mm256_sub_ps(b, a)));
        // Repeats `one`'s final 0.5f * (a + a) so the lanes take the same steps.
        _mm256_storeu_ps(out + j, _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(v, v)));
    }
    return j;
}

}

CapturedSource::CapturedSource(qw::dsp::CapturedBankView const& bank, int validCount)
    : CapturedSource(bank, bank.length, validCount)
{
}

CapturedSource::CapturedSource(qw::dsp::CapturedBankView const& bank, int endIndex, int validCount)
    : view(bank), end(endIndex), validColumns(std::clamp(validCount, 0, kColumns))
{
}

// The probes per column are n / kColumns, at least 1 and at most 64. For example, a bank of ten
// times kColumns samples gets 10 probes, and any bank under kColumns gets 1.
int CapturedSource::probesPerColumn(int n)
{
    double const s = static_cast<double>(n) / kColumns;
    return std::clamp(static_cast<int>(s), 1, 64);
}

// Mono banks and negative channels read channel 0, and any channel above 1 reads channel 1.
int CapturedSource::channelFor(int channel) const
{
    if (view.channels < 2 || channel < 0)
        return 0;
    return std::min(channel, 1);
}

// Column i spans s = n / columns samples from end - n + i * s, with k probes spaced s / k apart.
// For example, n = 1000 and columns = 100 gives s = 10, so column 3 starts 30 samples into the
// bank. With a second channel each probe is the mean of both. Columns past validColumns, and banks
// of one sample or less, give (0, 0).
std::pair<float, float> CapturedSource::extent(int i, int first, int second) const
{
    int const n = view.length;
    if (view.bank == nullptr || n <= 1 || i < 0 || i >= validColumns)
        return { 0.0f, 0.0f };
    int const capacity = view.bank->getLength();
    if (capacity <= 0)
        return { 0.0f, 0.0f };
    double const s = static_cast<double>(n) / columns;
    int const k = probesPerColumn(n);
    double const start = static_cast<double>(end - n) + i * s;
    // Starting both bounds at 0 makes every column's extent reach the zero line.
    float lo = 0.0f, hi = 0.0f;
    for (int j = 0; j < k; ++j)
    {
        auto const t = static_cast<float>(wrapped(start + j * s / k, capacity));
        float v = view.bank->readLinear(first, t);
        if (second >= 0)
            v = 0.5f * (v + view.bank->readLinear(second, t));
        // A NaN probe compares false both ways and so changes neither bound.
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return { lo, hi };
}

std::pair<float, float> CapturedSource::column(int i) const
{
    return extent(i, 0, view.channels > 1 ? 1 : -1);
}

std::pair<float, float> CapturedSource::channelColumn(int channel, int i) const
{
    return extent(i, channelFor(channel), -1);
}

// Rounds up, in long long so validColumns * n cannot overflow an int. For example, 1 valid column
// of 3 over 1000 samples gives 334.
int CapturedSource::rawValidSampleCount() const
{
    auto const n = static_cast<long long>(std::max(view.length, 0));
    return static_cast<int>((validColumns * n + columns - 1) / columns);
}

int CapturedSource::rawChannelCount() const
{
    return std::clamp(view.channels, 1, 2);
}

// The negated test also sends a NaN position to 0. The clamp at the last sample keeps a p just
// below 1 from interpolating past the bank's end.
float CapturedSource::sampleOf(int first, int second, float p) const
{
    int const n = view.length;
    if (view.bank == nullptr || n <= 0 || ! (p >= 0.0f && p < 1.0f))
        return 0.0f;
    if (p >= static_cast<float>(validColumns) / static_cast<float>(columns))
        return 0.0f;
    double const offset = end - n;
    auto const t = static_cast<float>(std::min(static_cast<double>(p) * n + offset, (n - 1) + offset));
    float const a = view.bank->readLinear(first, t);
    return 0.5f * (a + view.bank->readLinear(second, t));
}

float CapturedSource::sampleAt(float position) const
{
    // A stereo bank is mixed as the mean of channels 0 and 1, and a mono one reads channel 0
    // twice.
    return sampleOf(0, view.channels > 1 ? 1 : 0, position);
}

float CapturedSource::channelSampleAt(int channel, float position) const
{
    int const c = channelFor(channel);
    // Passing the channel twice keeps the same mean-of-two steps as sampleAt.
    return sampleOf(c, c, position);
}

void CapturedSource::channelSamples(int channel, long long first, int count, float* out) const
{
    int const n = view.length;
    if (view.bank == nullptr || n <= 0)
    {
        std::fill(out, out + std::max(count, 0), 0.0f);
        return;
    }
    // channelSampleAt's own steps, with what is the same for every sample
    // taken out of the loop.
    int const c = channelFor(channel);
    float const total = static_cast<float>(n);
    float const validEnd = static_cast<float>(validColumns) / static_cast<float>(columns);
    double const offset = end - n;
    double const last = (n - 1) + offset;
    auto const& bank = *view.bank;
    // channelSampleAt(channel, k / total) with its invariants hoisted.
    auto one = [&](long long k) {
        float const p = static_cast<float>(k) / total;
        if (! (p >= 0.0f && p < 1.0f) || p >= validEnd)
            return 0.0f;
        auto const t = static_cast<float>(std::min(static_cast<double>(p) * n + offset, last));
        float const a = bank.readLinear(c, t);
        return 0.5f * (a + a);
    };
    int j = 0;
    // Four samples at a time where their positions are exact as integers,
    // lie inside the bank's valid part and read four neighbouring pairs of
    // the buffer without wrapping: the same single-precision steps in
    // lanes. Anything else takes the one-sample steps.
    int const length = bank.getLength();
    int const stored = bank.getNumChannels();
    // Lane positions come from int32 indices converted to float, which is exact only below 2^24 in
    // magnitude. The lanes also read sample() directly, so they need a stored channel.
    bool const lanes = stored > 0 && first > -(1LL << 24) && first + count < (1LL << 24);
    int const readChannel = stored > 0 ? std::min(c, stored - 1) : 0;
    __m128 const totals = _mm_set1_ps(total), ones = _mm_set1_ps(1.0f), zeros = _mm_setzero_ps();
    __m128 const validEnds = _mm_set1_ps(validEnd), size = _mm_set1_ps(static_cast<float>(length));
    __m128d const scale = _mm_set1_pd(static_cast<double>(n)), offsets = _mm_set1_pd(offset), lasts = _mm_set1_pd(last);
    __m128i const steps = _mm_setr_epi32(0, 1, 2, 3);
    // readEight is built for AVX alone through its target attribute, so it runs only where the CPU
    // reports AVX.
    bool const wide = lanes && qw::cpu::hasAvx();
    BlockRead const block { &bank, readChannel, length, total, validEnd, static_cast<double>(n), offset, last };
    for (; lanes && j + 4 <= count; j += 4)
    {
        if (wide)
        {
            // readEight returns how far it got, a multiple of eight. If fewer than four samples
            // remain, the tail loop finishes them. Otherwise the four-lane step continues from the
            // new j.
            j += readEight(block, static_cast<int>(first + j), count - j, out + j);
            if (j + 4 > count)
                break;
        }
        auto const k0 = static_cast<int>(first + j);
        __m128i const k = _mm_add_epi32(_mm_set1_epi32(k0), steps);
        __m128 const p = _mm_div_ps(_mm_cvtepi32_ps(k), totals);
        __m128 const inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(p, zeros), _mm_cmplt_ps(p, ones)),
                                         _mm_cmplt_ps(p, validEnds));
        __m128d const lo = _mm_min_pd(lasts, _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(p), scale), offsets));
        __m128d const hi = _mm_min_pd(lasts, _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(p, p)), scale), offsets));
        __m128 const t = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        __m128 const inBuffer = _mm_and_ps(_mm_cmpge_ps(t, zeros), _mm_cmplt_ps(t, size));
        __m128i const i = _mm_cvttps_epi32(t);
        int const i0 = _mm_cvtsi128_si32(i);
        bool const neighbours = _mm_movemask_epi8(_mm_cmpeq_epi32(i, _mm_add_epi32(_mm_set1_epi32(i0), steps))) == 0xffff;
        // Only these four samples take the one-sample steps; the next four try the lanes again.
        if (_mm_movemask_ps(_mm_and_ps(inside, inBuffer)) != 0xf || ! neighbours || i0 + 4 >= length)
        {
            for (int l = 0; l < 4; ++l)
                out[j + l] = one(first + j + l);
            continue;
        }
        float const s0 = bank.sample(readChannel, i0), s1 = bank.sample(readChannel, i0 + 1),
                    s2 = bank.sample(readChannel, i0 + 2), s3 = bank.sample(readChannel, i0 + 3),
                    s4 = bank.sample(readChannel, i0 + 4);
        // b is a shifted on by one sample, so each lane interpolates between its index and the
        // next.
        __m128 const a = _mm_setr_ps(s0, s1, s2, s3), b = _mm_setr_ps(s1, s2, s3, s4);
        __m128 const r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(t, _mm_cvtepi32_ps(i)), _mm_sub_ps(b, a)));
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(r, r)));
    }
    for (; j < count; ++j)
        out[j] = one(first + j);
}

// Reads the interleaved minimum and maximum at 2k and 2k + 1. A column outside 0..999 reads the
// nearest end column.
std::pair<float, float> LiveSource::column(int i) const
{
    auto const k = static_cast<std::size_t>(std::clamp(i, 0, 999));
    return { (*pairs)[2 * k], (*pairs)[2 * k + 1] };
}

}
