/*
 * Tests what the granular engine exposes for drawing, driven through EngineRig with noise input.
 * Covered here are the visual snapshot, reads of the captured bank, scrub requests and the live
 * level ring. The tests request a snapshot or a read position, then run the rig further before
 * checking. That is because each value is expected to change only once audio has been processed
 * after the request. A freeze is pressed only after the rig has run long enough to fill a capture.
 */
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <functional>

using qw::dsp::CapturedBankView;
using qw::test::EngineRig;
using qw::test::noiseAt;

// With nothing captured yet, the snapshot holds its blank values: -1 for positions and 0 for
// counts and freeze state. The same state pointer is returned on every call.
TEST(GranularEngineVisual, BeforeAnyCapture)
{
    EngineRig rig;
    rig.engine.requestVisualSnapshot();
    rig.idle(512);
    auto const* state = rig.engine.visualState();
    EXPECT_EQ(state, rig.engine.visualState());
    EXPECT_EQ(state->grainCount.load(), 0);
    EXPECT_EQ(state->meanPosition.load(), -1.0f);
    EXPECT_EQ(state->grainPosition[0].load(), -1.0f);
    EXPECT_EQ(state->freezeState.load(), 0);
    EXPECT_EQ(rig.engine.playbackHeadPosition(), -1.0f);
    EXPECT_EQ(rig.engine.voicePoolSize(), 128);

    int calls = 0;
    // The read still succeeds before any capture and calls the callback exactly once, with an
    // empty view of bank 0.
    EXPECT_TRUE(rig.engine.readCapturedBank([&](CapturedBankView const& view) {
        ++calls;
        EXPECT_EQ(view.bank, &rig.engine.bankBuffer(0));
        EXPECT_EQ(view.length, 0);
        EXPECT_EQ(view.validLength, 0);
    }));
    EXPECT_EQ(calls, 1);
    // An empty std::function reaches the call unchecked, so the standard bad_function_call
    // escapes.
    EXPECT_THROW(rig.engine.readCapturedBank({}), std::bad_function_call);

    // The voice pool size is expected to change once a block has run: 128 for the rig, 12 for an
    // engine that has processed nothing.
    qw::strata::GranularEngine fresh;
    EXPECT_EQ(fresh.voicePoolSize(), 12) << "before the first block";
}

// Pressing freeze and processing a block inside the read callback activates another bank while the
// view is in use, so the read is expected to report failure.
TEST(GranularEngineVisual, AReadThatStraddlesAnActivationIsDiscarded)
{
    EngineRig rig;
    rig.run(48000, 512, [](int c, long n) { return noiseAt(c, n); });
    juce::AudioBuffer<float> block(2, 64);
    block.clear();
    bool const straddled = rig.engine.readCapturedBank([&](CapturedBankView const&) {
        rig.pressFreeze();
        rig.process(block);
    });
    EXPECT_FALSE(straddled);
    int length = 0;
    qw::dsp::CircularAudioBuffer const* bank = nullptr;
    EXPECT_TRUE(rig.engine.readCapturedBank([&](CapturedBankView const& view) {
        length = view.length;
        bank = view.bank;
    }));
    // The next read sees the frozen bank 1 with 240000 samples, which is 5 s at 48000 Hz.
    EXPECT_EQ(length, 240000);
    EXPECT_EQ(bank, &rig.engine.bankBuffer(1));
}

// An infinite decay keeps the freeze held, so the bank stays playable while the position is
// scrubbed.
TEST(GranularEngineVisual, ScrubPositionIsClampedAndTheLastRequestWins)
{
    EngineRig rig;
    rig.parameters.decay = std::numeric_limits<float>::infinity();
    rig.run(48000, 512, [](int c, long n) { return noiseAt(c, n); });
    rig.pressFreeze();
    rig.idle(512);

    rig.engine.setReadPosition(1.5f);
    rig.idle(64, 64);
    // The request is normalised, so 1.5 is clamped to 1 and stored as index 239998.
    EXPECT_EQ(rig.engine.readPosition(), 239998.0f) << "1.5 is stored as 1: the last playable index";

    // Two requests before one block: only the second, 0.5, is applied, giving 0.5 × 239999.
    rig.engine.setReadPosition(0.25f);
    rig.engine.setReadPosition(0.5f);
    rig.idle(64, 64);
    EXPECT_EQ(rig.engine.readPosition(), 0.5f * 239999.0f);
    EXPECT_NEAR(rig.engine.playbackHeadPosition(), 0.5f, 1e-5f);

    rig.idle(64, 64);
    EXPECT_EQ(rig.engine.readPosition(), 0.5f * 239999.0f) << "a request is applied once";
}

// Twelve grains, each with a filter Q, are spread over the frozen bank and then checked through
// three snapshots.
TEST(GranularEngineVisual, SnapshotListsTheActiveBanksGrainsAndBlanksTheRest)
{
    EngineRig rig;
    rig.parameters.grains = 12.0f;
    rig.parameters.fadeOut = 0.5f;
    rig.parameters.filterQ = 1.0f;
    rig.run(48000, 512, [](int c, long n) { return noiseAt(c, n); });
    rig.pressFreeze();
    rig.idle(24000);
    rig.engine.requestVisualSnapshot();
    rig.idle(1, 1);
    auto const* state = rig.engine.visualState();
    int const many = state->grainCount.load();
    ASSERT_GT(many, 6);
    // Freeze state 2 is expected while the freeze is held. The 2.5 s origin is half the 5 s
    // capture, matching the default after-fraction of 0.5.
    EXPECT_EQ(state->freezeState.load(), 2);
    EXPECT_FLOAT_EQ(state->captureSeconds.load(), 5.0f);
    EXPECT_FLOAT_EQ(state->captureOriginSeconds.load(), 2.5f);
    for (std::size_t k = 0; k < static_cast<std::size_t>(many); ++k)
    {
        EXPECT_GE(state->grainPosition[k].load(), 0.0f);
        EXPECT_LE(state->grainPosition[k].load(), 1.0f);
        EXPECT_GT(state->grainFilterFrequency[k].load(), 0.0f);
    }
    float const mean = state->meanPosition.load();
    EXPECT_NEAR(mean, 0.5f, 0.05f) << "grains gather around the held read pointer at the anchor";

    // Fewer grains later: slots past the count are blanked, the others keep their values.
    rig.parameters.grains = 1.0f;
    // 48000 samples at one grain lets the earlier grains end before the next snapshot.
    rig.idle(48000);
    rig.engine.requestVisualSnapshot();
    rig.idle(1, 1);
    int const few = state->grainCount.load();
    ASSERT_LT(few, many);
    // Only the blanked fields are reset in slots past the new count, while span is left as it was.
    for (auto k = static_cast<std::size_t>(few); k < static_cast<std::size_t>(many); ++k)
    {
        EXPECT_EQ(state->grainPosition[k].load(), -1.0f);
        EXPECT_EQ(state->grainLevel[k].load(), 0.0f);
        EXPECT_EQ(state->grainFilterFrequency[k].load(), 0.0f);
        EXPECT_EQ(state->grainFilterQ[k].load(), 0.0f);
        EXPECT_EQ(state->grainFilterBandwidth[k].load(), 0.0f);
        EXPECT_NE(state->grainSpan[k].load(), 0.0f) << "kept from the previous snapshot";
    }

    // Release with a fade: the head goes at once, the grains stay listed until the fade ends.
    rig.parameters.grains = 12.0f;
    // With a 0.5 s fade-out, 24000 samples after release is where the grains are expected to be
    // gone.
    rig.idle(24000);
    rig.pressRelease();
    rig.engine.requestVisualSnapshot();
    rig.idle(64, 64);
    EXPECT_EQ(rig.engine.playbackHeadPosition(), -1.0f);
    EXPECT_EQ(state->freezeState.load(), 3);
    EXPECT_GT(state->grainCount.load(), 0);
    rig.idle(24000);
    rig.engine.requestVisualSnapshot();
    rig.idle(1, 1);
    EXPECT_EQ(state->grainCount.load(), 0);
    EXPECT_EQ(state->freezeState.load(), 0);
    EXPECT_EQ(state->captureSeconds.load(), 0.0f);
}

// The rig runs 1000 blocks of 480 samples. The ring is read as (minimum, maximum) pairs, oldest
// first, so entry 999 lands at indices 1998 and 1999.
TEST(GranularEngineVisual, LevelRingHoldsMinimaAndMaximaOldestFirst)
{
    EngineRig rig;
    // One entry per 480 samples: entry k sees a constant k / 1000 on the left
    // and its negative on the right, so the mono mix is 0 except on entry 999.
    rig.run(480 * 1000, 480, [](int c, long n) {
        float const v = static_cast<float>(n / 480) / 1000.0f;
        return n / 480 == 999 ? v : (c == 0 ? v : -v);
    });
    std::array<float, 2000> ring {};
    ASSERT_EQ(rig.engine.readLiveRing(ring), 1000);
    EXPECT_EQ(ring[0], 0.0f);
    EXPECT_EQ(ring[1], 0.0f);
    EXPECT_EQ(ring[2 * 999], 0.0f) << "minimum starts at 0";
    EXPECT_FLOAT_EQ(ring[2 * 999 + 1], 0.999f);
    // 480000 samples at 48000 Hz gives 10 s of live history.
    EXPECT_FLOAT_EQ(rig.engine.visualState()->liveSeconds.load(), 10.0f);
}
