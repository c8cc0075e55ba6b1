/*
 * Checks the output section that the processor base wraps around each effect's processEffect:
 * flush-to-zero for the block, the dry/wet mix, output gain and bypass with their ramps, the
 * output stage's limiter or clipper, dry latency compensation, peak meters and the splitting of
 * oversized host blocks. Two small test effects let each test choose the wet signal and the output
 * stage mode, while AloftProcessor covers the real product. The fixture's run feeds one constant
 * block through processBlock, and setPlain moves parameters in plain units. Ramps are then
 * measured from the starting values that prepareToPlay leaves.
 */
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/EffectProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <xmmintrin.h>

namespace {

// Mask of the two MXCSR bits that _mm_getcsr reports, flush-to-zero and denormals-are-zero; the
// tests compare only these bits, so other control flags don't matter.
constexpr unsigned flushAndDenormalsAreZero = 0x8040;
// Non-finite values used as wet, dry and raw parameter values; the section is expected to turn
// each into silence or a default.
float const nanSample = std::numeric_limits<float>::quiet_NaN();
float const infSample = std::numeric_limits<float>::infinity();

// An effect whose wet signal the test chooses sample by sample, and which
// records the floating-point mode and the buffer it was given.
class TestEffect final : public qw::core::EffectProcessor
{
public:
    // instrument is passed on to the base's description, and mode picks the output stage. The
    // tests show mode 1 as a linear mix with a limiter starting at 0.95, and mode 0 as an
    // equal-power mix with a soft clip above 1.25.
    explicit TestEffect(bool instrument = false, int mode = 1)
        : EffectProcessor({ "Test", "test", "test", instrument, "test" }, {}, { presetNamed("First") }),
          stageMode(mode)
    {
    }

    // Wet value per channel and sample, given the incoming sample; the default returns its input,
    // so the effect is an identity.
    std::function<float(int channel, int sample, float in)> wet = [](int, int, float in) { return in; };
    // Both are recorded inside processEffect, so they show the floating-point mode and first
    // sample as the effect saw them, not as the caller set them.
    unsigned seenFpMode = 0;
    float seenFirstSample = 0.0f;

    juce::StringArray getPrimaryParameterIds() const override { return {}; }
    void prepareEffect(double, int) override {}
    void resetEffect() override {}
    void processEffect(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        seenFpMode = _mm_getcsr() & flushAndDenormalsAreZero;
        // Guards zero-length blocks, where sample 0 does not exist.
        seenFirstSample = buffer.getNumSamples() > 0 ? buffer.getSample(0, 0) : 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(c, i, wet(c, i, buffer.getSample(c, i)));
    }
    int outputStageMode() const override { return stageMode; }
    qw::spec::EditorSpec buildEditorSpec() override { return {}; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

private:
    // Gives the base one factory preset to hold.
    static qw::core::FactoryPreset presetNamed(juce::String name)
    {
        qw::core::FactoryPreset p;
        p.name = std::move(name);
        return p;
    }

    int stageMode;
};

// A product without a dry path: the base's own output section.
class TestOutputOnly final : public qw::core::OutputProcessor
{
public:
    // A product with no dry path, so bypass can only fade it to silence, never to its input.
    explicit TestOutputOnly(int mode)
        : OutputProcessor({ "Only", "only", "only", true, "only" }, {}, {}), stageMode(mode)
    {
    }

    // Constant that processEffect writes to every channel, ignoring the input.
    float wet = 0.5f;

    juce::StringArray getPrimaryParameterIds() const override { return {}; }
    void prepareEffect(double, int) override {}
    void resetEffect() override {}
    void processEffect(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), wet, buffer.getNumSamples());
    }
    int outputStageMode() const override { return stageMode; }
    qw::spec::EditorSpec buildEditorSpec() override { return {}; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

private:
    int stageMode;
};

class OutputSection : public ::testing::Test
{
protected:
    // At 48 kHz, mixRamp is 25 ms and bypassRamp is 12 ms; the tests use them as the sample counts
    // the mix/gain and bypass ramps take to settle.
    static constexpr double rate = 48000.0;
    static constexpr int mixRamp = 1200;
    static constexpr int bypassRamp = 576;

    // setValueNotifyingHost takes a normalised value, so the plain value is first mapped through
    // the parameter's range; for example, -24 dB on common.output's -24 to 12 range becomes 0.
    void setPlain(juce::AudioProcessorValueTreeState& state, juce::String const& id, float value)
    {
        auto* p = state.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Runs `samples` samples of a constant input through the processor in one
    // block and returns the block.
    static juce::AudioBuffer<float> run(juce::AudioProcessor& processor, int samples, float input, int channels = 2)
    {
        // All samples sit in one buffer, so the base sees a single processBlock of that length.
        juce::AudioBuffer<float> buffer(channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), input, samples);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

TEST_F(OutputSection, DefaultsPassTheInputBitForBitDownToTheSmallestNormalHalf)
{
    qw::strata::AloftProcessor processor;
    processor.prepareToPlay(rate, 64);
    // 2^-125 is the smallest power of two whose half, 2^-126, is still a normal float, so halving
    // it under flush-to-zero loses nothing; 1e-30 is also normal.
    float const values[] = { std::ldexp(1.0f, -125), -std::ldexp(1.0f, -125), 1e-30f, 0.001f, -0.3f,
                             0.5f, 0.95f, -0.95f, 0.123456789f };
    juce::AudioBuffer<float> buffer(2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(c, i, values[static_cast<std::size_t>(i + c) % std::size(values)]);
    auto const input = buffer;
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer.getSample(c, i), input.getSample(c, i)) << "channel " << c << " sample " << i;

    // 1e-40 is subnormal, so with denormals-are-zero set for the block it is read as zero and the
    // first output sample is exactly 0.
    auto const denormal = run(processor, 8, 1e-40f);
    EXPECT_EQ(denormal.getSample(0, 0), 0.0f) << "denormals are flushed";
}

TEST_F(OutputSection, FlushToZeroIsSetForTheBlockAndTheCallersModeRestored)
{
    // Runs once with the caller's flush bits clear and once with them set; the block must set both
    // bits either way and hand back whichever the caller had.
    for (unsigned callerMode : { 0u, flushAndDenormalsAreZero })
    {
        TestEffect effect;
        effect.prepareToPlay(rate, 16);
        // The full register is saved and restored around the call, so the change made here doesn't
        // leak into later tests.
        auto const saved = _mm_getcsr();
        _mm_setcsr((saved & ~flushAndDenormalsAreZero) | callerMode);
        run(effect, 16, 0.25f);
        auto const after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(effect.seenFpMode, flushAndDenormalsAreZero);
        EXPECT_EQ(after & flushAndDenormalsAreZero, callerMode);
    }
}

TEST_F(OutputSection, LimiterFollowsItsCurveAndNeverExceedsOne)
{
    struct Case
    {
        float wet;
        float expected;
        float tolerance;
    };
    // k is the knee above the 0.95 threshold. A wet of 0.96 is 0.01 over and gives 0.95 +
    // 0.05·tanh(0.2), while wets far over the threshold saturate at 1.0 and non-finite wets become
    // 0.
    float const k = 1.0f - 0.95f;
    Case const cases[] = {
        { 2.0f, 1.0f, 0.0f },
        { -0.9f, -0.9f, 0.0f },
        { 0.95f, 0.95f, 0.0f },
        { -0.95f, -0.95f, 0.0f },
        { 0.96f, 0.95f + k * std::tanh(0.01f / k), 1e-6f },
        { -1.2f, -(0.95f + k * std::tanh(0.25f / k)), 1e-6f },
        { 1e30f, 1.0f, 0.0f },
        { nanSample, 0.0f, 0.0f },
        { infSample, 0.0f, 0.0f },
        { -infSample, 0.0f, 0.0f },
    };
    TestEffect effect;
    setPlain(effect.parameterState, "common.mix", 1.0f);
    effect.prepareToPlay(rate, 4096);
    float wet = 0.0f;
    effect.wet = [&](int, int, float) { return wet; };
    // With common.mix set to 1, this first run lets the mix ramp up from its starting value while
    // wet is 0, so the 4-sample blocks that follow are fully wet.
    run(effect, mixRamp, 0.0f);
    for (auto const& c : cases)
    {
        wet = c.wet;
        auto const out = run(effect, 4, 0.0f);
        // The left channel is checked against the curve; the right channel is checked only against
        // the ±1 bound.
        EXPECT_NEAR(out.getSample(0, 3), c.expected, c.tolerance) << "wet " << c.wet;
        EXPECT_LE(std::abs(out.getSample(1, 3)), 1.0f);
    }
}

TEST_F(OutputSection, BottomOfTheOutputRangeIsExactSilence)
{
    TestEffect effect;
    effect.wet = [](int, int, float) { return 0.7f; };
    // -24 dB is the bottom of the range. The gain ramps toward it over the same mixRamp samples,
    // so sample mixRamp−2 is still audible, and from mixRamp−1 on the output is exactly 0 rather
    // than 10^(-24/20).
    setPlain(effect.parameterState, "common.output", -24.0f);
    effect.prepareToPlay(rate, 4096);
    auto const out = run(effect, mixRamp + 10, 0.9f);
    EXPECT_NE(out.getSample(0, mixRamp - 2), 0.0f);
    for (int i = mixRamp - 1; i < mixRamp + 10; ++i)
        ASSERT_EQ(out.getSample(0, i), 0.0f) << i;

    setPlain(effect.parameterState, "common.output", -23.9f);
    auto const quiet = run(effect, mixRamp + 10, 0.9f);
    // At the default mix of 0.5, wet 0.7 and dry 0.9 mix to 0.8, so dividing by 0.8 leaves the
    // gain, 10^(-23.9/20) ≈ 0.0638, once the ramp has finished.
    EXPECT_NEAR(quiet.getSample(1, mixRamp + 5) / 0.8f, std::pow(10.0f, -23.9f / 20.0f), 1e-5f);
    EXPECT_NEAR(std::pow(10.0f, -23.9f / 20.0f), 0.0638f, 1e-4f);
}

TEST_F(OutputSection, BypassReachesTheUntouchedDryInputWithin12Milliseconds)
{
    TestEffect effect;
    effect.wet = [](int, int, float) { return 0.25f; };
    setPlain(effect.parameterState, "common.bypass", 1.0f);
    effect.prepareToPlay(rate, 4096);
    // Dry is 1.5 and wet is 0.25. After bypassRamp samples the output must equal the dry input
    // exactly, above 1.0 with no limiter, while two samples earlier it is still blending.
    auto const out = run(effect, bypassRamp + 4, 1.5f);
    EXPECT_NE(out.getSample(0, bypassRamp - 2), 1.5f);
    for (int i = bypassRamp - 1; i < bypassRamp + 4; ++i)
        ASSERT_EQ(out.getSample(0, i), 1.5f) << "dry above 1.0 passes unlimited, sample " << i;

    // Even while bypassed, non-finite dry input comes out as 0.
    auto const nonFinite = run(effect, 4, nanSample);
    EXPECT_EQ(nonFinite.getSample(0, 0), 0.0f);
    EXPECT_EQ(run(effect, 4, -infSample).getSample(1, 3), 0.0f);
}

TEST_F(OutputSection, MixAndGainRampFromTheirFixedStartingValues)
{
    TestEffect effect;
    effect.wet = [](int, int, float) { return 0.5f; };
    setPlain(effect.parameterState, "common.mix", 1.0f);
    effect.prepareToPlay(rate, 4096);
    auto const out = run(effect, mixRamp + 2, 0.0f);
    // Mix starts at its default 0.5 and steps 0.5/1200 per sample toward 1. With wet 0.5 and dry
    // 0, sample 0 is 0.5·(0.5 + 0.5/1200), and sample 599 has mix 0.75, giving 0.375.
    EXPECT_NEAR(out.getSample(0, 0), 0.5f * (0.5f + 0.5f / mixRamp), 1e-6f);
    EXPECT_NEAR(out.getSample(0, mixRamp / 2 - 1), 0.375f, 1e-5f);
    EXPECT_LT(out.getSample(0, mixRamp - 2), 0.5f);
    EXPECT_EQ(out.getSample(0, mixRamp - 1), 0.5f);
    EXPECT_EQ(out.getSample(0, mixRamp + 1), 0.5f);

    setPlain(effect.parameterState, "common.output", 6.0f);
    // Preparing again restarts the ramps from their fixed starting values, so the +6 dB gain ramps
    // in from there.
    effect.prepareToPlay(rate, 4096);
    auto const gained = run(effect, 2 * mixRamp, 0.0f);
    // +6 dB is 10^0.3 ≈ 1.995, which lifts wet 0.5 to about 0.998, above the 0.95 threshold, so
    // the settled output follows the limiter curve.
    auto const gainedWet = 0.5f * std::pow(10.0f, 6.0f * 0.05f);
    ASSERT_GT(gainedWet, 0.95f);
    EXPECT_NEAR(gained.getSample(1, mixRamp - 1), 0.95f + 0.05f * std::tanh((gainedWet - 0.95f) / 0.05f), 1e-5f);
    EXPECT_LT(gained.getSample(1, 0), gained.getSample(1, mixRamp - 1));
}

TEST_F(OutputSection, NonFiniteParameterValuesActAsTheirDefaults)
{
    // A NaN or infinite raw value must act as the default (mix 0.5, output 0 dB, bypass off), so
    // wet 0.2 and dry 0.6 give 0.4.
    for (auto id : { "common.mix", "common.output", "common.bypass" })
    {
        TestEffect effect;
        effect.wet = [](int, int, float) { return 0.2f; };
        effect.prepareToPlay(rate, 256);
        for (float bad : { nanSample, infSample, -infSample })
        {
            // store writes the raw atomic directly, skipping the parameter's range, so the
            // processor reads the bad value as is.
            effect.parameterState.getRawParameterValue(id)->store(bad);
            auto const out = run(effect, 256, 0.6f);
            EXPECT_FLOAT_EQ(out.getSample(0, 255), 0.4f) << id << " = " << bad;
        }
    }
}

// A host block longer than prepared goes through as host blocks of the
// prepared length: a 100-sample block prepared for 64 gives the bits of a 64
// and a 36, with the engine's per-block snapshot, the ramps of mix, gain and
// bypass, the limiter and the peaks, while a frozen cloud plays over noise and
// parameters change between the host's blocks.
TEST_F(OutputSection, ALongerBlockGivesTheBitsOfPreparedLengthBlocks)
{
    // whole gets each 100-sample block at once, while split gets the same input as a 64-sample and
    // a 36-sample block; both were prepared for 64.
    qw::strata::AloftProcessor whole, split;
    for (auto* p : { &whole, &split })
    {
        p->prepareToPlay(rate, 64);
        // +6 dB drives the limiter, and a zero fade-in makes the cloud audible as soon as it
        // freezes.
        setPlain(p->parameterState, "common.output", 6.0f);
        setPlain(p->parameterState, "aloft.transition.fade-in", 0.0f);
    }
    std::uint32_t seed = 0x2468ace1u;
    // xorshift generator that feeds the same input to both processors; the scale maps the 32-bit
    // state to about -1 to 1, and the 1.5 factor below pushes the input past full scale.
    auto noise = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<float>(seed) * 4.656613e-10f - 1.0f;
    };
    juce::MidiBuffer midi;
    for (int block = 0; block < 200; ++block)
    {
        if (block == 60)
            for (auto* p : { &whole, &split })
                setPlain(p->parameterState, "aloft.freeze", 1.0f);
        if (block == 120)
            for (auto* p : { &whole, &split })
                setPlain(p->parameterState, "common.mix", 0.3f);
        if (block == 160)
            for (auto* p : { &whole, &split })
                setPlain(p->parameterState, "common.bypass", 1.0f);
        juce::AudioBuffer<float> a(2, 100);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 100; ++i)
                a.setSample(c, i, 1.5f * noise());
        juce::AudioBuffer<float> b(a);
        whole.processBlock(a, midi);
        for (int start : { 0, 64 })
        {
            // This constructor refers to b's channel data at the given offset without copying, so
            // split processes b in place.
            juce::AudioBuffer<float> part(b.getArrayOfWritePointers(), 2, start, start == 0 ? 64 : 36);
            split.processBlock(part, midi);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << "block " << block << ", channel " << c
                                                                << ", sample " << i;
        // Peaks are compared after every host block, so the meters must agree whether or not the
        // block was split.
        ASSERT_EQ(whole.inputPeak.load(), split.inputPeak.load()) << block;
        ASSERT_EQ(whole.outputPeak.load(), split.outputPeak.load()) << block;
    }
    EXPECT_TRUE(whole.granularEngine().isPlayable()) << "the cloud played";
}

TEST_F(OutputSection, OutputChannelsWithoutInputAreClearedBeforeTheEffect)
{
    // The test expects the base to clear output channels that have no input before processEffect,
    // so the 7.0 input never reaches the effect and the identity wet leaves zeros.
    TestEffect instrument(true);
    instrument.prepareToPlay(rate, 32);
    instrument.wet = [](int, int, float in) { return in; };
    auto const out = run(instrument, 32, 7.0f);
    EXPECT_EQ(instrument.seenFirstSample, 0.0f);
    EXPECT_EQ(out.getSample(1, 31), 0.0f);
}

TEST_F(OutputSection, PeaksAreTheBlockMaximaOverTheProcessedChannels)
{
    qw::strata::AloftProcessor processor;
    // Mono in and out, so each peak comes from a single channel.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(processor.setBusesLayout(mono));
    processor.prepareToPlay(rate, 128);

    juce::AudioBuffer<float> buffer(1, 128);
    buffer.clear();
    buffer.setSample(0, 17, -0.75f);
    buffer.setSample(0, 90, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // Peaks are absolute maxima: -0.75 at sample 17 beats 0.5 at sample 90 on both meters, and the
    // sample itself passes through unchanged.
    EXPECT_EQ(processor.inputPeak.load(), 0.75f);
    EXPECT_EQ(processor.outputPeak.load(), 0.75f);
    EXPECT_EQ(buffer.getSample(0, 17), -0.75f);

    // Preparing again resets both meters to zero.
    processor.prepareToPlay(rate, 128);
    EXPECT_EQ(processor.inputPeak.load(), 0.0f);
    EXPECT_EQ(processor.outputPeak.load(), 0.0f);
}

TEST_F(OutputSection, OddBlocksAndNonFiniteInputNeverGiveNonFiniteOutput)
{
    qw::strata::AloftProcessor processor;
    processor.prepareToPlay(rate, 512);
    juce::Random random(7);
    juce::MidiBuffer midi;
    float const specials[] = { nanSample, infSample, -infSample, 1e30f, -3.0f };
    // Block lengths include 1, odd lengths and the full prepared 512; about one sample in four is
    // drawn from specials.
    for (int block : { 1, 7, 512, 3, 100, 1, 511, 64 })
    {
        juce::AudioBuffer<float> buffer(2, block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample(c, i, random.nextInt(4) == 0 ? specials[random.nextInt(5)] : random.nextFloat() - 0.5f);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << "block " << block << " sample " << i;
        ASSERT_TRUE(std::isfinite(processor.outputPeak.load()));
    }
}

TEST_F(OutputSection, ReportedLatencyDelaysTheDrySignalToMatch)
{
    TestEffect effect;
    effect.wet = [](int, int, float) { return 0.0f; };
    // Latency is set before prepareToPlay, so preparation already sees 3 samples.
    effect.setLatencySamples(3);
    effect.prepareToPlay(rate, 16);
    juce::AudioBuffer<float> buffer(2, 16);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample(c, i, 0.01f * static_cast<float>(i + 1));
    juce::MidiBuffer midi;
    effect.processBlock(buffer, midi);
    // With wet 0 and mix 0.5, the output is half the dry signal delayed by 3, so sample i holds
    // 0.5·0.01·(i−2); the first three samples come from the empty delay as zeros.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buffer.getSample(0, i), 0.0f);
    for (int i = 3; i < 16; ++i)
        EXPECT_FLOAT_EQ(buffer.getSample(1, i), 0.5f * 0.01f * static_cast<float>(i - 2)) << i;

    // Latency is raised to 40 without preparing again, and the block must still come out finite.
    effect.setLatencySamples(40);
    effect.processBlock(buffer, midi);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(buffer.getSample(0, i)));
}

TEST_F(OutputSection, WithoutADryPathBypassFadesToSilence)
{
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE(mode);
        TestOutputOnly product(mode);
        product.prepareToPlay(rate, 4096);
        // With input 0 and wet 0.5 at unity gain, the output is the wet alone.
        auto const plainOut = run(product, 16, 0.0f);
        EXPECT_FLOAT_EQ(plainOut.getSample(0, 15), 0.5f) << "unity gain, full wet";
        EXPECT_EQ(product.inputPeak.load(), 0.0f);
        EXPECT_FLOAT_EQ(product.outputPeak.load(), 0.5f);

        product.wet = 2.0f;
        auto const limited = run(product, 4, 0.0f);
        // For wet 2.0, mode 1 limits to 1.0, while mode 0 soft-clips to 1.25 + tanh(2.0 − 1.25),
        // which exceeds 1.
        EXPECT_NEAR(limited.getSample(1, 3), mode == 1 ? 1.0f : 1.25f + std::tanh(0.75f), 1e-6f);

        setPlain(product.parameterState, "common.bypass", 1.0f);
        auto const bypassed = run(product, bypassRamp, 0.0f);
        // Without a dry path the bypass ramp ends in silence: the last ramp sample is 0, while two
        // samples earlier it still carries wet.
        EXPECT_EQ(bypassed.getSample(0, bypassRamp - 1), 0.0f);
        EXPECT_NE(bypassed.getSample(0, bypassRamp - 3), 0.0f);
    }
}

TEST_F(OutputSection, EqualPowerStageIsTheBaseDefault)
{
    TestEffect effect(false, 0);
    effect.wet = [](int, int, float) { return 0.5f; };
    effect.prepareToPlay(rate, 4096);
    auto const out = run(effect, 8, 0.5f);
    // Mode 0 at the default mix of 0.5 weights wet and dry by sin(π/4) = cos(π/4) ≈ 0.707, so 0.5
    // and 0.5 give about 0.707.
    auto const weight = std::sin(0.5f * juce::MathConstants<float>::pi * 0.5f);
    EXPECT_NEAR(out.getSample(0, 7), 0.5f * weight + 0.5f * std::cos(0.5f * juce::MathConstants<float>::pi * 0.5f), 1e-6f);

    effect.wet = [](int, int, float) { return 3.0f; };
    setPlain(effect.parameterState, "common.mix", 1.0f);
    // Two ramp lengths let mix reach 1, leaving wet 3.0 alone through the clipper: 1.25 +
    // tanh(1.75).
    auto const clipped = run(effect, 2 * mixRamp, 0.0f);
    EXPECT_NEAR(clipped.getSample(0, 2 * mixRamp - 1), 1.25f + std::tanh(3.0f - 1.25f), 1e-5f);
}

}
