#pragma once

#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <utility>

namespace qw::ui {

// A uniform view of what a graph shows: columns of (minimum, maximum) for the
// envelope and, where the audio itself is at hand, samples by position 0..1.
// Sources are made on the stack for one fill and never kept.
class BufferSource
{
public:
    BufferSource() = default;
    BufferSource(BufferSource const&) = default;
    BufferSource& operator=(BufferSource const&) = default;
    virtual ~BufferSource() = default;

    virtual int columnCount() const = 0;
    virtual std::pair<float, float> column(int i) const = 0;
    virtual std::pair<float, float> channelColumn(int /*channel*/, int i) const { return column(i); }
    virtual bool hasRawSamples() const = 0;
    virtual int rawSampleCount() const = 0;
    virtual int rawValidSampleCount() const { return rawSampleCount(); }
    virtual float sampleAt(float position) const = 0;
    virtual int rawChannelCount() const { return 1; }
    virtual float channelSampleAt(int /*channel*/, float position) const { return sampleAt(position); }
    virtual double sampleRate() const { return 48000.0; }
    // Samples first .. first + count - 1 of one channel, sample k being
    // channelSampleAt(channel, k / rawSampleCount()) with both in single
    // precision. Sources that hold their samples read the block without a
    // call per sample.
    virtual void channelSamples(int channel, long long first, int count, float* out) const
    {
        float const total = static_cast<float>(rawSampleCount());
        for (int j = 0; j < count; ++j)
            out[j] = channelSampleAt(channel, static_cast<float>(first + j) / total);
    }
};

// Turns a source into a picture in two stages: prepare or extend fill pending
// storage, commit shows it, discardPending drops an unfinished fill, so an
// interrupted read of the engine never shows half a bank.
class BufferRenderer
{
public:
    virtual ~BufferRenderer() = default;

    virtual void prepare(BufferSource const& source) = 0;
    // Keeps the shown data before fromColumn and fills the rest.
    virtual void extend(BufferSource const& source, int fromColumn) = 0;
    virtual void commit() = 0;
    virtual void discardPending() = 0;
    virtual void paint(juce::Graphics& g, juce::Rectangle<float> area) = 0;
    // Whether the drawing has a zero line the graph should mark.
    virtual bool hasAmplitudeAxis() const { return true; }
    // Whether paint() covers an area of whole pixels with opaque pixels, at
    // one pixel per unit.
    virtual bool paintsOpaque() const { return false; }
    // Whether paint() draws the same pixels into the same area for as long as
    // pictureGeneration() stays the same, so that a graph may keep them.
    virtual bool keepsItsPicture() const { return false; }
    // A number no other picture of any renderer had, taken anew whenever what
    // paint() draws may have changed (a commit, a new palette).
    virtual std::uint64_t pictureGeneration() const { return 0; }
    virtual void beginGrainHighlights(juce::Rectangle<float> /*area*/) {}
    virtual void endGrainHighlights(juce::Graphics& /*g*/, juce::Rectangle<float> /*area*/, juce::Colour /*colour*/) {}
    virtual void paintGrainHighlight(juce::Graphics& /*g*/, juce::Rectangle<float> /*area*/,
                                     juce::Rectangle<float> /*grain*/, float /*opacity*/, juce::Colour /*colour*/,
                                     float /*filterFrequency*/, float /*filterQ*/, float /*rate*/, int /*grainCount*/)
    {
    }
    virtual void setVisualTheme(VisualPalette const& palette, juce::Colour background) = 0;
};

}
