#pragma once

#include "plugin/processor/VellumVisualState.h"
#include "plugin/ui/sibling/StrataPane.h"

#include <array>
#include <deque>
#include <functional>

namespace qw::ui {

// The Vellum product's graph. The product writes its input into successive
// spectral layers that erode with age; the graph keeps the last nine layers
// and stacks them as rows of band bars (the layers view), or draws the
// spectrum being written over the input spectrum (view 1). Graph time stops
// while the product holds, so ages and decay freeze with it.
class VellumGraph : public StrataPane
{
public:
    static constexpr int bands = qw::dsp::VellumVisualState::bands;
    static constexpr int maxLayers = 9;

    struct Layer
    {
        std::array<float, bands> levels {};
        double writtenAt = 0.0;
        float position = -1.0f;
    };

    // `clock` gives monotonic milliseconds; the default is the steady clock.
    explicit VellumGraph(qw::dsp::VellumVisualState const& state, std::function<double()> clock = {});

    void refresh() override;
    void paint(juce::Graphics& g) override;
    void paintLayers(juce::Graphics& g, juce::Rectangle<float> r);
    void paintSpectrum(juce::Graphics& g, juce::Rectangle<float> r);

    // The oldest held layer's age in seconds, 0 without layers.
    double oldestAgeSeconds() const;

    qw::dsp::VellumVisualState const& state;
    std::deque<Layer> layers;
    std::array<float, bands> smoothedInput {};
    std::array<float, bands> smoothedWriting {};
    std::uint32_t lastSerial = 0;
    std::function<double()> clock;
    double lastTime = 0.0;
    double elapsed = 0.0;
    float smoothedMemory = 6.0f;
    float smoothedErase = 0.0f;
    bool holding = false;

private:
    void paintContent(juce::Graphics& g, juce::Rectangle<float> r);

    juce::Path scratch;
};

// Monotonic milliseconds from whole microseconds of the steady clock.
double monotonicMilliseconds();

}
