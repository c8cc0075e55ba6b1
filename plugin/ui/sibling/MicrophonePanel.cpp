#include "plugin/ui/sibling/MicrophonePanel.h"

namespace qw::ui {

MicrophonePanel::MicrophonePanel(qw::spec::MicrophoneSceneSource& sceneSource, qw::spec::MicrophoneWorkspaceSpec workspace,
                                 juce::Image, juce::Image)
    : source(sceneSource), spec(std::move(workspace))
{
    refreshFromSource();
}

MicrophonePanel::~MicrophonePanel() = default;

void MicrophonePanel::refreshFromSource()
{
    shownRevision = source.sceneRevision();
    repaint();
}

}
