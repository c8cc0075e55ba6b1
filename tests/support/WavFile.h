#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qw::test {

// Audio read from or written to a RIFF/WAVE file: one vector of samples per
// channel, as floats. Kept free of JUCE so that it checks files written by
// JUCE's writer independently.
struct WavAudio
{
    double sampleRate = 0.0;
    int formatTag = 0;      // 1 integer PCM, 3 IEEE float (the sub-format for WAVE_FORMAT_EXTENSIBLE)
    int bitsPerSample = 0;
    std::vector<std::vector<float>> channels;

    int channelCount() const { return static_cast<int>(channels.size()); }
    std::size_t length() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Reads 16-, 24- and 32-bit integer PCM and 32- or 64-bit float data; nullopt
// (with the reason in `error` when given) for anything else or a damaged file.
std::optional<WavAudio> readWav(std::filesystem::path const& file, std::string* error = nullptr);

// Writes 32-bit float data.
void writeWav(std::filesystem::path const& file, WavAudio const& audio);

// The largest absolute difference between two signals of the same shape
// (infinity when the shapes differ).
double maxDifference(WavAudio const& a, WavAudio const& b);

double peak(WavAudio const& audio);

}
