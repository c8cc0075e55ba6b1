#pragma once

// Sources for the spectrogram's tests: samples held in plain vectors, read
// at the nearest index, and a signal rich enough that every scale shows
// structure in every column.

#include "plugin/ui/centre/BufferRenderer.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"

#include <vector>

namespace qw::test {

// The renderer's picture size, for reading its levels by row and column.
inline constexpr int kColumns = qw::ui::SpectrogramRenderer::kColumns;
inline constexpr int kRows = qw::ui::SpectrogramRenderer::kRows;

// Every spectrum mode, and each one's name for a test's messages.
inline constexpr qw::ui::SpectrumMode kSpectrumModes[] = { qw::ui::SpectrumMode::lin, qw::ui::SpectrumMode::log,
                                                           qw::ui::SpectrumMode::cqt };
inline char const* spectrumModeName(qw::ui::SpectrumMode mode)
{
    switch (mode)
    {
    case qw::ui::SpectrumMode::lin:
        return "lin";
    case qw::ui::SpectrumMode::log:
        return "log";
    case qw::ui::SpectrumMode::cqt:
        return "cqt";
    }
    return "?";
}

class VectorSource final : public qw::ui::BufferSource
{
public:
    int columnCount() const override { return 512; }
    std::pair<float, float> column(int) const override { return { 0.0f, 0.0f }; }
    bool hasRawSamples() const override { return raw; }
    int rawSampleCount() const override { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
    int rawValidSampleCount() const override { return valid < 0 ? rawSampleCount() : valid; }
    float sampleAt(float position) const override { return channelSampleAt(0, position); }
    int rawChannelCount() const override { return static_cast<int>(channels.size()); }
    float channelSampleAt(int channel, float position) const override;
    double sampleRate() const override { return rate; }

    std::vector<std::vector<float>> channels;
    double rate = 48000.0;
    int valid = -1;
    bool raw = true;
};

// A chirp, a steady tone and a little deterministic noise, channel 1 an
// octave up.
float richSignal(int channel, int index);

}
