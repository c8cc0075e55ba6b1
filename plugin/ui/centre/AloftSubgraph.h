#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/ParameterGesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

    qw::dsp::AloftVisualSource const* source;
    TimeWindow window;
    ParameterGesture* gesture = nullptr;
    VisualPalette palette;
    juce::Colour background { 0xfff8f9fb };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AloftSubgraph)
};

}
