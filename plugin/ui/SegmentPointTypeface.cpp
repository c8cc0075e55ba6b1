#include "plugin/ui/SegmentPointTypeface.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qw::ui
{
namespace
{

// The gap between two digits the point gets, in units of the font height:
// at the smallest text the editor draws (10 px) five pixels, a two-pixel
// point with more than a pixel clear on either side.
constexpr float pointRoom = 0.5f;

// A point narrower than this share of the font height is drawn into the gap.
constexpr float noAdvance = 0.01f;

float pixelRound(float v)
{
    return std::floor(v + 0.5f);
}

struct Glyph
{
    int number = -1;
    float advance = 0.0f;
    juce::Rectangle<float> shape;
};

Glyph glyphOf(juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions(juce::String::charToString(character), glyphs, offsets);
    Glyph glyph;
    if (glyphs.size() != 1 || offsets.size() != 2)
        return glyph;
    glyph.number = glyphs[0];
    glyph.advance = offsets[1] - offsets[0];
    juce::Path outline;
    if (face.getOutlineForGlyph(glyph.number, outline))
        glyph.shape = outline.getBounds();
    return glyph;
}

} // namespace

bool SegmentPointTypeface::drawsPointInTheGap(juce::Typeface& candidate)
{
    const auto point = glyphOf(candidate, '.');
    const auto zero = glyphOf(candidate, '0');
    return point.number >= 0 && zero.number >= 0 && point.number != zero.number && ! point.shape.isEmpty()
           && ! zero.shape.isEmpty() && std::abs(point.advance) < noAdvance && zero.advance > zero.shape.getWidth();
}

SegmentPointTypeface::SegmentPointTypeface(juce::Typeface::Ptr wrappedFace)
    : WrappedTypeface(std::move(wrappedFace), "point on whole pixels")
{
    if (! drawsPointInTheGap(*face))
        return;
    const auto point = glyphOf(*face, '.');
    const auto zero = glyphOf(*face, '0');
    pointGlyph = point.number;
    pointShape = point.shape;
    // Two digits' ink lies apart by the digit's advance less its width.
    advance = std::max(0.0f, pointRoom - (zero.advance - zero.shape.getWidth()));
}

float SegmentPointTypeface::getStringWidth(const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    getGlyphPositions(text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}

void SegmentPointTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                             juce::Array<float>& xOffsets)
{
    face->getGlyphPositions(text, glyphs, xOffsets);
    if (pointGlyph < 0)
        return;
    float shift = 0.0f;
    for (int i = 0; i < xOffsets.size(); ++i)
    {
        xOffsets.getReference(i) += shift;
        if (i < glyphs.size() && glyphs[i] == pointGlyph)
            shift += advance;
    }
}

bool SegmentPointTypeface::getOutlineForGlyph(int glyphNumber, juce::Path& path)
{
    if (! face->getOutlineForGlyph(glyphNumber, path))
        return false;
    // In the middle of its own advance, which the face's point, drawn across
    // the start of the next glyph, is not.
    if (glyphNumber == pointGlyph && pointGlyph >= 0)
        path.applyTransform(juce::AffineTransform::translation(0.5f * advance, 0.0f));
    return true;
}

juce::EdgeTable* SegmentPointTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                            float fontHeight)
{
    if (glyphNumber != pointGlyph || pointGlyph < 0)
        return face->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);

    // Whole pixels are only known for an upright, unsheared glyph.
    const bool upright = transform.mat01 == 0.0f && transform.mat10 == 0.0f && transform.mat00 > 0.0f
                         && transform.mat11 > 0.0f;
    if (! upright)
    {
        juce::Path outline;
        if (! getOutlineForGlyph(glyphNumber, outline) || outline.isEmpty())
            return nullptr;
        outline.applyTransform(transform);
        return new juce::EdgeTable(outline.getBounds().getSmallestIntegerContainer().expanded(1, 0), outline,
                                   juce::AffineTransform());
    }
    const float side = std::max(2.0f, pixelRound(pointShape.getHeight() * transform.mat11));
    const float centre = transform.mat02 + transform.mat00 * (pointShape.getCentreX() + 0.5f * advance);
    const float left = pixelRound(centre - 0.5f * side);
    const float bottom = pixelRound(transform.mat12 + transform.mat11 * pointShape.getBottom());
    return new juce::EdgeTable(juce::Rectangle<float>(left, bottom - side, side, side).toNearestInt());
}

bool SegmentPointTypeface::isHinted() const
{
    return true;
}

} // namespace qw::ui
