#pragma once

#include "plugin/processor/GranularEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <vector>

namespace qw::test {

// An engine with the processor's Freeze/Release bookkeeping around it: Freeze
// is a plain switch that the engine's outcomes turn on and off, as the host
// notifications do in the plug-in.
struct EngineRig
{
    qw::strata::GranularEngine engine;
    qw::strata::GranularParameters parameters;
    bool freeze = false;
    bool lastFreezeState = false;
    std::atomic<bool> freezeOffDuringGesture { false };
    std::atomic<bool> releaseRequested { false };
    int freezeOnNotifications = 0;
    int freezeOffNotifications = 0;
    juce::AudioBuffer<float> block;

    explicit EngineRig(double sampleRate = 48000.0, int channels = 2, int maxBlock = 4096)
    {
        engine.prepare(sampleRate, channels);
        block.setSize(channels, maxBlock);
    }

    void pressFreeze() { freeze = true; }
    void pressRelease() { releaseRequested.store(true); }
    // Freeze switched off and on again inside one gesture.
    void reCapture() { freezeOffDuringGesture.store(true); }

    // Processes `in` (channels x n, interleaved per channel vectors) in place.
    void process(juce::AudioBuffer<float>& buffer)
    {
        qw::strata::GranularEngine::SwitchLink link;
        link.freezeOn = freeze;
        link.freezeOffDuringGesture = &freezeOffDuringGesture;
        link.releaseRequested = &releaseRequested;
        link.lastFreezeState = &lastFreezeState;
        auto const outcome = engine.process(buffer, parameters, link);
        if (outcome.switchFreezeOff)
        {
            freeze = false;
            ++freezeOffNotifications;
        }
        if (outcome.switchFreezeOn)
        {
            freeze = true;
            ++freezeOnNotifications;
        }
    }

    // Runs `samples` samples of signal(channel, sampleIndex) through the engine
    // in blocks of blockSize; returns the output per channel. `before` runs
    // before every block with the index of its first sample.
    std::vector<std::vector<float>> run(long samples, int blockSize, std::function<float(int, long)> const& signal,
                                        std::function<void(long)> const& before = {})
    {
        int const channels = block.getNumChannels();
        std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
        for (auto& c : out)
            c.reserve(static_cast<std::size_t>(samples));
        long done = 0;
        while (done < samples)
        {
            int const n = static_cast<int>(std::min<long>(blockSize, samples - done));
            juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    view.setSample(c, i, signal(c, done + i));
            if (before)
                before(done);
            process(view);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    out[static_cast<std::size_t>(c)].push_back(view.getSample(c, i));
            done += n;
        }
        return out;
    }

    // Processes silence.
    void idle(long samples, int blockSize = 512)
    {
        run(samples, blockSize, [](int, long) { return 0.0f; });
    }
};

// A reproducible noise signal in [-amplitude, amplitude].
inline float noiseAt(int channel, long index, float amplitude = 0.5f)
{
    auto x = static_cast<std::uint32_t>(index * 2 + channel) * 2654435761u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return amplitude * (static_cast<float>(x) * 2.3283064365386963e-10f * 2.0f - 1.0f);
}

}
