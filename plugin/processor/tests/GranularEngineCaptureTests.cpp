/*
 * Tests of the granular engine's capture side, driven through EngineRig, which feeds the engine
 * blocks of generated input and presses Freeze, Release or a re-capture between them. They check
 * how preparation sizes the live ring and the two banks, and that a quiet engine passes its input
 * through bit for bit. They check when a Freeze or an attack starts a capture window and how its
 * history and live halves fill in, and that Release silences the cloud. They also check that
 * non-finite input leaves the attack detector working. Progress is read through captureGeneration,
 * which is even after preparation and grows by 2 at activation and again at completion, and
 * through readCapturedBank, which exposes the active bank.
 */
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>

using qw::dsp::CapturedBankView;
using qw::test::EngineRig;

namespace {

// Sample n of a ramp whose every value is exact in single precision and unique.
float rampAt(int channel, long n)
{
    // Channel 1 is the negated ramp and each step is 2^-20, so every n below 2^24 gives an exact
    // value of its own, and a bank sample names the input index it came from.
    return (channel == 1 ? -1.0f : 1.0f) * static_cast<float>(n) * 0x1p-20f;
}

// The view is handed only to the callback, so it is copied out there; the copy still points at the
// engine's bank buffer, and ok reports whether readCapturedBank succeeded.
CapturedBankView readView(qw::strata::GranularEngine const& engine, bool* ok = nullptr)
{
    CapturedBankView copy;
    bool const result = engine.readCapturedBank([&](CapturedBankView const& view) { copy = view; });
    if (ok != nullptr)
        *ok = result;
    return copy;
}

}

TEST(GranularEngineCapture, PreparationSizesTheBuffersForRateAndChannels)
{
    struct Case
    {
        double rate;
        int inputs;
        int ring, bank, channels;
    };
    // The ring holds 11 s and each bank 10 s at the given rate (528000 and 480000 at 48 kHz).
    // Three inputs are limited to two channels, and a zero rate with no inputs still gives
    // one-sample buffers on one channel.
    Case const cases[] = {
        { 48000.0, 2, 528000, 480000, 2 },
        { 44100.0, 2, 485100, 441000, 2 },
        { 48000.0, 1, 528000, 480000, 1 },
        { 48000.0, 3, 528000, 480000, 2 },
        { 0.0, 0, 1, 1, 1 },
    };
    for (auto const& c : cases)
    {
        qw::strata::GranularEngine engine;
        engine.prepare(c.rate, c.inputs);
        EXPECT_EQ(engine.liveRingLength(), c.ring) << c.rate;
        EXPECT_EQ(engine.bankCapacity(0), c.bank) << c.rate;
        EXPECT_EQ(engine.bankCapacity(1), c.bank) << c.rate;
        EXPECT_EQ(engine.getNumChannels(), c.channels) << c.inputs;
        EXPECT_EQ(engine.bankBuffer(1).getNumChannels(), c.channels) << c.inputs;
        EXPECT_EQ(engine.captureGeneration() % 2, 0);
    }
}

TEST(GranularEngineCapture, AtRestTheInputPassesUnchanged)
{
    EngineRig rig;
    // -30 dB is about 0.032, above the 0.01 noise, so the detector stays armed but never fires.
    rig.parameters.attackThreshold = -30.0f; // armed, but nothing is triggered by quiet noise below the threshold
    long n = 0;
    auto const out = rig.run(20000, 333, [](int c, long i) { return qw::test::noiseAt(c, i, 0.01f); });
    for (int c = 0; c < 2; ++c)
        for (long i = 0; i < 20000; ++i, ++n)
            ASSERT_EQ(out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], qw::test::noiseAt(c, i, 0.01f));
    EXPECT_FALSE(rig.engine.isPlayable());
    EXPECT_EQ(rig.engine.playbackHeadPosition(), -1.0f);
    bool ok = false;
    auto const view = readView(rig.engine, &ok);
    EXPECT_TRUE(ok);
    // Before any capture, the view points at bank 0 with length 0.
    EXPECT_EQ(view.bank, &rig.engine.bankBuffer(0));
    EXPECT_EQ(view.length, 0);
    EXPECT_EQ(rig.freezeOnNotifications, 0);
}

// Defaults at 48 kHz: a 5 s window around the trigger, anchor 120000; the
// history half arrives in 469 ticks, the live half one sample per tick.
TEST(GranularEngineCapture, FreezeCapturesTheWindowAroundTheFirstSampleOfTheNextBlock)
{
    EngineRig rig;
    // 130048 is 254 blocks of 512, so the press lands on a block boundary and the trigger is
    // sample s0.
    long const s0 = 130048;
    rig.run(s0, 512, rampAt);
    int const g0 = rig.engine.captureGeneration();
    rig.pressFreeze();

    long done = s0;
    auto tick = [&] {
        rig.run(1, 1, [&](int c, long) { return rampAt(c, done); });
        ++done;
    };
    tick();
    EXPECT_EQ(rig.engine.captureGeneration(), g0 + 2) << "activated on the trigger sample";
    EXPECT_EQ(rig.engine.captureAnchor(), 120000);
    EXPECT_EQ(rig.engine.enginePhase(), qw::strata::GranularEngine::Phase::settling);
    EXPECT_EQ(rig.freezeOnNotifications, 0) << "Freeze is already on";

    // The first tick fed s0, so this leaves 468 ticks fed in all.
    while (done < s0 + 468)
        tick();
    EXPECT_EQ(rig.engine.visualState()->copiedSeconds.load(), 0.0f) << "history incomplete after 468 ticks";
    tick();
    // The 469th tick finishes the history half; the copied length then counts it plus the 468 live
    // samples that came after the trigger.
    EXPECT_FLOAT_EQ(rig.engine.visualState()->copiedSeconds.load(), (120000.0f + 468.0f) / 48000.0f);

    while (done < s0 + 120000)
        tick();
    EXPECT_EQ(rig.engine.captureGeneration(), g0 + 2) << "live half still copying";
    // This tick feeds s0 + 120000, the last sample of the live half.
    tick();
    EXPECT_EQ(rig.engine.captureGeneration(), g0 + 4) << "live half complete 120000 samples after the trigger";
    EXPECT_FLOAT_EQ(rig.engine.visualState()->copiedSeconds.load(), 5.0f);

    bool ok = false;
    auto const view = readView(rig.engine, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(view.bank, &rig.engine.bankBuffer(1));
    EXPECT_EQ(view.length, 240000);
    EXPECT_EQ(view.validLength, 240000);
    EXPECT_EQ(view.channels, 2);
    EXPECT_EQ(view.sampleRate, 48000.0);
    auto const& bank = *view.bank;
    struct Probe
    {
        int index;
        long source;
    };
    // Window index i holds input s0 - 119999 + i, so the trigger sits at anchor - 1. The pairs
    // 119744/119743 straddle the edge between s0 - 255 and s0 - 256.
    for (auto const& probe : { Probe { 119999, s0 }, Probe { 120000, s0 + 1 }, Probe { 0, s0 - 119999 },
                               Probe { 239999, s0 + 120000 }, Probe { 119744, s0 - 255 }, Probe { 119743, s0 - 256 } })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(bank.sample(c, probe.index), rampAt(c, probe.source)) << probe.index << " channel " << c;
}

TEST(GranularEngineCapture, WindowLengthOffsetAndLookahead)
{
    struct Case
    {
        char const* name;
        float length, after, look;
        int window, anchor, activationDelay, historyTicks;
    };
    // The anchor is the window times (1 - after fraction). The delay is the lookahead fraction of
    // the after part, e.g. 0.8 × 120000 = 96000. A 20 s window is cut to the 10 s bank, 480000
    // samples.
    Case const cases[] = {
        { "centred", 5.0f, 0.5f, 0.0f, 240000, 120000, 0, 469 },
        { "all after the trigger", 5.0f, 1.0f, 0.0f, 240000, 0, 0, 0 },
        { "all history", 5.0f, 0.0f, 0.0f, 240000, 240000, 0, 938 },
        { "lookahead 2 s of 2.5 s", 5.0f, 0.5f, 0.8f, 240000, 120000, 96000, 844 },
        { "lookahead covers the after part", 0.1f, 0.5f, 1.0f, 4800, 2400, 2400, 19 },
        { "longer than the bank", 20.0f, 0.5f, 0.0f, 480000, 240000, 0, 938 },
    };
    for (auto const& c : cases)
    {
        EngineRig rig;
        rig.parameters.captureLength = c.length;
        rig.parameters.captureAfterFraction = c.after;
        rig.parameters.lookaheadFraction = c.look;
        rig.idle(4096);
        int const g0 = rig.engine.captureGeneration();
        rig.pressFreeze();
        int ticks = 0;
        while (rig.engine.captureGeneration() == g0 && ticks < 200000)
        {
            rig.idle(1, 1);
            ++ticks;
        }
        // The first tick feeds the trigger sample itself, so it does not count toward the delay.
        EXPECT_EQ(ticks - 1, c.activationDelay) << c.name;
        EXPECT_EQ(rig.engine.captureAnchor(), c.anchor) << c.name;
        EXPECT_EQ(readView(rig.engine).length, c.window) << c.name;
        EXPECT_TRUE(rig.engine.isPlayable()) << c.name;

        // Copied length stays 0 until the history is in.
        int historyTicks = 1;
        while (rig.engine.visualState()->copiedSeconds.load() == 0.0f && historyTicks < 5000)
        {
            rig.idle(1, 1);
            ++historyTicks;
        }
        // With no history half (anchor 0) there is nothing to wait for, and the loop's count is
        // not checked.
        if (c.historyTicks > 0)
        {
            EXPECT_EQ(historyTicks, c.historyTicks) << c.name;
        }
    }
}

TEST(GranularEngineCapture, AttackTriggersBelowZeroDecibelsAndHonoursTheCooldown)
{
    // Bursts of a constant 0.5 for 10 ms every 300 ms (the detector re-arms in
    // between), with a cooldown of 1 s.
    auto bursts = [](int, long n) { return (n % 14400) < 480 && n >= 14400 ? 0.5f : 0.0f; };
    for (float threshold : { 0.0f, -20.0f })
    {
        EngineRig rig;
        rig.parameters.attackThreshold = threshold;
        rig.parameters.fadeOut = 0.0f;
        rig.parameters.cooldown = 1.0f;
        int captures = 0;
        int last = rig.engine.captureGeneration();
        // The count is of blocks after which the generation changed, not of generation steps.
        rig.run(14400 * 7 + 4800, 64, bursts, [&](long) {
            if (rig.engine.captureGeneration() != last)
                ++captures;
            last = rig.engine.captureGeneration();
        });
        std::array<float, 3000> gate {};
        // The ring holds 1000 records of three floats: the first holds the envelope and the third
        // 1 for a fired attack or -1 for one ignored.
        ASSERT_EQ(rig.engine.readGateRing(gate), 1000);
        int fired = 0, ignored = 0;
        float highest = 0.0f;
        for (int k = 0; k < 1000; ++k)
        {
            fired += gate[static_cast<std::size_t>(3 * k + 2)] == 1.0f ? 1 : 0;
            ignored += gate[static_cast<std::size_t>(3 * k + 2)] == -1.0f ? 1 : 0;
            highest = std::max(highest, gate[static_cast<std::size_t>(3 * k)]);
        }
        EXPECT_GT(highest, 0.4f) << "the gate ring records the envelopes whatever the threshold";
        if (threshold == 0.0f)
        {
            // At 0 dB the gain is 1, which the 0.5 bursts never reach, so nothing fires or is
            // ignored.
            EXPECT_EQ(rig.engine.attackThresholdGain(), 1.0f);
            EXPECT_EQ(fired + ignored, 0);
            EXPECT_FALSE(rig.engine.isPlayable());
            EXPECT_EQ(rig.freezeOnNotifications, 0);
        }
        else
        {
            EXPECT_FLOAT_EQ(rig.engine.attackThresholdGain(), 0.1f);
            // Bursts at 0.3, 0.6 ... 2.1 s: captures at 0.3 and 1.5 s, the
            // other five fall inside a cooldown.
            EXPECT_EQ(fired, 2);
            EXPECT_EQ(ignored, 5);
            EXPECT_EQ(captures, 2);
            EXPECT_TRUE(rig.engine.isPlayable());
            EXPECT_EQ(rig.freezeOnNotifications, 1) << "an attack capture switches Freeze on once";
            EXPECT_TRUE(rig.freeze);
        }
    }
}

TEST(GranularEngineCapture, ReleaseWithoutFadeSilencesTheCloudAndSwitchesFreezeOff)
{
    EngineRig rig;
    // With no fade-out, Release ends the cloud within the next block.
    rig.parameters.fadeOut = 0.0f;
    rig.run(48000, 256, [](int c, long n) { return qw::test::noiseAt(c, n); });
    rig.pressFreeze();
    rig.run(24000, 256, [](int c, long n) { return qw::test::noiseAt(c, n); });
    ASSERT_EQ(rig.engine.enginePhase(), qw::strata::GranularEngine::Phase::playing);
    rig.pressRelease();
    // The offset input shows that the output is the live input, not anything replayed.
    auto const out = rig.run(512, 512, [](int c, long n) { return qw::test::noiseAt(c, n + 7); });
    EXPECT_EQ(rig.freezeOffNotifications, 1);
    EXPECT_FALSE(rig.freeze);
    EXPECT_EQ(rig.engine.enginePhase(), qw::strata::GranularEngine::Phase::none);
    EXPECT_EQ(rig.engine.playbackHeadPosition(), -1.0f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out[0][static_cast<std::size_t>(i)], qw::test::noiseAt(0, i + 7)) << i;

    // Freeze is off and nothing plays: the next block captures nothing.
    int const g = rig.engine.captureGeneration();
    // Two thousand idle samples after Release must leave the generation unchanged.
    rig.idle(2048);
    EXPECT_EQ(rig.engine.captureGeneration(), g);
    EXPECT_EQ(rig.freezeOnNotifications, 0);
}

TEST(GranularEngineCapture, ReCaptureInsideOneGestureTakesANewWindow)
{
    EngineRig rig;
    rig.pressFreeze();
    rig.idle(48000);
    int const g = rig.engine.captureGeneration();
    // A re-capture writes into the other bank, so the active index must change.
    int const bank = rig.engine.activeBankIndex();
    rig.reCapture();
    rig.idle(64, 64);
    EXPECT_GT(rig.engine.captureGeneration(), g);
    EXPECT_NE(rig.engine.activeBankIndex(), bank);
}

// Bad samples in both channels, or in one beside a quiet finite one: nothing
// is captured, and an attack afterwards still fires.
TEST(GranularEngineCapture, NonFiniteInputNeitherCrashesNorDisablesTheDetector)
{
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        char const* name;
        float left, right;
    };
    Case const cases[] = { { "NaN beside infinity", nan, inf },
                           { "infinity beside a finite sample", inf, 0.001f },
                           { "a finite sample beside minus infinity", 0.001f, -inf },
                           { "NaN beside a finite sample", nan, 0.001f },
                           { "an absurd sample beside a finite one", 1e30f, 0.001f } };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.parameters.attackThreshold = -30.0f;
        // Block sizes of 1 up to 4096 put the bad samples at block starts, ends and middles.
        int const sizes[] = { 1, 7, 128, 3, 4096, 1, 500 };
        for (int s : sizes)
            rig.run(s, s, [&](int ch, long n) { return (n % 3 == 0) ? (ch == 0 ? c.left : c.right) : 0.0f; });
        EXPECT_FALSE(rig.engine.isPlayable());
        rig.idle(4800);
        // A step to 0.5 halfway through the last 4800 samples is well above -30 dB and must start
        // a capture.
        rig.run(4800, 100, [](int, long n) { return n > 2400 ? 0.5f : 0.0f; });
        EXPECT_TRUE(rig.engine.isPlayable()) << "the detector still fires after the bad input";
    }
}
