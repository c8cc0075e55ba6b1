#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qw::ui
{

// A typeface that draws exactly as the face it wraps: the base of the
// typefaces that mend a glyph or two of a face for the editor's small text and
// keep the rest of it. Its style names the mend, so that the framework's glyph
// cache, which tells fonts apart by name and style, never hands out the
// face's own glyph for the mended one.
class WrappedTypeface : public juce::Typeface
{
public:
    WrappedTypeface(juce::Typeface::Ptr face, const juce::String& mend);

    const juce::Typeface::Ptr& wrapped() const noexcept { return face; }

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth(const juce::String& text) override;
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph(int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                          float fontHeight) override;
    bool isHinted() const override;

protected:
    juce::Typeface::Ptr face;
};

} // namespace qw::ui
