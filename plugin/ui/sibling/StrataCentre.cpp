/*
 * Builds and runs the centre of a sibling product. create() picks the panes by the processor's
 * product id and the visual state it offers. The constructor adds them as children and starts a 16
 * ms timer, and each tick first copies the processor's current view into the graph, then refreshes
 * every pane. In the product with all three panes, the readout reads both the visual state and the
 * graph, so Panes destroys the graph last.
 */
#include "plugin/ui/sibling/StrataCentre.h"

#include "plugin/processor/HalideVisualState.h"
#include "plugin/processor/LatticeVisualState.h"
#include "plugin/processor/PluginBase.h"
#include "plugin/processor/VellumVisualState.h"
#include "plugin/ui/sibling/HalideGraph.h"
#include "plugin/ui/sibling/LatticeGraph.h"
#include "plugin/ui/sibling/StrataReadout.h"
#include "plugin/ui/sibling/StrataStrip.h"
#include "plugin/ui/sibling/VellumGraph.h"

#include <cmath>

namespace qw::ui {

namespace {

// Built once on first use and shared; the readout shows it wherever a value does not apply.
juce::String const& dash()
{
    static juce::String const text = juce::String::fromUTF8("\xe2\x80\x94");
    return text;
}

StrataCentre::Panes vellumPanes(qw::core::PluginBase& processor, qw::dsp::VellumVisualState const& state)
{
    StrataCentre::Panes panes;
    auto graph = std::make_unique<VellumGraph>(state);
    // The readout's lambda keeps this raw pointer; it stays valid because the same Panes owns the
    // graph and destroys it after the readout.
    auto const* shown = graph.get();
    panes.readout = std::make_unique<StrataReadout>([&state, shown] { return vellumReadoutLines(state, *shown); });
    static juce::String const title = juce::String::fromUTF8("input \xc2\xb7 captures");
    panes.strip = std::make_unique<StrataStrip>(
        title, [&processor, &state, previous = state.layerSerial.load(std::memory_order_relaxed)]() mutable {
            auto const current = state.layerSerial.load(std::memory_order_relaxed);
            StrataStrip::Sample sample;
            sample.level = finiteOrZero(processor.inputPeak.load(std::memory_order_relaxed));
            // A negative trace draws no trace line, and this strip never highlights.
            sample.trace = -1.0f;
            sample.event = previous < current;
            sample.highlight = false;
            previous = current;
            return sample;
        });
    panes.graph = std::move(graph);
    for (auto* pane : { panes.graph.get(), panes.readout.get(), panes.strip.get() })
    {
        pane->setOpaque(false);
        pane->setInterceptsMouseClicks(false, false);
    }
    return panes;
}

}

StrataCentre::Panes::Panes() = default;
StrataCentre::Panes::Panes(Panes&&) noexcept = default;
StrataCentre::Panes& StrataCentre::Panes::operator=(Panes&&) noexcept = default;

StrataCentre::Panes::~Panes()
{
    // The readout's lambda reads the graph, so the readout must go before the graph.
    strip.reset();
    readout.reset();
    graph.reset();
}

std::vector<std::pair<juce::String, juce::String>> vellumReadoutLines(qw::dsp::VellumVisualState const& state,
                                                                      VellumGraph const& graph)
{
    bool const holding = state.holding.load(std::memory_order_relaxed);
    float erosion = 0.0f;
    for (auto const& rate : state.erosionRates)
        erosion += loadFinite(rate);
    // The mean rate less one, so a mean of 1 reads +0.00. Rates 1.2 and 1.0 give 1.1, shown as
    // +0.10. No rates at all gives 0/0, which is not finite and also shows +0.00.
    float const e = erosion / (float) state.erosionRates.size() - 1.0f;
    juce::String erosionText;
    if (! std::isfinite(e) || std::abs(e) < 0.005f)
        erosionText = "+" + juce::String(0.0f, 2);
    else if (e >= 0.0f)
        erosionText = "+" + juce::String(e, 2);
    else
        erosionText = juce::String(e, 2);

    // Holding wins over erasing, and erasing needs an erase amount above 0.05.
    juce::String stateText = "writing";
    if (holding)
        stateText = "holding";
    else if (loadFinite(state.eraseAmount) > 0.05f)
        stateText = "erasing";

    // next layer shows the placeholder while holding; layers shows the graph's own count only
    // while the layer interval is positive.
    return {
        { "memory", juce::String(loadFinite(state.memory), 1) + " s" },
        { "next layer", holding ? dash() : juce::String(loadFinite(state.nextLayer), 2) + " s" },
        { "layers", loadFinite(state.layerInterval) > 0.0f ? juce::String((int) graph.layers.size()) : dash() },
        { "erosion", erosionText },
        { "state", stateText },
    };
}

std::unique_ptr<StrataCentre> StrataCentre::create(qw::core::PluginBase& processor)
{
    // An unknown id, or a product whose state getter returns null, returns null before any pane is
    // built.
    auto const& id = processor.info.productId;
    Panes panes;
    if (id == "vellum")
    {
        auto const* state = processor.getVellumVisualState();
        if (state == nullptr)
            return nullptr;
        panes = vellumPanes(processor, *state);
    }
    else if (id == "halide")
    {
        auto const* state = processor.getHalideVisualState();
        if (state == nullptr)
            return nullptr;
        panes.graph = std::make_unique<HalideGraph>(*state, processor.parameterState);
    }
    else if (id == "lattice")
    {
        auto const* state = processor.getLatticeVisualState();
        if (state == nullptr)
            return nullptr;
        panes.graph = std::make_unique<LatticeGraph>(*state);
    }
    else
    {
        return nullptr;
    }
    // The view source holds the processor by reference and is called from the timer.
    return std::make_unique<StrataCentre>(id, std::move(panes), [&processor] { return processor.getCurrentView(); });
}

StrataCentre::StrataCentre(juce::String id, Panes ownPanes, std::function<int()> source)
    : productId(std::move(id)), panes(std::move(ownPanes)), viewSource(std::move(source))
{
    setOpaque(false);
    // Only the lattice graph's nodes answer the mouse (for its tooltip).
    setInterceptsMouseClicks(false, productId == "lattice");
    for (auto* pane : { panes.graph.get(), panes.readout.get(), panes.strip.get() })
        if (pane != nullptr)
            addAndMakeVisible(*pane);
    startTimer(16);
}

StrataCentre::~StrataCentre()
{
    // Stopping first means no tick can call the view source or touch the panes while members are
    // destroyed.
    stopTimer();
    viewSource = nullptr;
}

StrataPane* StrataCentre::pane(juce::String const& name)
{
    if (name == productId + ".graph")
        return panes.graph.get();
    if (name == productId + ".readout")
        return panes.readout.get();
    if (name == productId + ".strip")
        return panes.strip.get();
    return nullptr;
}

void StrataCentre::resized()
{
    int const w = getWidth(), h = getHeight();
    // Readout and strip each take a fifth of the height, at top and bottom, and the graph gets the
    // rest. At h = 200 the readout gets 0 to 40, the strip 160 to 200 and the graph 40 to 160. An
    // absent pane leaves its band to the graph.
    int const band = h / 5;
    int top = 0, bottom = h;
    if (panes.readout != nullptr)
    {
        top = std::min(band, h);
        panes.readout->setBounds(0, 0, w, top);
    }
    if (panes.strip != nullptr)
    {
        int const s = std::min(band, h - top);
        bottom = h - s;
        panes.strip->setBounds(0, bottom, w, s);
    }
    if (panes.graph != nullptr)
        panes.graph->setBounds(0, top, w, std::max(0, bottom - top));
}

void StrataCentre::timerCallback()
{
    if (viewSource && panes.graph != nullptr)
    {
        // The view is pushed into the graph before the refreshes below, so the repaint they cause
        // already uses it.
        int const v = viewSource();
        if (v != panes.graph->view)
        {
            panes.graph->view = v;
            panes.graph->visualThemeChanged();
            panes.graph->repaint();
        }
    }
    for (auto* pane : { panes.graph.get(), panes.readout.get(), panes.strip.get() })
        if (pane != nullptr)
            pane->refresh();
}

}
