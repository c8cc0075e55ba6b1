#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qw::ui
{

// How a button face shows that it is engaged.
enum class EngagedLook
{
    hatched = 0,
    inverted = 1
};

// The face shared by the latch and momentary buttons, drawn from the theme
// tokens of `component`.
void paintButtonFace(juce::Graphics& g, const juce::Component& component, const juce::String& label, bool engaged,
                     EngagedLook look);

// One face with two zones: a press in the main zone pulses the set parameter,
// a press in the narrow zone at the right end pulses the reset parameter. Its
// lit state comes from `engagedSource` (the engine's capture state) rather
// than from a parameter. A press in progress is released by the destructor,
// so closing the editor mid-press never leaves a parameter at 1 in an open
// gesture.
class SetResetButton : public juce::Component, public juce::TooltipClient
{
public:
    SetResetButton(juce::AudioProcessorValueTreeState& tree, juce::String setId, juce::String resetId,
                   juce::String label, juce::String setTooltip, juce::String resetTooltip);
    ~SetResetButton() override;

    // Reset zone width for a button of width w.
    static int resetZoneWidth(int width);
    bool isLit() const;
    // Asks `engagedSource` again and keeps its answer in `engaged`; repaints
    // only when the lit state changed.
    void refresh();

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    juce::String getTooltip() override;

    juce::AudioProcessorValueTreeState& tree;
    juce::String setId;
    juce::String resetId;
    juce::String label;
    juce::String setTooltip;
    juce::String resetTooltip;
    std::function<bool()> engagedSource;
    bool engaged = false;
    bool setPressed = false;
    bool pressInResetZone = false;

private:
    void releaseHeld();

    // A press whose release is still due (set on press, cleared on release);
    // `setPressed` alone cannot tell, as it stays true after a release.
    bool holding = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SetResetButton)
};

// A toggle bound to one parameter: each click inside it, or Space or Return,
// flips the parameter as one complete gesture.
class LatchButton : public juce::Component, public juce::TooltipClient
{
public:
    LatchButton(juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, juce::String label,
                juce::String tooltip);
    ~LatchButton() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    juce::String getTooltip() override { return tooltip; }

    juce::String label;
    juce::String tooltip;
    bool latched = false;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    void flip();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LatchButton)
};

// Holds its parameter at 1 while pressed by the mouse or by Space or Return,
// and at 0 otherwise. The destructor releases a press in progress.
class MomentaryButton : public juce::Component, public juce::TooltipClient
{
public:
    MomentaryButton(juce::AudioProcessorValueTreeState& tree, juce::String parameterId, juce::String label,
                    juce::String tooltip);
    ~MomentaryButton() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;
    juce::String getTooltip() override { return tooltip; }

    juce::AudioProcessorValueTreeState& tree;
    juce::String parameterId;
    juce::String label;
    juce::String tooltip;
    bool pressed = false;
    bool keyHeld = false;

protected:
    // Whether a key is down now, asked when a key goes up. The system's key
    // state by default; a test may stand in for the keyboard.
    virtual bool keyIsDown(int keyCode) const;

private:
    void press();
    void release();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MomentaryButton)
};

// Watches a toggle button so that a click can switch it on but never off:
// after every mouse release on the button, an "off" toggle is set on again
// with notification (its parameter attachment then sends the on value). The
// parameter can still be switched off from elsewhere (host, presets).
class EngageOnlyClick : public juce::MouseListener
{
public:
    explicit EngageOnlyClick(juce::Button& button);
    ~EngageOnlyClick() override;

    void mouseUp(const juce::MouseEvent&) override;

    juce::Button& button;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EngageOnlyClick)
};

} // namespace qw::ui
