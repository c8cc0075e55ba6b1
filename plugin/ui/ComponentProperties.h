#pragma once

#include <juce_core/juce_core.h>

// The component property keys through which widgets and the editor tell the
// look-and-feel how to draw a component. Each key is written in one place of
// the editor or a widget and read while drawing, so both sides name it
// through these constants: a misspelt key would otherwise read as void
// (false, 0, empty) without any warning.
namespace qw::ui::property
{

// String: the layout node whose composed tokens style the component.
inline juce::Identifier const themeNode { "qwThemeNode" };
// String: the component's style name ("button" for the editor's buttons).
inline juce::Identifier const themeStyle { "qwThemeStyle" };
// bool: the control is inactive and drawn as a placeholder.
inline juce::Identifier const placeholder { "qwPlaceholder" };
// bool: the button is a latching (toggle) button.
inline juce::Identifier const latch { "qwLatch" };
// int (`Theme::DialogAction`): the role of a dialog button.
inline juce::Identifier const dialogAction { "qwDialogAction" };
// int (`Theme::HeaderIcon`): the icon of a header icon button.
inline juce::Identifier const headerIcon { "qwHeaderIcon" };
// double: the parameter value where a knob's value arc starts.
inline juce::Identifier const neutralValue { "qwNeutralValue" };
// double 0..1: the live position drawn as a knob's live arc; present only on
// knobs that show one.
inline juce::Identifier const liveProportion { "qwLiveProportion" };
// bool: the knob's value arc is drawn in the clipped colour.
inline juce::Identifier const arcInactive { "qwArcInactive" };
// bool: a contextual sub-range of the value arc is highlighted, between the
// two doubles below (parameter values).
inline juce::Identifier const contextualRange { "qwContextualRange" };
inline juce::Identifier const contextualLower { "qwContextualLower" };
inline juce::Identifier const contextualUpper { "qwContextualUpper" };
// bool, on a slider's readout: the slider is rotary and its knob draws the
// readout.
inline juce::Identifier const drawnKnobReadout { "qwDrawnKnobReadout" };
// bool: the readout formats the number the parameter's own text shows.
inline juce::Identifier const parameterReadout { "qwParameterReadout" };
// String: the unit shown after a readout's value.
inline juce::Identifier const unit { "qwUnit" };

} // namespace qw::ui::property
