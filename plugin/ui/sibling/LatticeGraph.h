#pragma once

#include "plugin/processor/LatticeVisualState.h"
#include "plugin/ui/sibling/StrataPane.h"

#include <array>
#include <utility>

namespace qw::ui {

// The Lattice product's graph: its 12 spectral bands as nodes on a ring (the
// knot), the routes between them as curves, and pulses travelling along the
// routes with each destination's delay. Routes whose delay spans only a few
// frames show a steady brightness instead, since single pulses could not be
// seen. It is the one sibling graph that takes the mouse: its nodes answer
// hit tests and carry the tooltip.
class LatticeGraph : public StrataPane, public juce::SettableTooltipClient
{
public:
    static constexpr int nodes = qw::dsp::LatticeVisualState::nodes;
    static constexpr int routes = qw::dsp::LatticeVisualState::routes;

    struct Pulse
    {
        double start = -10.0;
        double duration = 1.0;
        float level = 0.0f;
    };

    explicit LatticeGraph(qw::dsp::LatticeVisualState const& state);

    void paint(juce::Graphics& g) override;
    void refresh() override;
    bool hitTest(int x, int y) override;

    std::pair<bool, float> connectionShown(int a, int b) const;
    float pulseLevel(int a, int b, float t) const;
    void strokeConnection(juce::Graphics& g, int a, int b, std::array<juce::Point<float>, 4> const& P);
    void paintKnot(juce::Graphics& g, juce::Rectangle<float> r);

    // The square the knot is drawn in, empty when the pane is too small.
    juce::Rectangle<float> knotArea() const;

    // Level mapping: -84 dB gives 0, 0 dB gives 1; 0 for v <= 0 (unclamped above).
    static float norm(float v);

    qw::dsp::LatticeVisualState const& state;
    std::array<float, nodes> levelDb {};
    std::array<float, nodes> levelSoft {};
    std::array<float, nodes> input {};
    std::array<float, nodes> delay {};
    std::array<float, nodes> blend {};
    float frameInterval = 1.0f / 60.0f;
    std::array<float, routes> routeLevel {};
    std::int32_t lastGeneration = 0;
    std::array<std::array<Pulse, 3>, routes> pulses {};
    std::array<double, routes> nextPulse {};
    double lastTime = 0.0;
    std::array<float, routes> routeWeight {};
    std::array<juce::Rectangle<float>, nodes> nodeRects {};

private:
    void resetRoutesInto(int node);

    juce::Path scratch;
};

}
