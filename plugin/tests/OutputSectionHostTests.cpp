// The output section as a host hears it: level, limiter, bypass and ramps of
// the plug-in's own audio path, rendered offline by the headless host tool.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/HostRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

namespace {

// One host tool, built once for the whole file; each render below starts a separate host process
// through it.
qw::test::HostRunner const host = qw::test::builtAloftHost();
// At 48 kHz, 1200 samples are the 25 ms ramp checked in the last test, and 576 samples are the
// bypass crossfade.
constexpr double rate = 48000.0;

// A stereo signal whose samples cycle through `values` (channel 1 offset by
// one), so every value meets every position in a block.
qw::test::WavAudio cycling(std::vector<float> const& values, int length)
{
    // With values {a, b, c}, channel 0 reads a b c a … and channel 1 reads b c a b …. `values`
    // must not be empty, since the index is taken modulo its size.
    qw::test::WavAudio audio;
    audio.sampleRate = rate;
    audio.channels.assign(2, std::vector<float>(static_cast<std::size_t>(length)));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
            audio.channels[c][i] = values[(i + c) % values.size()];
    return audio;
}

// Writes the signal to a temporary WAV, runs the host's "process" command with `options` appended,
// and reads the result back.
qw::test::WavAudio render(qw::test::WavAudio const& signal, std::vector<std::string> options)
{
    qw::test::TempDir dir;
    auto const in = dir / "in.wav";
    auto const out = dir / "out.wav";
    qw::test::writeWav(in, signal);
    std::vector<std::string> arguments { "--input", in.string(), "--output", out.string() };
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto const result = host.run("process", arguments);
    // These are EXPECT and not ASSERT because gtest's ASSERT macros return void, which a function
    // returning a value cannot do.
    EXPECT_TRUE(result.ok()) << result.describe();
    std::string error;
    auto processed = qw::test::readWav(out, &error);
    EXPECT_TRUE(processed) << error;
    // On failure this returns empty audio, so the caller's length ASSERT_EQ stops the test.
    return processed ? *processed : qw::test::WavAudio {};
}

// This is the reference limiter curve: identity up to the 0.95 knee, then a tanh with a 0.05 span.
// For example, 0.96 gives 0.95 + 0.05·tanh(0.2) ≈ 0.95987, and 2.0 gives tanh(21), so the output
// sits just under 1.
float limited(float x)
{
    float const k = 1.0f - 0.95f;
    return std::abs(x) <= 0.95f ? x : std::copysign(0.95f + k * std::tanh((std::abs(x) - 0.95f) / k), x);
}

TEST(OutputSectionHost, DefaultsPassEveryNormalSampleUpToTheKneeBitForBit)
{
    // 2^-125 lies just above float's smallest normal, 2^-126, so the smallest normals are covered
    // as well as both knee values.
    std::vector<float> const values { std::ldexp(1.0f, -125), -std::ldexp(1.0f, -125), 1e-20f, -0.001f,
                                      0.25f, -0.5f, 0.7071f, 0.95f, -0.95f };
    // 9000 samples are 1000 full cycles of the 9 values.
    auto const signal = cycling(values, 9000);
    // Output 0 dB given as the normalised 2/3, whose level is a hair above 0 dB:
    // within the ramp's tolerance, so it must not change a single bit.
    for (auto const& options : { std::vector<std::string> { "--blocks", "1,7,64,512,333" },
                                 std::vector<std::string> { "--block", "256", "--set", "common.output=0.6666667" } })
    {
        auto const out = render(signal, options);
        ASSERT_EQ(out.length(), signal.length());
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < signal.length(); ++i)
                ASSERT_EQ(out.channels[c][i], signal.channels[c][i]) << "channel " << c << " sample " << i;
    }
}

TEST(OutputSectionHost, LimiterFollowsItsCurveAndNeverExceedsOne)
{
    // Every value except 0.5 lies above the knee, and 100 drives tanh to saturation.
    std::vector<float> const values { 0.96f, -1.2f, 2.0f, -4.0f, 100.0f, 0.5f };
    auto const signal = cycling(values, 4800);
    auto const out = render(signal, { "--block", "480" });
    ASSERT_EQ(out.length(), signal.length());
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < signal.length(); ++i)
        {
            auto const got = out.channels[c][i];
            ASSERT_LE(std::abs(got), 1.0f);
            // The 2e-7 tolerance is about one float step near 1.0.
            ASSERT_NEAR(got, limited(signal.channels[c][i]), 2e-7f) << "input " << signal.channels[c][i];
        }
}

TEST(OutputSectionHost, BypassReachesTheUnlimitedDryInputIn576Samples)
{
    auto const signal = cycling({ 1.5f, -2.0f, 0.3f }, 4800);
    // With 512-sample blocks, the bypass at sample 1024 starts exactly on a block boundary.
    auto const out = render(signal, { "--block", "512", "--automate", "common.bypass@1024=1" });
    ASSERT_EQ(out.length(), signal.length());
    std::size_t const start = 1024;
    // 1024 + 576 - 1 = 1599 is the first sample taken fully dry.
    std::size_t const reached = start + 576 - 1;
    EXPECT_EQ(out.channels[0][start - 1], limited(signal.channels[0][start - 1]));
    // Three samples before the end, the crossfade still mixes in limited signal, so the output is
    // not yet the dry sample.
    EXPECT_NE(out.channels[0][reached - 3], signal.channels[0][reached - 3]);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = reached; i < signal.length(); ++i)
            ASSERT_EQ(out.channels[c][i], signal.channels[c][i]) << "sample " << i;
}

TEST(OutputSectionHost, GainRampsOver25MillisecondsFromUnity)
{
    // A constant 0.1 input makes each output sample 0.1 times the gain at that sample.
    auto const signal = cycling({ 0.1f }, 4096);
    // +6 dB on a -24..+12 dB range.
    auto const out = render(signal, { "--block", "4096", "--set", "common.output=0.8333333" });
    ASSERT_EQ(out.length(), signal.length());
    // 10^(6/20) ≈ 1.9953.
    double const target = std::pow(10.0, 6.0 / 20.0);
    auto const& left = out.channels[0];
    // The gain moves linearly by (target − 1)/1200 per sample, so sample 0 already carries one
    // step.
    EXPECT_NEAR(left[0], 0.1 * (1.0 + (target - 1.0) / 1200.0), 1e-5);
    // At sample 599 the ramp is halfway, which gives about 0.14976.
    EXPECT_NEAR(left[599], 0.1 * (1.0 + (target - 1.0) * 0.5), 1e-5);
    EXPECT_LT(left[1198], left[1199]);
    EXPECT_NEAR(left[1199], 0.1 * target, 1e-5);
    // The whole signal is one 4096-sample block, so this checks that the gain holds after the ramp
    // within the block.
    for (std::size_t i = 1199; i < left.size(); ++i)
        ASSERT_EQ(left[i], left[1199]) << "sample " << i;
}

}
