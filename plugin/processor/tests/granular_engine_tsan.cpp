// The editor's reads race with the audio thread by design: a reader thread
// hammers every read path of the visual source (and the scrub slot) while the
// audio thread captures and plays. Under ThreadSanitizer this must be free of
// data races, and a bank view handed to the reader must never pair a bank and
// a length from different captures.
#include "plugin/processor/GranularEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Where the reader leaves what it read, so that the reads are not optimised away.
volatile float readerSink = 0.0f;

}

TEST(GranularEngineThreads, ReaderNeverSeesATornBankAndNothingRaces)
{
    constexpr double rate = 8000.0;
    qw::strata::GranularEngine engine;
    engine.prepare(rate, 2);
    qw::strata::GranularParameters p;
    p.grains = 24.0f;
    p.filterQ = 1.0f;
    p.positionVariation = 100.0f;
    p.fadeIn = 0.01f;
    qw::strata::FreezeReleaseSwitches switches;

    // Every capture gets a length of its own, so that a torn view shows.
    std::vector<std::pair<int, int>> states;
    states.reserve(4096);
    states.emplace_back(0, 0);

    std::atomic<bool> stop { false };
    std::vector<std::tuple<qw::dsp::CircularAudioBuffer const*, int, int>> views;
    views.reserve(1 << 16);
    long reads = 0;
    std::thread reader([&] {
        std::array<float, 2000> live {};
        std::array<float, 3000> gate {};
        std::uint32_t seed = 1;
        float sink = 0.0f;
        while (! stop.load())
        {
            bool const ok = engine.readCapturedBank([&](qw::dsp::CapturedBankView const& view) {
                if (views.size() < views.capacity())
                    views.emplace_back(view.bank, view.length, view.validLength);
                for (int i = 0; i < view.length; i += 97)
                    sink += view.bank->readLinear(i & 1, static_cast<float>(i) + 0.5f);
            });
            reads += ok ? 1 : 0;
            engine.readLiveRing(live);
            engine.readGateRing(gate);
            auto const* state = engine.visualState();
            for (std::size_t k = 0; k < static_cast<std::size_t>(state->grainCount.load(std::memory_order_relaxed)); ++k)
                sink += state->grainPosition[k].load(std::memory_order_relaxed);
            sink += state->copiedSeconds.load(std::memory_order_relaxed) + engine.playbackHeadPosition()
                  + engine.attackThresholdGain() + static_cast<float>(engine.captureGeneration());
            seed = seed * 1664525u + 1013904223u;
            engine.setReadPosition(static_cast<float>(seed >> 8) * 5.96046448e-8f);
            engine.requestVisualSnapshot();
        }
        readerSink = sink;
    });

    juce::AudioBuffer<float> block(2, 64);
    std::uint32_t noise = 7;
    bool freeze = false;
    for (int b = 0; b < 6000; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
            {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                block.setSample(c, i, static_cast<float>(noise) * 2.3e-10f - 0.5f);
            }
        if (b > 100 && b % 150 == 0)
        {
            p.captureLength = 0.2f + 0.001f * static_cast<float>(states.size());
            p.captureAfterFraction = (b / 150) % 3 == 0 ? 0.0f : 0.5f;
            if (freeze)
            {
                switches.freezeGestureChanged(true);
                switches.freezeChanged(0.0f);
                switches.freezeChanged(1.0f);
                switches.freezeGestureChanged(false);
            }
            freeze = true;
        }
        if (b % 1100 == 1099)
        {
            switches.releaseChanged(1.0f);
            switches.releaseChanged(0.0f);
        }
        auto const outcome = engine.process(block, p, switches, freeze);
        if (outcome.switchFreezeOff)
            freeze = false;
        if (outcome.switchFreezeOn)
            freeze = true;
        std::pair<int, int> const now { engine.activeBankIndex(), engine.activeCaptureLength() };
        if (states.back() != now)
            states.push_back(now);
    }
    stop.store(true);
    reader.join();

    std::set<std::pair<int, int>> const allowed(states.begin(), states.end());
    ASSERT_GT(states.size(), 20u);
    EXPECT_GT(reads, 0);
    EXPECT_GT(views.size(), 100u) << "the reader got views to check";
    for (auto const& [bank, length, valid] : views)
    {
        int const index = bank == &engine.bankBuffer(0) ? 0 : (bank == &engine.bankBuffer(1) ? 1 : -1);
        ASSERT_NE(index, -1);
        EXPECT_EQ(length, valid);
        EXPECT_TRUE(allowed.count({ index, length }) == 1) << "torn view: bank " << index << ", length " << length;
    }
}
