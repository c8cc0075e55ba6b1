#pragma once

#include "plugin/ui/sibling/StrataPane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qw::core {
class PluginBase;
}

namespace qw::dsp {
struct VellumVisualState;
}

namespace qw::ui {

class VellumGraph;
class StrataReadout;

// The centre of a sibling product of the family (Vellum, Halide, Lattice):
// up to three panes (a graph, a readout and a strip) polled from one 16 ms
// timer and placed by the editor's layout by name ("<product>.graph",
// ".readout", ".strip"). This product offers none of the sibling states, so
// create() returns null for it and the editor shows its own centre instead.
class StrataCentre : public juce::Component, public juce::Timer
{
public:
    // Owning pointers to the panes; destroyed strip first, graph last.
    struct Panes
    {
        std::unique_ptr<StrataPane> graph;
        std::unique_ptr<StrataPane> readout;
        std::unique_ptr<StrataPane> strip;

        Panes();
        Panes(Panes&&) noexcept;
        Panes& operator=(Panes&&) noexcept;
        ~Panes();
    };

    // Null unless the processor is a sibling product that offers its state.
    static std::unique_ptr<StrataCentre> create(qw::core::PluginBase& processor);

    StrataCentre(juce::String productId, Panes panes, std::function<int()> viewSource);
    ~StrataCentre() override;

    // The pane a layout node names, compared case-sensitively; null when the
    // name is not this product's or the pane is absent.
    StrataPane* pane(juce::String const& name);

    void resized() override;
    // One poll, as the timer runs it.
    void timerCallback() override;

    juce::String const productId;

private:
    Panes panes;
    std::function<int()> viewSource;
};

// The Vellum readout's five label and value pairs.
std::vector<std::pair<juce::String, juce::String>> vellumReadoutLines(qw::dsp::VellumVisualState const& state,
                                                                      VellumGraph const& graph);

}
