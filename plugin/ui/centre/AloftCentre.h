#pragma once

#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/centre/AloftSubgraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace qw::ui {

// The product's centre view: the frozen-capture graph, the input graph and the
// engine readout, in that order, as children the editor places by index. The
// view and spectrum-mode getters tell it what the processor currently shows;
// either may be empty.
class AloftCentre : public juce::Component
{
public:
    AloftCentre(qw::dsp::AloftVisualSource const& source,
                juce::AudioProcessorValueTreeState* tree,
                std::function<int()> currentView,
                std::function<int()> spectrumMode);
    ~AloftCentre() override;

    qw::dsp::AloftVisualSource const& source;
    juce::AudioProcessorValueTreeState* tree;
    std::vector<std::unique_ptr<AloftSubgraph>> subgraphs;
    std::function<int()> currentView;
    std::function<int()> spectrumMode;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AloftCentre)
};

}
