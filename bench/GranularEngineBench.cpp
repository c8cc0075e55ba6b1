// CPU cost of the granular engine per second of 48 kHz stereo audio, beside a
// floor kernel that pushes the same number of grain samples through the least
// work a grain needs (interpolated read, window, pan). The "core%" counter is
// the share of one core that one second of audio takes; "voices" is the mean
// number of sounding grains.
#include "plugin/processor/GranularEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kSecond = 48000;

float noise(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) * 2.3283064e-10f - 0.5f;
}

double cpuSeconds(std::clock_t since)
{
    return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

enum class Scene
{
    idle,
    defaults,
    dense,
    spawnHeavy,
    captureWhilePlaying,
};

struct Rig
{
    qw::strata::GranularEngine engine;
    qw::strata::GranularParameters parameters;
    bool freeze = false;
    bool lastFreeze = false;
    std::atomic<bool> reCapture { false };
    std::atomic<bool> release { false };
    std::vector<float> input[2];
    juce::AudioBuffer<float> block;
    long cursor = 0;
    double voiceSamples = 0.0;

    Rig(Scene scene, int blockSize)
    {
        engine.prepare(kRate, 2);
        block.setSize(2, blockSize);
        std::uint32_t seed = 0x12345678u;
        for (auto& channel : input)
        {
            channel.resize(static_cast<std::size_t>(kSecond) * 4);
            for (auto& x : channel)
                x = noise(seed);
        }
        auto& p = parameters;
        switch (scene)
        {
        case Scene::idle:
            return;
        case Scene::defaults:
            break;
        case Scene::dense:
            p.grains = 128.0f;
            p.filterQ = 2.0f;
            p.frequencyVariation = 1.0f;
            p.pitchVariation = 0.5f;
            p.stereoOffset = 5.0f;
            p.stereoOffsetVariation = 5.0f;
            p.stereoWidth = 1.0f;
            p.positionVariation = 300.0f;
            break;
        case Scene::spawnHeavy:
            p.grains = 128.0f;
            p.grainLength = 8.0f;
            p.lengthVariation = 1.0f;
            p.jitter = 1.0f;
            p.positionVariation = 500.0f;
            break;
        case Scene::captureWhilePlaying:
            p.grains = 32.0f;
            p.filterQ = 1.0f;
            p.attackThreshold = -30.0f;
            p.cooldown = 0.0f;
            break;
        }
        if (scene != Scene::captureWhilePlaying)
            freeze = true;
        for (int i = 0; i < 2 * kSecond / blockSize; ++i)
            processBlock(scene);
        voiceSamples = 0.0;
    }

    void processBlock(Scene scene)
    {
        int const n = block.getNumSamples();
        long const length = static_cast<long>(input[0].size());
        for (int c = 0; c < 2; ++c)
        {
            float* out = block.getWritePointer(c);
            for (int i = 0; i < n; ++i)
            {
                long const at = (cursor + i) % length;
                // Bursts every half second trigger the attack detector.
                float const gain = scene == Scene::captureWhilePlaying && (at % 24000) < 480 ? 8.0f : 0.25f;
                out[i] = gain * input[c][static_cast<std::size_t>(at)];
            }
        }
        cursor += n;
        qw::strata::GranularEngine::SwitchLink link;
        link.freezeOn = freeze;
        link.freezeOffDuringGesture = &reCapture;
        link.releaseRequested = &release;
        link.lastFreezeState = &lastFreeze;
        auto const outcome = engine.process(block, parameters, link);
        if (outcome.switchFreezeOn)
            freeze = true;
        voiceSamples += static_cast<double>(engine.visualState()->activeVoices.load(std::memory_order_relaxed)) * n;
    }
};

void engineCase(benchmark::State& state, Scene scene)
{
    int const blockSize = static_cast<int>(state.range(0));
    Rig rig(scene, blockSize);
    int const blocks = kSecond / blockSize;
    long seconds = 0;
    std::clock_t const started = std::clock();
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            rig.processBlock(scene);
        benchmark::ClobberMemory();
        ++seconds;
    }
    state.counters["core%"] = 100.0 * cpuSeconds(started) / static_cast<double>(seconds);
    state.counters["voices"] = rig.voiceSamples / (static_cast<double>(seconds) * blocks * blockSize);
}

// The floor: per sample and voice one linear-interpolated read of each
// channel, the grain window and the two pan gains, nothing else.
void floorKernel(benchmark::State& state)
{
    int const voiceCount = static_cast<int>(state.range(0));
    int const bankLength = 240000;
    std::vector<float> bank[2];
    std::uint32_t seed = 0x9e3779b9u;
    for (auto& channel : bank)
    {
        channel.resize(static_cast<std::size_t>(bankLength) + 1);
        for (auto& x : channel)
            x = noise(seed);
    }
    std::vector<float> position(static_cast<std::size_t>(voiceCount)), rate(position.size()), gainLeft(position.size()),
        gainRight(position.size()), inverseLength(position.size());
    std::vector<int> age(position.size()), length(position.size());
    for (int v = 0; v < voiceCount; ++v)
    {
        position[static_cast<std::size_t>(v)] = 1000.0f + 1700.0f * static_cast<float>(v);
        rate[static_cast<std::size_t>(v)] = 0.7f + 0.005f * static_cast<float>(v);
        gainLeft[static_cast<std::size_t>(v)] = 0.8f;
        gainRight[static_cast<std::size_t>(v)] = 1.1f;
        length[static_cast<std::size_t>(v)] = 8640;
        inverseLength[static_cast<std::size_t>(v)] = 1.0f / 8640.0f;
        age[static_cast<std::size_t>(v)] = (v * 67) % 8640;
    }
    std::vector<float> out[2] = { std::vector<float>(128), std::vector<float>(128) };
    long seconds = 0;
    std::clock_t const started = std::clock();
    for (auto _ : state)
    {
        for (int s = 0; s < kSecond; s += 128)
        {
            for (int i = 0; i < 128; ++i)
            {
                float left = 0.0f, right = 0.0f;
                for (int v = 0; v < voiceCount; ++v)
                {
                    auto const k = static_cast<std::size_t>(v);
                    float const w = static_cast<float>(age[k]) * inverseLength[k];
                    float const x = w - 0.5f;
                    float const y = x * x;
                    float window = ((((-0.0258068914f * y + 0.235330630f) * y - 1.33526277f) * y + 4.05871213f) * y
                                    - 4.93480220f) * y + 1.0f;
                    float const p = position[k];
                    int const j = static_cast<int>(p);
                    float const f = p - static_cast<float>(j);
                    float const a0 = bank[0][static_cast<std::size_t>(j)], b0 = bank[0][static_cast<std::size_t>(j) + 1];
                    float const a1 = bank[1][static_cast<std::size_t>(j)], b1 = bank[1][static_cast<std::size_t>(j) + 1];
                    left += (a0 + f * (b0 - a0)) * window * gainLeft[k];
                    right += (a1 + f * (b1 - a1)) * window * gainRight[k];
                    position[k] = p + rate[k];
                    if (++age[k] >= length[k])
                    {
                        age[k] = 0;
                        position[k] = 1000.0f + 1700.0f * static_cast<float>(v);
                    }
                }
                out[0][static_cast<std::size_t>(i)] = left;
                out[1][static_cast<std::size_t>(i)] = right;
            }
            benchmark::DoNotOptimize(out[0].data());
            benchmark::DoNotOptimize(out[1].data());
        }
        ++seconds;
    }
    state.counters["core%"] = 100.0 * cpuSeconds(started) / static_cast<double>(seconds);
    state.counters["voices"] = voiceCount;
}

}

BENCHMARK_CAPTURE(engineCase, idle, Scene::idle)->Arg(128)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineCase, defaults_4_grains, Scene::defaults)->Arg(128)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineCase, dense_128_grains_filter_pitch_stereo, Scene::dense)
    ->Arg(128)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineCase, spawn_heavy, Scene::spawnHeavy)->Arg(128)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineCase, capture_while_playing, Scene::captureWhilePlaying)
    ->Arg(128)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(floorKernel)->Arg(4)->Arg(128)->Unit(benchmark::kMillisecond);
