#include "plugin/ui/sibling/MicrophoneStage.h"

namespace qw::ui {

MicrophoneStage::MicrophoneStage(qw::spec::MicrophoneSceneSource& sceneSource, qw::spec::MicrophoneScene initial,
                                 juce::Image, juce::Image)
    : source(sceneSource), scene(std::move(initial))
{
}

MicrophoneStage::~MicrophoneStage() = default;

void MicrophoneStage::refresh()
{
    scene = source.microphoneScene();
    shownRevision = source.sceneRevision();
    repaint();
}

}
