#pragma once

#include "plugin/spec/MicrophoneScene.h"
#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace qw::ui {

// The compact microphone view placed by the layout's "microphone.stage" node.
class MicrophoneStage : public juce::Component
{
public:
    MicrophoneStage(qw::spec::MicrophoneSceneSource& source, qw::spec::MicrophoneScene scene,
                    juce::Image sidePicture, juce::Image frontPicture);
    ~MicrophoneStage() override;

    void refresh();

    qw::spec::MicrophoneSceneSource& source;
    qw::spec::MicrophoneScene scene;
    std::uint64_t shownRevision = 0;
    int dragIndex = -1;
};

}
