#include "plugin/ui/sibling/CoverageRaster.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using qw::ui::CoverageRaster;

juce::Image maskOf(std::function<void(CoverageRaster&)> const& draw, juce::Rectangle<int> area = { 0, 0, 32, 16 })
{
    CoverageRaster raster;
    raster.begin(area);
    draw(raster);
    juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    raster.writeMask(mask);
    return mask;
}

int level(juce::Image const& mask, int x, int y)
{
    return mask.getPixelAt(x, y).getAlpha();
}

juce::Path box(float x0, float y0, float x1, float y1, bool clockwise = true)
{
    juce::Path p;
    p.startNewSubPath(x0, y0);
    if (clockwise)
    {
        p.lineTo(x1, y0);
        p.lineTo(x1, y1);
        p.lineTo(x0, y1);
    }
    else
    {
        p.lineTo(x0, y1);
        p.lineTo(x1, y1);
        p.lineTo(x1, y0);
    }
    p.closeSubPath();
    return p;
}

TEST(CoverageRaster, CoverageIsTheAreaOfEachPixel)
{
    auto const mask = maskOf([](CoverageRaster& r) { r.addPath(box(10.25f, 5.5f, 20.75f, 9.0f), {}); });
    struct Case
    {
        int x, y, level;
    } const cases[] = {
        { 15, 7, 255 }, { 10, 7, 192 }, { 20, 7, 192 }, { 15, 5, 128 }, { 10, 5, 96 }, { 9, 7, 0 }, { 21, 7, 0 }, { 15, 9, 0 },
    };
    for (auto const& c : cases)
        EXPECT_NEAR(level(mask, c.x, c.y), c.level, 1) << c.x << ", " << c.y;

    // A triangle: half of each pixel its diagonal crosses.
    juce::Path triangle;
    triangle.addTriangle(0, 0, 8, 8, 0, 8);
    auto const diagonal = maskOf([&](CoverageRaster& r) { r.addPath(triangle, {}); });
    EXPECT_NEAR(level(diagonal, 3, 3), 128, 1);
    EXPECT_NEAR(level(diagonal, 2, 5), 255, 1);
    EXPECT_EQ(level(diagonal, 5, 2), 0);
}

TEST(CoverageRaster, OppositeWindingsSideBySideBothCover)
{
    // The inner loops of a zigzag's stroke wind the other way; under the
    // non-zero rule they are covered, also when they share a pixel with the
    // rest of the stroke.
    auto const mask = maskOf([](CoverageRaster& r) {
        r.addPath(box(10.0f, 2.0f, 10.5f, 3.0f, true), {});
        r.addPath(box(10.5f, 2.0f, 11.0f, 3.0f, false), {});
    });
    EXPECT_GE(level(mask, 10, 2), 254);
    // Overlapping windings cap at full.
    auto const twice = maskOf([](CoverageRaster& r) {
        r.addPath(box(4, 4, 8, 8), {});
        r.addPath(box(4, 4, 8, 8), {});
    });
    EXPECT_EQ(level(twice, 5, 5), 255);
}

TEST(CoverageRaster, EdgesOutsideTheAreaAndBadNumbersAreSafe)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // A shape above the area covers none of it; one reaching past every
    // side covers all of it.
    auto const above = maskOf([](CoverageRaster& r) { r.addPath(box(-1.0e30f, -50.0f, 1.0e30f, 150.0f), {}); },
                              { 100, 200, 16, 8 });
    EXPECT_EQ(level(above, 0, 0), 0);
    auto const across = maskOf([](CoverageRaster& r) { r.addPath(box(-1.0e30f, 150.0f, 1.0e30f, 1.0e6f), {}); },
                               { 100, 200, 16, 8 });
    for (int x : { 0, 7, 15 })
        EXPECT_EQ(level(across, x, 3), 255) << x;
    // Lines with non-finite or extreme ends draw nothing or stay in the area.
    auto const bad = maskOf([&](CoverageRaster& r) {
        r.addLine(nan, 1, 5, 9);
        r.addLine(1, inf, 5, 9);
        r.addLine(1, 1, 5, -inf);
        r.addLine(-3.0e38f, 2.0f, 3.0e38f, 2.0f + 1.0e-30f);
        r.addLine(0, 3, 3.0e38f, 3.0000002f);
    });
    EXPECT_TRUE(bad.isValid());
}

}
