#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/ParameterGesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace qw::ui {

// The time axis of a graph: `spanSeconds` across the width, time zero
// `originSeconds` from the left edge; with `liveAnchor` 1 the zero is the
// present moment and goes unlabelled.
struct TimeWindow
{
    float spanSeconds = 10.0f;
    int liveAnchor = 1;
    float originSeconds = 10.0f;
    bool labelled = true;
};

// A generation count per source of what a pane draws: its data (the
// renderer's picture, the readout's figures, the time window), the engine's
// overlays, the read pointer, the parameters it shows, the theme and its
// size. A pane raises a count when its refresh finds that source changed,
// and repaints only then, and only the area the change touched; a refresh
// that finds nothing changed paints nothing.
struct PaneGenerations
{
    std::uint64_t data = 0;
    std::uint64_t overlays = 0;
    std::uint64_t pointer = 0;
    std::uint64_t parameters = 0;
    std::uint64_t theme = 0;
    std::uint64_t size = 0;

    bool operator==(PaneGenerations const&) const = default;
};

// What the window paints under the centre, as the window keeps it between
// changes of its own look: `pixels` gives an opaque copy of an area of the
// centre (centre coordinates, one pixel per unit) or an invalid image where
// the window keeps none or paints something of its own over the centre;
// `generation` changes whenever those pixels may have, and is 0 while the
// window keeps none. Both are asked only while the window paints.
struct KeptUnderlay
{
    std::function<juce::Image(juce::Rectangle<int> area)> pixels;
    std::function<std::uint64_t()> generation;
};

// Base of the centre view's panes. The editor writes `palette` and
// `background` from the pane's layout node and then calls
// visualThemeChanged(); the centre lends every pane its one parameter gesture
// (null for good without a parameter tree) and calls refresh() while the pane
// is showing.
class AloftSubgraph : public juce::Component
{
public:
    explicit AloftSubgraph(qw::dsp::AloftVisualSource const& engine);
    ~AloftSubgraph() override;

    virtual void refresh();
    virtual void visualThemeChanged();
    // The part of the pane its paint covers with opaque pixels at one pixel
    // per unit, in its own coordinates: what lies under it there need not be
    // drawn. Empty by default.
    virtual juce::Rectangle<int> opaqueArea() const { return {}; }

    qw::dsp::AloftVisualSource const* source;
    TimeWindow window;
    ParameterGesture* gesture = nullptr;
    // What the window paints under the centre; null outside a window.
    KeptUnderlay const* underlay = nullptr;
    VisualPalette palette;
    juce::Colour background { 0xfff8f9fb };
    PaneGenerations generations;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AloftSubgraph)
};

}
