#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qw::ui {

// A transparent picture kept between paints, over the part of a pane a paint
// can show, at one device pixel per unit: an overlay drawn pixel by pixel
// into it (premultiplied, in the order its pieces come) goes onto the pane as
// one image draw of the pixels it touched, and only those are cleared for the
// next paint.
class OverlayLayer
{
public:
    // Starts a paint over `bounds` (whole pixels, in the pane's units).
    void begin(juce::Rectangle<int> bounds);
    // The pixels, whose (0, 0) is the bounds' top-left.
    juce::Image& image() noexcept { return picture; }
    juce::Rectangle<int> bounds() const noexcept { return area; }
    // Marks pixels of the layer's own (from its top-left) as drawn.
    void touch(juce::Rectangle<int> pixels);
    // Draws the touched pixels onto g and clears them.
    void end(juce::Graphics& g);

private:
    void clearTouched();

    juce::Image picture;
    juce::Rectangle<int> area;
    juce::Rectangle<int> touched;
    // The touched pixels of the last paint as an image of their own (sharing
    // the picture's).
    juce::Image section;
    juce::Rectangle<int> sectionArea;
};

// Fills path (in a pane's units) in colour into a picture kept between
// paints, which covers the pane's whole pixels bounds at one device pixel per
// unit. A picture of the same size is cleared and filled again, not made anew.
void fillKeptPicture(juce::Image& picture, juce::Rectangle<int> bounds, juce::Path const& path, juce::Colour colour);

}
