#include "plugin/ui/centre/AloftCentre.h"

namespace qw::ui {

AloftCentre::AloftCentre(qw::dsp::AloftVisualSource const& engine,
                         juce::AudioProcessorValueTreeState* parameterTree,
                         std::function<int()> view,
                         std::function<int()> mode)
    : source(engine), tree(parameterTree), currentView(std::move(view)), spectrumMode(std::move(mode))
{
    for (int i = 0; i < 3; ++i)
    {
        subgraphs.push_back(std::make_unique<AloftSubgraph>(source));
        addAndMakeVisible(*subgraphs.back());
    }
}

AloftCentre::~AloftCentre() = default;

}
