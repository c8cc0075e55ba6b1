#pragma once

#include "plugin/processor/EffectProcessor.h"
#include "plugin/processor/HalideVisualState.h"
#include "plugin/processor/LatticeVisualState.h"
#include "plugin/processor/VellumVisualState.h"
#include "plugin/spec/LayoutDocument.h"

#include <atomic>
#include <memory>

namespace qw::test {

// A stand-in for a sibling product: its product id ("vellum", "halide",
// "lattice" or "aloft"), the three Halide parameters (a kernel length that
// reaches past the kernel buffer), a view the test sets, and the visual state
// records, which the test (or a writer thread) fills. A record the test drops
// makes its getter return null.
class SiblingTestProcessor final : public qw::core::EffectProcessor
{
public:
    explicit SiblingTestProcessor(juce::String productId, bool offerState = true);

    qw::dsp::VellumVisualState const* getVellumVisualState() const override { return vellum.get(); }
    qw::dsp::HalideVisualState const* getHalideVisualState() const override { return halide.get(); }
    qw::dsp::LatticeVisualState const* getLatticeVisualState() const override { return lattice.get(); }

    juce::StringArray getPrimaryParameterIds() const override;
    juce::StringArray getViewChoices() const override;
    void setView(int v) override { view.store(v, std::memory_order_relaxed); }
    int getCurrentView() const override { return view.load(std::memory_order_relaxed); }
    void prepareEffect(double, int) override {}
    void resetEffect() override {}
    void processEffect(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    qw::spec::EditorSpec buildEditorSpec() override;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // Sets a parameter by its plain value, as a host would.
    void setPlain(juce::String const& id, float value);

    std::unique_ptr<qw::dsp::VellumVisualState> vellum;
    std::unique_ptr<qw::dsp::HalideVisualState> halide;
    std::unique_ptr<qw::dsp::LatticeVisualState> lattice;
    std::atomic<int> view { 0 };
};

// The built-in layout with the capture graph, the input graph, the plot
// spacer and the view switch renamed to the product's graph, strip, readout
// and view parameter.
qw::spec::LayoutDocument siblingLayout(juce::String const& productId);

}
