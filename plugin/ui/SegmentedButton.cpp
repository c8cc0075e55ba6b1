#include "plugin/ui/SegmentedButton.h"

namespace qw::ui
{

SegmentedButton::OptionButton::OptionButton(const juce::String& text, SegmentedButton& o, int i)
    : juce::Button(text), owner(&o), index(i)
{
}

void SegmentedButton::OptionButton::mouseEnter(const juce::MouseEvent& e) { juce::Button::mouseEnter(e); }
void SegmentedButton::OptionButton::mouseExit(const juce::MouseEvent& e) { juce::Button::mouseExit(e); }
void SegmentedButton::OptionButton::mouseDown(const juce::MouseEvent& e) { juce::Button::mouseDown(e); }
bool SegmentedButton::OptionButton::keyPressed(const juce::KeyPress& key) { return juce::Button::keyPressed(key); }
void SegmentedButton::OptionButton::focusGained(FocusChangeType) {}
void SegmentedButton::OptionButton::focusLost(FocusChangeType) {}
void SegmentedButton::OptionButton::buttonStateChanged() {}

SegmentedButton::SegmentedButton(juce::StringArray c, std::function<int()> g, std::function<void(int)> s,
                                 juce::String t, bool v, std::vector<qw::spec::ChoiceSymbol> sy)
    : choices(std::move(c)), getter(std::move(g)), setter(std::move(s)), tooltip(std::move(t)), vertical(v),
      symbols(std::move(sy))
{
}

SegmentedButton::~SegmentedButton() = default;

bool SegmentedButton::isVertical() const { return vertical; }
float SegmentedButton::segmentEdge(int) const { return 0.0f; }
qw::spec::ThemeTokens SegmentedButton::resolvedStateTokens(bool, bool) const { return {}; }
int SegmentedButton::currentIndex() const { return 0; }
void SegmentedButton::refreshSelection() {}
void SegmentedButton::select(int) {}
bool SegmentedButton::handleKey(const juce::KeyPress&) { return false; }
juce::Path SegmentedButton::symbolPath(qw::spec::ChoiceSymbol) { return {}; }
void SegmentedButton::mouseMove(const juce::MouseEvent&) {}
void SegmentedButton::mouseExit(const juce::MouseEvent&) {}
void SegmentedButton::mouseDown(const juce::MouseEvent&) {}
void SegmentedButton::mouseDrag(const juce::MouseEvent&) {}
void SegmentedButton::mouseUp(const juce::MouseEvent&) {}
void SegmentedButton::lookAndFeelChanged() {}
void SegmentedButton::paint(juce::Graphics&) {}
bool SegmentedButton::keyPressed(const juce::KeyPress&) { return false; }
void SegmentedButton::resized() {}
int SegmentedButton::segmentAt(juce::Point<float>) const { return -1; }
void SegmentedButton::setHovered(int) {}

} // namespace qw::ui
