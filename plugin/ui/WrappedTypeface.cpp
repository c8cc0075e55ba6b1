/*
 * Forwards every metric, layout and glyph query to the wrapped face, so the wrapper draws exactly
 * as that face until a subclass overrides part of it.
 */
#include "plugin/ui/WrappedTypeface.h"

#include <utility>

namespace qw::ui
{

// The base takes the face's name and its style with the mend appended in parentheses: style
// "Regular" with mend "x" becomes "Regular (x)". The base is built before the face member, so the
// pointer is read there before it is moved in.
WrappedTypeface::WrappedTypeface(juce::Typeface::Ptr wrappedFace, const juce::String& mend)
    : juce::Typeface(wrappedFace->getName(), wrappedFace->getStyle() + " (" + mend + ")"), face(std::move(wrappedFace))
{
}

float WrappedTypeface::getAscent() const
{
    return face->getAscent();
}

float WrappedTypeface::getDescent() const
{
    return face->getDescent();
}

float WrappedTypeface::getHeightToPointsFactor() const
{
    return face->getHeightToPointsFactor();
}

float WrappedTypeface::getStringWidth(const juce::String& text)
{
    return face->getStringWidth(text);
}

void WrappedTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    face->getGlyphPositions(text, glyphs, xOffsets);
}

bool WrappedTypeface::getOutlineForGlyph(int glyphNumber, juce::Path& path)
{
    return face->getOutlineForGlyph(glyphNumber, path);
}

juce::EdgeTable* WrappedTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                       float fontHeight)
{
    // Edge tables come from the wrapped face as well, so rasterised glyphs match its outlines.
    return face->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);
}

bool WrappedTypeface::isHinted() const
{
    return face->isHinted();
}

} // namespace qw::ui
