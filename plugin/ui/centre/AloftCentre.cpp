/*
 * Builds the centre view's three panes (the frozen graph with a grain overlay, the input graph
 * with an attack overlay, and the engine readout), stacks them in equal strips and drives their
 * refresh. One timer feeds switchRate: on screen it ticks at refreshHz, and each tick requests a
 * snapshot, swaps the frozen graph's renderer when the view or spectrum mode changes, and
 * refreshes the panes that show. Off screen it ticks at 2 Hz and only releases drags that hidden
 * graphs hold. The centre owns the gesture and the underlay that the panes point at.
 */
#include "plugin/ui/centre/AloftCentre.h"

#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EngineReadout.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "plugin/ui/centre/GraphOverlays.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "plugin/ui/OnScreen.h"

#include <algorithm>
#include <utility>

namespace qw::ui {

namespace {

// The frozen graph's renderer for a view and a spectrum mode: the
// spectrogram for view 1, the envelope for any other.
std::unique_ptr<BufferRenderer> frozenRenderer(int view, SpectrumMode mode)
{
    if (view == 1)
        return std::make_unique<SpectrogramRenderer>(mode);
    return std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true);
}

}

AloftCentre::AloftCentre(qw::dsp::AloftVisualSource const& engine,
                         juce::AudioProcessorValueTreeState* parameters,
                         std::function<int()> view,
                         std::function<int()> mode)
    : source(engine), currentView(std::move(view)), spectrumMode(std::move(mode))
{
    // Without a parameter tree the gesture stays null, so every pane gets a null gesture and the
    // grain overlay a null parameter pointer.
    if (parameters != nullptr)
        gesture = std::make_unique<ApvtsParameterGesture>(*parameters);
    setOpaque(false);
    setInterceptsMouseClicks(false, true);

    // The envelope renderer matches view 0, the initial lastView, so it is replaced only when
    // another view is first read.
    auto frozen = std::make_unique<BufferGraph>(source, Bank::frozen,
                                                std::make_unique<EnvelopeRenderer>(EnvelopeScale::linear, true));
    frozen->grainOverlay = std::make_unique<GrainOverlay>(
        VisualPalette {}, parameters != nullptr ? parameters->getRawParameterValue(qw::strata::aloft::grainPositionVariation.id) : nullptr);
    frozenGraph = frozen.get();
    subgraphs.push_back(std::move(frozen));

    auto input = std::make_unique<BufferGraph>(source, Bank::input,
                                               std::make_unique<EnvelopeRenderer>(EnvelopeScale::squareRoot, false));
    input->attackOverlay = std::make_unique<AttackOverlay>(input->palette);
    input->window = { 10.0f, 1, 10.0f, true };
    // The input envelope stays hidden until the theme's input.envelope scalar turns it on.
    input->showRenderer = false;
    inputGraph = input.get();
    subgraphs.push_back(std::move(input));

    // The readout comes last because resized stacks panes in push order.
    subgraphs.push_back(std::make_unique<EngineReadout>(source));

    for (auto& pane : subgraphs)
    {
        pane->gesture = gesture.get();
        addAndMakeVisible(*pane);
    }
    // A first snapshot is asked for only when already on screen; switchRate(false) then sets the
    // rate without refreshing.
    if (shouldRefresh())
        source.requestVisualSnapshot();
    switchRate(false);
}

AloftCentre::~AloftCentre()
{
    stopTimer();
    currentView = nullptr;
    spectrumMode = nullptr;
    frozenGraph = nullptr;
    inputGraph = nullptr;
    for (auto& pane : subgraphs)
        pane.reset();
    subgraphs.clear();
    gesture.reset();
}

bool AloftCentre::shouldRefresh() const
{
    return isOnScreen(*this);
}

void AloftCentre::switchRate(bool refreshWhenFast)
{
    // timerHz holds the running rate, so the timer restarts only when it changes; 60 Hz gives a 16
    // ms period by integer division, and 0 stops it.
    if (shouldRefresh())
    {
        if (timerHz != refreshHz)
        {
            timerHz = refreshHz;
            if (refreshHz > 0)
                startTimer(1000 / refreshHz);
            else
                stopTimer();
        }
        if (refreshWhenFast)
            refreshVisibleGraphs();
        return;
    }
    // Off screen: 500 ms ticks with no snapshot or repaint, releasing held drags only in graphs
    // that are themselves off screen.
    if (timerHz != 2)
    {
        timerHz = 2;
        startTimer(500);
    }
    for (auto* graph : { frozenGraph, inputGraph })
        if (graph != nullptr && ! isOnScreen(*graph))
            graph->hiddenRelease();
}

void AloftCentre::timerCallback()
{
    switchRate(true);
}

void AloftCentre::visibilityChanged()
{
    switchRate(true);
}

void AloftCentre::parentHierarchyChanged()
{
    switchRate(true);
}

juce::RectangleList<int> AloftCentre::opaqueAreas() const
{
    juce::RectangleList<int> areas;
    // Each visible pane's non-empty opaque area is moved into centre coordinates and clipped to
    // the centre.
    for (auto const& pane : subgraphs)
        if (pane->isVisible())
            if (auto const area = pane->opaqueArea(); ! area.isEmpty())
                areas.add((area + pane->getPosition()).getIntersection(getLocalBounds()));
    return areas;
}

void AloftCentre::setUnderlay(KeptUnderlay kept)
{
    underlay = std::move(kept);
    // Panes get the underlay only when both callbacks are set; otherwise their pointers are
    // cleared.
    bool const lent = underlay.pixels && underlay.generation;
    for (auto& pane : subgraphs)
        pane->underlay = lent ? &underlay : nullptr;
    repaint();
}

void AloftCentre::refreshVisibleGraphs()
{
    source.requestVisualSnapshot();
    if (currentView)
    {
        int const view = currentView();
        // Without a mode getter the mode is taken as lin.
        SpectrumMode const mode = spectrumMode ? spectrumModeFrom(spectrumMode()) : SpectrumMode::lin;
        // A view change always rebuilds the frozen renderer; within view 1 only a mode change
        // does, while a mode change in another view builds nothing.
        if (view != lastView)
        {
            lastView = view;
            lastSpectrumMode = mode;
            frozenGraph->setRenderer(frozenRenderer(view, mode));
        }
        else if (view == 1 && mode != lastSpectrumMode)
        {
            lastSpectrumMode = mode;
            frozenGraph->setRenderer(frozenRenderer(view, mode));
        }
    }
    auto const& scalars = Theme::sharedTokens().scalars;
    static juce::String const envelopeKey { "input.envelope" };
    auto const it = scalars.find(envelopeKey);
    // A missing key hides the envelope, and showRenderer is written only when the result changes.
    bool const envelope = it != scalars.end() && it->second >= 0.5f;
    if (envelope != inputEnvelope)
    {
        inputEnvelope = envelope;
        inputGraph->showRenderer = envelope;
    }
    for (auto& pane : subgraphs)
        if (isOnScreen(*pane))
            pane->refresh();
}

void AloftCentre::resized()
{
    int const n = static_cast<int>(subgraphs.size());
    int const W = getWidth(), H = getHeight();
    for (int j = 0; j < n; ++j)
    {
        // Integer division, with the last strip taking the remainder: height 100 over three panes
        // gives tops 0, 33, 66 and heights 33, 33, 34.
        int const top = H * j / n;
        int const height = j + 1 < n ? H * (j + 1) / n - top : H - top;
        subgraphs[static_cast<std::size_t>(j)]->setBounds(0, top, W, height);
    }
}

}
