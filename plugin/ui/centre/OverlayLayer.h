#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace qw::ui {

// A transparent picture kept between paints, over the part of a pane a paint
// can show, at one device pixel per unit: an overlay drawn pixel by pixel
// into it (premultiplied, in the order its pieces come) goes onto the pane as
// one image draw of the pixels it touched, and only those are cleared for the
// next paint. The touched pixels are kept per column, so a thin shape across
// the layer (a level trace) draws and clears strips about as high as the
// shape is there, not the box around all of it: a pixel left clear blends
// nothing, so what reaches the pane is the same.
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
    // Marks rows [first, end) of the layer's column x as drawn.
    void touchColumn(int x, int first, int end);
    // Draws the touched pixels onto g and clears them.
    void end(juce::Graphics& g);

    // Columns grouped into one strip of the drawn and cleared area.
    static constexpr int kStripWidth = 16;

private:
    void clearTouched();
    // The touched pixels as one rectangle per strip of columns.
    juce::RectangleList<int> touchedStrips() const;

    juce::Image picture;
    juce::Rectangle<int> area;
    juce::Rectangle<int> touched;
    // Per column of the area: the rows [first, end) touched, first >= end
    // where none were.
    std::vector<std::pair<int, int>> columnRows;
};

}
