#pragma once

#include "plugin/spec/ThemeTokens.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Helpers shared by the look-and-feel's translation units and by the widgets
// and views built on it.
namespace qw::ui
{

// The default token set, built once: what drawing falls back to when a token
// it needs is missing from another theme's set.
const qw::spec::ThemeTokens& defaultTokenSet();

// A scalar or role colour of a token set, when it has one.
inline std::optional<float> scalarIn(const qw::spec::ThemeTokens& tokens, const juce::String& name)
{
    const auto it = tokens.scalars.find(name);
    if (it == tokens.scalars.end())
        return std::nullopt;
    return it->second;
}

inline std::optional<juce::Colour> colourIn(const qw::spec::ThemeTokens& tokens, const juce::String& name)
{
    const auto it = tokens.colours.find(name);
    if (it == tokens.colours.end())
        return std::nullopt;
    return it->second;
}

// Tokens of a widget in its present state: the theme's state tokens of
// `styleForWidget` when the widget's look-and-feel is the Theme, else a set
// holding only "fill" white, "fg" black and "draw" black.
qw::spec::ThemeTokens widgetStateTokens(const juce::Component& component, bool over, bool down);

// A role colour of a token set, else `fallback`.
juce::Colour roleColour(const qw::spec::ThemeTokens& tokens, const juce::String& name, juce::Colour fallback);

// The ink rule of texts and symbols on a widget: `ink`, unless its WCAG 2
// contrast ratio with the background is below 3, then the background
// contrasted by 0.85.
juce::Colour legibleInk(juce::Colour ink, juce::Colour background);

// The parameter texts' number formatter (three significant digits).
juce::String readoutNumberText(double value);

// The number at the start of a text by the parameter texts' rule: leading
// white space, an optional sign, digits with an optional fraction and
// exponent; whatever follows is ignored, a text without a number reads as 0.
double readoutLeadingNumber(const juce::String& text);

// A key listener that swallows Return, so a focused destructive dialog button
// is never pressed by it. One instance for the process.
class DestructiveReturn : public juce::KeyListener, private juce::DeletedAtShutdown
{
public:
    static DestructiveReturn& instance();
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

private:
    DestructiveReturn() = default;
    ~DestructiveReturn() override;
};

} // namespace qw::ui

namespace qw::ui
{

// The numeric readout's grammar: the whole text is a decimal with an optional
// sign ("+" included), fraction and exponent, and nothing else. Locale-free;
// never yields nan, inf or a hex value.
[[nodiscard]] std::optional<double> readWholeDecimal(const juce::String& text);

} // namespace qw::ui
