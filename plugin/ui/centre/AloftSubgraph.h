#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui {

// Base of the centre view's panes. The editor writes `palette` and
// `background` from the pane's layout node and then calls
// visualThemeChanged(); the centre calls refresh() at its own rate.
class AloftSubgraph : public juce::Component
{
public:
    explicit AloftSubgraph(qw::dsp::AloftVisualSource const& engine);
    ~AloftSubgraph() override;

    virtual void refresh();
    virtual void visualThemeChanged();

    void paint(juce::Graphics& g) override;

    qw::dsp::AloftVisualSource const* source;
    VisualPalette palette;
    juce::Colour background { 0xfff8f9fb };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AloftSubgraph)
};

}
