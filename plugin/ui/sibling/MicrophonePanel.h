#pragma once

#include "plugin/spec/MicrophoneScene.h"
#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

namespace qw::ui {

// The full microphone workspace: a top and a side view of the room with the
// aim targets and microphones, a header row acting on the selected
// microphone, and one channel strip (level, pan, mute, solo) per microphone
// slot. The panel never edits the processor's scene: each change is made on a
// copy of the scene it shows, validated, handed to the source and followed by
// a fresh read, so what it shows is always the source's accepted state. The
// editor shows it in place of its normal content; its Close control asks the
// owner through `onClose`.
class MicrophonePanel : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Strip
    {
        juce::Label levelCaption;
        juce::Label panCaption;
        juce::Slider level;
        juce::Slider pan;
        juce::TextButton mute;
        juce::TextButton solo;
    };

    MicrophonePanel(qw::spec::MicrophoneSceneSource& source, qw::spec::MicrophoneWorkspaceSpec spec,
                    juce::Image topImage, juce::Image sideImage);
    // Ends a drag gesture still open, so a host closing the editor mid-drag
    // is not left inside one.
    ~MicrophonePanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(juce::MouseEvent const& e) override;
    void mouseDrag(juce::MouseEvent const& e) override;
    void mouseUp(juce::MouseEvent const& e) override;

    void refreshFromSource();
    // The editor's tick while the panel shows: refreshes when the source holds
    // a scene revision the panel has not shown.
    void poll();
    void publishScene(qw::spec::MicrophoneScene scene);
    void publishAtIndex(unsigned long index, std::function<void(qw::spec::MicrophoneDescriptor&)> const& edit);
    void publishSelected(std::function<void(qw::spec::MicrophoneDescriptor&)> const& edit);
    void updateProjection(juce::Point<float> const& position);

    static juce::Rectangle<int> topViewRect(juce::Rectangle<int> bounds);
    static juce::Rectangle<int> sideViewRect(juce::Rectangle<int> bounds);


    std::function<void()> onClose;
    qw::spec::MicrophoneSceneSource& source;
    qw::spec::MicrophoneWorkspaceSpec spec;
    qw::spec::MicrophoneScene scene;
    std::uint64_t shownRevision = 0;
    juce::Image topImage, sideImage;
    juce::TextButton addButton, removeButton, resetButton, autoAimButton, closeButton;
    juce::ComboBox modelBox, targetBox;
    std::array<Strip, 4> strips;
    bool updating = false;
    bool dragging = false;
    int dragView = 0;

private:
    int selectedIndex() const;
    void paintView(juce::Graphics& g, juce::Rectangle<int> r, juce::Image const& image, juce::String const& title, bool top);
    juce::Point<float> normalisedPosition(juce::Point<float> p, juce::Rectangle<int> r) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MicrophonePanel)
};

}
