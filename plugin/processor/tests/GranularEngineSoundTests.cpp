// The engine's sound-shaping maths measured at its output. Banks of DC, a
// sine, a ramp or mono noise make each expected figure computable by hand from
// the engine's formulas: the loudness stage, the grain filter and its make-up,
// the per-grain variations, the read-pointer movement, the transitions and the
// attack detector.
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

using qw::strata::GranularParameters;
using qw::test::EngineRig;
using qw::test::noiseAt;
using qw::test::rms;

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr long kWindow = 96000;         // 2 s capture
constexpr long kRecord = kWindow + 4800; // samples recorded before Freeze
constexpr float kOneGrainPeak = 0.88f * 0.63f;

using Signal = std::function<float(int, long)>;
using Channels = std::vector<std::vector<float>>;

// A cloud whose output can be worked out by hand: no fade-in (the dry input
// is gone at once), a 2 s window recorded wholly before the trigger (copied in
// 375 samples, nothing recorded during playback) and the read pointer held in
// its middle, at bank index 48000. The grain generator's draws do not depend
// on the audio, so two renders that differ only in the bank play the same
// grains.
GranularParameters handParameters()
{
    GranularParameters p;
    p.fadeIn = 0.0f;
    p.captureLength = 2.0f;
    p.captureAfterFraction = 0.0f;
    p.start = -1000.0f;
    p.decay = std::numeric_limits<float>::infinity();
    return p;
}

// Input sample of bank index i: the window ends with the trigger tick's sample.
constexpr long inputOfBankIndex(long i) { return kRecord - kWindow + 1 + i; }

// Records `record` samples of `bank`, presses Freeze and renders `samples`
// more of it.
Channels renderCloud(GranularParameters const& p, Signal const& bank, long samples, int channels = 2,
                     double rate = kRate, long record = kRecord)
{
    EngineRig rig(rate, channels);
    rig.parameters = p;
    rig.run(record, 480, bank);
    rig.pressFreeze();
    return rig.run(samples, 480, [&](int c, long n) { return bank(c, record + n); });
}

Signal constant(float value)
{
    return [value](int, long) { return value; };
}

// Exact in single precision, 2^-18 per sample; its linear interpolation is exact too.
float monoRampAt(long n)
{
    return 0.125f + static_cast<float>(n) * 0x1p-18f;
}

// One grain at a time (grains 1: each starts where the last ended), so each
// output sample is 0.88 x 0.63 x window x the bank at the grain's read
// position. Dividing a ramp bank's render by a DC bank's gives that position
// (here as a bank index; as an input index when origin is 0). NaN where no
// grain sounds clearly (window below about 0.1).
std::vector<double> readPositions(GranularParameters p, long samples, double rate = kRate, long record = kRecord,
                                  long origin = inputOfBankIndex(0))
{
    p.grains = 1.0f;
    auto const dc = renderCloud(p, constant(1.0f), samples, 2, rate, record);
    auto const ramp = renderCloud(p, [](int, long n) { return monoRampAt(n); }, samples, 2, rate, record);
    std::vector<double> positions(dc[0].size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (dc[0][i] > 0.05f)
        {
            double const x = static_cast<double>(ramp[0][i]) / dc[0][i];
            positions[i] = (x - 0.125) * 262144.0 - static_cast<double>(origin);
        }
    return positions;
}

struct GrainTrace
{
    double centre; // read position halfway through the grain
    double rate;   // read positions per sample
    double first;  // first clearly audible read position
    double fitted; // rate as the least-squares slope of all its read positions
};

double slopeOf(std::vector<double> const& positions, std::size_t begin, std::size_t end)
{
    double const n = static_cast<double>(end - begin);
    double const meanT = (static_cast<double>(begin) + static_cast<double>(end - 1)) / 2.0;
    double meanP = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        meanP += positions[i];
    meanP /= n;
    double num = 0.0, den = 0.0;
    for (std::size_t i = begin; i < end; ++i)
    {
        double const t = static_cast<double>(i) - meanT;
        num += t * (positions[i] - meanP);
        den += t * t;
    }
    return num / den;
}

// Splits read positions into grains (runs of audible samples).
std::vector<GrainTrace> grainsOf(std::vector<double> const& positions, std::size_t from)
{
    std::vector<GrainTrace> grains;
    std::size_t i = from;
    while (i < positions.size() && ! std::isnan(positions[i]))
        ++i; // skip a grain cut by the start
    while (i < positions.size())
    {
        while (i < positions.size() && std::isnan(positions[i]))
            ++i;
        std::size_t const begin = i;
        while (i < positions.size() && ! std::isnan(positions[i]))
            ++i;
        if (i >= positions.size() || i - begin < 16)
            break;
        double const rate = (positions[i - 1] - positions[begin]) / static_cast<double>(i - 1 - begin);
        std::size_t const mid = (begin + i) / 2;
        grains.push_back({ positions[mid], rate, positions[begin], slopeOf(positions, begin, i) });
    }
    return grains;
}

double meanOf(std::vector<double> const& x)
{
    return std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

double deviationOf(std::vector<double> const& x)
{
    double const m = meanOf(x);
    double sum = 0.0;
    for (double v : x)
        sum += (v - m) * (v - m);
    return std::sqrt(sum / static_cast<double>(x.size()));
}

}

TEST(GranularEngineSound, GrainWindowIsSineWithinItsStatedBound)
{
    double worst = 0.0;
    constexpr int steps = 1 << 20;
    for (int k = 0; k <= steps; ++k)
    {
        float const w = static_cast<float>(k) / static_cast<float>(steps);
        worst = std::max(worst, std::abs(static_cast<double>(qw::strata::GranularEngine::grainWindowAt(w))
                                         - std::sin(kPi * static_cast<double>(w))));
    }
    // Finer near the ends, where the error is largest.
    for (int k = 0; k <= 3000000; ++k)
        for (float w : { static_cast<float>(k) * 1e-8f, 1.0f - static_cast<float>(k) * 1e-8f })
            worst = std::max(worst, std::abs(static_cast<double>(qw::strata::GranularEngine::grainWindowAt(w))
                                             - std::sin(kPi * static_cast<double>(w))));
    EXPECT_LT(worst, 2e-7);
    EXPECT_GT(worst, 1e-7) << "the bound in the comment is the true one, not a wish";
    EXPECT_EQ(qw::strata::GranularEngine::grainWindowAt(0.5f), 1.0f);
    EXPECT_EQ(qw::strata::GranularEngine::grainWindowAt(-0.001f), 0.0f);
    EXPECT_EQ(qw::strata::GranularEngine::grainWindowAt(1.001f), 0.0f);
}

// Filter off, DC bank of 0.5, width 0 (both pan gains 1). One grain at a time
// (Wv < 1: density 1; norm and make-up 1) peaks at 0.88 x 0.63 x 0.5. Many
// coherent grains (Wv > 1): the normalisation sqrt(F / O) and the density
// envelope 1 / sqrt(Wv) cancel the sum, leaving 0.88 x 0.5.
TEST(GranularEngineSound, LoudnessStageOfOneGrainAndOfManyCoherentGrains)
{
    auto p = handParameters();
    p.grains = 1.0f;
    auto const one = renderCloud(p, constant(0.5f), 96000);
    float peak = 0.0f, trough = 1.0f;
    for (std::size_t i = 24000; i < 96000; ++i)
    {
        ASSERT_EQ(one[0][i], one[1][i]) << i;
        peak = std::max(peak, one[0][i]);
        trough = std::min(trough, one[0][i]);
    }
    EXPECT_NEAR(peak, kOneGrainPeak * 0.5f, 1e-5f);
    EXPECT_LT(trough, 0.002f) << "one grain at a time: the window reaches its ends";

    p.grains = 32.0f;
    auto const many = renderCloud(p, constant(0.5f), 96000);
    for (std::size_t i = 24000; i < 96000; ++i)
        ASSERT_NEAR(many[0][i], 0.88f * 0.5f, 0.002f) << i;
}

// One grain at a time over a sine bank. The bilinear band-pass has |H(fc)| = 1
// and, at f with W = tan(pi f / fs) / tan(pi fc / fs),
// |H| = (W / q) / sqrt((1 - W^2)^2 + (W / q)^2), its centre fc at most
// min(0.45 fs, 20 kHz). The make-up target sqrt(raw / filtered energy)
// restores the unfiltered level up to +10 dB, so the steady level relative to
// the unfiltered cloud is min(1, |H| x 3.1622777). Both energies are smoothed
// over 5 ms; the make-up rises to a higher target over 12 ms and falls to a
// lower one at once.
namespace {

double bandPassGain(double f, double fc, double q, double fs)
{
    double const w = std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
    double const wq = w / q;
    return wq / std::sqrt((1.0 - w * w) * (1.0 - w * w) + wq * wq);
}

double filterCentre(double frequency, double fs)
{
    return std::min(frequency, std::min(0.45 * fs, 20000.0));
}

}

TEST(GranularEngineSound, GrainFilterAndMakeUpSetTheLevel)
{
    double const c5 = std::exp(-1.0 / (0.005 * kRate));
    double const c12 = std::exp(-1.0 / (0.012 * kRate));
    // The step's filter settles within a tenth of a millisecond at this centre.
    double const h8k = bandPassGain(8000.0, 4000.0, 1.0, kRate);
    double const h2kNarrow = bandPassGain(2000.0, 1000.0, 4.0, kRate);
    auto steady = [](double f, double filter, float q, double fs) {
        return std::min(1.0, bandPassGain(f, filterCentre(filter, fs), q, fs) * 3.1622777);
    };
    struct Case
    {
        char const* name;
        double frequency; // of the bank's sine
        float q;
        double filterFrequency;
        double rate;
        double laterFrequency; // from bank index 48000 (the pointer) on, when above 0
        long from, to;         // the measured samples, after the first grain's first sounding one
        double expected;
    };
    Case const cases[] = {
        { "at fc: unity", 1000.0, 1.0f, 1000.0, kRate, 0.0, 48000, 3 * 48000, steady(1000.0, 1000.0, 1.0f, kRate) },
        { "at fc, Q 4: unity", 1000.0, 4.0f, 1000.0, kRate, 0.0, 48000, 3 * 48000,
          steady(1000.0, 1000.0, 4.0f, kRate) },
        { "|H| = 0.55: restored to the unfiltered level", 2000.0, 1.0f, 1000.0, kRate, 0.0, 48000, 3 * 48000,
          steady(2000.0, 1000.0, 1.0f, kRate) },
        { "|H| = 0.163: below -10 dB, the make-up gives 3.16 x |H|", 2000.0, 4.0f, 1000.0, kRate, 0.0, 48000,
          3 * 48000, steady(2000.0, 1000.0, 4.0f, kRate) },
        { "22 kHz at 48 kHz filters at the 20 kHz ceiling", 20000.0, 16.0f, 22000.0, kRate, 0.0, 48000, 3 * 48000,
          steady(20000.0, 22000.0, 16.0f, kRate) },
        { "16 kHz at 32 kHz filters at 0.45 x 32 kHz = 14.4 kHz", 14400.0, 16.0f, 16000.0, 32000.0, 0.0, 32000,
          3 * 32000, steady(14400.0, 16000.0, 16.0f, 32000.0) },
        { "the make-up rises over 12 ms: 577 samples into the cloud, 1 - 1/e of its way", 2000.0, 4.0f, 1000.0,
          kRate, 0.0, 553, 601, h2kNarrow * (3.1622777 - 2.1622777 * std::pow(c12, 577.0)) },
        { "the energies follow over 5 ms: 240 samples past a step from 8 kHz to the 4 kHz centre, the "
          "make-up 1 / sqrt(1 - (1 - |H(8 kHz)|^2) / e)",
          8000.0, 1.0f, 4000.0, kRate, 4000.0, 12000 + 216, 12000 + 264,
          1.0 / std::sqrt(1.0 - (1.0 - h8k * h8k) * std::pow(c5, 240.0)) },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = handParameters();
        p.grains = 1.0f;
        p.grainLength = 500.0f;
        p.filterFrequency = static_cast<float>(c.filterFrequency);
        double const fs = c.rate;
        long const switchAt = inputOfBankIndex(48000);
        Signal const sine = [&](int, long n) {
            double phase = c.frequency * static_cast<double>(n);
            if (c.laterFrequency > 0.0 && n >= switchAt)
                phase = c.frequency * static_cast<double>(switchAt) + c.laterFrequency * static_cast<double>(n - switchAt);
            return 0.5f * static_cast<float>(std::sin(2.0 * kPi * phase / fs));
        };
        long const record = std::lround(static_cast<double>(kRecord) * fs / kRate);
        long const samples = std::lround(4.0 * fs);
        auto const plain = renderCloud(p, sine, samples, 2, fs, record);
        p.filterQ = c.q;
        auto const filtered = renderCloud(p, sine, samples, 2, fs, record);

        std::size_t first = 0;
        while (first < plain[0].size() && plain[0][first] == 0.0f)
            ++first;
        ASSERT_LT(first, 4800u) << "the first grain starts once the history is copied";
        auto const from = first + static_cast<std::size_t>(c.from), to = first + static_cast<std::size_t>(c.to);
        double const measured = rms(filtered[0], from, to) / rms(plain[0], from, to);
        EXPECT_NEAR(measured, c.expected, 0.02 * c.expected);
    }
}

// DC bank, one grain at a time: channel 0 carries gain left, channel 1 gain
// right, so the angle of (out0, out1) is the pan angle (J + 1) pi / 4 with J
// uniform within +-width, and out0^2 + out1^2 peaks at 2 x (0.88 x 0.63 x DC)^2
// (equal power).
TEST(GranularEngineSound, StereoWidthSpreadsThePanAtEqualPower)
{
    for (float width : { 0.0f, 0.5f, 1.0f })
    {
        auto p = handParameters();
        p.grains = 1.0f;
        p.grainLength = 20.0f;
        p.stereoWidth = width;
        auto const out = renderCloud(p, constant(0.5f), 96000);
        double lowest = 10.0, highest = -10.0, loudest = 0.0;
        for (std::size_t i = 9600; i < 96000; ++i)
        {
            double const l = out[0][i], r = out[1][i];
            double const power = std::sqrt(l * l + r * r);
            loudest = std::max(loudest, power);
            if (power < 0.05)
                continue;
            double const angle = std::atan2(r, l);
            lowest = std::min(lowest, angle);
            highest = std::max(highest, angle);
        }
        double const low = (1.0 - width) * kPi / 4.0, high = (1.0 + width) * kPi / 4.0;
        SCOPED_TRACE(width);
        EXPECT_GE(lowest, low - 1e-4);
        EXPECT_LE(highest, high + 1e-4);
        EXPECT_LE(lowest, low + 0.1 * (high - low) + 1e-4) << "the pans reach the edge of the width";
        EXPECT_GE(highest, high - 0.1 * (high - low) - 1e-4);
        EXPECT_NEAR(loudest, std::sqrt(2.0) * kOneGrainPeak * 0.5, 1e-4);
    }
}

// Mono noise bank: channel 0 reads half the offset behind the grain's
// position, channel 1 half ahead, so channel 0 repeats channel 1 one whole
// offset later. An offset beyond +-30 ms counts as +-30 ms. One grain at a
// time: every grain reads the same span, so the output repeats with the
// grain interval (180 ms), far beyond the lags searched.
TEST(GranularEngineSound, StereoOffsetDelaysOneChannelByTheOffset)
{
    struct Case
    {
        float offsetMs;
        int lag;
    };
    for (auto const c : { Case { 10.0f, 480 }, Case { -4.0f, -192 }, Case { 45.0f, 1440 } })
    {
        float const offsetMs = c.offsetMs;
        auto p = handParameters();
        p.grains = 1.0f;
        p.stereoOffset = offsetMs;
        auto const out = renderCloud(p, [](int, long n) { return noiseAt(0, n); }, 72000);
        int best = 0;
        double bestSum = -1.0;
        for (int lag = -2000; lag <= 2000; ++lag)
        {
            double sum = 0.0;
            for (std::size_t i = 12000; i < 60000; ++i)
                sum += static_cast<double>(out[0][static_cast<std::size_t>(static_cast<long>(i) + lag)]) * out[1][i];
            if (sum > bestSum)
            {
                bestSum = sum;
                best = lag;
            }
        }
        EXPECT_EQ(best, c.lag) << offsetMs << " ms";
    }
}

// A stereo offset variation of 4 ms spreads each grain's offset evenly over
// +-4 ms around the offset (+-192 samples at 48 kHz): one grain at a time over
// a ramp bank, the two channels' read positions differ by the grain's offset.
TEST(GranularEngineSound, StereoOffsetVariationSpreadsEvenlyAroundTheOffset)
{
    auto p = handParameters();
    p.grains = 1.0f;
    p.grainLength = 20.0f;
    p.stereoOffset = 2.0f;
    p.stereoOffsetVariation = 4.0f;
    auto const dc = renderCloud(p, constant(1.0f), 4 * 48000);
    auto const ramp = renderCloud(p, [](int, long n) { return monoRampAt(n); }, 4 * 48000);
    std::vector<double> offsets;
    std::size_t i = 9600;
    while (i < dc[0].size())
    {
        // The middle of each grain: where both channels sound at their fullest.
        if (dc[0][i] > 0.5f && dc[1][i] > 0.5f && dc[0][i - 1] <= 0.5f)
        {
            std::size_t const mid = i + 100;
            double const left = static_cast<double>(ramp[0][mid]) / dc[0][mid];
            double const right = static_cast<double>(ramp[1][mid]) / dc[1][mid];
            offsets.push_back((right - left) * 262144.0);
            i += 400;
        }
        ++i;
    }
    ASSERT_GE(offsets.size(), 100u);
    for (double o : offsets)
    {
        EXPECT_GE(o, 96.0 - 192.0 - 0.5);
        EXPECT_LE(o, 96.0 + 192.0 + 0.5);
    }
    // A uniform spread of +-192 samples has a deviation of 192 / sqrt(3).
    EXPECT_NEAR(meanOf(offsets), 96.0, 25.0);
    EXPECT_NEAR(deviationOf(offsets), 192.0 / std::sqrt(3.0), 15.0);
}

// One grain after another over a DC bank (grains 1, no jitter: each starts
// where the last ended): the output is a row of whole sine windows, so no
// sample steps further from the last than the window's steepest slope allows;
// a grain cut before the end of its window would leave a step at every end.
TEST(GranularEngineSound, GrainsEndWithTheirWindowAndLeaveNoStep)
{
    for (float lengthMs : { 20.0f, 180.0f })
    {
        auto p = handParameters();
        p.grains = 1.0f;
        p.grainLength = lengthMs;
        auto const out = renderCloud(p, constant(1.0f), 2 * 48000);
        double const length = lengthMs * 48.0;
        double const steepest = kOneGrainPeak * kPi / length;
        float largest = 0.0f;
        float peak = 0.0f;
        for (std::size_t i = 4800; i + 1 < out[0].size(); ++i)
        {
            largest = std::max(largest, std::abs(out[0][i + 1] - out[0][i]));
            peak = std::max(peak, out[0][i]);
        }
        EXPECT_GT(peak, 0.95f * kOneGrainPeak) << lengthMs << " ms: the grains sound";
        EXPECT_LE(largest, 1.05 * steepest) << lengthMs << " ms";
    }
}

// Read positions recovered from the output (ramp bank over DC bank): where
// each grain sits and how fast and which way it reads. The pointer is at
// bank index 48000.
TEST(GranularEngineSound, GrainVariationsMoveAndBendTheReads)
{
    struct Case
    {
        char const* name;
        void (*set)(GranularParameters&);
        void (*check)(std::vector<GrainTrace> const&);
    };
    Case const cases[] = {
        { "plain grains read forwards, centred on the pointer",
          [](GranularParameters&) {},
          [](std::vector<GrainTrace> const& g) {
              for (auto const& t : g)
              {
                  EXPECT_NEAR(t.centre, 48000.0, 1.0);
                  EXPECT_NEAR(t.rate, 1.0, 1e-3);
              }
          } },
        { "position variation 100 ms: centres spread with a deviation of 100 ms, at most 300 ms",
          [](GranularParameters& p) { p.positionVariation = 100.0f; },
          [](std::vector<GrainTrace> const& g) {
              std::vector<double> centres;
              for (auto const& t : g)
              {
                  EXPECT_LE(std::abs(t.centre - 48000.0), 3.0 * 4800.0 + 1.0);
                  centres.push_back(t.centre);
              }
              EXPECT_NEAR(deviationOf(centres), 4800.0, 0.15 * 4800.0);
              EXPECT_NEAR(meanOf(centres), 48000.0, 1000.0);
          } },
        { "pitch 2 reads two samples per sample",
          [](GranularParameters& p) { p.pitch = 2.0f; },
          [](std::vector<GrainTrace> const& g) {
              for (auto const& t : g)
              {
                  EXPECT_NEAR(t.rate, 2.0, 1e-3);
                  EXPECT_NEAR(t.centre, 48000.0, 2.0);
              }
          } },
        { "pitch variation 0.5: rates spread over +-1.5 octaves with a deviation of 0.5 octave",
          [](GranularParameters& p) { p.pitchVariation = 0.5f; },
          [](std::vector<GrainTrace> const& g) {
              std::vector<double> octaves;
              for (auto const& t : g)
              {
                  octaves.push_back(std::log2(t.rate));
                  EXPECT_LE(std::abs(octaves.back()), 1.5 + 1e-3);
              }
              EXPECT_NEAR(deviationOf(octaves), 0.5, 0.08);
          } },
        { "length variation 0.3: lengths spread over +-0.9 octave with a deviation of 0.3 octave",
          [](GranularParameters& p) {
              p.lengthVariation = 0.3f;
              p.dropout = 0.7f; // grains mostly alone, so each one's start shows
          },
          [](std::vector<GrainTrace> const& g) {
              // A lone grain is first heard where its window passes 0.05 / (0.88 x 0.63),
              // at w = 0.02875: its length is (centre - first) / 0.47125.
              std::vector<double> octaves;
              for (auto const& t : g)
              {
                  double const length = (48000.0 - t.first) / 0.47125;
                  octaves.push_back(std::log2(length / 960.0));
                  EXPECT_LE(std::abs(octaves.back()), 0.9 + 0.02) << length;
              }
              EXPECT_NEAR(deviationOf(octaves), 0.3, 0.08);
          } },
        { "reverse 1: every grain reads backwards from the high end of its span",
          [](GranularParameters& p) { p.reverse = 1.0f; },
          [](std::vector<GrainTrace> const& g) {
              for (auto const& t : g)
              {
                  EXPECT_NEAR(t.rate, -1.0, 1e-3);
                  EXPECT_NEAR(t.centre, 48000.0, 1.0);
                  EXPECT_GT(t.first, 48000.0 + 400.0);
              }
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = handParameters();
        p.grainLength = 20.0f;
        c.set(p);
        auto const grains = grainsOf(readPositions(p, 4 * 48000), 9600);
        ASSERT_GE(grains.size(), p.dropout > 0.0f ? 40u : 150u);
        c.check(grains);
    }
}

// A fade-in's grains draw their lengths as the scheduler's grains do,
// 2^(bell x 3 x variation) x the grain length. With Grains 1 and no fade-in,
// each capture after the cloud has stopped starts one such grain, at its full
// drawn length and alone: the scheduler's first grain would read history not
// copied yet, and its next one starts long after. Over a DC bank that grain's
// first samples are 0.88 x 0.63 x sin(pi x age / length), so each sample gives
// the length. Variation 0.3 spreads 500 ms grains over +-0.9 octave with a
// deviation of 0.3 octave.
TEST(GranularEngineSound, TransitionGrainsDrawTheirLengthsWithTheLengthVariation)
{
    EngineRig rig;
    rig.parameters = handParameters();
    rig.parameters.grains = 1.0f;
    rig.parameters.grainLength = 500.0f;
    rig.parameters.lengthVariation = 0.3f;
    rig.parameters.fadeOut = 0.0f;
    rig.run(kRecord, 480, constant(1.0f));
    std::vector<double> octaves;
    for (int capture = 0; capture < 60; ++capture)
    {
        SCOPED_TRACE(capture);
        rig.pressFreeze();
        auto const out = rig.run(1440, 480, constant(1.0f));
        rig.pressRelease();
        rig.run(960, 480, constant(1.0f));
        // The cloud takes over (the dry input gone), then its grain begins.
        auto const& x = out[0];
        auto const silent = std::find(x.begin(), x.end(), 0.0f);
        auto const sounding = std::find_if(silent, x.end(), [](float y) { return y != 0.0f; });
        ASSERT_LT(sounding + 200, x.end()) << "a grain begins";
        // age 1 at the first sounding sample
        double lowest = 1e9, highest = 0.0;
        for (int k = 0; k < 200; ++k)
        {
            double const y = sounding[k] / kOneGrainPeak;
            double const length = kPi * (k + 1) / std::asin(y);
            lowest = std::min(lowest, length);
            highest = std::max(highest, length);
        }
        ASSERT_LT(highest - lowest, 0.002 * lowest) << "one grain alone, its window a sine";
        double const octave = std::log2(0.5 * (lowest + highest) / 24000.0);
        EXPECT_LE(std::abs(octave), 0.9 + 0.01);
        octaves.push_back(octave);
    }
    EXPECT_NEAR(deviationOf(octaves), 0.3, 0.06);
    EXPECT_NEAR(meanOf(octaves), 0.0, 0.1);
}

// A grain plays its rate in tune wherever it reads: near the end of a 10 s
// bank (2.7 s of it at 192 kHz lie above 2^20, where a float holds a position
// only to an eighth of a sample) and at every common rate. The rate is the
// slope of the read positions recovered from the output, against the rate
// the grain was given.
TEST(GranularEngineSound, GrainsPlayInTuneNearTheEndOfATenSecondBank)
{
    for (double rate : { 44100.0, 48000.0, 192000.0 })
        for (int semitones : { -19, -7, 0, 7, 12 })
        {
            auto p = handParameters();
            p.captureLength = 10.0f;
            p.start = -300.0f;
            p.grainLength = 200.0f;
            p.pitch = static_cast<float>(std::exp2(semitones / 12.0));
            long const window = std::lround(10.0 * rate);
            long const record = window + std::lround(0.1 * rate);
            auto const grains = grainsOf(readPositions(p, std::lround(1.5 * rate), rate, record, 0),
                                         static_cast<std::size_t>(0.05 * rate));
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << semitones << " semitones");
            ASSERT_GE(grains.size(), 5u);
            double worst = 0.0;
            for (auto const& g : grains)
            {
                double const cents = 1200.0 * std::log2(g.fitted / static_cast<double>(p.pitch));
                worst = std::abs(cents) > std::abs(worst) ? cents : worst;
                EXPECT_GT(g.centre, static_cast<double>(record - window) + 0.9 * static_cast<double>(window))
                    << "the grain reads near the end of the bank";
            }
            EXPECT_LT(std::abs(worst), 1.0) << "plays " << worst << " cents off";
        }
}

// Grain centres fall on the interval grid (grains 4, 20 ms: 240 samples)
// moved by delay = max(0, countdown - length / 2 - (2u - 1) x jitter x
// interval / 2). The countdown is within a sample of length / 2 when a grain
// is queued, so early draws start on the grid and late ones up to
// jitter x 120 samples after it.
TEST(GranularEngineSound, JitterSpreadsGrainStartsBehindTheGrid)
{
    for (float jitter : { 0.5f, 1.0f })
    {
        EngineRig rig;
        rig.parameters = handParameters();
        rig.parameters.grainLength = 20.0f;
        rig.parameters.jitter = jitter;
        rig.run(kRecord, 480, constant(0.5f));
        rig.pressFreeze();
        rig.run(4800, 480, constant(0.5f));
        long clock = 0;
        auto const spawns = qw::test::watchSpawns(rig, 48000, clock, constant(0.5f));
        ASSERT_GE(spawns.size(), 190u);
        double const interval = 240.0;
        std::vector<double> late;
        for (std::size_t k = 0; k < spawns.size(); ++k)
            late.push_back(static_cast<double>(spawns[k].tick) - static_cast<double>(k) * interval);
        double const grid = *std::min_element(late.begin(), late.end());
        int onGrid = 0;
        double latest = 0.0;
        for (double& e : late)
        {
            e -= grid;
            onGrid += e <= 1.0 ? 1 : 0;
            latest = std::max(latest, e);
        }
        double const reach = jitter * interval / 2.0;
        SCOPED_TRACE(jitter);
        EXPECT_LE(latest, reach + 1.0);
        EXPECT_GE(latest, 0.9 * reach);
        EXPECT_NEAR(static_cast<double>(onGrid) / static_cast<double>(late.size()), 0.5, 0.15);
    }
}

// LFO around bank index 48000 with a half-width of 500 ms (24000 samples) and
// a period of 1 s, starting at the centre: Sine and Triangle start at phase
// 1/4, Saw at 1/2. Position at phase f: Sine C - A cos(2 pi f); Triangle
// C + A (1 - 2 |2f - 1|); Saw C + A (2f - 1).
TEST(GranularEngineSound, LfoShapesReachTheirPositionsAtEachPhase)
{
    struct Case
    {
        int shape;
        double startPhase;
        double phase;
        double unit; // expected (position - C) / A
    };
    Case const cases[] = {
        { 0, 0.25, 0.125 + 1.0, -std::cos(kPi / 4.0) }, { 0, 0.25, 0.5, 1.0 }, { 0, 0.25, 0.25 + 1.0, 0.0 },
        { 0, 0.25, 1.0, -1.0 },
        { 1, 0.25, 0.125 + 1.0, -0.5 }, { 1, 0.25, 0.5, 1.0 }, { 1, 0.25, 0.25 + 1.0, 0.0 },
        { 2, 0.5, 0.25 + 1.0, -0.5 }, { 2, 0.5, 0.75, 0.5 }, { 2, 0.5, 0.5 + 1.0, 0.0 },
    };
    for (int shape = 0; shape < 3; ++shape)
    {
        EngineRig rig;
        rig.parameters = handParameters();
        rig.parameters.movementMode = 2;
        rig.parameters.shape = shape;
        rig.parameters.centre = -1000.0f;
        rig.parameters.width = 500.0f;
        rig.parameters.lfoFrequency = 1.0f;
        rig.run(kRecord, 480, constant(0.0f));
        rig.pressFreeze();
        std::vector<float> positions; // positions[j]: after j + 1 movement steps
        rig.run(2 * 48000, 1, constant(0.0f), [&](long n) {
            if (n > 0)
                positions.push_back(rig.engine.readPosition());
        });
        for (auto const& c : cases)
        {
            if (c.shape != shape)
                continue;
            long const steps = std::lround((c.phase - c.startPhase) * 48000.0);
            ASSERT_GT(steps, 0);
            EXPECT_NEAR(positions[static_cast<std::size_t>(steps - 1)], 48000.0 + 24000.0 * c.unit, 0.5)
                << "shape " << shape << " at phase " << c.phase;
        }
    }
}

// Random steps every 10 ms, each a draw v of the movement generator (xorshift
// 13, 17, 5 from the seed 0x6d2b79f5, reseeded at every activation): the
// position C + (2v - 1) x half-width, the same sequence after every capture.
TEST(GranularEngineSound, RandomStepsFollowTheMovementGeneratorFromEachCapture)
{
    std::vector<float> expected;
    std::uint32_t x = 0x6d2b79f5u;
    for (int k = 0; k < 40; ++k)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        double const v = static_cast<double>(static_cast<float>(x) * 0x1p-32f);
        expected.push_back(static_cast<float>(48000.0 + (2.0 * v - 1.0) * 24000.0));
    }
    EngineRig rig;
    rig.parameters = handParameters();
    rig.parameters.movementMode = 2;
    rig.parameters.shape = 3;
    rig.parameters.centre = -1000.0f;
    rig.parameters.width = 500.0f;
    rig.parameters.lfoFrequency = 100.0f;
    rig.run(kRecord, 480, constant(0.0f));
    for (int capture = 0; capture < 2; ++capture)
    {
        if (capture == 0)
            rig.pressFreeze();
        else
            rig.reCapture();
        std::vector<float> steps;
        float last = -1.0f;
        rig.run(40 * 480 + 240, 1, constant(0.0f), [&](long n) {
            float const now = rig.engine.readPosition();
            if (n > 0 && now != last)
                steps.push_back(now);
            last = now;
        });
        // The first change is the pointer's own start at the centre.
        ASSERT_GE(steps.size(), 40u) << capture;
        for (std::size_t k = 0; k < 39; ++k)
            EXPECT_NEAR(steps[k + 1], expected[k], 0.01f) << "capture " << capture << ", step " << k;
    }
}

// A cloud of a silent bank with DC 1 at the input: the output is the dry part
// alone, 1 - fade gain. Release ramps the fade gain down by 1 / (fade-out x
// rate) per sample; at the end the cloud stops and the input passes.
TEST(GranularEngineSound, ReleaseFadesLinearlyOverTheFadeOutTime)
{
    EngineRig rig;
    rig.parameters = handParameters();
    rig.parameters.fadeOut = 0.5f;
    rig.run(kRecord, 480, constant(0.0f));
    rig.pressFreeze();
    auto const held = rig.run(9600, 480, constant(1.0f));
    EXPECT_EQ(held[0].back(), 0.0f) << "the cloud replaces the input";
    rig.pressRelease();
    auto const out = rig.run(30000, 480, constant(1.0f));
    for (long t : { 0L, 5999L, 11999L, 17999L, 23998L })
        EXPECT_NEAR(out[0][static_cast<std::size_t>(t)], static_cast<float>(t + 1) / 24000.0f, 1e-3f) << t;
    for (std::size_t t = 24000; t < out[0].size(); ++t)
        ASSERT_EQ(out[0][t], 1.0f) << t;
}

// At a new capture the k old grains that would outlast the crossfade n get
// fades of min(j x step, n), step = n / k: they end one by one, half of them
// by n / 2 and all by n. A crossfade of 1 ms counts as 5 ms (240 samples).
TEST(GranularEngineSound, CrossfadeEndsTheOldGrainsOneAfterAnother)
{
    struct Case
    {
        float crossfade;
        int samples;
    };
    Case const cases[] = { { 0.001f, 240 }, { 0.045f, 2160 } };
    for (auto const& c : cases)
    {
        EngineRig rig;
        rig.parameters = handParameters();
        rig.parameters.grains = 16.0f;
        rig.parameters.crossfade = c.crossfade;
        rig.run(kRecord, 480, [](int ch, long n) { return noiseAt(ch, n); });
        rig.pressFreeze();
        rig.run(48000, 480, [](int ch, long n) { return noiseAt(ch, n); });
        rig.reCapture();
        std::vector<int> old;
        auto const* state = rig.engine.visualState();
        for (int t = 0; t < c.samples + 8; ++t)
        {
            rig.engine.requestVisualSnapshot();
            rig.idle(1, 1);
            old.push_back(state->activeVoices.load() - state->grainCount.load());
        }
        SCOPED_TRACE(c.crossfade);
        int const k = old[0];
        ASSERT_GE(k, 12);
        EXPECT_NEAR(old[static_cast<std::size_t>(c.samples / 2 - 1)], k / 2.0, 2.0);
        EXPECT_EQ(old[static_cast<std::size_t>(c.samples - 1)], 0);
    }
}

// Three captures with the crossfade Off: the grains of the first still sound
// when the third takes over their bank; they stop at its activation, before
// they could read the new window.
TEST(GranularEngineSound, ActivationStopsTheGrainsOfTheWindowTwoCapturesBack)
{
    EngineRig rig;
    rig.parameters.crossfade = 0.5f;
    rig.parameters.grains = 16.0f;
    rig.run(5 * 48000, 480, [](int ch, long n) { return noiseAt(ch, n); });
    rig.pressFreeze();
    rig.run(24000, 480, [](int ch, long n) { return noiseAt(ch, n); });
    rig.reCapture();
    rig.run(240, 240, [](int ch, long n) { return noiseAt(ch, n); });
    auto const* state = rig.engine.visualState();
    rig.engine.requestVisualSnapshot();
    rig.idle(1, 1);
    int const first = state->activeVoices.load() - state->grainCount.load();
    int const second = state->grainCount.load();
    ASSERT_GT(first, 4) << "the first capture's grains run on";
    rig.reCapture();
    rig.engine.requestVisualSnapshot();
    rig.idle(1, 1);
    EXPECT_EQ(state->grainCount.load(), 0) << "nothing of the first capture plays in the third";
    EXPECT_LE(state->activeVoices.load(), second);
}

namespace {

// The attack detector as the engine's formulas give it, in single precision:
// envelopes with exp(-1 / (t x rate)) coefficients, re-arm after
// (int)(rate x 0.018) = 864 consecutive quiet samples.
struct DetectorModel
{
    float fastAttack = static_cast<float>(std::exp(-1.0 / (0.0015 * kRate)));
    float fastRelease = static_cast<float>(std::exp(-1.0 / (0.080 * kRate)));
    float slowAttack = static_cast<float>(std::exp(-1.0 / (0.045 * kRate)));
    float slowRelease = static_cast<float>(std::exp(-1.0 / (0.250 * kRate)));
    float fast = 0.0f, slow = 0.0f, threshold = 1.0f;
    bool armed = true;
    int counter = 0;
    long quietSince = -1; // first sample of the quiet run that re-armed

    bool step(float x, long n)
    {
        fast = (fast - x) * (x > fast ? fastAttack : fastRelease) + x;
        slow = (slow - x) * (x > slow ? slowAttack : slowRelease) + x;
        if (! armed)
        {
            counter = fast <= 1.2f * slow + 0.004f ? counter + 1 : 0;
            if (counter >= 864)
            {
                armed = true;
                quietSince = n - 863;
                counter = 0;
            }
            return false;
        }
        if (threshold < 1.0f && fast >= threshold && fast - slow >= 0.012f && fast >= 1.55f * slow + 0.004f)
        {
            armed = false;
            counter = 0;
            return true;
        }
        return false;
    }
};

int attacksCaptured(EngineRig& rig)
{
    std::array<float, 3000> gate {};
    rig.engine.readGateRing(gate);
    int fired = 0;
    for (int k = 0; k < 1000; ++k)
        fired += gate[static_cast<std::size_t>(3 * k + 2)] == 1.0f ? 1 : 0;
    return fired;
}

int detectorFires(float thresholdDb, long samples, Signal const& level, DetectorModel& model)
{
    model.threshold = std::pow(10.0f, thresholdDb * 0.05f);
    int fired = 0;
    for (long n = 0; n < samples; ++n)
        fired += model.step(level(0, n), n) ? 1 : 0;
    return fired;
}

int engineFires(float thresholdDb, long samples, Signal const& level)
{
    EngineRig rig(kRate, 1);
    rig.parameters.attackThreshold = thresholdDb;
    rig.parameters.cooldown = 0.0f;
    rig.run(samples, 64, level);
    return attacksCaptured(rig);
}

}

TEST(GranularEngineSound, AttackDetectorNeedsARiseFasterThanItsSlowEnvelope)
{
    struct Case
    {
        char const* name;
        float thresholdDb;
        Signal level;
        int fires;
    };
    Case const cases[] = {
        { "0 dB is Off: a burst of 1.5 never fires", 0.0f,
          [](int, long n) { return n >= 4800 && n < 5280 ? 1.5f : 0.0f; }, 0 },
        { "a ramp from silence leaves the slow envelope behind and fires", -60.0f,
          [](int, long n) { return n < 4800 ? 0.0f : static_cast<float>(n - 4800) / 48000.0f; }, 1 },
        { "a step from silence to 0.008 stays below the 0.012 rise", -60.0f,
          [](int, long n) { return n < 4800 ? 0.0f : 0.008f; }, 0 },
        { "a step from silence to 0.016 rises past 0.012 and fires", -60.0f,
          [](int, long n) { return n < 4800 ? 0.0f : 0.016f; }, 1 },
        { "a ramp from a settled 0.3 stays below 1.55 x slow (only the onset fires)", -60.0f,
          [](int, long n) {
              if (n < 4800)
                  return 0.0f;
              if (n < 96000)
                  return 0.3f;
              return 0.3f + static_cast<float>(n - 96000) / 48000.0f;
          },
          1 },
        { "a step from a settled 0.1 to 0.18 rises past 1.55 x slow + 0.004 and fires", -60.0f,
          [](int, long n) { return n < 4800 ? 0.0f : (n < 96000 ? 0.1f : 0.18f); }, 2 },
        { "a step from a settled 0.02 to 0.04 passes 1.55 x slow by more than 0.004 (not 0.008) and fires",
          -60.0f, [](int, long n) { return n < 4800 ? 0.0f : (n < 96000 ? 0.02f : 0.04f); }, 2 },
        { "a step from a settled 0.1 to 0.17 stays below 1.55 x slow + 0.004", -60.0f,
          [](int, long n) { return n < 4800 ? 0.0f : (n < 96000 ? 0.1f : 0.17f); }, 1 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        DetectorModel model;
        long const samples = 96000 + 24000;
        EXPECT_EQ(detectorFires(c.thresholdDb, samples, c.level, model), c.fires) << "the model";
        EXPECT_EQ(engineFires(c.thresholdDb, samples, c.level), c.fires);
    }
}

// After a 10 ms burst of 1.5 from silence the re-arm count starts only once
// the fast envelope (80 ms release) has fallen near the slow one (250 ms),
// long after the burst's end; a burst 864 samples after that start fires
// again, one just before does not.
TEST(GranularEngineSound, AttackDetectorReArmsAfterTheHoldOfQuietSamples)
{
    auto burst = [](long n, long at) { return n >= at && n < at + 480 ? 1.5f : 0.0f; };
    DetectorModel first;
    EXPECT_EQ(detectorFires(-20.0f, 48000, [&](int, long n) { return burst(n, 4800); }, first), 1);
    ASSERT_GT(first.quietSince, 0);
    long const quiet = first.quietSince;
    EXPECT_NEAR(static_cast<double>(quiet - (4800 + 480)), 0.165 * kRate, 0.03 * kRate)
        << "the count begins about 165 ms after the burst";
    long const armedAt = quiet + 864;
    for (long second : { armedAt - 100, armedAt + 100 })
    {
        Signal const twice = [&](int, long n) { return std::max(burst(n, 4800), burst(n, second)); };
        int const expected = second > armedAt ? 2 : 1;
        DetectorModel model;
        EXPECT_EQ(detectorFires(-20.0f, 96000, twice, model), expected) << "the model, second burst at " << second;
        EXPECT_EQ(engineFires(-20.0f, 96000, twice), expected) << "second burst at " << second;
    }
}

// With the threshold Off the gate ring still records both envelopes: every
// 10 ms entry holds the largest fast and slow values of its period, bit for
// bit those of the detector's formulas, through a silence before anything
// (both envelopes at 0), noise bursts, a quiet step and the silences after
// them, where both envelopes only fall.
TEST(GranularEngineSound, GateRingRecordsTheEnvelopesBitForBitWithTheThresholdOff)
{
    auto input = [](int, long n) {
        long const k = n % 48000;
        if (n < 9600 || n >= 4 * 48000)
            return 0.0f;
        return k < 2000 ? noiseAt(0, n) : (k >= 30000 && k < 30600 ? 0.02f : 0.0f);
    };
    long const samples = 440L * 480; // 4.4 s: 0.4 s of silence at the end
    EngineRig rig(kRate, 1);
    rig.parameters.attackThreshold = 0.0f;
    rig.run(samples, 512, input);
    std::array<float, 3000> gate {};
    rig.engine.readGateRing(gate);

    DetectorModel model;
    float fastMax = 0.0f, slowMax = 0.0f;
    std::size_t entry = 1000 - 440;
    for (long n = 0; n < samples; ++n)
    {
        float const x = input(0, n);
        model.step(std::sqrt(x * x), n);
        fastMax = std::max(fastMax, model.fast);
        slowMax = std::max(slowMax, model.slow);
        if ((n + 1) % 480 == 0)
        {
            ASSERT_EQ(gate[3 * entry], fastMax) << "fast, period " << n / 480;
            ASSERT_EQ(gate[3 * entry + 1], slowMax) << "slow, period " << n / 480;
            fastMax = slowMax = 0.0f;
            ++entry;
        }
    }
    EXPECT_EQ(gate[3 * (1000 - 440)], 0.0f) << "silence first";
    EXPECT_GT(gate[3 * (1000 - 440 + 100)], 0.1f) << "the first burst shows";
}
