#pragma once

#include "plugin/ui/centre/BufferRenderer.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qw::ui {

enum class EnvelopeScale
{
    linear = 0,
    squareRoot = 1
};

// The signal's extent per column as a filled shape: one band around the zero
// line (mono), or in split mode the first channel rising above it and the
// second hanging below. The square-root scale lifts quiet input, which is
// what the input graph needs; the frozen graph draws linearly. Paths are
// cached per area and rebuilt only after a commit or a size change. At one
// pixel per unit each path is filled once into a picture of its own, which a
// paint draws: a fill into a clear picture holds exactly the colour the fill
// would blend, so the picture blends as the fill does, and it is the same
// whatever the paint's clip (a path filled under a clip that cuts it can
// come out a level or two different at the cut).
class EnvelopeRenderer final : public BufferRenderer
{
public:
    EnvelopeRenderer(EnvelopeScale scale, bool splitChannels);

    void prepare(BufferSource const& source) override;
    void extend(BufferSource const& source, int fromColumn) override;
    void commit() override;
    void discardPending() override {}
    void paint(juce::Graphics& g, juce::Rectangle<float> area) override;
    void setVisualTheme(VisualPalette const& palette, juce::Colour background) override;
    bool keepsItsPicture() const override { return true; }
    std::uint64_t pictureGeneration() const override { return shownGeneration; }

    void fillColumns(BufferSource const& source, int fromColumn);
    void rebuildPaths(juce::Rectangle<float> area);
    // Distance from the zero line of a value v in a drawing h high.
    float offset(float v, float h) const;

    VisualPalette palette;
    juce::Path firstPath, secondPath;
    juce::Rectangle<float> pathArea;
    bool pathsValid = false;
    // The paths filled at one pixel per unit over `pictureBounds`, in
    // `pictureColour`, valid while `picturesValid`.
    juce::Image firstPicture, secondPicture;
    juce::Rectangle<int> pictureBounds;
    juce::Colour pictureColour;
    bool picturesValid = false;
    EnvelopeScale scale;
    bool splitChannels;
    std::vector<std::pair<float, float>> shownColumns, pendingColumns;
    std::vector<std::pair<float, float>> shownFirst, pendingFirst, shownSecond, pendingSecond;

private:
    std::uint64_t shownGeneration;
};

}
