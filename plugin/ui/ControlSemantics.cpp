/*
 * Sets a control's name, accessibility title, description and help text from two strings; the
 * generic form adds repaint on mouse activity, the button and slider forms add an id and tooltip.
 */
#include "plugin/ui/ControlSemantics.h"

namespace qw::ui
{
namespace
{

void describe(juce::Component& component, const juce::String& name, const juce::String& help)
{
    // Name and title take the same text, and description and help text share the help string.
    component.setName(name);
    component.setTitle(name);
    component.setDescription(help);
    component.setHelpText(help);
    component.setAccessible(true);
}

} // namespace

void setControlSemantics(juce::Component& component, const juce::String& name, const juce::String& help)
{
    describe(component, name, help);
    component.setRepaintsOnMouseActivity(true);
}

void setControlSemantics(juce::TextButton& button, const juce::String& id, const juce::String& name,
                         const juce::String& help)
{
    button.setComponentID(id);
    describe(button, name, help);
    // The tooltip repeats the help text.
    button.setTooltip(help);
}

void setControlSemantics(juce::Slider& slider, const juce::String& id, const juce::String& name,
                         const juce::String& help)
{
    slider.setComponentID(id);
    describe(slider, name, help);
    slider.setTooltip(help);
}

} // namespace qw::ui
