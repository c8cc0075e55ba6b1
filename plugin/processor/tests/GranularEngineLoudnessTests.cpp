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

// The largest Blackman-Harris windowed DFT bin of x[from, to) between low
// and high Hz (bins 1 / duration apart), as a power.
double peakPower(std::vector<float> const& x, std::size_t from, std::size_t to, double low, double high)
{
    std::size_t const n = to - from;
    double const binWidth = kRate / static_cast<double>(n);
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        double const t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        double const w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        windowed[i] = w * static_cast<double>(x[from + i]);
    }
    double best = 0.0;
    for (double bin = std::ceil(low / binWidth - 1e-9); bin * binWidth <= high + 1e-9; bin += 1.0)
    {
        // Goertzel's recurrence at the bin.
        double const coefficient = 2.0 * std::cos(2.0 * kPi * bin / static_cast<double>(n));
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            double const s0 = windowed[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        best = std::max(best, s1 * s1 + s2 * s2 - coefficient * s1 * s2);
    }
    return best;
}

struct Scene
{
    char const* name;
    float grains;
    float jitter;
    float positionVariation;
};

constexpr Scene kScenes[] = {
    { "4 grains, jitter 50 %", 4.0f, 0.5f, 0.0f },
    { "16 grains, jitter 100 %", 16.0f, 1.0f, 0.0f },
    { "128 grains, position variation 900 ms", 128.0f, 0.0f, 900.0f },
};

// Two seconds of the notes (sines of 0.3 between them), Freeze, and five
// seconds of the cloud in blocks of 512; with the normalisation held at 1
// when `floor` is set.
Channels frozenNotes(std::vector<double> const& notes, Scene const& scene, bool floor)
{
    EngineRig rig;
    rig.parameters.grains = scene.grains;
    rig.parameters.jitter = scene.jitter;
    rig.parameters.positionVariation = scene.positionVariation;
    rig.engine.holdNormalisation(floor);
    float const amplitude = 0.3f / static_cast<float>(notes.size());
    auto input = [&](int, long n) {
        double sum = 0.0;
        for (double f : notes)
            sum += std::sin(2.0 * kPi * f * static_cast<double>(n) / kRate);
        return amplitude * static_cast<float>(sum);
    };
    long const record = 2 * 48000;
    rig.run(record, 512, input);
    rig.pressFreeze();
    return rig.run(5 * 48000, 512, [&](int c, long n) { return input(c, record + n); });
}

// A product of the notes: the bins read for it.
struct Product
{
    char const* name;
    double low, high; // Hz
};

// The notes' harmonics H2 to H5 (+-1.5 Hz); for two notes also every
// intermodulation product up to the third order (+-0.5 Hz, those less than
// a bin or two apart read together).
std::vector<Product> productsOf(std::vector<double> const& notes)
{
    std::vector<Product> products;
    if (notes.size() == 1)
    {
        static char const* const names[] = { "H2", "H3", "H4", "H5" };
        for (int k = 2; k <= 5; ++k)
            products.push_back({ names[k - 2], k * notes[0] - 1.5, k * notes[0] + 1.5 });
        return products;
    }
    double const a = notes[0], b = notes[1];
    struct Term
    {
        char const* name;
        double f;
    };
    Term const terms[] = {
        { "b - a", b - a },         { "2a - b", 2 * a - b },    { "2a", 2 * a },          { "2b - a", 2 * b - a },
        { "a + b", a + b },         { "2b", 2 * b },            { "3a", 3 * a },          { "2a + b", 2 * a + b },
        { "2b + a", 2 * b + a },    { "4a", 4 * a },            { "3b", 3 * b },          { "5a", 5 * a },
        { "4b", 4 * b },            { "5b", 5 * b },
    };
    for (auto const& t : terms)
    {
        double const low = t.f - 0.5, high = t.f + 0.5;
        auto near = std::find_if(products.begin(), products.end(),
                                 [&](Product const& p) { return low <= p.high + 0.5 && high >= p.low - 0.5; });
        if (near == products.end())
            products.push_back({ t.name, low, high });
        else
        {
            near->low = std::min(near->low, low);
            near->high = std::max(near->high, high);
        }
    }
    return products;
}

// Each product in dB of the (louder) note, the worse channel, over 3 to 7 s.
std::vector<double> productLevels(Channels const& out, std::vector<double> const& notes,
                                  std::vector<Product> const& products)
{
    std::size_t const from = 48000, to = 5 * 48000;
    std::vector<double> levels(products.size(), -std::numeric_limits<double>::infinity());
    for (auto const& channel : out)
    {
        double fundamental = 0.0;
        for (double f : notes)
            fundamental = std::max(fundamental, peakPower(channel, from, to, f - 1.5, f + 1.5));
        for (std::size_t k = 0; k < products.size(); ++k)
            levels[k] = std::max(levels[k], 10.0 * std::log10(peakPower(channel, from, to, products[k].low,
                                                                          products[k].high)
                                                               / fundamental));
    }
    return levels;
}

}
}

// A note frozen with the default grain (180 ms, Q 0) comes out as the note
// under the grains' windows: what lies near its harmonics and, for a chord,
// near its intermodulation products, is what the windows put there. The
// floor is the same render with the normalisation held at 1 (the windows'
// own sidebands, which at low notes reach -40 dB); a gain that followed the
// waveform would wobble at twice each note and at the difference of two, and
// put its products on them (the stage that let its 5 ms estimate limit every
// cloud put H3 of 41.2 Hz with four grains at -39.5 dB, 11 dB above the
// floor, and the chord's products 55 Hz and 220 Hz at -47 to -53 dB). Every
// harmonic H2 to H5 and every product up to the third order: at most -60 dB
// of the note, or 3 dB above the floor (128 grains with position variation
// 900 ms on 41.2 Hz, whose many grains of random phase leave the estimate
// most ripple to follow, had H3 at -47.8 dB, the floor -56.3 dB, before the
// estimate of a steady dense cloud took a third one-pole).
TEST(GranularEngineLoudness, FrozenNotesComeOutWithoutAddedHarmonics)
{
    using namespace notes;
    std::vector<std::vector<double>> const cases = { { 41.2 }, { 55.0 }, { 82.4 }, { 110.0 }, { 146.8 }, { 110.0, 164.8 } };
    for (auto const& scene : kScenes)
        for (auto const& notesPlayed : cases)
        {
            auto const products = productsOf(notesPlayed);
            auto const landed = productLevels(frozenNotes(notesPlayed, scene, false), notesPlayed, products);
            auto const floor = productLevels(frozenNotes(notesPlayed, scene, true), notesPlayed, products);
            for (std::size_t k = 0; k < products.size(); ++k)
            {
                double const bound = std::max(-60.0, floor[k] + 3.0);
                EXPECT_LE(landed[k], bound) << scene.name << ", " << notesPlayed[0]
                                            << (notesPlayed.size() > 1 ? " + 164.8" : "") << " Hz, "
                                            << products[k].name << " (floor " << floor[k] << " dB)";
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

