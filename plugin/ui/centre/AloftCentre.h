#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/centre/AloftSubgraph.h"
#include "plugin/ui/centre/ParameterGesture.h"
#include "plugin/ui/centre/SpectrumMode.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qw::ui {

class BufferGraph;

// The product's centre view: the frozen-capture graph, the input graph and the
// engine readout, in that order, as children the editor places by index. It
// owns the one parameter gesture the graphs change parameters through, picks
// the frozen graph's renderer from the processor's view and spectrum mode
// (either getter may be empty), and refreshes its showing panes from a timer
// that runs at 60 Hz while its window shows and is not minimised and at 2 Hz
// otherwise; the slow ticks only let go of drags a hidden pane still holds,
// so a gesture left over from a window closed mid-drag ends within half a
// second. Message thread only.
class AloftCentre : public juce::Component, public juce::Timer
{
public:
    AloftCentre(qw::dsp::AloftVisualSource const& source,
                juce::AudioProcessorValueTreeState* parameters,
                std::function<int()> currentView,
                std::function<int()> spectrumMode);
    ~AloftCentre() override;

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;

    void refreshVisibleGraphs();
    // Where the visible panes paint opaque pixels, in the centre's coordinates.
    juce::RectangleList<int> opaqueAreas() const;
    bool shouldRefresh() const;
    // Lends the panes what the window paints under the centre, so that a
    // pane may keep it with its own still layers (see BufferGraph's plate).
    void setUnderlay(KeptUnderlay kept);
    KeptUnderlay const& lentUnderlay() const noexcept { return underlay; }

    qw::dsp::AloftVisualSource const& source;
    std::unique_ptr<ParameterGesture> gesture;
    std::vector<std::unique_ptr<AloftSubgraph>> subgraphs;
    BufferGraph* frozenGraph = nullptr;
    BufferGraph* inputGraph = nullptr;
    std::function<int()> currentView;
    std::function<int()> spectrumMode;
    // The mode the spectrogram was last made for; none before the first.
    std::optional<SpectrumMode> lastSpectrumMode;
    int timerHz = 0;
    int refreshHz = 60;
    bool inputEnvelope = false;
    int lastView = 0;

private:
    void switchRate(bool refreshWhenFast);

    KeptUnderlay underlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AloftCentre)
};

}
