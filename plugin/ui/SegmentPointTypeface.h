#pragma once

#include "plugin/ui/WrappedTypeface.h"

namespace qw::ui
{

// A typeface that draws like the seven-segment face it wraps, except for the
// decimal point. Such a face gives its point no advance: the point is drawn
// into the gap between two digits, a fifth of the font height wide, and at
// the size of the editor's readouts that gap is one or two pixels, so the
// point is a single blurred pixel touching both digits ("0.0236" reads
// "00236"). Here the point has an advance of its own, enough to make the gap
// between its digits half the font height, and it is drawn as a square of
// whole device pixels, at least two on a side, in the middle of that gap and
// standing on the digits' baseline. Glyphs start on whole device pixels, as a
// hinted face's do, so the square and its clear columns stay where they are
// put. Every other glyph is the wrapped face's.
class SegmentPointTypeface : public WrappedTypeface
{
public:
    explicit SegmentPointTypeface(juce::Typeface::Ptr face);

    // Whether a face draws its point into the gap between digits, without an
    // advance of its own: the faces this typeface is for.
    static bool drawsPointInTheGap(juce::Typeface& candidate);

    // The advance the point is given, in units of the font height.
    float pointAdvance() const noexcept { return advance; }

    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;
    bool isHinted() const override;

private:
    int pointGlyph = -1;
    // The face's own point, in units of the font height, its origin at the
    // start of the next glyph.
    juce::Rectangle<float> pointShape;
    float advance = 0.0f;
};

} // namespace qw::ui
