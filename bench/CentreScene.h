#pragma once

// The grain cloud the centre's paint benchmarks draw, and their percentile.
#include "support/CentreFixture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qw::bench {

// 128 sounding grains of 180 ms spread over a 10 s frozen bank, with the
// read position, the live rings and the attack threshold; with `bandPasses`
// each grain has its own band-pass.
inline void fillCloud(qw::test::FakeVisualSource& source, bool bandPasses)
{
    auto& s = source.state;
    s.grainCount.store(128);
    for (int k = 0; k < 128; ++k)
    {
        s.grainPosition[k].store((static_cast<float>(k) + 0.5f) / 128.0f);
        s.grainSpan[k].store(0.018f);
        s.grainLevel[k].store(0.3f + 0.5f * static_cast<float>(k % 7) / 6.0f);
        s.grainPhase[k].store(static_cast<float>(k % 10) / 10.0f);
        s.grainRate[k].store(k % 3 == 0 ? -1.0f : 1.0f);
        s.grainOffset[k].store(0.01f);
        s.grainGainLeft[k].store(0.8f);
        s.grainGainRight[k].store(0.7f);
        if (bandPasses)
        {
            s.grainFilterFrequency[k].store(200.0f + 60.0f * static_cast<float>(k));
            s.grainFilterQ[k].store(1.5f);
        }
    }
    s.grainsPerSecond.store(40.0f);
    s.activeVoices.store(128);
    s.liveSeconds.store(10.0f);
    source.head = 0.4f;
    source.freeze(10.0f, 10.0f, 5.0f);
    for (int k = 0; k < 1000; ++k)
    {
        source.live[static_cast<std::size_t>(2 * k)] = -0.3f;
        source.live[static_cast<std::size_t>(2 * k + 1)] = 0.3f;
        source.gate[static_cast<std::size_t>(3 * k)] = 0.2f;
        source.gate[static_cast<std::size_t>(3 * k + 1)] = 0.1f;
        source.gate[static_cast<std::size_t>(3 * k + 2)] = k % 97 == 0 ? 1.0f : 0.0f;
    }
    source.threshold = 0.25f;
}

// The q-quantile (0..1) of times, sorting them.
inline double quantile(std::vector<double>& times, double q)
{
    std::sort(times.begin(), times.end());
    auto const index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    return times[std::clamp<std::size_t>(index, 1, times.size()) - 1];
}

}
