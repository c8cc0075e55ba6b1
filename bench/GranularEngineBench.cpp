// CPU cost of the granular engine per second of 48 kHz stereo audio, beside
// floors that do only the work its grains need (GrainFloors.h). "core%" is the
// share of one core that one second of audio takes; "voices" is the mean number
// of sounding grains.
//
// Absolute times on a shared machine move by a fifth from minute to minute, so
// the figures that count are ratios, taken in "interleaved": every case runs
// in turn within each repetition, each repetition gives its own ratios, and
// the medians over the repetitions are reported (with the spread in the table
// it prints). The single cases are registered too, for a quick look at one.
#include "bench/EngineScenes.h"
#include "bench/GrainFloors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qw::bench::Scene;
using Kernel = qw::strata::GranularEngine::Kernel;

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One thing to time: runSecond renders one second of audio.
struct Case
{
    std::string name;
    std::function<void()> runSecond;
    std::function<double()> voices;
};

// A case is made only when it is timed: an engine scene plays two seconds
// before it is ready.
struct CaseSpec
{
    std::string name;
    std::function<Case()> make;
};

CaseSpec engineCase(Scene scene, int blockSize, Kernel kernel)
{
    std::string name = std::string("engine/") + qw::bench::sceneName(scene) + "/" + std::to_string(blockSize);
    if (kernel == Kernel::baseline)
        name += "/baseline";
    return { name, [=] {
                auto rig = std::make_shared<qw::bench::EngineScene>(scene, blockSize, kernel);
                return Case { name,
                              [rig, blockSize] {
                                  for (int b = 0; b < qw::bench::kSecond / blockSize; ++b)
                                      rig->processBlock();
                                  benchmark::ClobberMemory();
                              },
                              [rig] { return rig->meanVoices(); } };
            } };
}

CaseSpec floorCase(char const* kind, int voiceCount, bool vector, bool filtered)
{
    std::string name = std::string("floor/") + kind + "/" + std::to_string(voiceCount);
    return { name, [=] {
                auto voices = std::make_shared<qw::bench::FloorVoices>(voiceCount);
                auto sums = std::make_shared<qw::bench::FloorSums>();
                return Case { name,
                              [voices, sums, vector, filtered] {
                                  // The engine's mode (EngineScene), so that neither side pays for denormals.
                                  juce::ScopedNoDenormals noDenormals;
                                  for (int b = 0; b < qw::bench::kSecond / qw::bench::FloorVoices::kBlock; ++b)
                                  {
                                      if (vector)
                                          qw::bench::vectorFloorBlock(*voices, filtered, *sums);
                                      else
                                          qw::bench::scalarFloorBlock(*voices, filtered, *sums);
                                      benchmark::DoNotOptimize(sums->wet0);
                                  }
                                  benchmark::ClobberMemory();
                              },
                              [voiceCount] { return static_cast<double>(voiceCount); } };
            } };
}

std::vector<CaseSpec> allCases()
{
    std::vector<CaseSpec> cases;
    bool const avx2 = qw::bench::processorHasAvx2();
    Kernel const best = avx2 ? Kernel::avx2 : Kernel::baseline;
    for (auto scene : qw::bench::kScenes)
        cases.push_back(engineCase(scene, 128, best));
    cases.push_back(engineCase(Scene::dense, 32, best));
    if (avx2)
        cases.push_back(engineCase(Scene::dense, 128, Kernel::baseline));
    cases.push_back(floorCase("scalar", 128, false, false));
    cases.push_back(floorCase("scalar_filter", 128, false, true));
    if (avx2)
        for (int n : { 4, 8, 32, 128 })
        {
            cases.push_back(floorCase("vector", n, true, false));
            cases.push_back(floorCase("vector_filter", n, true, true));
        }
    return cases;
}

void singleCase(benchmark::State& state, int index)
{
    auto c = allCases()[static_cast<std::size_t>(index)].make();
    double const started = threadSeconds();
    long seconds = 0;
    for (auto _ : state)
    {
        c.runSecond();
        ++seconds;
    }
    state.counters["core%"] = 100.0 * (threadSeconds() - started) / static_cast<double>(seconds);
    state.counters["voices"] = c.voices();
}

struct Ratio
{
    char const* label;
    char const* numerator;
    char const* denominator;
};

// Numerator and denominator name cases of allCases().
constexpr Ratio kRatios[] = {
    { "dense128/vecfilt128", "engine/dense_128_grains_filter_pitch_stereo/128", "floor/vector_filter/128" },
    { "dense128/vec128", "engine/dense_128_grains_filter_pitch_stereo/128", "floor/vector/128" },
    { "dense128/scalar128", "engine/dense_128_grains_filter_pitch_stereo/128", "floor/scalar/128" },
    { "dense128@32/vecfilt128", "engine/dense_128_grains_filter_pitch_stereo/32", "floor/vector_filter/128" },
    { "dense8/vecfilt8", "engine/dense_8_grains_filter_pitch_stereo/128", "floor/vector_filter/8" },
    { "baseline/avx2 dense128", "engine/dense_128_grains_filter_pitch_stereo/128/baseline",
      "engine/dense_128_grains_filter_pitch_stereo/128" },
    { "idle/vec4", "engine/idle/128", "floor/vector/4" },
    { "defaults/vec4", "engine/defaults_4_grains/128", "floor/vector/4" },
    { "spawnheavy/vec128", "engine/spawn_heavy/128", "floor/vector/128" },
    { "capture/vecfilt32", "engine/capture_while_playing/128", "floor/vector_filter/32" },
    { "novoice/vec4", "engine/frozen_no_voice/128", "floor/vector/4" },
    { "novoice/idle", "engine/frozen_no_voice/128", "engine/idle/128" },
    { "vecfilt128/scalarfilt128", "floor/vector_filter/128", "floor/scalar_filter/128" },
    { "vec128/scalar128", "floor/vector/128", "floor/scalar/128" },
};

double median(std::vector<double> x)
{
    std::sort(x.begin(), x.end());
    std::size_t const n = x.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? x[n / 2] : 0.5 * (x[n / 2 - 1] + x[n / 2]));
}

// Every case in turn, repetition by repetition (the starting case rotates),
// each timed for at least 30 ms of CPU.
void interleaved(benchmark::State& state)
{
    if (! qw::bench::processorHasAvx2())
    {
        state.SkipWithError("the vector floors need AVX2");
        return;
    }
    int const repetitions = static_cast<int>(state.range(0));
    std::vector<Case> cases;
    for (auto const& spec : allCases())
        cases.push_back(spec.make());
    std::size_t const n = cases.size();
    std::vector<int> units(n, 1);
    for (std::size_t c = 0; c < n; ++c)
    {
        double const t0 = threadSeconds();
        cases[c].runSecond();
        double const once = std::max(1e-6, threadSeconds() - t0);
        units[c] = std::max(1, static_cast<int>(0.03 / once) + 1);
    }
    std::vector<std::vector<double>> cost(n); // core% per repetition
    for (auto _ : state)
        for (int r = 0; r < repetitions; ++r)
            for (std::size_t k = 0; k < n; ++k)
            {
                std::size_t const c = (k + static_cast<std::size_t>(r)) % n;
                double const t0 = threadSeconds();
                for (int u = 0; u < units[c]; ++u)
                    cases[c].runSecond();
                cost[c].push_back(100.0 * (threadSeconds() - t0) / units[c]);
            }

    auto indexOf = [&](char const* name) {
        for (std::size_t c = 0; c < n; ++c)
            if (cases[c].name == name)
                return c;
        return n;
    };
    std::printf("\n%-58s %9s %9s %9s %7s\n", "case", "core% med", "min", "max", "voices");
    for (std::size_t c = 0; c < n; ++c)
    {
        auto const& x = cost[c];
        std::printf("%-58s %9.3f %9.3f %9.3f %7.1f\n", cases[c].name.c_str(), median(x),
                    *std::min_element(x.begin(), x.end()), *std::max_element(x.begin(), x.end()), cases[c].voices());
    }
    std::printf("\n%-30s %8s %8s %8s   (then each repetition's ratio, %d repetitions)\n", "ratio", "median", "min",
                "max", repetitions);
    for (auto const& ratio : kRatios)
    {
        std::size_t const a = indexOf(ratio.numerator), b = indexOf(ratio.denominator);
        if (a == n || b == n)
            continue;
        std::vector<double> x;
        for (std::size_t r = 0; r < cost[a].size(); ++r)
            x.push_back(cost[a][r] / cost[b][r]);
        double const m = median(x);
        std::printf("%-30s %8.3f %8.3f %8.3f  ", ratio.label, m, *std::min_element(x.begin(), x.end()),
                    *std::max_element(x.begin(), x.end()));
        for (double v : x)
            std::printf(" %.3f", v);
        std::printf("\n");
        state.counters[ratio.label] = m;
    }
    std::fflush(stdout);
}

int const registered = [] {
    auto const cases = allCases();
    for (std::size_t c = 0; c < cases.size(); ++c)
        benchmark::RegisterBenchmark(cases[c].name.c_str(), singleCase, static_cast<int>(c))
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("engine_against_floors/interleaved", interleaved)
        ->Arg(15)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}
