// Aloft as a DAW runs it: several instances in one process, each processing
// on its own thread while the message thread keeps dispatching, under random
// automation of every parameter. Renders must repeat bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/HostRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

namespace {

qw::test::HostRunner const host = qw::test::builtAloftHost();
constexpr double kRate = 48000.0;

// Every parameter the plug-in publishes (the framework's own host bypass
// aside), discrete switches and choices included.
char const* const kParameterIds[] = {
    "aloft.grain.position.var",   "aloft.grain.length.val",     "aloft.grain.length.var",
    "aloft.grain.pitch.val",      "aloft.grain.pitch.var",      "aloft.grain.reverse",
    "aloft.filter.frequency.val", "aloft.filter.frequency.var", "aloft.filter.q.val",
    "aloft.filter.q.var",         "aloft.stereo.offset.val",    "aloft.stereo.offset.var",
    "aloft.stereo.width",         "aloft.cloud.grains",         "aloft.cloud.jitter",
    "aloft.cloud.dropout",        "aloft.capture.length",       "aloft.capture.offset",
    "aloft.capture.lookahead",    "aloft.attack.threshold",     "aloft.attack.cooldown",
    "aloft.transition.crossfade", "aloft.transition.fade-in",   "aloft.transition.fade-out",
    "aloft.movement.mode",        "aloft.movement.start",       "aloft.movement.target",
    "aloft.movement.centre",      "aloft.movement.decay",       "aloft.movement.shape",
    "aloft.movement.width",       "aloft.movement.period",      "aloft.freeze",
    "aloft.release",              "common.mix",                 "common.bypass",
    "common.output",
};

struct Xorshift
{
    std::uint32_t state;

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double uniform() { return static_cast<double>(next()) * 2.3283064365386963e-10; }
};

// Bursts of decaying noise over a quiet tone, so that the attack detector has
// something to fire on whatever threshold the automation gives it.
qw::test::WavAudio burstsOverTone(double seconds)
{
    qw::test::WavAudio audio;
    audio.sampleRate = kRate;
    auto const length = static_cast<std::size_t>(seconds * kRate);
    audio.channels.assign(2, std::vector<float>(length));
    Xorshift noise { 0x2468aceu };
    std::size_t const burstEvery = 14000;
    for (std::size_t i = 0; i < length; ++i)
    {
        float const burst = std::exp(-static_cast<float>(i % burstEvery) / 1500.0f);
        for (int c = 0; c < 2; ++c)
            audio.channels[static_cast<std::size_t>(c)][i]
                = 0.8f * burst * (static_cast<float>(noise.uniform()) - 0.5f)
                + 0.1f * std::sin(0.031f * static_cast<float>(i) + static_cast<float>(c));
    }
    return audio;
}

// Writes automation points: at every `step` samples, each parameter moves to
// a random normalised value with the given chance. Returns how many.
std::size_t writeRandomAutomation(std::filesystem::path const& file, std::uint32_t seed, std::size_t samples,
                                  std::size_t step, double chance)
{
    std::ofstream out(file);
    Xorshift random { seed };
    std::size_t written = 0;
    char line[96];
    for (std::size_t at = step; at < samples; at += step)
        for (auto const* id : kParameterIds)
            if (random.uniform() < chance)
            {
                std::snprintf(line, sizeof line, "%s@%zu=%.6f\n", id, at, random.uniform());
                out << line;
                ++written;
            }
    return written;
}

std::vector<std::string> digests(qw::test::HostResult const& result)
{
    std::vector<std::string> all;
    if (auto const* instances = result.json["instances"].getArray())
        for (auto const& instance : *instances)
            all.push_back(qw::test::utf8(instance["digest"]));
    return all;
}

// An input and a random automation of it in a temporary directory, rendered
// by the host tool's process mode with blocks as long as the automation's step.
struct AutomatedRender
{
    qw::test::TempDir dir;
    qw::test::WavAudio input;
    std::size_t step;
    std::size_t points = 0;

    AutomatedRender(double seconds, std::uint32_t seed, std::size_t automationStep, double chance)
        : input(burstsOverTone(seconds)), step(automationStep)
    {
        qw::test::writeWav(dir / "in.wav", input);
        points = writeRandomAutomation(dir / "automation.txt", seed, input.length(), step, chance);
    }

    qw::test::HostResult run(std::vector<std::string> const& extra) const
    {
        std::vector<std::string> options { "--input",  (dir / "in.wav").string(),  "--output",
                                           (dir / "out.wav").string(), "--block", std::to_string(step),
                                           "--automation", (dir / "automation.txt").string() };
        options.insert(options.end(), extra.begin(), extra.end());
        return host.run("process", options);
    }
};

}

// Eight instances, each on its own thread, under the same random automation of
// every parameter: each renders exactly what one instance alone renders, run
// after run. Nothing is shared between instances, and nothing reaches the
// engine but its input and the values each block brings. (The host tool's
// transport plays while it renders; see the host tool's render.)
TEST(ManyInstancesHost, EightInstancesRenderBitForBitWhatOneInstanceRenders)
{
    AutomatedRender const render(6.0, 0x5eedu, 256, 0.25);
    ASSERT_GT(render.points, 10000u);

    auto renderWith = [&](int instances) {
        auto const result = render.run({ "--instances", std::to_string(instances) });
        EXPECT_TRUE(result.ok()) << result.describe();
        return result;
    };

    auto const single = renderWith(1);
    auto const reference = digests(single);
    ASSERT_EQ(reference.size(), 1u);
    auto const alone = qw::test::readWav(render.dir / "out.wav");
    ASSERT_TRUE(alone);
    EXPECT_GT(qw::test::maxDifference(*alone, render.input), 0.1) << "the cloud played";

    for (int run = 0; run < 3; ++run)
    {
        auto const eight = renderWith(8);
        auto const all = digests(eight);
        ASSERT_EQ(all.size(), 8u);
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i], reference[0])
                << "run " << run << ", instance " << i << ": largest difference from the first instance "
                << static_cast<double>(eight.json["instances"][static_cast<int>(i)]["maxDifferenceFromFirst"]);
    }
}

// A million parameter changes through the real load: the parameter tree
// records each value it flushes with the processor's undo manager, and that
// history must stay within the manager's limits instead of growing for as
// long as automation runs. The tree flushes on the plug-in's message thread
// every 20 ms while values move, so the render pauses after each block to
// last as long as a session would (about 10 s, some 500 flushes).
TEST(HostAutomation, AMillionParameterChangesLeaveTheHeapWhereWarmUpLeftIt)
{
    AutomatedRender const render(36.2, 0xfeedu, 64, 1.0);
    ASSERT_GT(render.points, 1000000u);

    auto const result = render.run({ "--pause-us", "300" });
    ASSERT_TRUE(result.ok()) << result.describe();
    double const warmedUp = result.json["heapInUse"]["afterWarmUp"];
    double const atEnd = result.json["heapInUse"]["atEnd"];
    ASSERT_GT(warmedUp, 0.0);
    std::printf("heap in use: %.0f bytes after warm-up, %.0f at the end\n", warmedUp, atEnd);
    // Without closing the transactions the heap grew by 1.3 MB in this run;
    // with them it stays within a few kB.
    EXPECT_LT(atEnd - warmedUp, 3.0e5) << "heap in use after warm-up " << warmedUp << ", at the end " << atEnd;
}
