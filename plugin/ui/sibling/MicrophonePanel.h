#pragma once

#include "plugin/spec/MicrophoneScene.h"
#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace qw::ui {

// The microphone workspace that a processor offering a microphone scene gets
// in place of the editor's normal content. Its close control calls `onClose`;
// the editor's tick calls refreshFromSource() when the scene's revision moved.
class MicrophonePanel : public juce::Component
{
public:
    MicrophonePanel(qw::spec::MicrophoneSceneSource& source, qw::spec::MicrophoneWorkspaceSpec spec,
                    juce::Image firstPicture, juce::Image secondPicture);
    ~MicrophonePanel() override;

    void refreshFromSource();

    qw::spec::MicrophoneSceneSource& source;
    qw::spec::MicrophoneWorkspaceSpec spec;
    std::uint64_t shownRevision = 0;
    std::function<void()> onClose;
};

}
