#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui {

// A plate with a line of text on it, kept as a picture at one device pixel
// per unit, so that a paint draws it as one image draw instead of filling the
// plate's outline and rendering each glyph. The picture holds what the plate
// and glyphs drawn onto a clear picture leave, so it blends onto any pixels as
// drawing them there does, wherever the glyphs fall on the plate's opaque
// inside or off the plate. Where a glyph touches a pixel the plate covers in
// part (the edge of a plate its text is justified against), the two blends
// in turn are not one blend of their sum: the picture holds the plate's part
// there, and a second picture of the glyphs' part over those pixels' box
// follows. At another scale, or on a plate that is not opaque, the plate and
// glyphs are drawn as they are (drawDirect, the plain path).
// AxisTextTests.KeptPictureDrawsWhatThePlateAndGlyphsDraw holds the picture
// to drawDirect, split or whole, clipped and moved, and
// PictureFollowsColoursAndLayout its remaking.
class PlatePicture
{
public:
    // Draws the plate (its corners rounded by `corner`, none at 0) in
    // `plateColour` and the glyphs over it in `ink`, and leaves some colour
    // set. The picture is made again when the plate, its corner or a colour
    // changes; after another layout of the glyphs, call forget().
    void draw(juce::Graphics& g, juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs,
              juce::Colour ink, juce::Colour plateColour) const;
    void forget() noexcept { made = false; }

    // The plate and the glyphs drawn as they are.
    static void drawDirect(juce::Graphics& g, juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs,
                           juce::Colour ink, juce::Colour plateColour);

    // Whether the picture is made, and whether the glyphs' second picture
    // follows it.
    bool kept() const noexcept { return made; }
    bool split() const noexcept { return made && overlapGlyphs.isValid(); }

private:
    void make(juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs) const;
    void trim() const;

    mutable juce::Image picture;
    mutable juce::Rectangle<int> pictureBounds;
    // The glyphs over the pixels the plate covers in part, in the pane's
    // whole pixels.
    mutable juce::Image overlapGlyphs;
    mutable juce::Rectangle<int> overlap;
    mutable juce::Rectangle<float> madePlate;
    mutable float madeCorner = 0.0f;
    mutable juce::Colour madeInk, madePlateColour;
    mutable bool made = false;
};

// An axis label laid out once, when its axis is built, and drawn from the
// kept glyphs on every paint: on an opaque plate of the pane's background
// just large enough for the text, so that the lines passing under it never
// strike it through. Drawing the kept glyphs gives the same pixels as drawing the text,
// without its layout on each of the many paints a moving graph makes; at one
// device pixel per unit the plate and glyphs are drawn from their picture.
struct AxisText
{
    AxisText() = default;
    AxisText(juce::String const& text, juce::Rectangle<float> box, juce::Justification justification, juce::Font const& font);

    // Draws the plate and the text, or nothing when the box lies outside the
    // area being painted.
    void draw(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const;
    // The same, the plate filled and the glyphs rendered at every draw.
    void drawDirect(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const;

    static constexpr float kCorner = 2.1f;

    juce::Rectangle<float> box;
    juce::Rectangle<float> plate;
    juce::Font font;
    juce::GlyphArrangement glyphs;
    bool empty = true;
    PlatePicture picture;
};

}
