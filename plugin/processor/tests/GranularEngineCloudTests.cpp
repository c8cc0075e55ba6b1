#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <vector>

using qw::test::EngineRig;
using qw::test::noiseAt;

namespace {

using qw::test::rms;
using qw::test::Spawn;

std::vector<Spawn> watchSpawns(EngineRig& rig, long ticks, long& clock)
{
    return qw::test::watchSpawns(rig, ticks, clock, [](int c, long n) { return noiseAt(c, n); });
}

// A rig that has recorded a second of noise and then captured it.
void captureNoise(EngineRig& rig, long& clock)
{
    rig.run(48000, 480, [](int c, long n) { return noiseAt(c, n); });
    clock = 48000;
    rig.pressFreeze();
}

}

TEST(GranularEngineCloud, DefaultsFadeInWithTransitionGrainsThenFollowTheGrid)
{
    EngineRig rig;
    long clock = 0;
    captureNoise(rig, clock);
    long const trigger = clock;
    auto const spawns = watchSpawns(rig, 30000, clock);

    // Fade-in of 45 ms: four transition grains, 540 samples apart, the i-th
    // the tail of a full grain shortened by i quarters: they end at different
    // times (9179, 7559, 5939, 4319 samples after the trigger), as the
    // scheduler's grains of a running cloud would.
    ASSERT_GE(spawns.size(), 8u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(spawns[static_cast<std::size_t>(i)].tick - trigger, 540 * (i + 1) - 1) << i;
        EXPECT_EQ(spawns[static_cast<std::size_t>(i)].length, 8640 - 2160 * i) << i;
    }
    // Then the scheduler's grains: full length, centres one interval apart.
    for (std::size_t i = 5; i < spawns.size(); ++i)
    {
        EXPECT_EQ(spawns[i].length, 8640);
        EXPECT_EQ(spawns[i].tick - spawns[i - 1].tick, 2160) << i;
    }
    EXPECT_EQ(rig.engine.readPosition(), static_cast<float>(rig.engine.captureAnchor())) << "held at the anchor";
    EXPECT_NEAR(rig.engine.visualState()->grainsPerSecond.load(), 4.0f / 0.18f, 1e-3f);
}

TEST(GranularEngineCloud, CloudReplacesTheInputSustainsAndReleasesToTheDryInput)
{
    EngineRig rig;
    rig.parameters.fadeOut = 0.5f;
    long clock = 0;
    captureNoise(rig, clock);
    // After the fade-in the output is the cloud alone: silence in, sound out.
    auto const held = rig.run(96000, 256, [](int, long) { return 0.0f; });
    EXPECT_GT(rms(held[0], 4800, 96000), 0.05);
    EXPECT_GT(rms(held[1], 4800, 96000), 0.05);

    auto const before = rig.run(4800, 256, [](int c, long n) { return 0.25f * (c == 0 ? 1.0f : -1.0f) * (n % 2 ? 1.0f : -1.0f); });
    EXPECT_NE(before[0][100], 0.25f * (100 % 2 ? 1.0f : -1.0f)) << "no direct input in the output";

    rig.pressRelease();
    rig.idle(256, 256);
    EXPECT_EQ(rig.engine.enginePhase(), qw::strata::GranularEngine::Phase::fadingOut);
    EXPECT_EQ(rig.engine.playbackHeadPosition(), -1.0f);
    EXPECT_EQ(rig.freezeOffNotifications, 1);
    auto const tail = rig.run(48000, 256, [](int, long n) { return 0.1f * std::sin(0.01f * static_cast<float>(n)); });
    EXPECT_EQ(rig.engine.enginePhase(), qw::strata::GranularEngine::Phase::none);
    for (std::size_t i = 24000; i < 48000; ++i)
        ASSERT_EQ(tail[0][i], 0.1f * std::sin(0.01f * static_cast<float>(i))) << i;
}

TEST(GranularEngineCloud, GrainSettingsShapeEveryGrain)
{
    struct Case
    {
        char const* name;
        void (*set)(qw::strata::GranularParameters&);
        void (*check)(std::vector<Spawn> const&, qw::dsp::AloftVisualState const&);
    };
    Case const cases[] = {
        { "dropout 1 gives no grain at all",
          [](qw::strata::GranularParameters& p) { p.dropout = 1.0f; },
          [](std::vector<Spawn> const& s, qw::dsp::AloftVisualState const& v) {
              EXPECT_TRUE(s.empty());
              EXPECT_EQ(v.activeVoices.load(), 0);
          } },
        { "reverse 1 plays every grain backwards",
          [](qw::strata::GranularParameters& p) { p.reverse = 1.0f; },
          [](std::vector<Spawn> const& s, qw::dsp::AloftVisualState const&) {
              ASSERT_FALSE(s.empty());
              for (auto const& g : s)
                  EXPECT_LT(g.rate, 0.0f);
          } },
        { "pitch 4 limits the length to a quarter of the window",
          [](qw::strata::GranularParameters& p) {
              p.pitch = 4.0f;
              p.grainLength = 2000.0f;
              p.captureLength = 1.0f;
          },
          [](std::vector<Spawn> const& s, qw::dsp::AloftVisualState const&) {
              ASSERT_FALSE(s.empty());
              EXPECT_EQ(s.front().length, (48000 - 2) / 4) << "the first fade-in grain is not shortened";
              EXPECT_EQ(s.front().rate, 4.0f);
          } },
        { "Q 0 filters no grain",
          [](qw::strata::GranularParameters& p) { p.filterQ = 0.0f; },
          [](std::vector<Spawn> const&, qw::dsp::AloftVisualState const& v) {
              ASSERT_GT(v.grainCount.load(), 0);
              for (std::size_t k = 0; k < static_cast<std::size_t>(v.grainCount.load()); ++k)
                  EXPECT_EQ(v.grainFilterFrequency[k].load(), 0.0f);
          } },
        { "Q above 0 filters every grain at the set frequency",
          [](qw::strata::GranularParameters& p) {
              p.filterQ = 2.0f;
              p.filterFrequency = 1000.0f;
          },
          [](std::vector<Spawn> const&, qw::dsp::AloftVisualState const& v) {
              ASSERT_GT(v.grainCount.load(), 0);
              for (std::size_t k = 0; k < static_cast<std::size_t>(v.grainCount.load()); ++k)
              {
                  EXPECT_EQ(v.grainFilterFrequency[k].load(), 1000.0f);
                  EXPECT_EQ(v.grainFilterQ[k].load(), 2.0f);
                  EXPECT_NEAR(v.grainFilterBandwidth[k].load(), 500.0f, 5.0f);
              }
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        c.set(rig.parameters);
        long clock = 0;
        captureNoise(rig, clock);
        auto const spawns = watchSpawns(rig, 20000, clock);
        c.check(spawns, *rig.engine.visualState());
    }
}

TEST(GranularEngineCloud, NewCaptureShortensTheOldGrainsOverTheCrossfade)
{
    for (float crossfade : { 0.045f, 0.5f })
    {
        EngineRig rig;
        rig.parameters.crossfade = crossfade;
        long clock = 0;
        captureNoise(rig, clock);
        rig.run(24000, 480, [](int c, long n) { return noiseAt(c, n); });
        ASSERT_GE(rig.engine.visualState()->activeVoices.load(), 3);
        rig.reCapture();
        rig.run(2160 + 16, 2176, [](int c, long n) { return noiseAt(c, n); });
        rig.engine.requestVisualSnapshot();
        rig.idle(1, 1);
        int const listed = rig.engine.visualState()->grainCount.load();
        int const active = rig.engine.visualState()->activeVoices.load();
        if (crossfade < 0.5f)
            EXPECT_EQ(active, listed) << "every grain of the old window ended within the crossfade";
        else
            EXPECT_GT(active, listed) << "Off: old grains run to their natural ends";
    }
}

TEST(GranularEngineCloud, ReadPointerMovement)
{
    struct Case
    {
        char const* name;
        void (*set)(qw::strata::GranularParameters&);
        long run;
        void (*check)(std::vector<float> const& positions, int anchor);
    };
    Case const cases[] = {
        { "decay at infinity holds the start position",
          [](qw::strata::GranularParameters& p) {
              p.start = 500.0f;
              p.target = -2000.0f;
              p.decay = std::numeric_limits<float>::infinity();
          },
          48000,
          [](std::vector<float> const& pos, int anchor) {
              for (float x : pos)
                  ASSERT_EQ(x, static_cast<float>(anchor + 24000));
          } },
        { "approach halves the distance every decay",
          [](qw::strata::GranularParameters& p) {
              p.target = 1000.0f;
              p.decay = 0.5f;
          },
          24000,
          [](std::vector<float> const& pos, int anchor) {
              EXPECT_NEAR(pos.back() - static_cast<float>(anchor), 24000.0f, 30.0f);
          } },
        { "LFO of width 0 converges on its centre within half a cycle",
          [](qw::strata::GranularParameters& p) {
              p.movementMode = 2;
              p.start = 1000.0f;
              p.centre = -500.0f;
              p.width = 0.0f;
              p.lfoFrequency = 1.0f;
          },
          48000,
          [](std::vector<float> const& pos, int anchor) {
              for (std::size_t i = 24000; i < pos.size(); ++i)
                  ASSERT_NEAR(pos[i], static_cast<float>(anchor - 24000), 1e-3f) << i;
          } },
        { "a sine LFO started outside its swing widens it, the extra fading as (1 - 2t)^2 over half a cycle",
          [](qw::strata::GranularParameters& p) {
              p.movementMode = 2;
              p.shape = 0;
              p.start = 600.0f; // 28800 samples above the centre: an extra of 24000 over the width
              p.centre = 0.0f;
              p.width = 100.0f;
              p.lfoFrequency = 1.0f;
          },
          24001,
          [](std::vector<float> const& pos, int anchor) {
              for (long n : { 3000L, 6000L, 9000L, 15000L, 18000L, 21000L, 24000L })
              {
                  double const t = static_cast<double>(n) / 48000.0;
                  double const fall = 1.0 - 2.0 * t;
                  double const expected = anchor + (4800.0 + 24000.0 * fall * fall) * std::cos(2.0 * 3.14159265358979 * t);
                  EXPECT_NEAR(pos[static_cast<std::size_t>(n - 1)], expected, 2.0) << "after " << n << " samples";
              }
          } },
        { "random steps every period within the width",
          [](qw::strata::GranularParameters& p) {
              p.movementMode = 2;
              p.shape = 3;
              p.width = 1000.0f;
              p.lfoFrequency = 10.0f;
          },
          48000,
          [](std::vector<float> const& pos, int anchor) {
              int changes = 0;
              for (std::size_t i = 1; i < pos.size(); ++i)
              {
                  ASSERT_LE(std::abs(pos[i] - static_cast<float>(anchor)), 48000.0f);
                  if (pos[i] != pos[i - 1])
                  {
                      ++changes;
                      EXPECT_EQ((i + 1) % 4800, 0u) << i;
                  }
              }
              EXPECT_GE(changes, 8);
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        c.set(rig.parameters);
        rig.run(96000, 480, [](int ch, long n) { return noiseAt(ch, n); });
        rig.pressFreeze();
        std::vector<float> positions;
        rig.run(c.run, 1, [](int ch, long n) { return noiseAt(ch, n); },
                [&](long n) { if (n > 0) positions.push_back(rig.engine.readPosition()); });
        c.check(positions, rig.engine.captureAnchor());
    }
}

// Same input, parameters and partition: the same bits, whichever instance.
// With constant parameters and attack-triggered captures the block size does
// not matter either.
TEST(GranularEngineCloud, OutputIsDeterministicAndIndependentOfTheBlockSize)
{
    auto render = [](int blockSize) {
        EngineRig rig;
        auto& p = rig.parameters;
        p.attackThreshold = -24.0f;
        p.cooldown = 0.5f;
        p.grains = 24.0f;
        p.pitchVariation = 0.4f;
        p.lengthVariation = 0.3f;
        p.positionVariation = 200.0f;
        p.reverse = 0.3f;
        p.filterQ = 3.0f;
        p.frequencyVariation = 1.0f;
        p.stereoOffset = 5.0f;
        p.stereoOffsetVariation = 4.0f;
        p.stereoWidth = 0.8f;
        p.jitter = 0.5f;
        p.dropout = 0.2f;
        p.movementMode = 2;
        p.width = 300.0f;
        p.lfoFrequency = 0.7f;
        return rig.run(48000 * 4, blockSize, [](int c, long n) {
            float const burst = (n / 24000) % 3 == 1 && n % 24000 < 2400 ? 0.6f : 0.05f;
            return burst * noiseAt(c, n, 1.0f);
        });
    };
    auto const a = render(256);
    auto const b = render(256);
    auto const c = render(37);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_GT(rms(a[0], 48000, 48000 * 4), 0.01);
}

// Blocks of one sample render the voices sample by sample; longer blocks
// render them block-major, each group of voices through the samples up to
// the next spawn. A cloud whose grain count swings between 40 and 3 (so that
// groups of voices above the first fall silent inside such a run and the
// span of sounding voices shrinks there) and that ends in a release gives the
// same bits both ways, with either kernel.
TEST(GranularEngineCloud, BlockMajorVoicesGiveTheSampleBySampleBits)
{
    auto render = [](qw::strata::GranularEngine::Kernel kernel, int blockSize) {
        EngineRig rig;
        EXPECT_TRUE(rig.engine.useKernel(kernel));
        auto& p = rig.parameters;
        p.grainLength = 100.0f;
        p.lengthVariation = 0.3f;
        p.positionVariation = 200.0f;
        p.filterQ = 2.0f;
        p.frequencyVariation = 1.0f;
        p.stereoOffset = 5.0f;
        p.stereoOffsetVariation = 4.0f;
        p.fadeOut = 0.4f;
        return rig.run(48000 * 4, blockSize, [](int c, long n) { return 0.3f * noiseAt(c, n, 1.0f); },
                       [&](long n) {
                           if (n == 48000)
                               rig.pressFreeze();
                           if (n >= 48000 && n % 24064 == 0)
                               p.grains = (n / 24064) % 2 == 0 ? 40.0f : 3.0f;
                           if (n == 3 * 48000 + 128 * 64)
                               rig.pressRelease();
                       });
    };
    for (auto kernel : { qw::strata::GranularEngine::Kernel::baseline, qw::strata::GranularEngine::Kernel::avx2 })
    {
        if (! qw::strata::GranularEngine().useKernel(kernel))
            continue;
        auto const bySample = render(kernel, 1);
        auto const byBlock = render(kernel, 128);
        EXPECT_GT(rms(bySample[0], 48000, 48000 * 3), 0.01);
        EXPECT_EQ(bySample, byBlock);
    }
}

// The AVX2 kernel gives the baseline's bits: a full cloud with every
// variation, reversed grains and captures that crossfade between the two
// banks, in stereo and mono.
TEST(GranularEngineCloud, KernelsGiveTheSameBits)
{
    if (! qw::strata::GranularEngine().useKernel(qw::strata::GranularEngine::Kernel::avx2))
        GTEST_SKIP() << "no AVX2 on this processor";
    auto render = [](qw::strata::GranularEngine::Kernel kernel, int channels) {
        EngineRig rig(48000.0, channels);
        EXPECT_TRUE(rig.engine.useKernel(kernel));
        auto& p = rig.parameters;
        p.attackThreshold = -24.0f;
        p.cooldown = 0.2f;
        p.crossfade = 0.2f;
        p.grains = 128.0f;
        p.grainLength = 60.0f;
        p.lengthVariation = 0.5f;
        p.pitchVariation = 0.5f;
        p.positionVariation = 300.0f;
        p.reverse = 0.4f;
        p.filterQ = 2.0f;
        p.frequencyVariation = 1.0f;
        p.qVariation = 0.5f;
        p.stereoOffset = 5.0f;
        p.stereoOffsetVariation = 5.0f;
        p.stereoWidth = 1.0f;
        p.jitter = 0.3f;
        p.movementMode = 2;
        p.width = 400.0f;
        p.lfoFrequency = 1.3f;
        return rig.run(48000 * 3, 128, [](int c, long n) {
            float const burst = n % 16000 < 1200 ? 0.7f : 0.05f;
            return burst * noiseAt(c, n, 1.0f);
        });
    };
    for (int channels : { 2, 1 })
    {
        auto const baseline = render(qw::strata::GranularEngine::Kernel::baseline, channels);
        auto const avx2 = render(qw::strata::GranularEngine::Kernel::avx2, channels);
        ASSERT_EQ(baseline.size(), avx2.size());
        for (std::size_t c = 0; c < baseline.size(); ++c)
        {
            EXPECT_GT(rms(baseline[c], 48000, 48000 * 3), 0.01) << channels;
            for (std::size_t i = 0; i < baseline[c].size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(baseline[c][i]), std::bit_cast<std::uint32_t>(avx2[c][i]))
                    << "channels " << channels << ", channel " << c << ", sample " << i;
        }
    }
}

// The number of draws per grain does not depend on whether a variation is 0:
// a variation too small to change a value must leave the output bit-identical.
TEST(GranularEngineCloud, ZeroVariationsStillConsumeTheirDraws)
{
    auto render = [](float tiny) {
        EngineRig rig;
        auto& p = rig.parameters;
        p.grains = 16.0f;
        p.filterQ = 1.0f;
        p.lengthVariation = tiny;
        p.pitchVariation = tiny;
        p.frequencyVariation = tiny;
        p.qVariation = tiny;
        p.positionVariation = tiny;
        p.stereoOffsetVariation = tiny;
        p.stereoWidth = tiny;
        p.jitter = tiny;
        p.reverse = 0.5f;
        long clock = 0;
        captureNoise(rig, clock);
        return rig.run(48000, 512, [](int c, long n) { return noiseAt(c, n); });
    };
    auto const zero = render(0.0f);
    auto const tiny = render(1e-30f);
    EXPECT_EQ(zero, tiny);
    EXPECT_GT(rms(zero[0], 4800, 48000), 0.01);
}

// A non-finite or absurd input sample is recorded as the channel's sample
// before it, and the attack detector hears that sample: with the grain filter
// on (whose state would carry a NaN to the end of every grain reading it) the
// cloud and the detector's envelopes are those of the same input with the
// sample before in its place, and the cloud keeps the level of the clean
// input's, with no sample lost. Two bad samples in a row hold the same sample,
// across a block boundary too (the blocks before Freeze are 97 samples long).
TEST(GranularEngineCloud, BadInputIsRecordedAsTheSampleBefore)
{
    auto hit = [](long n) {
        return n < 48000 && (n % 5000 == 0 || n % 5000 == 1 || n == 97 * 200 - 1 || n == 97 * 200 || n == 47999);
    };
    struct Render
    {
        std::vector<std::vector<float>> out;
        std::array<float, 3000> gate {};
    };
    auto render = [](auto input) {
        EngineRig rig;
        rig.parameters.filterQ = 1.0f;
        rig.parameters.filterFrequency = 1000.0f;
        rig.parameters.attackThreshold = -30.0f;
        rig.parameters.cooldown = 0.0f;
        rig.run(48000, 97, input);
        rig.pressFreeze();
        int const sizes[] = { 1, 7, 4096, 13, 256 };
        long done = 48000;
        for (int s : sizes)
        {
            rig.run(s * 7, s, [&](int c, long n) { return input(c, done + n); });
            done += s * 7;
        }
        Render r;
        r.out = rig.run(96000, 512, [&](int c, long n) { return input(c, done + n); });
        rig.engine.readGateRing(r.gate);
        return r;
    };
    auto const clean = render([](int c, long n) { return noiseAt(c, n); }).out;
    auto const held = render([&](int c, long n) {
        long before = n;
        while (before >= 0 && hit(before))
            --before;
        return before >= 0 ? noiseAt(c, before) : 0.0f;
    });
    EXPECT_GT(rms(clean[0], 0, 96000), 0.02);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f, -65.0f })
    {
        auto const r = render([&](int c, long n) { return hit(n) ? bad : noiseAt(c, n); });
        SCOPED_TRACE(bad);
        EXPECT_EQ(r.out, held.out);
        EXPECT_EQ(r.gate, held.gate) << "the attack detector hears the held sample";
        for (std::size_t c = 0; c < 2; ++c)
        {
            int holes = 0;
            for (float x : r.out[c])
                holes += x == 0.0f || ! std::isfinite(x) ? 1 : 0;
            EXPECT_EQ(holes, 0);
            EXPECT_NEAR(rms(r.out[c], 0, 96000), rms(clean[c], 0, 96000), 0.01 * rms(clean[c], 0, 96000));
        }
    }
}

// The held sample is the engine's state across blocks: a preparation that
// keeps the engine keeps it, a reset clears it with the rest. A bad sample at
// the start of the block after either is recorded as the sample before it, or
// as 0 after the reset.
TEST(GranularEngineCloud, TheHeldSampleOutlastsAKeptPreparationButNotAReset)
{
    long const at = 97 * 490; // 10 ms before Freeze, where the grains read
    struct Case
    {
        char const* name;
        std::function<void(qw::strata::GranularEngine&)> between;
        bool held;
    };
    using Engine = qw::strata::GranularEngine;
    Case const cases[] = {
        { "a kept preparation", [](Engine& e) { EXPECT_EQ(e.prepare(48000.0, 2), Engine::Preparation::kept); }, true },
        { "a reset", [](Engine& e) { e.reset(); }, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto render = [&](std::function<float(int)> const& first) {
            EngineRig rig;
            rig.run(48000, 97, [&](int ch, long n) { return n == at ? first(ch) : noiseAt(ch, n); },
                    [&](long start) {
                        if (start == at)
                            c.between(rig.engine);
                    });
            rig.pressFreeze();
            return rig.run(48000, 512, [](int ch, long n) { return noiseAt(ch, 48000 + n); });
        };
        auto const expected = render([&](int ch) { return c.held ? noiseAt(ch, at - 1) : 0.0f; });
        EXPECT_EQ(render([](int) { return std::numeric_limits<float>::quiet_NaN(); }), expected);
    }
}

// A capture of silence into a bank that still holds a longer, older capture
// of noise: with a stereo offset the reads near the window's ends stay inside
// the window, so nothing of the old audio is heard on either channel.
TEST(GranularEngineCloud, StereoOffsetNeverReadsPastTheWindow)
{
    for (float offset : { 30.0f, -30.0f, 0.0f })
    {
        EngineRig rig;
        auto& p = rig.parameters;
        p.stereoOffset = offset;
        p.captureAfterFraction = 0.0f; // every window wholly recorded before its trigger
        p.captureLength = 10.0f;
        long clock = 0;
        auto noise = [&](int c, long n) { return noiseAt(c, clock + n); };
        auto silence = [](int, long) { return 0.0f; };
        rig.run(10 * 48000 + 4800, 480, noise);
        clock += 10 * 48000 + 4800;
        rig.pressFreeze(); // fills all of bank 1 with noise
        rig.run(48000, 480, noise);
        clock += 48000;
        p.captureLength = 2.0f;
        rig.reCapture(); // bank 0
        rig.run(24000, 480, noise);
        rig.run(72000, 480, silence);
        ASSERT_EQ(rig.engine.activeBankIndex(), 0);
        p.captureLength = 1.0f;
        p.positionVariation = 1000.0f; // grains at both ends of the window
        p.grains = 16.0f;
        rig.reCapture(); // bank 1 again: 1 s of silence over the old noise
        auto const out = rig.run(96000, 480, silence);
        ASSERT_EQ(rig.engine.activeBankIndex(), 1);
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ(rms(out[c], 4800, 96000), 0.0) << "offset " << offset << " ms, channel " << c;
    }
}

// The engine clamps what it is handed (the test rig and the benchmarks fill
// the snapshot directly) to the ranges of the parameter table, in its own
// units: a value beyond an end plays as the end, and the end itself plays
// otherwise than a value just inside it, so a clamp narrower or wider than
// the table's range shows. A dense cloud with the grain filter on, so that
// every value reaches the sound within half a second; the fades are heard
// through a fade-in and a Release.
TEST(GranularEngineCloud, ValuesBeyondTheTablesRangesPlayAsTheEnds)
{
    namespace table = qw::strata::aloft;
    using qw::strata::GranularParameters;
    using qw::strata::snapshotSeconds;
    struct Case
    {
        char const* name;
        float GranularParameters::*field;
        float beyond, end, inside;
    };
    auto const fadeInStart = snapshotSeconds(table::transitionFadeIn.start);
    auto const fadeInEnd = snapshotSeconds(table::transitionFadeIn.end);
    Case const cases[] = {
        { "grain length, low", &GranularParameters::grainLength, 1.0f, table::grainLength.start, 8.5f },
        { "grain length, high", &GranularParameters::grainLength, 5000.0f, table::grainLength.end, 1980.0f },
        { "grains, low", &GranularParameters::grains, 0.0f, table::cloudGrains.start, 1.1f },
        { "grains, high", &GranularParameters::grains, 500.0f, table::cloudGrains.end, 126.0f },
        { "pitch, low", &GranularParameters::pitch, 0.1f, table::grainPitch.start, 0.26f },
        { "pitch, high", &GranularParameters::pitch, 8.0f, table::grainPitch.end, 3.9f },
        { "reverse, high", &GranularParameters::reverse, 2.0f, table::grainReverse.end, 0.97f },
        { "stereo offset, low", &GranularParameters::stereoOffset, -100.0f, table::stereoOffset.start, -29.0f },
        { "stereo offset, high", &GranularParameters::stereoOffset, 100.0f, table::stereoOffset.end, 29.0f },
        { "stereo width, low", &GranularParameters::stereoWidth, -1.0f, table::stereoWidth.start, 0.03f },
        { "stereo width, high", &GranularParameters::stereoWidth, 2.0f, table::stereoWidth.end, 0.97f },
        { "frequency variation, low", &GranularParameters::frequencyVariation, -1.0f,
          table::filterFrequencyVariation.start, 0.03f },
        { "frequency variation, high", &GranularParameters::frequencyVariation, 10.0f,
          table::filterFrequencyVariation.end, 2.9f },
        { "Q variation, low", &GranularParameters::qVariation, -1.0f, table::filterQVariation.start, 0.03f },
        { "Q variation, high", &GranularParameters::qVariation, 10.0f, table::filterQVariation.end, 2.9f },
        { "jitter, low", &GranularParameters::jitter, -1.0f, table::cloudJitter.start, 0.03f },
        { "jitter, high", &GranularParameters::jitter, 2.0f, table::cloudJitter.end, 0.97f },
        { "dropout, low", &GranularParameters::dropout, -1.0f, table::cloudDropout.start, 0.03f },
        { "dropout, high", &GranularParameters::dropout, 2.0f, table::cloudDropout.end, 0.97f },
        { "fade-in, low", &GranularParameters::fadeIn, -1.0f, fadeInStart, 0.06f },
        { "fade-in, high", &GranularParameters::fadeIn, 60.0f, fadeInEnd, 0.99f * fadeInEnd },
        { "fade-out, low", &GranularParameters::fadeOut, -1.0f, table::transitionFadeOut.start, 0.06f },
        { "fade-out, high", &GranularParameters::fadeOut, 60.0f, table::transitionFadeOut.end, 5.9f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto render = [&](float value) {
            EngineRig rig;
            rig.parameters.grains = 32.0f;
            rig.parameters.filterQ = 1.0f;
            rig.parameters.*c.field = value;
            long clock = 0;
            captureNoise(rig, clock);
            auto out = rig.run(24000, 480, [&](int ch, long n) { return noiseAt(ch, clock + n); });
            rig.pressRelease();
            auto const released = rig.run(4800, 480, [&](int ch, long n) { return noiseAt(ch, clock + 24000 + n); });
            for (std::size_t ch = 0; ch < out.size(); ++ch)
                out[ch].insert(out[ch].end(), released[ch].begin(), released[ch].end());
            return out;
        };
        auto const atEnd = render(c.end);
        EXPECT_EQ(render(c.beyond), atEnd) << c.beyond << " plays as " << c.end;
        EXPECT_NE(render(c.inside), atEnd) << c.inside << " plays otherwise than " << c.end;
    }
}
