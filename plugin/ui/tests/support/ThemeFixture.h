#pragma once

#include "plugin/spec/LayoutDocument.h"
#include "plugin/spec/ThemeDocument.h"
#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::test
{

// Installs a theme document on a Theme the way the editor does: base tokens
// resolved with "basic", the alteration library, node tokens per style, and
// the shared tokens.
void installTheme(qw::ui::Theme& theme, const qw::spec::ThemeDocument& document, const qw::spec::LayoutDocument& layout);

// The built-in theme and layout, with the embedded fonts registered and the
// theme's bitmaps loaded.
void installBuiltinTheme(qw::ui::Theme& theme);

// Puts the shared tokens back to the default set when a test ends.
struct SharedTokensGuard
{
    SharedTokensGuard();
    ~SharedTokensGuard();
    qw::spec::ThemeTokens saved;
};

// Pixel probes with a tolerance per channel.
bool near(juce::Colour actual, juce::Colour expected, int tolerance = 6);
// Whether any pixel of an area is within tolerance of the colour.
bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected, int tolerance = 20);
juce::Image blankImage(int width, int height, juce::Colour background = juce::Colours::transparentBlack);

} // namespace qw::test
