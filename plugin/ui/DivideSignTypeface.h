#pragma once

#include "plugin/ui/WrappedTypeface.h"

namespace qw::ui
{

// A typeface that draws exactly like the face it wraps, except for the
// division sign. The framework renders outlines unhinted, and at the size of
// the editor's readouts the gaps of a "÷" are thinner than a pixel: its dots
// blur into the bar and the sign reads as "+". Here the sign's three parts are
// each moved and scaled onto whole pixel rows of their own, with at least one
// clear row between them, as a hinter would place them; its width, its
// advance and every other glyph stay the wrapped face's, so a text lays out as
// before. A face whose sign is not a dot, a bar and a dot keeps its own sign.
class DivideSignTypeface : public WrappedTypeface
{
public:
    explicit DivideSignTypeface(juce::Typeface::Ptr face);

    // The font in a typeface of this kind around the font's own face (kept
    // while it still wraps that face), at the same height, scale and kerning.
    static juce::Font withRowAlignedDivideSign(const juce::Font& font, juce::Typeface::Ptr& kept);

    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;

private:
    int divideGlyph = -1;
};

} // namespace qw::ui
