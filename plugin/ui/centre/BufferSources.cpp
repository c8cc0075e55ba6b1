#include "plugin/ui/centre/BufferSources.h"

#include <algorithm>
#include <cmath>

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

std::pair<float, float> LiveSource::column(int i) const
{
    auto const k = static_cast<std::size_t>(std::clamp(i, 0, 999));
    return { (*pairs)[2 * k], (*pairs)[2 * k + 1] };
}

}
