#pragma once

#include "plugin/spec/MicrophoneScene.h"
#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <optional>

namespace qw::ui {

// The compact microphone view placed by the layout's "microphone.stage" node:
// a side and a front view of the room mapped into the product's stage space
// (s = M·p + t; x across, y forward, z up), with the aim targets, the
// microphones as small aimed capsules with dashed lines to their targets, and
// a legend with one mute switch per microphone. Dragging a microphone selects
// and moves it. The views are squares of one cube that holds a fixed
// reference box and the whole room, so a small room never shrinks the
// pictures. Every scene handed to the source is validated first, also the
// selection and mute copies, since the stage's own copy is the blank default
// until a valid scene was read.
class MicrophoneStage : public juce::Component
{
public:
    enum View
    {
        Side = 1,
        Front = 2
    };

    MicrophoneStage(qw::spec::MicrophoneSceneSource& source, qw::spec::MicrophoneWorkspaceSpec const& spec,
                    juce::Image sideImage, juce::Image frontImage);
    // Ends a drag gesture still open.
    ~MicrophoneStage() override;

    juce::Rectangle<float> rectFor(View view) const;
    juce::Rectangle<float> legendRow(unsigned long index) const;
    void refresh();
    // The editor's tick: refreshes when the source holds a scene revision the
    // stage has not shown, but only while the stage shows and no microphone
    // is being dragged (the drag keeps the stage's own scene).
    void poll();
    void drawView(juce::Graphics& g, View view, juce::Rectangle<float> area, juce::Image const& image, juce::String const& title);

    void paint(juce::Graphics& g) override;
    void mouseDown(juce::MouseEvent const& e) override;
    void mouseDrag(juce::MouseEvent const& e) override;
    void mouseUp(juce::MouseEvent const& e) override;

    // A room point in stage space, and its place in a view's picture.
    qw::spec::Point3 toStage(float x, float y, float z) const;
    juce::Point<float> project(View view, juce::Rectangle<float> picture, float x, float y, float z) const;
    // The screen direction of an aim in a view, of unit length.
    juce::Point<float> screenDirection(View view, float azimuth, float elevation) const;

    qw::spec::MicrophoneSceneSource& source;
    qw::spec::MicrophoneScene scene;
    std::uint64_t shownRevision = 0;
    juce::Image sideImage, frontImage;
    std::array<float, 12> transform;
    float margin;
    qw::spec::Point3 viewMin, viewMax;
    juce::Colour textColour { 0xff202429 };
    juce::Colour accentColour { 0xffd47b4e };
    juce::Colour frameColour { 0xffe3e8ee };
    // The view titles sit outside the pictures, on whatever the owner puts
    // behind the stage; without a colour of its own a title is textColour at
    // alpha 0.55.
    std::optional<juce::Colour> titleColour;
    juce::Font labelFont { 11.0f, juce::Font::plain };
    int dragView = 0;
    int dragIndex = -1;

private:
    juce::String gestureFor(int view) const;
    std::uint64_t inUse() const;
    // Targets and unselected microphones are drawn in textColour over a light
    // picture and in frameColour over a dark one, so they show on either. A
    // picture counts as dark when its mean brightness is below one half; the
    // answer is kept for as long as the view shows the same image.
    juce::Colour inkOver(View view, juce::Image const& picture) const;

    struct Shade
    {
        juce::Image picture;
        bool dark = false;
    };
    mutable std::array<Shade, 2> shades;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MicrophoneStage)
};

}
