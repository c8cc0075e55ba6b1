#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui
{

// Name, accessible title, description and help text of a control in one call.
// This form also makes the component repaint on mouse enter, exit and press.
void setControlSemantics(juce::Component& component, const juce::String& name, const juce::String& help);

// These two also set the component id and the tooltip (for the button through
// its own setter, which stops it generating one from its command), and leave
// the repaint-on-mouse setting alone.
void setControlSemantics(juce::TextButton& button, const juce::String& id, const juce::String& name,
                         const juce::String& help);
void setControlSemantics(juce::Slider& slider, const juce::String& id, const juce::String& name,
                         const juce::String& help);

} // namespace qw::ui
