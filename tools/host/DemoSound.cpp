/*
 * Synthesises a plucked-string demo buffer. Each pluck takes the next note of a fixed line, fills
 * a delay line of one period with noise from a fixed-seed generator, and pans it. Each output
 * sample is the sample leaving the delay line, while the slot it left gets the damped average of
 * itself and its neighbour. Every pluck is added into the buffer until the buffer's end.
 */
#include "tools/host/DemoSound.h"

#include <cmath>
#include <vector>

namespace qw::host {

juce::AudioBuffer<float> makeDemoSound(double sampleRate, int channels, double seconds)
{
    // Buffer length in samples, rounded: 3 seconds at 48000 Hz gives 144000.
    auto const length = static_cast<int>(std::lround(seconds * sampleRate));
    juce::AudioBuffer<float> out(channels, length);
    out.clear();

    // MIDI notes of the line and the time between plucks.
    int const notes[] = { 57, 60, 62, 64, 67, 69, 67, 64, 62, 60, 64, 57 };
    double const spacing = 0.35;
    // A fixed seed, so each call gives the same noise and therefore the same sound.
    juce::Random random(20260101);

    int index = 0;
    for (double start = 0.05; start < seconds; start += spacing, ++index)
    {
        int const note = notes[index % static_cast<int>(std::size(notes))];
        double const frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        // The delay-line length sets the pitch. Note 57 gives 440 * 2^(-1) = 220 Hz, which at
        // 48000 Hz is lround(218.18) = 218 samples. The floor of 2 keeps `next` distinct from
        // `position`.
        auto const period = std::max(2, static_cast<int>(std::lround(sampleRate / frequency)));
        std::vector<float> line(static_cast<size_t>(period));
        for (auto& s : line)
            s = random.nextFloat() * 2.0f - 1.0f;

        // The pan swings with sin(index * 1.7) between 0.15 and 0.85. The cos and sin gains keep
        // the power equal, so index 0 gives 0.707 on both sides.
        float const pan = 0.5f + 0.35f * std::sin(static_cast<float>(index) * 1.7f);
        float const gains[2] = { std::cos(pan * juce::MathConstants<float>::halfPi),
                                 std::sin(pan * juce::MathConstants<float>::halfPi) };
        float const level = 0.3f;
        float const damping = 0.996f;

        auto const first = static_cast<int>(std::lround(start * sampleRate));
        size_t position = 0;
        for (int i = first; i < length; ++i)
        {
            auto const next = (position + 1) % line.size();
            float const sample = line[position];
            // Averaging with the neighbour damps high partials faster, and the 0.996 factor makes
            // the whole tone decay.
            line[position] = damping * 0.5f * (line[position] + line[next]);
            position = next;
            for (int c = 0; c < channels; ++c)
                out.addSample(c, i, sample * level * (channels == 1 ? 0.7f : gains[c % 2]));
        }
    }
    return out;
}

}
