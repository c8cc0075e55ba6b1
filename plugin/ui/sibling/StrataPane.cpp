/*
 * Implements the panes' shared drawing aids. beginGlow sizes or clears a quarter-scale image with
 * a 24 px margin around the area, and the caller draws into it through glowTransform. endGlow
 * blurs the image with four separable box passes and stretches it back four times over the area
 * plus margin. softEdge gives three fading copies for normal drawing, and a single full pass while
 * the glow flag is set.
 */
#include "plugin/ui/sibling/StrataPane.h"

#include <algorithm>
#include <cstring>

namespace qw::ui {

namespace {

// Each pass scales a shape and fades it; the three opacities add up to 1.0.
constexpr std::array<StrataPane::SoftEdgePass, 3> softPasses { { { 1.10f, 0.22f }, { 1.05f, 0.30f }, { 1.00f, 0.48f } } };
constexpr std::array<StrataPane::SoftEdgePass, 1> singlePass { { { 1.0f, 1.0f } } };

// A third of 65536: the box's plain factor (a sum of 7 divided by 7).
constexpr std::int64_t plainFactor = 9362;
// 7 × 255: the largest sum of a box; a strength above it saturates every
// non-zero sum already.
constexpr float strengthCap = 1785.0f;

}

StrataPane::StrataPane()
{
    palette.material = juce::Colour(0xff1a1a1a);
    palette.computed = juce::Colour(0xff0a5296);
    palette.event = juce::Colour(0xffa34e18);
    palette.reference = juce::Colour(0xff6b6b6b);
    palette.axisLine = juce::Colour(0xff8a8a8a);
    palette.axisLabel = juce::Colour(0xff6e6e6e);
    palette.grid = juce::Colour(0x1f5b6b7a);
    palette.grainWindow = juce::Colour(0xff0a5296);
    palette.grainReadPointer = juce::Colour(0xffa34e18);
    palette.cloudReadPointer = juce::Colour(0xffa34e18);
    palette.spectrum = juce::Colour(0xff0a5296);
    palette.envelope = juce::Colour(0xff1a1a1a);
    palette.positionVariation = juce::Colour(0x246b6b6b);
}

StrataPane::~StrataPane() = default;

void StrataPane::refresh()
{
    repaint();
}

void StrataPane::visualThemeChanged() {}

bool StrataPane::beginGlow(juce::Rectangle<int> area)
{
    float const strength = Theme::scalarOr("strata.glow", 0.8f);
    if (! std::isfinite(strength) || strength <= 0.0f || area.getWidth() <= 0 || area.getHeight() <= 0)
        return false;
    glowStrength = strength;
    // The glow covers the area plus 24 px on each side at a quarter scale, rounded up. A 200 px
    // wide area gives (200 + 51) >> 2 = 62 pixels.
    int const w = (area.getWidth() + 51) >> 2;
    int const h = (area.getHeight() + 51) >> 2;
    // At the same size the image is only cleared. A new size reallocates it along with the scratch
    // line, which is sized in ARGB bytes for the longer side.
    if (glow.isValid() && glow.getWidth() == w && glow.getHeight() == h)
    {
        glow.clear(glow.getBounds());
    }
    else
    {
        glow = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        glowScratch.assign((size_t) (4 * std::max(w, h)), 0);
    }
    return true;
}

juce::AffineTransform StrataPane::glowTransform(juce::Rectangle<int> area)
{
    // The point 24 px left of and above the area becomes the origin, then everything is quartered.
    // The area's top left lands at (6, 6) in the glow image.
    return juce::AffineTransform::translation((float) (24 - area.getX()), (float) (24 - area.getY())).scaled(0.25f);
}

juce::Rectangle<float> StrataPane::plotArea() const
{
    auto const b = getLocalBounds().toFloat();
    juce::Rectangle<float> const P(b.getX() + 24.0f, b.getY() + 10.0f, b.getWidth() - 36.0f, b.getHeight() - 24.0f);
    // Empty when the bounds leave no more than a pixel of plot.
    if (! (b.getWidth() - 24.0f > 0.0f && b.getHeight() - 10.0f > 0.0f && P.getWidth() > 1.0f && P.getHeight() > 1.0f))
        return {};
    return P;
}

void StrataPane::paintGrid(juce::Graphics& g, juce::Rectangle<float> P) const
{
    g.setColour(palette.grid);
    for (int i = 1; i <= 7; ++i)
    {
        // Eighths across and quarters down; the outer edges get no line.
        float const x = P.getX() + (float) i * P.getWidth() * 0.125f;
        g.drawLine(x, P.getY(), x, P.getBottom(), 0.6f);
    }
    for (int i = 1; i <= 3; ++i)
    {
        float const y = P.getY() + (float) i * P.getHeight() * 0.25f;
        g.drawLine(P.getX(), y, P.getRight(), y, 0.6f);
    }
}

std::span<StrataPane::SoftEdgePass const> StrataPane::softEdge() const
{
    if (glowPass)
        return singlePass;
    return softPasses;
}

std::int64_t StrataPane::glowFactor(float strength)
{
    if (! std::isfinite(strength) || strength <= 0.0f)
        return 0;
    double const s = std::min(strength, strengthCap);
    // Strength 1 gives 65536 / 7, the plain factor. Strength 0.8 gives 7489.8 + 0.5, which becomes
    // 7490.
    return (std::int64_t) (s * 65536.0 / 7.0 + 0.5);
}

void StrataPane::boxPass(juce::Image& image, std::vector<std::uint8_t>& scratch, bool rows, std::int64_t factor)
{
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    int const lines = rows ? data.height : data.width;
    int const length = rows ? data.width : data.height;
    if (lines <= 0 || length <= 0)
        return;
    if (scratch.size() < (size_t) (4 * length))
        scratch.resize((size_t) (4 * length));
    auto const step = rows ? (std::ptrdiff_t) data.pixelStride : (std::ptrdiff_t) data.lineStride;

    for (int line = 0; line < lines; ++line)
    {
        std::uint8_t* const first = rows ? data.getLinePointer(line) : data.getPixelPointer(line, 0);
        // The line is copied first, so writes into the image never feed later sums along the same
        // line.
        for (int i = 0; i < length; ++i)
            std::memcpy(&scratch[(size_t) (4 * i)], first + i * step, 4);

        for (int c = 0; c < 4; ++c)
        {
            // A sliding sum of the box around i; pixels outside the line add nothing.
            std::int64_t sum = 0;
            // The first window holds pixels 0 to 3: pixel 0's box without the three places before
            // the line.
            for (int k = 0; k <= std::min(3, length - 1); ++k)
                sum += scratch[(size_t) (4 * k + c)];
            for (int i = 0; i < length; ++i)
            {
                // With the plain factor, a uniform line of 100 gives 700 × 9362 >> 16 = 99, and a
                // lone 255 spreads into seven pixels of 36.
                std::int64_t const v = (sum * factor) >> 16;
                first[i * step + c] = (std::uint8_t) std::min<std::int64_t>(255, v);
                // Slide: add the pixel entering at i + 4 and drop the one leaving at i − 3, each
                // only if it lies on the line.
                if (i + 4 < length)
                    sum += scratch[(size_t) (4 * (i + 4) + c)];
                if (i - 3 >= 0)
                    sum -= scratch[(size_t) (4 * (i - 3) + c)];
            }
        }
    }
}

void StrataPane::endGlow(juce::Graphics& g, juce::Rectangle<int> area)
{
    if (! glow.isValid())
        return;
    boxPass(glow, glowScratch, true, plainFactor);
    boxPass(glow, glowScratch, false, plainFactor);
    boxPass(glow, glowScratch, true, plainFactor);
    // The strength enters only in this last pass, so it scales the brightness of the blurred
    // result.
    boxPass(glow, glowScratch, false, glowFactor(glowStrength));

    juce::Graphics::ScopedSaveState state(g);
    // The glow may spread up to the 24 px margin past the area and no further.
    g.reduceClipRegion(area.getX() - 24, area.getY() - 24, std::max(0, area.getWidth() + 48),
                       std::max(0, area.getHeight() + 48));
    g.setOpacity(1.0f);
    g.setImageResamplingQuality(juce::Graphics::mediumResamplingQuality);
    g.drawImage(glow, juce::Rectangle<float>((float) (area.getX() - 24), (float) (area.getY() - 24),
                                             (float) (4 * glow.getWidth()), (float) (4 * glow.getHeight())),
                juce::RectanglePlacement::stretchToFit);
}

}
