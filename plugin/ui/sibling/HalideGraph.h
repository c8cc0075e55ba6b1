#pragma once

#include "plugin/processor/HalideVisualState.h"
#include "plugin/ui/RealFft.h"
#include "plugin/ui/CoverageRaster.h"
#include "plugin/ui/sibling/StrataPane.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace qw::ui {

// The Halide product's graph. The product moves spectral regions of its input
// under two fields, shift and stretch, each built from Fourier modes. View 2
// shows each mode's filter response (real solid, imaginary dashed) and the two
// fields; any other view shows the source spectrum on top, the displaced one
// hanging below, and a prism of quads from each region to where it lands.
//
// The filter curves take up to 64 transforms of 2048 points, so they are
// computed only when a parameter that shapes them changes, and drawn once into
// an image at the display's scale that every other paint only blits. The
// transform is the shared single-precision real-to-complex plan of its size,
// made once on the message thread and reused.
class HalideGraph : public StrataPane
{
public:
    static constexpr int kernelLength = qw::dsp::HalideVisualState::kernelLength;
    static constexpr int bins = qw::dsp::HalideVisualState::bins;
    static constexpr int maxRegions = qw::dsp::HalideVisualState::maxRegions;
    static constexpr int maxFilters = 32;

    struct FilterPaths
    {
        juce::Path real;
        juce::Path imaginary;
    };

    HalideGraph(qw::dsp::HalideVisualState const& state, juce::AudioProcessorValueTreeState& parameters);
    ~HalideGraph() override;

    void paint(juce::Graphics& g) override;
    void refresh() override;

    void updateFilters();
    void paintSpectrum(juce::Graphics& g, juce::Rectangle<float> r, bool displaced);
    void paintSpectrumMarkers(juce::Graphics& g, juce::Rectangle<float> r, bool displaced);
    void paintPrism(juce::Graphics& g, juce::Rectangle<float> r);
    void paintFilters(juce::Graphics& g, juce::Rectangle<float> P);

    // The inner rectangles of the shift and stretch filter panels in a plot area.
    static std::pair<juce::Rectangle<float>, juce::Rectangle<float>> filterPanels(juce::Rectangle<float> P);

    qw::dsp::HalideVisualState const& state;
    std::atomic<float> const* shiftModesValue = nullptr;
    std::atomic<float> const* stretchModesValue = nullptr;
    std::atomic<float> const* kernelLengthValue = nullptr;
    float cachedShiftModes = -1.0f;
    float cachedStretchModes = -1.0f;
    float cachedKernelLength = -1.0f;
    std::array<FilterPaths, maxFilters> shiftFilters;
    std::array<FilterPaths, maxFilters> stretchFilters;
    juce::Image filterImage;
    juce::Colour cachedColour;
    float cachedScale = 0.0f;
    std::array<std::array<float, maxRegions>, qw::dsp::HalideVisualState::regionRows> regions {};
    int regionCount = 0;
    std::array<float, bins> sourceSpectrum {};
    std::array<float, bins> displacedSpectrum {};
    float topFrequency = 0.0f;
    std::array<float, qw::dsp::HalideVisualState::fieldPoints> shiftField {};
    std::array<float, qw::dsp::HalideVisualState::fieldPoints> stretchField {};

    // How often the filter image was drawn, and how often the curves were
    // computed: the tests hold both to their triggers.
    int imageBuilds = 0;
    int filterBuilds = 0;

private:
    void computeFilters(std::vector<qw::dsp::HalideVisualState::Kernel> const& kernels, float modes,
                        std::array<FilterPaths, maxFilters>& filters);
    // Draws the filter image for the current size at `scale` when it is
    // missing or was drawn for another size, scale or colour.
    void prepareFilterImage(float scale);
    juce::Rectangle<float> panel(juce::Graphics& g, juce::Rectangle<float> r, juce::String const& title,
                                 juce::String const& leftLabel);

    // Fills `outline` in `colour` through `g` over `area` (pane coordinates),
    // rasterised here at the context's pixel scale: the curves' outlines have
    // thousands of edges, which the renderer's own fill sorts row by row.
    void fillDense(juce::Graphics& g, juce::Path const& outline, juce::Rectangle<int> area, juce::Colour colour);

    RealFft const& fft;
    RealFft::Buffers transform;
    juce::Path scratch;
    std::vector<juce::Point<float>> points;
    juce::Path outline;
    CoverageRaster raster;
    // Coverage masks of the spectrum bands, one per size in use (the sharp
    // drawing and the glow), kept between paints.
    std::array<juce::Image, 2> masks;
};

}
