#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui {

// An axis label laid out once, when its axis is built, and drawn from the
// kept glyphs on every paint: on an opaque plate of the pane's background
// just large enough for the text, so that the lines passing under it never
// strike it through. Drawing the kept glyphs gives the same pixels as drawing the text,
// without its layout on each of the many paints a moving graph makes.
struct AxisText
{
    AxisText() = default;
    AxisText(juce::String const& text, juce::Rectangle<float> box, juce::Justification justification, juce::Font const& font);

    // Draws the plate and the text, or nothing when the box lies outside the
    // area being painted.
    void draw(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const;

    juce::Rectangle<float> box;
    juce::Rectangle<float> plate;
    juce::Font font;
    juce::GlyphArrangement glyphs;
    bool empty = true;
};

}
