// The loudness stage on sums made by hand: a cloud whose powers, windows'
// energy and count step at a known sample, and the normalisation read as the
// output against the same stage with it held at 1. The quick estimate
// sqrt(sF / sO) then has a figure computed by hand (sO a 5 ms one-pole),
// while the coherence estimate, 40 ms behind, still says the cloud adds up in
// power: which of the two the gain follows shows the signs of change, the
// rule for two grains or fewer, the transition hold and where the cross power
// is taken.
#include "plugin/processor/LoudnessStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using qw::strata::LoudnessStage;

constexpr double kStageRate = 48000.0;

// One sample of the voices' sums: the output power O (both channels alike),
// the grains' raw and filtered powers, the windows' energy Wv and count K.
struct CloudSample
{
    double output, raw, filtered, energy, count;
};

// A stage and its twin with the normalisation held at 1, fed the same sums
// run by run; norms() is the ratio of their outputs, sample by sample.
struct StagePair
{
    LoudnessStage stage, held;
    std::vector<double> norm;

    StagePair()
    {
        for (auto* s : { &stage, &held })
        {
            s->prepare(kStageRate);
            s->reset();
        }
        held.holdNormalisation(true);
    }

    // Runs `samples` samples of cloud(n), n counted from the first sample
    // run; `hold(n)` returns a transition grain's length to start at n, or 0.
    void run(long samples, std::function<CloudSample(long)> const& cloud,
             std::function<int(long)> const& hold = {})
    {
        long const start = static_cast<long>(norm.size());
        for (long done = 0; done < samples;)
        {
            int const n = static_cast<int>(std::min<long>(LoudnessStage::kRunLength, samples - done));
            LoudnessStage::VoiceSums sums;
            float fade[LoudnessStage::kRunLength];
            for (int s = 0; s < n; ++s)
            {
                auto const slot = static_cast<std::size_t>(s);
                long const at = start + done + s;
                CloudSample const c = cloud(at);
                sums.wet0[slot] = sums.wet1[slot] = static_cast<float>(std::sqrt(c.output / 2.0));
                sums.raw[slot] = static_cast<float>(c.raw);
                sums.filtered[slot] = static_cast<float>(c.filtered);
                sums.windowEnergy[slot] = static_cast<float>(c.energy);
                sums.windowSum[slot] = static_cast<float>(std::sqrt(c.count * c.energy));
                sums.active[slot] = 4;
                fade[s] = 1.0f;
                if (hold)
                {
                    if (int const length = hold(at); length > 0)
                    {
                        stage.startTransitionHold(s, length);
                        held.startTransitionHold(s, length);
                    }
                }
            }
            std::vector<float> out(2 * static_cast<std::size_t>(n), 0.0f), outHeld(out);
            stage.voicedRun(sums, { out.data(), out.data() + n, 0, n, fade, 128 });
            held.voicedRun(sums, { outHeld.data(), outHeld.data() + n, 0, n, fade, 128 });
            for (int s = 0; s < n; ++s)
                norm.push_back(static_cast<double>(out[static_cast<std::size_t>(s)])
                               / static_cast<double>(outHeld[static_cast<std::size_t>(s)]));
            done += n;
        }
    }
};

// The quick estimate n samples after the output power stepped from f to
// c x f (the filtered power f throughout): sO = f (c - (c - 1) a^(n + 1)).
double quickAfter(double c, long n)
{
    double const a = std::exp(-1.0 / (0.005 * kStageRate));
    return std::sqrt(1.0 / (c - (c - 1.0) * std::pow(a, static_cast<double>(n + 1))));
}

constexpr long kSettle = 48000; // a second of the steady cloud first
constexpr double kRoot2 = 1.41421356;

}

// A cloud adding up in power (O = F = 2) whose output power rises 16-fold at
// once, as grains that add up coherently do, while its count K or its energy
// Wv steps too. 5 ms later the quick estimate is 0.309, the coherence estimate
// still near 1; the gain follows margin x quick where a sign of change is
// past its threshold, else the coherence estimate (0.59 to 0.79 then, above
// any quick limit):
//   count: k = K after / K before, change = 0.5 (k - 1.3);
//   energy: r = Wv after / Wv before, change = r - 1.3;
//   margin = clamp(sqrt 2 - 4 x many x change, 1, sqrt 2), many = clamp(K - 2, 0, 1).
TEST(LoudnessStage, SignsOfChangeLetTheQuickEstimateHoldABuildUp)
{
    struct Case
    {
        char const* name;
        double countBefore, countAfter, energyBefore, energyAfter;
        double margin; // 0: the coherence estimate
    };
    Case const cases[] = {
        { "count up by 1.25, below the rise", 2.0, 2.5, 2.0, 2.0, 0.0 },
        { "count up by 1.5", 1.6, 2.4, 2.0, 2.0, kRoot2 - 4.0 * 0.4 * 0.5 * (1.5 - 1.3) },
        { "count up by 2, many grains", 2.0, 4.0, 2.0, 2.0, 1.0 },
        { "count up by 1.67 to two grains", 1.2, 2.0, 2.0, 2.0, 0.0 },
        { "energy up by 1.25, in the dead zone", 2.5, 2.5, 2.0, 2.5, 0.0 },
        { "energy up by 1.5", 2.5, 2.5, 2.0, 3.0, kRoot2 - 4.0 * 0.5 * (1.5 - 1.3) },
    };
    long const probe = 240; // 5 ms after the step
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        StagePair pair;
        pair.run(kSettle + probe + 1, [&](long n) {
            bool const after = n >= kSettle;
            return CloudSample { after ? 32.0 : 2.0, 2.0, 2.0, after ? c.energyAfter : c.energyBefore,
                                 after ? c.countAfter : c.countBefore };
        });
        double const norm = pair.norm[static_cast<std::size_t>(kSettle + probe)];
        EXPECT_NEAR(pair.norm[static_cast<std::size_t>(kSettle - 1)], 1.0, 1e-6) << "a cloud adding up in power";
        if (c.margin > 0.0)
            EXPECT_NEAR(norm, c.margin * quickAfter(16.0, probe), 0.01);
        else
            EXPECT_GT(norm, 1.2 * kRoot2 * quickAfter(16.0, probe)) << "the coherence estimate, above any quick limit";
    }
}

// A steady cloud whose grains add up partly: O = 2 F, the filter taking
// half of the grains' power (R = 2 F). The normalisation is sqrt(F / O) with
// the cross power O - F of the filtered grains, 0.7071; taken before the
// filter it would be O - R = 0, and the cloud left alone.
TEST(LoudnessStage, CrossPowerIsTakenAfterTheFilter)
{
    StagePair pair;
    pair.run(kSettle, [](long) { return CloudSample { 4.0, 4.0, 2.0, 2.0, 4.0 }; });
    EXPECT_NEAR(pair.norm.back(), std::sqrt(0.5), 1e-4);
}

// A crossfade: the output power rises 16-fold where a transition grain of
// 10 ms starts, with no sign of change (count and energy steady). From the
// grain's start to 40 ms after its end the gain is held at the quick
// estimate (two grains or fewer at sqrt 2 times it); after that it follows
// the coherence estimate, which is above the quick one for a while yet
// (0.29 against 0.25 at 50 ms with four grains).
TEST(LoudnessStage, TransitionHoldsTheGainAtTheQuickEstimateForTheGrainAndTheLag)
{
    long const grain = 480;
    long const lag = 1920;
    struct Case
    {
        char const* name;
        double count;
        double margin;
        std::vector<long> held, released; // samples after the grain's start
    };
    // (Two grains: from 30 ms on the coherence estimate is below sqrt 2
    // times the quick one, and the gain follows it, held or not.)
    Case const cases[] = {
        { "many grains", 4.0, 1.0, { 240, grain + lag - 1 }, { grain + lag + 1, grain + lag + 240 } },
        { "two grains", 2.0, kRoot2, { 240, 480 }, {} },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        StagePair pair;
        pair.run(kSettle + grain + lag + 480,
                 [&](long n) { return CloudSample { n >= kSettle ? 32.0 : 2.0, 2.0, 2.0, 2.0, c.count }; },
                 [&](long n) { return n == kSettle ? static_cast<int>(grain) : 0; });
        auto normAt = [&](long n) { return pair.norm[static_cast<std::size_t>(kSettle + n)]; };
        for (long n : c.held)
            EXPECT_NEAR(normAt(n), std::min(1.0, c.margin * quickAfter(16.0, n)), 0.01) << "held at " << n;
        for (long n : c.released)
            EXPECT_GT(normAt(n), 1.05 * c.margin * quickAfter(16.0, n)) << "released at " << n;
    }
}
