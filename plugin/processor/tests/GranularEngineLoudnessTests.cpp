// The loudness stage heard on notes: a frozen sine comes out as the note,
// without harmonics added by its gain, and a coherent build-up is still held
// at the level the stage has always held it at.
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using qw::test::EngineRig;

namespace notes {
namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

using Channels = std::vector<std::vector<float>>;

// Power of x[from, to) within +-halfBand Hz of f, Blackman-Harris windowed,
// summed over DFT points 0.25 Hz apart.
double bandPower(std::vector<float> const& x, std::size_t from, std::size_t to, double f, double halfBand)
{
    std::size_t const n = to - from;
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        double const t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1);
        double const w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        windowed[i] = w * static_cast<double>(x[from + i]);
    }
    double sum = 0.0;
    for (double g = f - halfBand; g <= f + halfBand + 1e-9; g += 0.25)
    {
        double const step = 2.0 * kPi * g / kRate;
        double re = 0.0, im = 0.0;
        double c = 1.0, s = 0.0;
        double const cs = std::cos(step), sn = std::sin(step);
        for (std::size_t i = 0; i < n; ++i)
        {
            re += windowed[i] * c;
            im -= windowed[i] * s;
            double const nc = c * cs - s * sn;
            s = s * cs + c * sn;
            c = nc;
        }
        sum += re * re + im * im;
    }
    return sum;
}

struct Scene
{
    char const* name;
    float grains;
    float jitter;
    float positionVariation;
};

constexpr Scene kScenes[] = {
    { "16 grains, jitter 100 %", 16.0f, 1.0f, 0.0f },
    { "128 grains, position variation 900 ms", 128.0f, 0.0f, 900.0f },
    { "4 grains, jitter 50 %", 4.0f, 0.5f, 0.0f },
};

Channels frozenSine(double frequency, Scene const& scene, long samples)
{
    EngineRig rig;
    rig.parameters.grains = scene.grains;
    rig.parameters.jitter = scene.jitter;
    rig.parameters.positionVariation = scene.positionVariation;
    auto sine = [frequency](int, long n) {
        return 0.3f * static_cast<float>(std::sin(2.0 * kPi * frequency * static_cast<double>(n) / kRate));
    };
    long const record = 3 * 48000;
    rig.run(record, 480, sine);
    rig.pressFreeze();
    return rig.run(samples, 480, [&](int c, long n) { return sine(c, record + n); });
}

}
}

// A sine of 0.3 frozen with the default grain (180 ms, Q 0): the cloud is
// the note under the grains' windows, so its spectrum near each harmonic is
// the windows' own sidebands, which fall with the distance from the note
// (for 180 ms sine windows about -55 dB at 55 Hz from it, below -60 dB from
// 110 Hz on). A gain that followed the waveform would wobble at twice the
// note and put a third harmonic on it (at 55 to 220 Hz it stood at -26 to
// -46 dB). Each band: +-2 Hz around k x f against the same around f, from
// 2 s to 4 s after Freeze. The bounds are -60 dB, or 1 dB above the cloud's
// own sidebands where those lie higher (measured with the gain held at 1),
// but for H3 of 128 grains at 55 Hz: -54 dB, 4 dB above them (the cloud's
// estimate lags the quick changes of so many grains' sum). The default four
// grains with Jitter 50 % at 55 Hz are held where the stage leaves them
// today, 1 dB above its figures (H2 -40.8 against sidebands of -45.4, H3
// -59.6 against -66.4): a quick limit that gave up its margin more readily
// when the windows' energy changes would add to them.
TEST(GranularEngineLoudness, FrozenNotesComeOutWithoutAddedHarmonics)
{
    using namespace notes;
    struct Case
    {
        int scene;
        double frequency;
        double bound[4]; // H2 .. H5, dB
    };
    Case const cases[] = {
        { 0, 55.0, { -54.0, -60.0, -60.0, -60.0 } },  { 0, 110.0, { -60.0, -60.0, -60.0, -60.0 } },
        { 0, 220.0, { -60.0, -60.0, -60.0, -60.0 } }, { 1, 55.0, { -45.0, -54.0, -60.0, -60.0 } },
        { 1, 110.0, { -57.6, -60.0, -60.0, -60.0 } }, { 1, 220.0, { -60.0, -60.0, -60.0, -60.0 } },
        { 2, 55.0, { -39.8, -58.6, -66.5, -73.2 } },  { 2, 110.0, { -60.0, -60.0, -60.0, -60.0 } },
    };
    for (auto const& c : cases)
    {
        auto const& scene = kScenes[c.scene];
        auto const out = frozenSine(c.frequency, scene, 4 * 48000);
        std::size_t const from = 96000, to = 4 * 48000;
        for (int ch = 0; ch < 2; ++ch)
        {
            double const fundamental = bandPower(out[static_cast<std::size_t>(ch)], from, to, c.frequency, 2.0);
            for (int k = 2; k <= 5; ++k)
            {
                double const level = 10.0
                                   * std::log10(bandPower(out[static_cast<std::size_t>(ch)], from, to,
                                                          k * c.frequency, 2.0)
                                                / fundamental);
                EXPECT_LE(level, c.bound[k - 2]) << scene.name << ", " << c.frequency << " Hz, channel " << ch
                                                 << ": H" << k;
            }
        }
    }
}

namespace notes {
namespace {

struct Level
{
    double peak, rms50;
};

// Peak and largest 50 ms RMS (2.5 ms hops) of both channels over [from, to).
Level levelOf(Channels const& out, std::size_t from, std::size_t to)
{
    Level l { 0.0, 0.0 };
    for (auto const& c : out)
    {
        for (std::size_t i = from; i < to; ++i)
            l.peak = std::max(l.peak, static_cast<double>(std::abs(c[i])));
        for (std::size_t i = from; i + 2400 <= to; i += 120)
            l.rms50 = std::max(l.rms50, qw::test::rms(c, i, i + 2400));
    }
    return l;
}

using Input = std::function<float(int, long)>;

// Freeze after 3 s of input; the first half second of the cloud.
Level afterCapture(Input const& input, float grains)
{
    EngineRig rig;
    rig.parameters.grains = grains;
    rig.run(3 * 48000, 480, input);
    rig.pressFreeze();
    auto const out = rig.run(24000, 480, [&](int c, long n) { return input(c, 3 * 48000 + n); });
    return levelOf(out, 0, 24000);
}

// A second capture 1 s into the cloud; the half second after it.
Level afterReCapture(Input const& input, float grains)
{
    EngineRig rig;
    rig.parameters.grains = grains;
    rig.run(3 * 48000, 480, input);
    rig.pressFreeze();
    rig.run(48000, 480, [&](int c, long n) { return input(c, 4 * 48000 + n); });
    rig.reCapture();
    auto const out = rig.run(24000, 480, [&](int c, long n) { return input(c, 5 * 48000 + n); });
    return levelOf(out, 0, 24000);
}

// Grains from 4 to 128 1 s into the cloud; the half second after it.
Level afterGrainsJump(Input const& input)
{
    EngineRig rig;
    rig.run(3 * 48000, 480, input);
    rig.pressFreeze();
    rig.run(48000, 480, [&](int c, long n) { return input(c, 4 * 48000 + n); });
    rig.parameters.grains = 128.0f;
    auto const out = rig.run(24000, 480, [&](int c, long n) { return input(c, 5 * 48000 + n); });
    return levelOf(out, 0, 24000);
}

}
}

// A cloud that builds up coherently is held as the stage always held it:
// the peak and the largest 50 ms RMS of the first half second after a
// capture, a second capture and a jump of Grains from 4 to 128 are not above
// the figures of the stage that followed the powers over 5 ms (pinned
// here) by more than 1 dB. On sines, where the grains' phases decide the
// coherence, the quick estimate holds the build-up while the windows' energy
// or count shows a cloud the slower estimate has not followed yet, and while
// a transition's grains hand over to the scheduler's: the crossfade of four
// grains on 110 Hz, whose new grains replace the old ones with little change
// of the windows' energy, and the jump on 3 Hz, whose many young grains add
// little energy but make the old cloud's coherence stale at once.
TEST(GranularEngineLoudness, CoherentBuildUpIsHeldAsBefore)
{
    using namespace notes;
    auto sine = [](double f) {
        return [f](int, long n) { return 0.3f * static_cast<float>(std::sin(2.0 * kPi * f * static_cast<double>(n) / kRate)); };
    };
    enum Event
    {
        capture,
        reCapture,
        jump
    };
    struct Case
    {
        char const* name;
        Input input;
        Event event;
        float grains;
        double peak, rms50; // as the 5 ms stage left them
    };
    Input const dc = [](int, long) { return 0.3f; };
    Case const cases[] = {
        { "DC, capture, 4 grains", dc, capture, 4.0f, 0.2999, 0.2529 },
        { "DC, second capture, 4 grains", dc, reCapture, 4.0f, 0.2626, 0.2546 },
        { "DC, capture, 128 grains", dc, capture, 128.0f, 0.2999, 0.2774 },
        { "DC, second capture, 128 grains", dc, reCapture, 128.0f, 0.2740, 0.2675 },
        { "DC, Grains 4 to 128", dc, jump, 0.0f, 0.3964, 0.2940 },
        { "110 Hz, capture, 4 grains", sine(110.0), capture, 4.0f, 0.2849, 0.1678 },
        { "110 Hz, second capture, 4 grains", sine(110.0), reCapture, 4.0f, 0.2654, 0.1801 },
        { "110 Hz, capture, 128 grains", sine(110.0), capture, 128.0f, 0.3356, 0.2010 },
        { "110 Hz, second capture, 128 grains", sine(110.0), reCapture, 128.0f, 0.3235, 0.1902 },
        { "110 Hz, Grains 4 to 128", sine(110.0), jump, 0.0f, 0.3962, 0.2065 },
        { "3 Hz, capture, 128 grains", sine(3.0), capture, 128.0f, 0.1951, 0.1653 },
        { "3 Hz, second capture, 128 grains", sine(3.0), reCapture, 128.0f, 0.3536, 0.1723 },
        { "3 Hz, Grains 4 to 128", sine(3.0), jump, 0.0f, 0.3600, 0.2352 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Level const l = c.event == capture     ? afterCapture(c.input, c.grains)
                      : c.event == reCapture ? afterReCapture(c.input, c.grains)
                                             : afterGrainsJump(c.input);
        double const allowed = std::pow(10.0, 1.0 / 20.0);
        EXPECT_LE(l.peak, c.peak * allowed);
        EXPECT_LE(l.rms50, c.rms50 * allowed);
        EXPECT_GT(l.rms50, 0.5 * c.rms50) << "the cloud sounds";
    }
}

// Four grains of 180 ms a grain interval (45 ms) apart over a sine whose
// period is twice that interval: each grain reads the sine in antiphase to
// the ones beside it, so the cloud's output power stays below the sum of its
// grains' powers. The normalisation applies only where it exceeds it, so it
// must leave this cloud alone: at most 0.88 x the sine's RMS, the level of
// grains adding up in power (applied here, it would lift the cloud, or divide
// by a sum below 0).
TEST(GranularEngineLoudness, NormalisationLeavesACloudThatCancelsItselfAlone)
{
    using namespace notes;
    EngineRig rig;
    rig.parameters.fadeIn = 0.0f;
    rig.parameters.captureLength = 2.0f;
    rig.parameters.captureAfterFraction = 0.0f;
    rig.parameters.decay = std::numeric_limits<float>::infinity();
    auto const sine = [](int, long n) {
        return 0.3f * static_cast<float>(std::sin(2.0 * kPi * static_cast<double>(n) / 4320.0));
    };
    rig.run(2 * 48000 + 4800, 480, sine);
    rig.pressFreeze();
    auto const out = rig.run(3 * 48000, 480, [&](int c, long n) { return sine(c, 2 * 48000 + 4800 + n); });
    for (std::size_t c = 0; c < 2; ++c)
    {
        for (float x : out[c])
            ASSERT_TRUE(std::isfinite(x));
        double const level = qw::test::rms(out[c], 24000, out[c].size());
        EXPECT_LE(level, 0.88 * 0.3 / std::sqrt(2.0)) << "channel " << c;
        EXPECT_GT(level, 0.01) << "the cloud sounds";
    }
}
