// The engine inside the processor: Freeze and Release through the parameters,
// the host notifications of the audio thread, and the per-block snapshot.
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Counts the host notifications the processor sends for "aloft.freeze".
struct FreezeWatcher : juce::AudioProcessorListener
{
    int freezeIndex = -1;
    std::vector<float> values;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        if (index == freezeIndex)
            values.push_back(value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, ChangeDetails const&) override {}
};

class EngineInProcessor : public qw::test::AloftFixture
{
protected:
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    long clock = 0;
    FreezeWatcher watcher;

    void SetUp() override
    {
        processor->setPlayConfigDetails(2, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        watcher.freezeIndex = parameter("aloft.freeze").getParameterIndex();
        processor->addListener(&watcher);
    }

    void TearDown() override { processor->removeListener(&watcher); }

    qw::strata::GranularEngine const& engine() { return processor->granularEngine(); }

    void blocks(int count, float level = 0.3f)
    {
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    auto const n = static_cast<std::uint32_t>(clock + i) * 2654435761u + static_cast<std::uint32_t>(c);
                    buffer.setSample(c, i, level * (static_cast<float>(n >> 8) * 5.96046448e-8f - 0.5f));
                }
            clock += buffer.getNumSamples();
            processor->processBlock(buffer, midi);
        }
    }

    // Whether the next block re-captures a playing cloud with Freeze on: the
    // capture generation rises by the two steps of an activation (the
    // lookahead is 0 by default). Freeze is switched on first by automation,
    // which asks for nothing.
    bool recapturesOnTheNextBlock()
    {
        parameter("aloft.freeze").setValueNotifyingHost(1.0f);
        int const g = engine().captureGeneration();
        blocks(1);
        return engine().captureGeneration() == g + 2;
    }

    // Whether Release was pressed since the last block: with Freeze on, the
    // next block switches Freeze off.
    bool releasesOnTheNextBlock()
    {
        parameter("aloft.freeze").setValueNotifyingHost(1.0f);
        blocks(1);
        return plain("aloft.freeze") == 0.0f;
    }
};

}

TEST_F(EngineInProcessor, FreezeOffAsksForARecaptureOnlyInsideAGestureOnTheGestureThread)
{
    auto& freeze = parameter("aloft.freeze");
    blocks(100);
    freeze.setValueNotifyingHost(1.0f);
    blocks(10);
    ASSERT_TRUE(engine().isPlayable());
    EXPECT_FALSE(recapturesOnTheNextBlock());

    std::thread([&] { freeze.setValueNotifyingHost(0.0f); }).join();
    EXPECT_FALSE(recapturesOnTheNextBlock()) << "automation";

    freeze.beginChangeGesture();
    std::thread([&] { freeze.setValueNotifyingHost(0.0f); }).join();
    EXPECT_FALSE(recapturesOnTheNextBlock()) << "another thread during a gesture";

    freeze.setValueNotifyingHost(1.0f);
    EXPECT_FALSE(recapturesOnTheNextBlock()) << "switching on";
    freeze.setValueNotifyingHost(0.0f);
    freeze.endChangeGesture();
    EXPECT_TRUE(recapturesOnTheNextBlock()) << "gesture";
    EXPECT_FALSE(recapturesOnTheNextBlock()) << "taken once";

    freeze.setValueNotifyingHost(1.0f);
    freeze.setValueNotifyingHost(0.0f);
    EXPECT_FALSE(recapturesOnTheNextBlock()) << "after the gesture ended";
}

TEST_F(EngineInProcessor, ReleaseRequestsOnItsRisingEdgeOnly)
{
    struct Step
    {
        float value;
        bool requested;
    };
    Step const steps[] = { { 0.4f, false }, { 0.6f, true }, { 0.6f, false }, { 0.7f, false },
                           { 0.2f, false }, { 0.8f, true } };
    blocks(100);
    auto& release = parameter("aloft.release");
    for (auto const& step : steps)
    {
        processor->parameterValueChanged(release.getParameterIndex(), step.value);
        EXPECT_EQ(releasesOnTheNextBlock(), step.requested) << step.value;
    }
}

// A fresh preparation restarts the switches (a Release held then counts as
// pressed); one at the rate and layout the engine has leaves them as they
// are. (That the restart also drops a pending re-capture, which no block
// after a fresh preparation could act on, is the switches' own test.)
TEST_F(EngineInProcessor, PreparationClearsFreezeAndPicksUpAHeldRelease)
{
    processor = std::make_unique<qw::strata::AloftProcessor>();
    processor->setPlayConfigDetails(2, 2, 48000.0, 512);
    auto& freeze = parameter("aloft.freeze");
    freeze.setValueNotifyingHost(1.0f);
    freeze.beginChangeGesture();
    freeze.setValueNotifyingHost(0.0f);
    freeze.endChangeGesture();

    processor->prepareToPlay(48000.0, 512);
    EXPECT_FALSE(releasesOnTheNextBlock());

    parameter("aloft.release").setValueNotifyingHost(1.0f);
    EXPECT_TRUE(releasesOnTheNextBlock());
    processor->prepareToPlay(48000.0, 1024);
    EXPECT_FALSE(releasesOnTheNextBlock()) << "the same rate and layout: nothing restarts";
    processor->setPlayConfigDetails(2, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    EXPECT_TRUE(releasesOnTheNextBlock()) << "held during a fresh preparation";
    parameter("aloft.release").setValueNotifyingHost(1.0f);
    EXPECT_FALSE(releasesOnTheNextBlock()) << "still held";
}

TEST_F(EngineInProcessor, FreezeCapturesOnTheNextBlockAndReleaseSwitchesItOffTellingTheHost)
{
    setPlain("aloft.transition.fade-out", 0.0f);
    blocks(100);
    int const g = engine().captureGeneration();
    setPlain("aloft.freeze", 1.0f);
    watcher.values.clear();
    blocks(1);
    EXPECT_EQ(engine().captureGeneration(), g + 2);
    EXPECT_EQ(engine().enginePhase(), qw::strata::GranularEngine::Phase::settling);
    EXPECT_TRUE(watcher.values.empty()) << "Freeze was already on";

    parameter("aloft.release").setValueNotifyingHost(1.0f);
    watcher.values.clear();
    blocks(1);
    EXPECT_EQ(engine().enginePhase(), qw::strata::GranularEngine::Phase::none);
    EXPECT_EQ(plain("aloft.freeze"), 0.0f);
    ASSERT_EQ(watcher.values.size(), 1u);
    EXPECT_EQ(watcher.values.back(), 0.0f);

    // Release held: no second request until it goes off and on again.
    blocks(1);
    setPlain("aloft.freeze", 1.0f);
    blocks(20);
    parameter("aloft.release").setValueNotifyingHost(0.7f);
    blocks(1);
    EXPECT_EQ(engine().enginePhase(), qw::strata::GranularEngine::Phase::playing)
        << "Release still held: nothing new";
}

TEST_F(EngineInProcessor, AnAttackCaptureSwitchesFreezeOnThroughTheHost)
{
    setPlain("aloft.attack.threshold", -30.0f);
    blocks(20, 0.001f);
    EXPECT_EQ(engine().enginePhase(), qw::strata::GranularEngine::Phase::none);
    blocks(1, 1.5f);
    blocks(1, 0.001f);
    EXPECT_TRUE(engine().isPlayable());
    EXPECT_EQ(plain("aloft.freeze"), 1.0f);
    ASSERT_EQ(watcher.values.size(), 1u);
    EXPECT_EQ(watcher.values.front(), 1.0f);
    blocks(50, 0.001f);
    EXPECT_EQ(watcher.values.size(), 1u) << "told once; Freeze stays on while the cloud plays";
}

TEST_F(EngineInProcessor, FreezeOffAndOnInsideOneGestureRecaptures)
{
    auto& freeze = parameter("aloft.freeze");
    blocks(100);
    setPlain("aloft.freeze", 1.0f);
    blocks(10);
    int const g = engine().captureGeneration();

    // Automation switching it off and on again is not a re-capture.
    freeze.setValueNotifyingHost(0.0f);
    freeze.setValueNotifyingHost(1.0f);
    blocks(1);
    EXPECT_EQ(engine().captureGeneration(), g);

    freeze.beginChangeGesture();
    freeze.setValueNotifyingHost(0.0f);
    freeze.setValueNotifyingHost(1.0f);
    freeze.endChangeGesture();
    blocks(1);
    EXPECT_EQ(engine().captureGeneration(), g + 2);
}

TEST_F(EngineInProcessor, NonFiniteParameterValuesPlayAsTheirDefaults)
{
    auto render = [this](bool poison) {
        processor = std::make_unique<qw::strata::AloftProcessor>();
        processor->setPlayConfigDetails(2, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        clock = 0;
        setPlain("aloft.freeze", 0.0f);
        for (auto const& info : qw::strata::granularParameterInfo)
            parameter(info.id).setValueNotifyingHost(parameter(info.id).getDefaultValue());
        // The six hold NaN, or else their exact defaults: a default set through
        // the normalised range may come back a rounding away from it, and a
        // grain plays such a rate exactly.
        for (auto const& info : qw::strata::granularParameterInfo)
            for (char const* id : { "aloft.grain.length.val", "aloft.cloud.grains", "aloft.grain.pitch.val",
                                    "aloft.capture.length", "aloft.movement.period", "aloft.transition.fade-in" })
                if (info.id == juce::String(id))
                    *processor->parameterState.getRawParameterValue(id)
                        = poison ? std::numeric_limits<float>::quiet_NaN() : info.defaultValue;
        blocks(100);
        setPlain("aloft.freeze", 1.0f);
        std::vector<float> out;
        for (int b = 0; b < 200; ++b)
        {
            blocks(1);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                out.push_back(buffer.getSample(0, i));
        }
        return out;
    };
    auto const clean = render(false);
    auto const poisoned = render(true);
    EXPECT_EQ(clean, poisoned);
    for (float x : poisoned)
        ASSERT_TRUE(std::isfinite(x));
}

// A host's release with nothing frozen returns the engine to rest; a frozen
// cloud waits through it, and a preparation for another rate or layout clears it.
TEST_F(EngineInProcessor, ReleaseAndPreparationForAnotherFormatReturnTheEngineToRest)
{
    blocks(100);
    int const g = engine().captureGeneration();
    processor->releaseResources();
    EXPECT_GT(engine().captureGeneration(), g) << "reset";
    EXPECT_EQ(processor->getAloftVisualSource()->playbackHeadPosition(), -1.0f);

    setPlain("aloft.freeze", 1.0f);
    blocks(50);
    ASSERT_TRUE(engine().isPlayable());
    processor->releaseResources();
    ASSERT_TRUE(engine().isPlayable()) << "kept for the next preparation";

    processor->setPlayConfigDetails(1, 1, 44100.0, 256);
    processor->prepareToPlay(44100.0, 256);
    EXPECT_FALSE(engine().isPlayable());
    EXPECT_EQ(engine().getNumChannels(), 1);
    EXPECT_EQ(engine().liveRingLength(), 485100);
    blocks(1);
    EXPECT_EQ(engine().enginePhase(), qw::strata::GranularEngine::Phase::settling)
        << "Freeze still on captures again";
}

// Preparing again at the same rate and layout while a cloud plays at Mix 80 %
// and Output -5 dB (a bare prepare, or a release and then a prepare, for
// another block size): the output equals that of a processor prepared once,
// sample for sample. So do a Release pressed after it and a capture taken after it.
TEST_F(EngineInProcessor, PreparingAgainAtTheSameFormatChangesNothingThatSounds)
{
    struct Case
    {
        char const* name;
        bool releaseFirst;
        int blockSize;
    };
    Case const cases[] = { { "bare prepare, smaller", false, 128 },
                           { "bare prepare, larger", false, 2048 },
                           { "release and prepare", true, 128 } };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto render = [&](bool again) {
            processor = std::make_unique<qw::strata::AloftProcessor>();
            processor->setPlayConfigDetails(2, 2, 48000.0, 512);
            processor->prepareToPlay(48000.0, 512);
            setPlain("common.mix", 0.8f);
            setPlain("common.output", -5.0f);
            setPlain("aloft.transition.fade-out", 0.05f);
            clock = 0;
            blocks(100);
            setPlain("aloft.freeze", 1.0f);
            blocks(3);
            buffer.setSize(2, std::min(512, c.blockSize));
            if (again)
            {
                if (c.releaseFirst)
                    processor->releaseResources();
                processor->prepareToPlay(48000.0, c.blockSize);
            }
            std::vector<float> out;
            auto keep = [&] {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        out.push_back(buffer.getSample(ch, i));
            };
            for (int b = 0; b < 40; ++b)
            {
                blocks(1);
                keep();
            }
            parameter("aloft.release").setValueNotifyingHost(1.0f);
            blocks(1);
            keep();
            parameter("aloft.release").setValueNotifyingHost(0.0f);
            for (int b = 0; b < 10; ++b)
            {
                blocks(1);
                keep();
            }
            setPlain("aloft.freeze", 1.0f);
            for (int b = 0; b < 10; ++b)
            {
                blocks(1);
                keep();
            }
            buffer.setSize(2, 512);
            return out;
        };
        auto const once = render(false);
        auto const twice = render(true);
        ASSERT_EQ(once.size(), twice.size());
        std::size_t differ = 0;
        while (differ < once.size() && once[differ] == twice[differ])
            ++differ;
        EXPECT_EQ(differ, once.size()) << "first difference at " << differ;
    }
}

TEST_F(EngineInProcessor, EngineParametersExistWithTheDefaultsTheSnapshotAssumes)
{
    for (auto const& info : qw::strata::granularParameterInfo)
    {
        SCOPED_TRACE(info.id);
        auto& p = parameter(info.id);
        EXPECT_NEAR(p.convertFrom0to1(p.getDefaultValue()), info.defaultValue, 1e-4f * std::max(1.0f, info.defaultValue));
    }
}

// With a cloud playing: blocks of odd sizes, one longer than prepared, and
// non-finite input samples never crash and never give non-finite output.
TEST_F(EngineInProcessor, OddBlocksAndNonFiniteInputWhileTheCloudPlays)
{
    setPlain("aloft.cloud.grains", 32.0f);
    setPlain("aloft.filter.q.val", 2.0f);
    blocks(100);
    setPlain("aloft.freeze", 1.0f);
    blocks(20);
    float const specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 1e30f };
    juce::AudioBuffer<float> storage(2, 1024);
    int const sizes[] = { 1, 7, 512, 3, 1024, 64, 1, 500, 511 };
    int k = 0;
    for (int round = 0; round < 40; ++round)
        for (int n : sizes)
        {
            juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample(c, i, (++k % 17 == 0) ? specials[k % 4] : 0.2f * std::sin(0.01f * static_cast<float>(k)));
            processor->processBlock(block, midi);
            int const checked = std::min(n, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < checked; ++i)
                    ASSERT_TRUE(std::isfinite(block.getSample(c, i))) << "round " << round << ", size " << n;
        }
    EXPECT_TRUE(engine().isPlayable());
}

// One absurd sample (far above any real signal, though finite) in the live
// part of a frozen window, at Mix 100 % with the attack detector listening at
// -30 dB: the cloud sounds as the clean one does (its level within 1 dB, no
// more samples at the ceiling), and the sample triggers no capture.
TEST_F(EngineInProcessor, AnAbsurdSampleInTheWindowLeavesTheCloudAsItWas)
{
    long const freezeAt = 96 * 512;  // 1.024 s
    long const spikeAt = freezeAt + 2400; // 50 ms after the trigger, where the grains read
    long const total = freezeAt + 96000;
    auto render = [&](float spike, int& captures) {
        processor = std::make_unique<qw::strata::AloftProcessor>();
        processor->setPlayConfigDetails(2, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        setPlain("common.mix", 1.0f);
        setPlain("aloft.capture.length", 1.0f);
        setPlain("aloft.filter.q.val", 1.0f);
        std::vector<float> out;
        int generation = 0;
        for (long start = 0; start < total; start += 512)
        {
            if (start == freezeAt)
                setPlain("aloft.freeze", 1.0f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    long const n = start + i;
                    buffer.setSample(c, i, n == spikeAt ? spike
                                                        : 0.2f * std::sin(0.0576f * static_cast<float>(n)
                                                                          + static_cast<float>(c)));
                }
            processor->processBlock(buffer, midi);
            if (start == freezeAt)
            {
                generation = engine().captureGeneration();
                setPlain("aloft.attack.threshold", -30.0f);
            }
            for (int i = 0; i < 512; ++i)
                out.push_back(buffer.getSample(0, i));
        }
        captures = (engine().captureGeneration() - generation) / 2;
        return out;
    };
    auto ceilingSamples = [&](std::vector<float> const& x) {
        int n = 0;
        for (auto i = static_cast<std::size_t>(spikeAt); i < x.size(); ++i)
            n += std::abs(x[i]) >= 0.99f ? 1 : 0;
        return n;
    };
    auto level = [&](std::vector<float> const& x) {
        double sum = 0.0;
        for (auto i = static_cast<std::size_t>(spikeAt); i < x.size(); ++i)
            sum += static_cast<double>(x[i]) * x[i];
        return 10.0 * std::log10(sum / static_cast<double>(x.size() - static_cast<std::size_t>(spikeAt)));
    };
    int cleanCaptures = 0;
    auto const clean = render(0.2f * std::sin(0.0576f * static_cast<float>(spikeAt)), cleanCaptures);
    EXPECT_GT(level(clean), -30.0) << "the clean cloud sounds";
    for (float spike : { 1e30f, -1e30f, 1e6f, 100.0f })
    {
        int captures = 0;
        auto const out = render(spike, captures);
        EXPECT_NEAR(level(out), level(clean), 1.0) << spike;
        EXPECT_LE(ceilingSamples(out), ceilingSamples(clean)) << spike << " of " << out.size() - static_cast<std::size_t>(spikeAt);
        EXPECT_EQ(captures, cleanCaptures) << spike;
    }
}
