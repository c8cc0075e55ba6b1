/*
 * Resolves a widget's colour tokens for its hover, press and enabled state from its Theme
 * look-and-feel, with plain black-on-white tokens under any other look-and-feel, and swaps ink
 * that reads poorly on its background.
 */
#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

namespace qw::ui
{

qw::spec::ThemeTokens widgetStateTokens(const juce::Component& component, bool over, bool down)
{
    if (auto* theme = dynamic_cast<Theme*>(&component.getLookAndFeel()))
        return theme->stateTokens(theme->styleForWidget(component), over, down, component.isEnabled());
    qw::spec::ThemeTokens plain;
    plain.colours["fill"] = juce::Colours::white;
    plain.colours["fg"] = juce::Colours::black;
    plain.colours["draw"] = juce::Colours::black;
    return plain;
}

juce::Colour roleColour(const qw::spec::ThemeTokens& tokens, const juce::String& name, juce::Colour fallback)
{
    return colourIn(tokens, name).value_or(fallback);
}

juce::Colour legibleInk(juce::Colour ink, juce::Colour background)
{
    // Below a 3:1 contrast ratio the ink gives way to a colour strongly contrasting with the
    // background; at 2.5:1, for example, background.contrasting(0.85f) is returned.
    return Theme::contrastRatio(ink, background) < 3.0 ? background.contrasting(0.85f) : ink;
}

} // namespace qw::ui
