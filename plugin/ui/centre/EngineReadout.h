#pragma once

#include "plugin/ui/centre/AloftSubgraph.h"

#include <array>

namespace qw::ui {

// Five figures about the grain cloud side by side, each a small name over its
// value: rate, overlap, voices, frozen and live seconds. They change slowly
// and text layout is comparatively costly, so the pane looks at them on every
// sixth refresh only (10 Hz while the centre refreshes at 60 Hz), and
// repaints then only when a figure's text changed.
class EngineReadout final : public AloftSubgraph
{
public:
    explicit EngineReadout(qw::dsp::AloftVisualSource const& source);

    void refresh() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    // The five (name, value) pairs of the engine's current state.
    std::array<std::pair<juce::String, juce::String>, 5> figures() const;

    int refreshCount = 0;

private:
    std::array<std::pair<juce::String, juce::String>, 5> shownFigures;
    bool looked = false;
};

}
