#include "plugin/ui/centre/AxisText.h"

#include <algorithm>
#include <cstring>

namespace qw::ui {

namespace {

void fillPlate(juce::Graphics& g, juce::Rectangle<float> plate, float corner, juce::Colour colour)
{
    g.setColour(colour);
    if (corner > 0.0f)
        g.fillRoundedRectangle(plate, corner);
    else
        g.fillRect(plate);
}

}

void PlatePicture::drawDirect(juce::Graphics& g, juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs,
                              juce::Colour ink, juce::Colour plateColour)
{
    fillPlate(g, plate, corner, plateColour);
    g.setColour(ink);
    glyphs.draw(g);
}

void PlatePicture::make(juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs) const
{
    made = true;
    auto const ink = madeInk, plateColour = madePlateColour;
    // Two pixels beyond the plate and the glyphs' boxes, so that no edge lies
    // on the picture's border. A picture made again is a new image: a copied
    // label shares the one it had.
    pictureBounds = plate.getUnion(glyphs.getBoundingBox(0, -1, false)).getSmallestIntegerContainer().expanded(2);
    // The renderer flattens the plate's corners where they lie on its
    // target, and their pixels can move by a few levels with an offset of
    // whole pixels, such as a pane's place in its window: so the pictures are
    // drawn at the pane's own coordinates (shifted only off negative ones)
    // and their pixels copied out, the same wherever the pane is painted.
    juce::Point<int> const shift(std::max(0, -pictureBounds.getX()), std::max(0, -pictureBounds.getY()));
    juce::Image canvasImage(juce::Image::ARGB, pictureBounds.getRight() + shift.x, pictureBounds.getBottom() + shift.y, false,
                            juce::SoftwareImageType());
    auto const render = [&](bool withPlate, bool withGlyphs) {
        canvasImage.clear(pictureBounds + shift);
        {
            juce::Graphics canvas(canvasImage);
            canvas.reduceClipRegion(pictureBounds + shift);
            canvas.setOrigin(shift);
            if (withPlate)
                fillPlate(canvas, plate, corner, plateColour);
            if (withGlyphs)
            {
                canvas.setColour(ink);
                glyphs.draw(canvas);
            }
        }
        juce::Image image(juce::Image::ARGB, pictureBounds.getWidth(), pictureBounds.getHeight(), false, juce::SoftwareImageType());
        juce::Image::BitmapData const from(canvasImage, pictureBounds.getX() + shift.x, pictureBounds.getY() + shift.y,
                                           pictureBounds.getWidth(), pictureBounds.getHeight(), juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < to.height; ++y)
            std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(to.width) * 4u);
        return image;
    };
    picture = render(true, true);
    auto const plateAlone = render(true, false), glyphsAlone = render(false, true);
    // The pixels where a glyph lies on a part of the plate: there the
    // picture holds the plate alone, and the glyphs' own picture over their
    // box follows it.
    {
        juce::Image::BitmapData const p(plateAlone, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData const q(glyphsAlone, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData both(picture, juce::Image::BitmapData::readWrite);
        auto const at = [](juce::Image::BitmapData const& bits, int x, int y) -> juce::uint32& {
            return *reinterpret_cast<juce::uint32*>(bits.getPixelPointer(x, y));
        };
        overlap = {};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
            {
                auto const a = at(p, x, y) >> 24;
                if (a > 0 && a < 255 && at(q, x, y) != 0)
                {
                    at(both, x, y) = at(p, x, y);
                    overlap = overlap.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : overlap.getUnion({ x, y, 1, 1 });
                }
            }
    }
    auto const madeAt = pictureBounds.getPosition();
    trim();
    overlapGlyphs = {};
    if (overlap.isEmpty())
        return;
    overlapGlyphs = juce::Image(juce::Image::ARGB, overlap.getWidth(), overlap.getHeight(), true, juce::SoftwareImageType());
    juce::Image::BitmapData const p(plateAlone, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData const q(glyphsAlone, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(overlapGlyphs, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            auto const a = *reinterpret_cast<juce::uint32 const*>(p.getPixelPointer(overlap.getX() + x, overlap.getY() + y)) >> 24;
            auto const glyph = *reinterpret_cast<juce::uint32 const*>(q.getPixelPointer(overlap.getX() + x, overlap.getY() + y));
            *reinterpret_cast<juce::uint32*>(out.getPixelPointer(x, y)) = a > 0 && a < 255 ? glyph : 0u;
        }
    overlap += madeAt;
}

void PlatePicture::trim() const
{
    // A clear pixel blends as nothing: the picture keeps only the box of the
    // pixels it covers, which is what each draw goes over.
    juce::Image::BitmapData const bits(picture, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> inked;
    for (int y = 0; y < bits.height; ++y)
    {
        auto const* line = reinterpret_cast<juce::uint32 const*>(bits.getLinePointer(y));
        int first = 0, last = bits.width - 1;
        while (first <= last && line[first] == 0u)
            ++first;
        while (last >= first && line[last] == 0u)
            --last;
        if (first <= last)
            inked = inked.isEmpty() ? juce::Rectangle<int>(first, y, last - first + 1, 1)
                                    : inked.getUnion({ first, y, last - first + 1, 1 });
    }
    if (inked == picture.getBounds())
        return;
    juce::Image kept(juce::Image::ARGB, std::max(1, inked.getWidth()), std::max(1, inked.getHeight()), true, juce::SoftwareImageType());
    if (! inked.isEmpty())
    {
        juce::Image::BitmapData out(kept, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.getLinePointer(y), bits.getPixelPointer(inked.getX(), inked.getY() + y),
                        static_cast<std::size_t>(out.width) * 4u);
    }
    picture = kept;
    pictureBounds = juce::Rectangle<int>(pictureBounds.getX() + inked.getX(), pictureBounds.getY() + inked.getY(), kept.getWidth(),
                                         kept.getHeight());
}

void PlatePicture::draw(juce::Graphics& g, juce::Rectangle<float> plate, float corner, juce::GlyphArrangement const& glyphs,
                        juce::Colour ink, juce::Colour plateColour) const
{
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || plate.isEmpty() || ! plateColour.isOpaque())
    {
        drawDirect(g, plate, corner, glyphs, ink, plateColour);
        return;
    }
    // Every draw at this scale goes through the picture, the first too: the
    // picture is drawn at the pane's own coordinates, which a draw straight
    // onto the target may not match (see make).
    if (! made || plate != madePlate || corner != madeCorner || ink != madeInk || plateColour != madePlateColour)
    {
        madePlate = plate;
        madeCorner = corner;
        madeInk = ink;
        madePlateColour = plateColour;
        make(plate, corner, glyphs);
    }
    // An opaque colour draws the pictures as they are.
    g.setColour(juce::Colours::black);
    g.drawImageAt(picture, pictureBounds.getX(), pictureBounds.getY());
    if (overlapGlyphs.isValid())
        g.drawImageAt(overlapGlyphs, overlap.getX(), overlap.getY());
}

AxisText::AxisText(juce::String const& text, juce::Rectangle<float> b, juce::Justification justification, juce::Font const& f)
    : box(b), font(f), empty(text.isEmpty())
{
    if (empty)
        return;
    float const width = std::min(box.getWidth(), font.getStringWidthFloat(text) + 2.8f);
    float const height = std::min(box.getHeight(), font.getHeight());
    float const left = justification.testFlags(juce::Justification::right)  ? box.getRight() - width
                       : justification.testFlags(juce::Justification::left) ? box.getX()
                                                                             : box.getCentreX() - width / 2.0f;
    plate = { left, box.getCentreY() - height / 2.0f, width, height };
    // As Graphics::drawText lays a single line out.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, box.getWidth(), false);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification);
}

void AxisText::draw(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const
{
    if (empty || ! g.clipRegionIntersects(box.getSmallestIntegerContainer()))
        return;
    picture.draw(g, plate, kCorner, glyphs, ink, plateColour.withAlpha(1.0f));
}

void AxisText::drawDirect(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const
{
    if (empty || ! g.clipRegionIntersects(box.getSmallestIntegerContainer()))
        return;
    g.setFont(font);
    PlatePicture::drawDirect(g, plate, kCorner, glyphs, ink, plateColour.withAlpha(1.0f));
}

}
