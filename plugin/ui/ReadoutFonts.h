#pragma once

#include "plugin/ui/Theme.h"

namespace qw::ui {

// The two faces of a readout of name and value columns: the shared axis style
// for the names and the readout style for the values, each chosen for every
// text it has to draw and drawn at 0.7 of its height.
struct ReadoutFonts
{
    juce::Font name;
    juce::Font value;
};

template <typename Pairs>
ReadoutFonts readoutFonts(Pairs const& pairs)
{
    juce::String names, values;
    for (auto const& [name, value] : pairs)
    {
        names << name;
        values << value;
    }
    auto const& tokens = Theme::sharedTokens();
    auto nameFont = Theme::fontFor(Theme::textStyle("axis", tokens), names, 10.0f);
    auto valueFont = Theme::fontFor(Theme::textStyle("readout", tokens), values, 13.0f);
    return { nameFont.withHeight(nameFont.getHeight() * 0.7f), valueFont.withHeight(valueFont.getHeight() * 0.7f) };
}

}
