#pragma once

// The grain cloud the centre's paint benchmarks draw, and their percentile.
#include "support/CentreFixture.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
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
    for (std::size_t k = 0; k < 128; ++k)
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

// The demo's densest cloud as the engine publishes it: 128 grains of 180 ms
// of a 5 s capture all read from one place (no position variation), each at
// its own point of its window, so that their windows stack on one strip.
inline void fillStackedCloud(qw::test::FakeVisualSource& source)
{
    fillCloud(source, false);
    auto& s = source.state;
    for (std::size_t k = 0; k < 128; ++k)
    {
        float const phase = (static_cast<float>(k) + 0.5f) / 128.0f;
        s.grainPosition[k].store(0.5f + 0.036f * (phase - 0.5f));
        s.grainSpan[k].store(0.036f);
        s.grainPhase[k].store(phase);
        s.grainLevel[k].store(0.9f * std::sin(3.1415927f * phase));
        s.grainRate[k].store(1.0f);
        s.grainOffset[k].store(0.0f);
        s.grainGainLeft[k].store(0.707f);
        s.grainGainRight[k].store(0.707f);
    }
    source.freeze(5.0f, 5.0f, 2.5f);
    source.head = 0.5f;
}

// The q-quantile (0..1) of times, sorting them.
inline double quantile(std::vector<double>& times, double q)
{
    std::sort(times.begin(), times.end());
    auto const index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    return times[std::clamp<std::size_t>(index, 1, times.size()) - 1];
}

// Times each iteration's whole paint of the component into a software image
// of its size over the panel colour, and reports the median and the 95th
// percentile in ms.
inline void timePaints(benchmark::State& state, juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state)
    {
        auto const start = std::chrono::steady_clock::now();
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xfff8f9fb));
            component.paintEntireComponent(g, false);
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    state.counters["p95_ms"] = quantile(times, 0.95);
    state.counters["median_ms"] = quantile(times, 0.5);
}

}
