#include "plugin/ui/ControlButtons.h"

namespace qw::ui
{

void paintButtonFace(juce::Graphics&, const juce::Component&, const juce::String&, bool, EngagedLook) {}

SetResetButton::SetResetButton(juce::AudioProcessorValueTreeState& t, juce::String s, juce::String r, juce::String l,
                               juce::String st, juce::String rt)
    : tree(t), setId(std::move(s)), resetId(std::move(r)), label(std::move(l)), setTooltip(std::move(st)),
      resetTooltip(std::move(rt))
{
}
SetResetButton::~SetResetButton() = default;
int SetResetButton::resetZoneWidth(int) { return 0; }
bool SetResetButton::isLit() const { return false; }
void SetResetButton::mouseDown(const juce::MouseEvent&) {}
void SetResetButton::mouseUp(const juce::MouseEvent&) {}
void SetResetButton::paint(juce::Graphics&) {}
juce::String SetResetButton::getTooltip() { return setTooltip; }
void SetResetButton::releaseHeld() {}

LatchButton::LatchButton(juce::AudioProcessorValueTreeState&, const juce::String&, juce::String l, juce::String t)
    : label(std::move(l)), tooltip(std::move(t))
{
}
LatchButton::~LatchButton() = default;
void LatchButton::mouseDown(const juce::MouseEvent&) {}
void LatchButton::mouseUp(const juce::MouseEvent&) {}
void LatchButton::paint(juce::Graphics&) {}
bool LatchButton::keyPressed(const juce::KeyPress&) { return false; }
void LatchButton::flip() {}

MomentaryButton::MomentaryButton(juce::AudioProcessorValueTreeState& t, juce::String id, juce::String l,
                                 juce::String tt)
    : tree(t), parameterId(std::move(id)), label(std::move(l)), tooltip(std::move(tt))
{
}
MomentaryButton::~MomentaryButton() = default;
void MomentaryButton::mouseDown(const juce::MouseEvent&) {}
void MomentaryButton::mouseUp(const juce::MouseEvent&) {}
void MomentaryButton::paint(juce::Graphics&) {}
bool MomentaryButton::keyPressed(const juce::KeyPress&) { return false; }
bool MomentaryButton::keyStateChanged(bool) { return false; }
void MomentaryButton::focusLost(FocusChangeType) {}
void MomentaryButton::press() {}
void MomentaryButton::release() {}

EngageOnlyClick::EngageOnlyClick(juce::Button& b) : button(b) { button.addMouseListener(this, false); }
EngageOnlyClick::~EngageOnlyClick() { button.removeMouseListener(this); }
void EngageOnlyClick::mouseUp(const juce::MouseEvent&) {}

} // namespace qw::ui
