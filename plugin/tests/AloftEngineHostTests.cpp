// The granular engine through a real VST3 load: captures, the cloud, Release
// and determinism, each rendered by the headless host tool in its own process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/support/HostRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

namespace {

qw::test::HostRunner const host = qw::test::builtAloftHost();
constexpr double kRate = 48000.0;

float noise(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) * 2.3283064e-10f - 0.5f;
}

// Noise for `noiseSeconds`, then a quiet tone whose samples are known.
qw::test::WavAudio noiseThenTone(double noiseSeconds, double seconds)
{
    qw::test::WavAudio audio;
    audio.sampleRate = kRate;
    audio.channels.assign(2, std::vector<float>(static_cast<std::size_t>(seconds * kRate)));
    std::uint32_t seed = 0x1234567u;
    for (std::size_t i = 0; i < audio.length(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.channels[static_cast<std::size_t>(c)][i]
                = static_cast<double>(i) < noiseSeconds * kRate
                    ? 0.6f * noise(seed)
                    : 0.2f * std::sin(0.13f * static_cast<float>(i) + static_cast<float>(c));
    return audio;
}

double rms(std::vector<float> const& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Normalised correlation of a and b over [from, to).
double correlation(std::vector<float> const& a, std::vector<float> const& b, std::size_t from, std::size_t to)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// A stereo 440 Hz tone of amplitude 0.3.
qw::test::WavAudio tone440(double seconds)
{
    qw::test::WavAudio audio;
    audio.sampleRate = kRate;
    audio.channels.assign(2, std::vector<float>(static_cast<std::size_t>(seconds * kRate)));
    for (std::size_t i = 0; i < audio.length(); ++i)
        for (auto& channel : audio.channels)
            channel[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    return audio;
}

qw::test::WavAudio render(qw::test::TempDir const& dir, qw::test::WavAudio const& input,
                          std::vector<std::string> options, int preparations = 0)
{
    auto const in = dir / "in.wav";
    auto const out = dir / "out.wav";
    qw::test::writeWav(in, input);
    options.insert(options.begin(), { "--input", in.string(), "--output", out.string() });
    auto const result = host.run("process", options);
    EXPECT_TRUE(result.ok()) << result.describe();
    EXPECT_EQ(static_cast<int>(result.json["preparations"]), preparations) << "preparations in the render";
    std::string error;
    auto audio = qw::test::readWav(out, &error);
    EXPECT_TRUE(audio) << error;
    return audio ? *audio : qw::test::WavAudio {};
}

}

// Freeze at 1 s with the mix at 1: the input passes bit for bit until then,
// the cloud replaces it after the 45 ms fade-in and sustains over the tone,
// and Release at 2.5 s fades it over the default 2 s back to the dry input.
TEST(AloftEngineHost, FreezePlaysTheCloudAndReleaseReturnsToTheDryInput)
{
    qw::test::TempDir dir;
    auto const input = noiseThenTone(1.0, 5.0);
    auto const out = render(dir, input, { "--block", "480", "--set", "common.mix=1", "--freeze-at", "1.0",
                                          "--release-at", "2.5" });
    ASSERT_EQ(out.length(), input.length());
    std::size_t const freeze = 48000;
    for (int c = 0; c < 2; ++c)
    {
        auto const& got = out.channels[static_cast<std::size_t>(c)];
        auto const& sent = input.channels[static_cast<std::size_t>(c)];
        for (std::size_t i = 2400; i < freeze; ++i)
            ASSERT_EQ(got[i], sent[i]) << "before Freeze, sample " << i;
        EXPECT_GT(rms(got, freeze + 2400, 120000), 0.05) << "the cloud sustains";
        EXPECT_LT(std::abs(correlation(got, sent, freeze + 2400, 120000)), 0.05) << "no direct input in the cloud";
        for (std::size_t i = 120000 + 96000 + 480; i < got.size(); ++i)
            ASSERT_EQ(got[i], sent[i]) << "after the release fade, sample " << i;
    }
}

TEST(AloftEngineHost, DropoutOneLeavesOnlySilenceAfterTheFadeIn)
{
    qw::test::TempDir dir;
    auto const input = noiseThenTone(1.0, 2.0);
    auto const out = render(dir, input, { "--block", "480", "--set", "common.mix=1", "--set", "aloft.cloud.dropout=1",
                                          "--freeze-at", "1.0" });
    ASSERT_EQ(out.length(), input.length());
    for (std::size_t i = 48000 + 2400; i < out.length(); ++i)
        ASSERT_EQ(out.channels[0][i], 0.0f) << i;
}

// Attack-triggered captures with constant parameters: the same file whatever
// the block partition, and the same file on every run.
TEST(AloftEngineHost, OutputDoesNotDependOnTheBlockPartition)
{
    qw::test::TempDir dir;
    auto input = noiseThenTone(0.2, 3.0);
    std::uint32_t seed = 99;
    for (std::size_t i = 60000; i < 64000; ++i)
        for (auto& channel : input.channels)
            channel[i] = 0.9f * noise(seed);
    std::vector<std::string> const common { "--set", "aloft.attack.threshold=0.6", "--set", "aloft.cloud.grains=0.8",
                                            "--set", "aloft.filter.q.val=0.5", "--set", "aloft.grain.pitch.var=0.3",
                                            "--set", "aloft.stereo.width=1" };
    auto with = [&](std::vector<std::string> blocks) {
        blocks.insert(blocks.end(), common.begin(), common.end());
        return blocks;
    };
    auto const a = render(dir, input, with({ "--block", "512" }));
    auto const b = render(dir, input, with({ "--blocks", "1,7,64,512,333" }));
    auto const again = render(dir, input, with({ "--block", "512" }));
    ASSERT_EQ(a.length(), input.length());
    EXPECT_EQ(a.channels, again.channels);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_GT(qw::test::maxDifference(a, input), 0.05) << "the attack did capture";
}

// A 440 Hz tone with one bad sample 10 ms before Freeze, grain filter on: the
// bad sample is recorded as the sample before it, so the cloud keeps the level
// of the clean tone's cloud and has no hole. Its own tick may be silent (the dry path
// carries it before the capture).
TEST(AloftEngineHost, OneNonFiniteInputSampleLeavesTheFilteredCloudWhole)
{
    qw::test::TempDir dir;
    auto tone = [] { return tone440(5.0); };
    std::vector<std::string> const options { "--block", "480", "--set", "common.mix=1", "--set-text",
                                             "aloft.filter.q.val=1", "--freeze-at", "3.0" };
    auto const clean = render(dir, tone(), options);
    ASSERT_EQ(clean.length(), static_cast<std::size_t>(5.0 * kRate));
    std::size_t const from = static_cast<std::size_t>(3.2 * kRate);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto input = tone();
        for (auto& channel : input.channels)
            channel[static_cast<std::size_t>(2.99 * kRate)] = bad;
        auto const out = render(dir, input, options);
        ASSERT_EQ(out.length(), clean.length());
        for (int c = 0; c < 2; ++c)
        {
            auto const& got = out.channels[static_cast<std::size_t>(c)];
            auto const& reference = clean.channels[static_cast<std::size_t>(c)];
            double const level = rms(reference, from, reference.size());
            EXPECT_GT(level, 0.05) << "the clean cloud sounds";
            EXPECT_NEAR(rms(got, from, got.size()), level, 0.02 * level) << bad << ", channel " << c;
            std::size_t holes = 0;
            for (std::size_t i = static_cast<std::size_t>(2.99 * kRate) + 1; i < got.size(); ++i)
                holes += got[i] == 0.0f || ! std::isfinite(got[i]) ? 1u : 0u;
            EXPECT_EQ(holes, 0u) << bad << ", channel " << c;
        }
    }
}

// NaN and infinities arriving while a frozen cloud plays, at Mix 100 % and
// 50 %: the cloud has faded in, so the engine's dry share is 0, and the bad
// samples must leave no mark: no sample-to-sample step larger than the clean
// render's largest, and no sample dropped to exactly 0. At 50 % the output
// section mixes the last finite dry sample in place of a bad one. The window
// is all history, so the bad samples never reach the bank.
TEST(AloftEngineHost, NonFiniteSamplesWhileTheCloudPlaysLeaveNoClick)
{
    qw::test::TempDir dir;
    auto tone = [] { return tone440(4.0); };
    float const inf = std::numeric_limits<float>::infinity();
    struct Bad
    {
        std::size_t sample; // near a crest of the tone, where a dry hole would be deepest
        float value;
    };
    Bad const bad[] = { { 144027, std::numeric_limits<float>::quiet_NaN() }, { 156027, inf }, { 168027, -inf } };
    for (char const* mix : { "common.mix=1", "common.mix=0.5" })
    {
        SCOPED_TRACE(mix);
        std::vector<std::string> const options { "--block", "480", "--set", mix, "--set",
                                                 "aloft.capture.offset=0", "--freeze-at", "2.0" };
        auto const clean = render(dir, tone(), options);
        ASSERT_EQ(clean.length(), static_cast<std::size_t>(4.0 * kRate));
        auto input = tone();
        for (auto const& b : bad)
            for (auto& channel : input.channels)
                channel[b.sample] = b.value;
        auto const out = render(dir, input, options);
        ASSERT_EQ(out.length(), clean.length());
        std::size_t const from = static_cast<std::size_t>(2.5 * kRate);
        for (int c = 0; c < 2; ++c)
        {
            auto const& got = out.channels[static_cast<std::size_t>(c)];
            auto const& reference = clean.channels[static_cast<std::size_t>(c)];
            float cleanStep = 0.0f, step = 0.0f;
            std::size_t zeros = 0;
            for (std::size_t i = from; i + 1 < got.size(); ++i)
            {
                cleanStep = std::max(cleanStep, std::abs(reference[i + 1] - reference[i]));
                step = std::max(step, std::abs(got[i + 1] - got[i]));
                zeros += got[i] == 0.0f ? 1u : 0u;
            }
            EXPECT_GT(rms(reference, from, reference.size()), 0.05) << "the clean cloud sounds";
            EXPECT_LE(step, cleanStep) << "channel " << c << ": largest step " << step << " against the clean "
                                       << cleanStep;
            EXPECT_EQ(zeros, 0u) << "channel " << c;
        }
    }
}

// Twenty bad samples (non-finite, or finite beyond +-64) on the crests of a
// 440 Hz tone, spread over a frozen window, default cloud at Mix 100 %: each
// is recorded as the sample before it, so no grain that passes one plays a
// tick. Recorded as 0, each was a hole of the tone's full height in the bank:
// the cloud stepped by several times the clean render's largest step, at the
// grain rate, for as long as it sounded.
TEST(AloftEngineHost, BadSamplesInTheFrozenWindowLeaveNoTickInTheCloud)
{
    qw::test::TempDir dir;
    auto tone = [] { return tone440(8.0); };
    std::vector<std::string> const options { "--block", "512", "--set", "common.mix=1", "--freeze-at", "3.0" };
    auto const clean = render(dir, tone(), options);
    ASSERT_EQ(clean.length(), static_cast<std::size_t>(8.0 * kRate));
    float const inf = std::numeric_limits<float>::infinity();
    float const values[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 100.0f, -65.0f };
    auto input = tone();
    // The window is 0.5 s to 5.5 s; the crests nearest 0.6 s, 0.84 s, ... 5.16 s.
    for (int k = 0; k < 20; ++k)
    {
        double const period = kRate / 440.0;
        double const near = (0.6 + 0.24 * k) * kRate;
        auto const crest = static_cast<std::size_t>(std::lround((std::floor(near / period) + 0.25) * period));
        for (auto& channel : input.channels)
            channel[crest] = values[k % 7];
    }
    auto const out = render(dir, input, options);
    ASSERT_EQ(out.length(), clean.length());
    std::size_t const from = static_cast<std::size_t>(5.6 * kRate);
    for (int c = 0; c < 2; ++c)
    {
        auto const& got = out.channels[static_cast<std::size_t>(c)];
        auto const& reference = clean.channels[static_cast<std::size_t>(c)];
        float cleanStep = 0.0f, step = 0.0f;
        for (std::size_t i = from; i + 1 < got.size(); ++i)
        {
            cleanStep = std::max(cleanStep, std::abs(reference[i + 1] - reference[i]));
            step = std::max(step, std::abs(got[i + 1] - got[i]));
        }
        EXPECT_GT(rms(reference, from, reference.size()), 0.05) << "the clean cloud sounds";
        EXPECT_LE(step, cleanStep) << "channel " << c << ": largest step " << step << " against the clean "
                                   << cleanStep;
    }
}

namespace {

// Power of x[from, to) within +-2 Hz of f (Blackman-Harris windowed, DFT
// points 0.25 Hz apart).
double powerNear(std::vector<float> const& x, std::size_t from, std::size_t to, double f)
{
    double const pi = 3.14159265358979323846;
    std::size_t const n = to - from;
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        double const t = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1);
        windowed[i] = (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t))
                    * static_cast<double>(x[from + i]);
    }
    double sum = 0.0;
    for (double g = f - 2.0; g <= f + 2.0 + 1e-9; g += 0.25)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            double const phase = 2.0 * pi * g * static_cast<double>(i) / kRate;
            re += windowed[i] * std::cos(phase);
            im -= windowed[i] * std::sin(phase);
        }
        sum += re * re + im * im;
    }
    return sum;
}

}

// A sine of 0.3 at 110 Hz frozen with 16 grains at Jitter 100 %, Q 0 and Mix
// 100 %: the note comes out without a third harmonic from the loudness
// stage's gain (it stood at -33 dB when the gain followed the waveform), and
// the other harmonics stay below -60 dB too.
TEST(AloftEngineHost, AFrozenLowNoteComesOutWithoutAddedHarmonics)
{
    qw::test::TempDir dir;
    qw::test::WavAudio input;
    input.sampleRate = kRate;
    input.channels.assign(2, std::vector<float>(static_cast<std::size_t>(7.0 * kRate)));
    for (std::size_t i = 0; i < input.length(); ++i)
        for (auto& channel : input.channels)
            channel[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 110.0 * static_cast<double>(i) / kRate));
    auto const out = render(dir, input, { "--block", "512", "--set", "common.mix=1", "--set-text",
                                          "aloft.cloud.grains=16", "--set-text", "aloft.cloud.jitter=100",
                                          "--freeze-at", "3.0" });
    ASSERT_EQ(out.length(), input.length());
    std::size_t const from = static_cast<std::size_t>(5.0 * kRate), to = static_cast<std::size_t>(7.0 * kRate);
    for (int c = 0; c < 2; ++c)
    {
        auto const& got = out.channels[static_cast<std::size_t>(c)];
        double const fundamental = powerNear(got, from, to, 110.0);
        ASSERT_GT(fundamental, 0.0);
        for (int k = 2; k <= 5; ++k)
            EXPECT_LE(10.0 * std::log10(powerNear(got, from, to, 110.0 * k) / fundamental), -60.0)
                << "channel " << c << ": H" << k;
    }
}

// A host that prepares the plug-in again while a cloud is frozen (a new block
// size, or a deactivation and reactivation around it), at Mix 80 % and Output
// -5 dB: the render goes on as if nothing had happened, sample for sample.
// Both host calls reach the plug-in as a release and a prepare (JUCE's VST3
// host deactivates it before setting up processing again).
TEST(AloftEngineHost, PreparingAgainAtTheSameRateKeepsTheFrozenCloud)
{
    qw::test::TempDir dir;
    auto const input = noiseThenTone(1.0, 4.0);
    std::vector<std::string> const common { "--block", "512", "--set", "common.mix=0.8", "--set-text",
                                            "common.output=-5", "--freeze-at", "1.0" };
    auto const plain = render(dir, input, common);
    ASSERT_EQ(plain.length(), input.length());
    EXPECT_GT(rms(plain.channels[0], 100000, 150000), 0.05) << "the cloud sounds when the host prepares";
    std::size_t const firstBlockAfter = 96256; // the first block starting at or after 2 s
    for (char const* option : { "--prepare-at", "--reactivate-at" })
        for (char const* when : { "2.0=256", "2.0=2048" })
        {
            auto options = common;
            options.insert(options.end(), { option, when });
            auto const again = render(dir, input, options, 1);
            ASSERT_EQ(again.length(), plain.length());
            for (int c = 0; c < 2; ++c)
            {
                auto const& got = again.channels[static_cast<std::size_t>(c)];
                auto const& want = plain.channels[static_cast<std::size_t>(c)];
                std::size_t differ = firstBlockAfter;
                while (differ < got.size() && got[differ] == want[differ])
                    ++differ;
                EXPECT_EQ(differ, got.size()) << option << " " << when << ", channel " << c << ": first difference at "
                                              << differ << " (" << (differ < got.size() ? got[differ] : 0.0f)
                                              << " against " << (differ < got.size() ? want[differ] : 0.0f) << ")";
            }
        }
}
