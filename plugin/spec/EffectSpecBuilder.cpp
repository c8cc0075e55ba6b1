/*
 * Passes the user-visible texts of an editor spec (the three headers, the about text, and each
 * control's label, tooltip and choices) through juce::translate in place.
 */
#include "plugin/spec/EffectSpecBuilder.h"

namespace qw::ui {

void localiseSpec(qw::spec::EditorSpec& spec)
{
    auto& headers = spec.headers;
    headers.leftText = juce::translate(headers.leftText);
    headers.centreText = juce::translate(headers.centreText);
    headers.rightText = juce::translate(headers.rightText);
    spec.aboutText = juce::translate(spec.aboutText);

    for (auto& control : spec.controls)
    {
        control.label = juce::translate(control.label);
        control.tooltip = juce::translate(control.tooltip);
        for (auto& choice : control.choices)
            choice = juce::translate(choice);
    }
}

}
