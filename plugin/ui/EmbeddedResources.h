#pragma once

#include "plugin/spec/ThemeTokens.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The fonts and images embedded into the plug-in, addressed by resource name
// ("WorkSans-Regular.ttf" is "WorkSansRegular_ttf"). Every failure yields an
// empty image or text: callers test validity before use.
namespace qw::ui
{

// The resource's bytes and their count, or null and 0.
const char* namedResource(const juce::String& name, int& size);

juce::Image loadNamedImage(const juce::String& name);
juce::String loadNamedText(const juce::String& name);

// The asset's SVG drawn into a width x height image (its own size where a
// dimension is 0 or less), centred and scaled to fit; its PNG when there is no
// usable SVG.
juce::Image loadThemeAssetImage(const qw::spec::ThemeAsset& asset, int width, int height);

// Registers the embedded font families ("dseg7" for numerals, "worksans",
// "barlow", "plexmono", and "dejavumono" for symbols the others lack, such as
// the bowed-string stage's β) and makes "worksans" the default sans face.
void registerEmbeddedTypefaces();

} // namespace qw::ui
