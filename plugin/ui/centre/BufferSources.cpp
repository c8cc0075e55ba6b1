#include "plugin/ui/centre/BufferSources.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace qw::ui::detail {

namespace {

// A position of the bank brought into the circular buffer's 0..capacity.
double wrapped(double t, double capacity)
{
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

}

CapturedSource::CapturedSource(qw::dsp::CapturedBankView const& bank, int validCount)
    : CapturedSource(bank, bank.length, validCount)
{
}

CapturedSource::CapturedSource(qw::dsp::CapturedBankView const& bank, int endIndex, int validCount)
    : view(bank), end(endIndex), validColumns(std::clamp(validCount, 0, kColumns))
{
}

int CapturedSource::probesPerColumn(int n)
{
    double const s = static_cast<double>(n) / kColumns;
    return std::clamp(static_cast<int>(s), 1, 64);
}

int CapturedSource::channelFor(int channel) const
{
    if (view.channels < 2 || channel < 0)
        return 0;
    return std::min(channel, 1);
}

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

int CapturedSource::rawValidSampleCount() const
{
    auto const n = static_cast<long long>(std::max(view.length, 0));
    return static_cast<int>((validColumns * n + columns - 1) / columns);
}

int CapturedSource::rawChannelCount() const
{
    return std::clamp(view.channels, 1, 2);
}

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
    return sampleOf(0, view.channels > 1 ? 1 : 0, position);
}

float CapturedSource::channelSampleAt(int channel, float position) const
{
    int const c = channelFor(channel);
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
    bool const lanes = stored > 0 && first > -(1LL << 24) && first + count < (1LL << 24);
    int const readChannel = stored > 0 ? std::min(c, stored - 1) : 0;
    __m128 const totals = _mm_set1_ps(total), ones = _mm_set1_ps(1.0f), zeros = _mm_setzero_ps();
    __m128 const validEnds = _mm_set1_ps(validEnd), size = _mm_set1_ps(static_cast<float>(length));
    __m128d const scale = _mm_set1_pd(static_cast<double>(n)), offsets = _mm_set1_pd(offset), lasts = _mm_set1_pd(last);
    __m128i const steps = _mm_setr_epi32(0, 1, 2, 3);
    for (; lanes && j + 4 <= count; j += 4)
    {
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
        if (_mm_movemask_ps(_mm_and_ps(inside, inBuffer)) != 0xf || ! neighbours || i0 + 4 >= length)
        {
            for (int l = 0; l < 4; ++l)
                out[j + l] = one(first + j + l);
            continue;
        }
        float const s0 = bank.sample(readChannel, i0), s1 = bank.sample(readChannel, i0 + 1),
                    s2 = bank.sample(readChannel, i0 + 2), s3 = bank.sample(readChannel, i0 + 3),
                    s4 = bank.sample(readChannel, i0 + 4);
        __m128 const a = _mm_setr_ps(s0, s1, s2, s3), b = _mm_setr_ps(s1, s2, s3, s4);
        __m128 const r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(t, _mm_cvtepi32_ps(i)), _mm_sub_ps(b, a)));
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(r, r)));
    }
    for (; j < count; ++j)
        out[j] = one(first + j);
}

std::pair<float, float> LiveSource::column(int i) const
{
    auto const k = static_cast<std::size_t>(std::clamp(i, 0, 999));
    return { (*pairs)[2 * k], (*pairs)[2 * k + 1] };
}

}
