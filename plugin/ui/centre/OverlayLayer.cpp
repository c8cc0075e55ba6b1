#include "plugin/ui/centre/OverlayLayer.h"

#include <algorithm>
#include <cstring>

namespace qw::ui {

void OverlayLayer::begin(juce::Rectangle<int> bounds)
{
    clearTouched();
    area = bounds;
    if (area.isEmpty())
        return;
    // A null image is 0 × 0.
    if (picture.getWidth() < area.getWidth() || picture.getHeight() < area.getHeight())
    {
        section = {};
        picture = juce::Image(juce::Image::ARGB, std::max(area.getWidth(), picture.getWidth()),
                              std::max(area.getHeight(), picture.getHeight()), true, juce::SoftwareImageType());
    }
}

void OverlayLayer::touch(juce::Rectangle<int> pixels)
{
    pixels = pixels.getIntersection({ 0, 0, area.getWidth(), area.getHeight() });
    if (pixels.isEmpty())
        return;
    touched = touched.isEmpty() ? pixels : touched.getUnion(pixels);
}

void OverlayLayer::end(juce::Graphics& g)
{
    if (touched.isEmpty())
        return;
    {
        // Only the touched pixels, as a picture of their own: the renderer
        // then lays out and clips the image's outline over them, not over
        // the whole layer. The touched box of a still scene is the same from
        // paint to paint, so its picture is kept.
        if (touched != sectionArea || ! section.isValid())
        {
            section = picture.getClippedImage(touched);
            sectionArea = touched;
        }
        juce::Graphics::ScopedSaveState const saved(g);
        g.setOpacity(1.0f);
        g.drawImageAt(section, area.getX() + touched.getX(), area.getY() + touched.getY());
    }
    clearTouched();
}

void OverlayLayer::clearTouched()
{
    if (! touched.isEmpty())
    {
        juce::Image::BitmapData bits(picture, touched.getX(), touched.getY(), touched.getWidth(), touched.getHeight(),
                                     juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bits.height; ++y)
            std::memset(bits.getLinePointer(y), 0,
                        static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.pixelStride));
    }
    touched = {};
}

void fillKeptPicture(juce::Image& picture, juce::Rectangle<int> bounds, juce::Path const& path, juce::Colour colour)
{
    if (picture.getWidth() != bounds.getWidth() || picture.getHeight() != bounds.getHeight())
        picture = juce::Image(juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
    else
        picture.clear(picture.getBounds());
    juce::Graphics canvas(picture);
    canvas.addTransform(juce::AffineTransform::translation(static_cast<float>(-bounds.getX()), static_cast<float>(-bounds.getY())));
    canvas.setColour(colour);
    canvas.fillPath(path);
}

}
