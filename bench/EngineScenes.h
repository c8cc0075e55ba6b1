#pragma once

// The engine's benchmark scenes: a 48 kHz stereo engine fed a fixed noise
// input, its parameters set for one kind of cloud, two seconds played before
// the measurement starts, every block with flush-to-zero and
// denormals-are-zero set as the plug-in's processing sets them. The benchmark times them; the digest tool and the
// digest test hash their output, so that no change of sound goes unnoticed.
#include "plugin/processor/GranularEngine.h"

#include <bit>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qw::bench {

constexpr double kRate = 48000.0;
constexpr int kSecond = 48000;

inline float noise(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) * 2.3283064e-10f - 0.5f;
}

enum class Scene
{
    idle,
    defaults,
    dense,
    dense8,
    spawnHeavy,
    captureWhilePlaying,
    movingGrainsAndLength,
    frozenNoVoice,
};

// The scenes the benchmark times.
inline constexpr Scene kScenes[] = { Scene::idle,       Scene::defaults,            Scene::dense,        Scene::dense8,
                                     Scene::spawnHeavy, Scene::captureWhilePlaying, Scene::frozenNoVoice };

// The scenes whose output is pinned: the timed ones, and one whose Grains and
// Length move while the cloud plays, so that the scheduler's countdown is
// rescaled.
inline constexpr Scene kDigestScenes[] = { Scene::idle,       Scene::defaults,
                                           Scene::dense,      Scene::dense8,
                                           Scene::spawnHeavy, Scene::captureWhilePlaying,
                                           Scene::movingGrainsAndLength, Scene::frozenNoVoice };

inline char const* sceneName(Scene scene)
{
    switch (scene)
    {
    case Scene::idle: return "idle";
    case Scene::defaults: return "defaults_4_grains";
    case Scene::dense: return "dense_128_grains_filter_pitch_stereo";
    case Scene::dense8: return "dense_8_grains_filter_pitch_stereo";
    case Scene::spawnHeavy: return "spawn_heavy";
    case Scene::captureWhilePlaying: return "capture_while_playing";
    case Scene::movingGrainsAndLength: return "moving_grains_and_length";
    case Scene::frozenNoVoice: return "frozen_no_voice";
    }
    return "?";
}

struct EngineScene
{
    qw::strata::GranularEngine engine;
    qw::strata::GranularParameters parameters;
    Scene scene;
    bool freeze = false;
    qw::strata::FreezeReleaseSwitches switches;
    std::vector<float> input[2];
    juce::AudioBuffer<float> block;
    long cursor = 0;
    double voiceSamples = 0.0;
    long samplesPlayed = 0;

    // Throws when the processor lacks the kernel: a scene would otherwise time
    // or hash the baseline under the other kernel's name.
    EngineScene(Scene which, int blockSize, qw::strata::GranularEngine::Kernel kernel)
        : scene(which)
    {
        if (! engine.useKernel(kernel))
            throw std::invalid_argument("the processor lacks the voice kernel this scene asks for");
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
        case Scene::dense8:
            p.grains = scene == Scene::dense ? 128.0f : 8.0f;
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
        case Scene::movingGrainsAndLength:
            moveGrainsAndLength();
            break;
        case Scene::frozenNoVoice:
            // Frozen, every grain dropped: what a cloud costs beside its grains.
            p.dropout = 1.0f;
            break;
        }
        if (scene != Scene::captureWhilePlaying)
            freeze = true;
        for (int i = 0; i < 2 * kSecond / blockSize; ++i)
            processBlock();
        voiceSamples = 0.0;
        samplesPlayed = 0;
    }

    // Grains and Length step every 50 ms through values that make the grain
    // interval both grow and shrink, with Length changing alone, Grains alone
    // and both at once.
    void moveGrainsAndLength()
    {
        struct Step
        {
            float grains, lengthMs;
        };
        static constexpr Step kSteps[] = { { 4.0f, 180.0f },  { 16.0f, 180.0f }, { 16.0f, 60.0f }, { 2.0f, 400.0f },
                                           { 2.0f, 90.0f },   { 48.0f, 90.0f },  { 8.0f, 250.0f }, { 8.0f, 25.0f } };
        constexpr long kStepSamples = kSecond / 20;
        auto const& step = kSteps[static_cast<std::size_t>(cursor / kStepSamples) % std::size(kSteps)];
        parameters.grains = step.grains;
        parameters.grainLength = step.lengthMs;
    }

    void processBlock()
    {
        if (scene == Scene::movingGrainsAndLength)
            moveGrainsAndLength();
        int const n = block.getNumSamples();
        long const length = static_cast<long>(input[0].size());
        // The input is copied with a running index: a division per sample
        // (the index modulo the input's length) cost as much as a twentieth
        // of a small cloud, and it is the rig's work, not the engine's.
        bool const bursts = scene == Scene::captureWhilePlaying;
        for (int c = 0; c < 2; ++c)
        {
            float* out = block.getWritePointer(c);
            float const* in = input[c].data();
            long at = cursor % length;
            for (int i = 0; i < n; ++i)
            {
                // Bursts every half second trigger the attack detector.
                float const gain = bursts && (at % 24000) < 480 ? 8.0f : 0.25f;
                out[i] = gain * in[at];
                if (++at == length)
                    at = 0;
            }
        }
        cursor += n;
        // As the plug-in's processBlock runs it: denormals flushed and read as zero.
        juce::ScopedNoDenormals noDenormals;
        auto const outcome = engine.process(block, parameters, switches, freeze);
        if (outcome.switchFreezeOn)
            freeze = true;
        voiceSamples += static_cast<double>(engine.visualState()->activeVoices.load(std::memory_order_relaxed)) * n;
        samplesPlayed += n;
    }

    double meanVoices() const { return samplesPlayed > 0 ? voiceSamples / static_cast<double>(samplesPlayed) : 0.0; }
};

// FNV-1a over the bits of both output channels of `seconds` of a scene played
// in blocks of blockSize.
inline std::uint64_t sceneDigest(Scene scene, int blockSize, qw::strata::GranularEngine::Kernel kernel, int seconds)
{
    EngineScene rig(scene, blockSize, kernel);
    std::uint64_t h = 1469598103934665603ull;
    for (int b = 0; b < seconds * kSecond / blockSize; ++b)
    {
        rig.processBlock();
        for (int c = 0; c < 2; ++c)
        {
            float const* out = rig.block.getReadPointer(c);
            for (int i = 0; i < blockSize; ++i)
            {
                h ^= std::bit_cast<std::uint32_t>(out[i]);
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

// The block sizes and length of the pinned digests.
inline constexpr int kDigestBlockSizes[] = { 128, 37 };
inline constexpr int kDigestSeconds = 4;

}
