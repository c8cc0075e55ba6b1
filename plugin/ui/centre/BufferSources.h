#pragma once

// The two sources the buffer graph fills its renderer from. Internal to the
// centre layer: the graph makes them for one fill and drops them.

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/centre/BufferRenderer.h"

#include <array>

namespace qw::ui::detail {

// The engine's captured bank, read inside readCapturedBank's reader, in 512
// columns of which `validColumns` hold copied audio. The bank is the `length`
// samples before the end index, wrapping around the circular buffer; the
// engine writes a capture linearly from index 0, so its views end at
// `length`, and only a source built with its own end index wraps.
class CapturedSource final : public BufferSource
{
public:
    static constexpr int kColumns = 512;

    CapturedSource(qw::dsp::CapturedBankView const& bank, int validColumns);
    CapturedSource(qw::dsp::CapturedBankView const& bank, int endIndex, int validColumns);

    int columnCount() const override { return columns; }
    std::pair<float, float> column(int i) const override;
    std::pair<float, float> channelColumn(int channel, int i) const override;
    bool hasRawSamples() const override { return view.bank != nullptr; }
    int rawSampleCount() const override { return view.length; }
    int rawValidSampleCount() const override;
    float sampleAt(float position) const override;
    int rawChannelCount() const override;
    float channelSampleAt(int channel, float position) const override;
    double sampleRate() const override { return view.sampleRate; }
    // In four lanes, or eight where the processor has AVX, as the samples'
    // positions allow; CapturedSource.BlockReadsEqualSampleBySampleReads
    // holds it to channelSampleAt in the width the processor runs.
    void channelSamples(int channel, long long first, int count, float* out) const override;

    // Probes read per column of a bank of n samples.
    static int probesPerColumn(int n);

private:
    // (minimum, maximum) of column i over the given channels (second < 0: one).
    std::pair<float, float> extent(int i, int first, int second) const;
    float sampleOf(int first, int second, float position) const;
    int channelFor(int channel) const;

    qw::dsp::CapturedBankView view;
    int end = 0;
    int columns = kColumns;
    int validColumns = 0;
};

// The engine's live ring: 1000 (minimum, maximum) pairs, oldest first, in an
// array the graph owns for the fill.
class LiveSource final : public BufferSource
{
public:
    explicit LiveSource(std::array<float, 2000> const& ring) : pairs(&ring) {}

    int columnCount() const override { return 1000; }
    std::pair<float, float> column(int i) const override;
    bool hasRawSamples() const override { return false; }
    int rawSampleCount() const override { return 0; }
    float sampleAt(float) const override { return 0.0f; }

private:
    std::array<float, 2000> const* pairs;
};

}
