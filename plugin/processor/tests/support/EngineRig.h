#pragma once

#include "plugin/processor/GranularEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace qw::test {

// An engine with the processor's Freeze/Release switches around it: Freeze
// is a plain switch that the engine's outcomes turn on and off, as the host
// notifications do in the plug-in, and Release and a re-capture are pressed
// through the switches' listener side, as the processor's listener does.
struct EngineRig
{
    qw::strata::GranularEngine engine;
    qw::strata::GranularParameters parameters;
    bool freeze = false;
    qw::strata::FreezeReleaseSwitches switches;
    int freezeOnNotifications = 0;
    int freezeOffNotifications = 0;
    juce::AudioBuffer<float> block;

    explicit EngineRig(double sampleRate = 48000.0, int channels = 2, int maxBlock = 4096)
    {
        engine.prepare(sampleRate, channels);
        block.setSize(channels, maxBlock);
    }

    void pressFreeze() { freeze = true; }
    void pressRelease()
    {
        switches.releaseChanged(1.0f);
        switches.releaseChanged(0.0f);
    }
    // Freeze switched off and on again inside one gesture.
    void reCapture()
    {
        switches.freezeGestureChanged(true);
        switches.freezeChanged(0.0f);
        switches.freezeChanged(1.0f);
        switches.freezeGestureChanged(false);
    }

    // Processes `in` (channels x n, interleaved per channel vectors) in place.
    void process(juce::AudioBuffer<float>& buffer)
    {
        auto const outcome = engine.process(buffer, parameters, switches, freeze);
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

// Root mean square of x over [from, to).
inline double rms(std::vector<float> const& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// A grain of the active bank as the visual snapshot lists it on the tick it started.
struct Spawn
{
    long tick;
    int length;
    float rate;
    float centre; // bank index of the grain's centre
};

// Runs one sample per block (signal(channel, clock)) with a snapshot after
// each, and lists the grains of the active bank that started on each tick
// (age 1 after their first sample).
inline std::vector<Spawn> watchSpawns(EngineRig& rig, long ticks, long& clock,
                                      std::function<float(int, long)> const& signal)
{
    std::vector<Spawn> spawns;
    auto const* state = rig.engine.visualState();
    double const rate = rig.engine.getSampleRate();
    for (long t = 0; t < ticks; ++t, ++clock)
    {
        rig.engine.requestVisualSnapshot();
        rig.run(1, 1, [&](int c, long) { return signal(c, clock); });
        int const b = static_cast<int>(std::lround(state->captureSeconds.load() * rate));
        float const span = static_cast<float>(rig.engine.activeCaptureLength() - 2 - (rig.engine.activeCaptureLength() - std::max(1, b)));
        for (std::size_t k = 0; k < static_cast<std::size_t>(state->grainCount.load()); ++k)
        {
            float const grainRate = state->grainRate[k].load();
            int const length = static_cast<int>(std::lround(state->grainSpan[k].load() * static_cast<float>(b) / std::abs(grainRate)));
            long const age = std::lround(state->grainPhase[k].load() * static_cast<float>(length));
            if (age == 1)
                spawns.push_back({ clock, length, grainRate, state->grainPosition[k].load() * span });
        }
    }
    return spawns;
}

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
