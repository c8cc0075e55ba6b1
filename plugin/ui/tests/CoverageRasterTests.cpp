#include "plugin/ui/CoverageRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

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

TEST(CoverageRaster, ASteepEdgeWindsEachRowAtItsMiddle)
{
    // The left edge runs from x 3.9 to 4.7 over rows 2 to 5, 0.2 a row. In
    // row 2 it crosses from pixel 3 into pixel 4 with its middle at x 4.0, so
    // pixel 3 takes nothing and pixel 4 all (by area they would be 6 and 249);
    // in rows 3 to 5 its middle is x 4.2, 4.4 and 4.6, leaving 0.8, 0.6 and
    // 0.4 of pixel 4.
    juce::Path quad;
    quad.startNewSubPath(3.9f, 2.0f);
    quad.lineTo(10.0f, 2.0f);
    quad.lineTo(10.0f, 6.0f);
    quad.lineTo(4.7f, 6.0f);
    quad.closeSubPath();
    auto const ours = maskOf([&](CoverageRaster& r) { r.addPath(quad, {}); });
    juce::Image plain(juce::Image::SingleChannel, 32, 16, true, juce::SoftwareImageType());
    {
        juce::Graphics g(plain);
        g.setColour(juce::Colours::white);
        g.fillPath(quad);
    }
    struct Case
    {
        int x, y, level;
    } const cases[] = { { 3, 2, 0 }, { 4, 2, 255 }, { 4, 3, 205 }, { 4, 4, 154 }, { 4, 5, 102 }, { 5, 5, 255 } };
    for (auto const& c : cases)
    {
        EXPECT_NEAR(level(ours, c.x, c.y), c.level, 1) << c.x << ", " << c.y;
        EXPECT_NEAR(level(plain, c.x, c.y), c.level, 1) << c.x << ", " << c.y;
    }
}

TEST(CoverageRaster, ASteepDashIsAsWideAsTheStroke)
{
    // A 1-pixel dash from (10, 2) along (1, 4): across a row its band is
    // 1 × sqrt(17) / 4 = 1.0308 pixels wide. At the middle of row 3 its
    // centre is at x 10.375, so the band runs from 9.8596 to 10.8904: 0.1404
    // of pixel 9 and 0.8904 of pixel 10.
    juce::Point<float> const line[] = { { 10.0f, 2.0f }, { 11.0f, 6.0f } };
    auto const ours = maskOf([&](CoverageRaster& r) { r.addDashedStroke(line, 2, 1.0f, 3.0f, 3.0f); });
    EXPECT_NEAR(level(ours, 9, 3), 36, 2);
    EXPECT_NEAR(level(ours, 10, 3), 228, 2);
    EXPECT_EQ(level(ours, 11, 3), 0);
    // The piece ends 3 along the line, at y 4.91.
    EXPECT_EQ(level(ours, 10, 5), 0);
}

TEST(CoverageRaster, BlendIsTheRenderersBlendOfTheMask)
{
    // Every level a dense stroke makes, blended onto a background of many
    // colours and alphas, matches the renderer filling the same mask with the
    // colour, byte for byte.
    std::vector<juce::Point<float>> points;
    for (int i = 0; i <= 80; ++i)
        points.push_back({ 2.0f + 0.37f * (float) i, 3.0f + (float) ((i * 7919) % 11) + 0.3f * (float) (i % 3) });
    juce::Rectangle<int> const area(0, 0, 36, 16);
    auto const mask = maskOf([&](CoverageRaster& r) { r.addStroke(points.data(), (int) points.size(), 1.0f); }, area);
    for (auto const colour : { juce::Colour(0xff40c0ff), juce::Colour(0xff40c0ff).withRotatedHue(0.4f).withAlpha(0.65f),
                               juce::Colour(0x20ffffff), juce::Colour(0xfe010203) })
    {
        juce::Image ours(juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                ours.setPixelAt(x, y, juce::Colour((juce::uint8) (x * 7), (juce::uint8) (y * 15), (juce::uint8) (x * y), (juce::uint8) (x * 7 + y)));
        auto plain = ours.createCopy();
        {
            juce::Graphics g(plain);
            g.setColour(colour);
            g.drawImageAt(mask, 0, 0, true);
        }
        CoverageRaster raster;
        raster.begin(area);
        raster.addStroke(points.data(), (int) points.size(), 1.0f);
        {
            juce::Image::BitmapData bits(ours, juce::Image::BitmapData::readWrite);
            raster.blendOnto(bits, colour);
        }
        int differing = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                differing += ours.getPixelAt(x, y).getARGB() != plain.getPixelAt(x, y).getARGB() ? 1 : 0;
        EXPECT_EQ(differing, 0) << colour.toString();
    }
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

TEST(CoverageRaster, AShapeStartsFromEmptyCells)
{
    // One raster, shapes of other sizes one after another: a shape left
    // unresolved, and one resolved, leave nothing in the next.
    CoverageRaster raster;
    raster.begin({ 0, 0, 40, 20 });
    raster.addPath(box(2.0f, 2.0f, 30.0f, 18.0f), {});
    raster.begin({ 0, 0, 24, 12 });
    raster.addPath(box(4.0f, 4.0f, 8.0f, 8.0f), {});
    juce::Image mask(juce::Image::SingleChannel, 24, 12, true, juce::SoftwareImageType());
    raster.writeMask(mask);
    raster.begin({ 0, 0, 24, 12 });
    raster.addPath(box(12.0f, 2.0f, 20.0f, 6.0f), {});
    juce::Image next(juce::Image::SingleChannel, 24, 12, true, juce::SoftwareImageType());
    raster.writeMask(next);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
        {
            bool const inFirst = x >= 4 && x < 8 && y >= 4 && y < 8;
            bool const inNext = x >= 12 && x < 20 && y >= 2 && y < 6;
            EXPECT_EQ(level(mask, x, y), inFirst ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(level(next, x, y), inNext ? 255 : 0) << x << ", " << y;
        }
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
    // A flat edge crossing the top within one row winds only its part
    // inside: below it, at x 10.5, the edge is at y 0.18.
    juce::Path clipped;
    clipped.startNewSubPath(2.0f, -0.5f);
    clipped.lineTo(12.0f, 0.3f);
    clipped.lineTo(12.0f, 5.0f);
    clipped.lineTo(2.0f, 5.0f);
    clipped.closeSubPath();
    auto const top = maskOf([&](CoverageRaster& r) { r.addPath(clipped, {}); }, { 0, 0, 16, 8 });
    EXPECT_EQ(level(top, 4, 0), 255);
    EXPECT_NEAR(level(top, 10, 0), 210, 2);
    EXPECT_EQ(level(top, 10, 1), 255);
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

TEST(CoverageRaster, StrokesAndDashesMatchTheRenderersStroke)
{
    // The renderer's own stroke (mitred joins, butt ends) and dashes of the
    // same polylines, drawn into a mask of the same size.
    struct Case
    {
        char const* name;
        std::vector<juce::Point<float>> points;
    };
    std::vector<juce::Point<float>> zigzag, gentle, dense;
    for (int i = 0; i <= 40; ++i)
    {
        // Steep, sharp bends a third of a pixel apart, as a noisy spectrum draws.
        zigzag.push_back({ 4.0f + 0.35f * (float) i, (i % 2 == 0 ? 4.0f : 20.0f) + 0.37f * (float) (i % 5) });
        gentle.push_back({ 4.0f + 2.5f * (float) i, 14.0f + 6.0f * std::sin(0.4f * (float) i) });
        dense.push_back({ 4.0f + 0.4f * (float) i, 12.0f + (float) ((i * 7919) % 13) - 6.0f });
    }
    Case const cases[] = {
        { "straight", { { 3.5f, 4.25f }, { 100.0f, 21.0f } } },
        { "flat", { { 3.0f, 12.3f }, { 60.0f, 12.3f }, { 100.0f, 12.3f } } },
        { "u-turn", { { 10.0f, 8.0f }, { 50.0f, 8.0f }, { 10.0f, 9.0f } } },
        { "zigzag", zigzag },
        { "gentle", gentle },
        { "dense", dense },
    };
    juce::Rectangle<int> const area(0, 0, 112, 28);
    for (auto const& c : cases)
        for (bool const dashed : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (dashed ? ", dashed" : ""));
            juce::Path path;
            path.startNewSubPath(c.points.front());
            for (size_t i = 1; i < c.points.size(); ++i)
                path.lineTo(c.points[i]);
            juce::Image plain(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
            {
                juce::Graphics g(plain);
                g.setColour(juce::Colours::white);
                float const dashes[] = { 3.0f, 3.0f };
                juce::Path outline;
                if (dashed)
                    juce::PathStrokeType(1.0f).createDashedStroke(outline, path, dashes, 2);
                else
                    juce::PathStrokeType(1.0f).createStrokedPath(outline, path);
                g.fillPath(outline);
            }
            auto const ours = maskOf(
                [&](CoverageRaster& r) {
                    if (dashed)
                        r.addDashedStroke(c.points.data(), (int) c.points.size(), 1.0f, 3.0f, 3.0f);
                    else
                        r.addStroke(c.points.data(), (int) c.points.size(), 1.0f);
                },
                area);
            int largest = 0, over = 0, inked = 0;
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    int const d = std::abs(level(ours, x, y) - level(plain, x, y));
                    largest = std::max(largest, d);
                    over += d > 16 ? 1 : 0;
                    inked += level(plain, x, y) > 0 ? 1 : 0;
                }
            EXPECT_GT(inked, 20);
            EXPECT_LE(largest, 64);
            // The renderer's inner joins between dash pieces of a few tenths
            // of a pixel differ in a handful of pixels.
            EXPECT_LE(over, inked / 20);
        }
}

TEST(CoverageRaster, StrokesOfBadPointsAreSafe)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    juce::Point<float> const points[] = { { 2, 2 }, { nan, 5 }, { 10, 6 }, { 10, 6 }, { 20, 2 }, { 3.0e38f, 4 } };
    auto const mask = maskOf([&](CoverageRaster& r) {
        r.addStroke(points, 6, 1.0f);
        r.addDashedStroke(points, 6, 1.0f, 3.0f, 3.0f);
        r.addDashedStroke(points, 6, 1.0f, 0.0f, 3.0f);
        r.addDashedStroke(points, 6, 1.0f, 3.0f, nan);
    });
    // The finite segment from (10, 6) to (20, 2) still draws.
    int most = 0;
    for (int y = 0; y < 16; ++y)
        most = std::max(most, level(mask, 15, y));
    EXPECT_GT(most, 128);
}

}

namespace {

// A wide box of rows partly covered at its top and bottom: its inside
// columns have no edge of their own, so their levels come only from the sums
// the columns before carry.
TEST(CoverageRaster, RowsNoEdgeCrossesKeepTheCoverageTheirSumsCarry)
{
    juce::Rectangle<int> const area(0, 0, 120, 40);
    struct Case
    {
        float top, bottom;
        int topLevel, bottomLevel; // int(256 × coverage), 255 at most
    } const cases[] = {
        { 3.99f, 30.5f, 2, 128 },     // a hundredth of the top row
        { 3.998f, 30.002f, 0, 0 },    // under 1/256 at each end: nothing
        { 3.5f, 30.25f, 128, 64 },
        { 10.75f, 11.25f, 64, 64 },  // a box half a pixel high, across two rows
        { 5.1f, 5.3f, 51, 51 },       // one row, a fifth of it
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.top << " to " << c.bottom);
        auto const mask = maskOf([&](CoverageRaster& r) { r.addPath(box(2.0f, c.top, 118.0f, c.bottom), {}); }, area);
        int const topRow = (int) c.top, bottomRow = (int) c.bottom;
        for (int x : { 3, 40, 80, 117 })
        {
            EXPECT_EQ(level(mask, x, topRow), c.topLevel) << x;
            if (bottomRow != topRow)
            {
                EXPECT_EQ(level(mask, x, bottomRow), c.bottomLevel) << x;
            }
            for (int y = topRow + 1; y < bottomRow; ++y)
                EXPECT_EQ(level(mask, x, y), 255) << x << ", " << y;
            EXPECT_EQ(level(mask, x, topRow - 1), 0) << x;
            EXPECT_EQ(level(mask, x, bottomRow + 1), 0) << x;
        }
        EXPECT_EQ(level(mask, 1, (topRow + bottomRow) / 2), 0);
        EXPECT_EQ(level(mask, 118, (topRow + bottomRow) / 2), 0);
    }
}

// What a resolve reports it went over holds every pixel it covered, for
// shapes that reach the area's edges, carry coverage down rows no edge
// crosses, or cover nothing; and for a thin stroke across a tall area it is
// the stroke's few rows, not the area's.
TEST(CoverageRaster, ResolvedBoundsHoldEveryCoveredPixel)
{
    juce::Rectangle<int> const area(5, 3, 120, 60);
    std::vector<juce::Point<float>> trace;
    for (int k = 0; k <= 60; ++k)
        trace.push_back({ 6.0f + 2.0f * static_cast<float>(k), 30.0f + (k % 7 == 0 ? 4.0f : 0.0f) - 0.3f * static_cast<float>(k % 7) });
    std::vector<juce::Point<float>> const zigzag { { 10.0f, 10.0f }, { 12.0f, 55.0f }, { 14.0f, 8.0f }, { 16.0f, 50.0f } };
    struct Case
    {
        char const* name;
        std::function<void(CoverageRaster&)> draw;
        int mostRows; // the bounds' height at most, or -1
    } const cases[] {
        { "a thin trace", [&](CoverageRaster& r) { r.addStroke(trace.data(), static_cast<int>(trace.size()), 2.6f); }, 12 },
        { "a steep zigzag", [&](CoverageRaster& r) { r.addStroke(zigzag.data(), static_cast<int>(zigzag.size()), 1.0f); }, -1 },
        { "a box past every edge", [](CoverageRaster& r) { r.addPath(box(0.0f, 0.0f, 200.0f, 100.0f), {}); }, -1 },
        { "a box whose rows no edge crosses", [](CoverageRaster& r) { r.addPath(box(20.5f, 10.25f, 90.5f, 50.75f), {}); }, -1 },
        { "nothing", [](CoverageRaster&) {}, 0 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CoverageRaster raster;
        raster.begin(area);
        c.draw(raster);
        juce::Image mask(juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
        raster.writeMask(mask);
        auto const bounds = raster.resolvedBounds();
        int covered = 0, outside = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                if (level(mask, x, y) > 0)
                {
                    ++covered;
                    outside += bounds.contains(area.getX() + x, area.getY() + y) ? 0 : 1;
                }
        EXPECT_EQ(outside, 0) << "of " << covered << " covered pixels, bounds " << bounds.toString();
        if (c.mostRows >= 0)
        {
            EXPECT_LE(bounds.getHeight(), c.mostRows) << bounds.toString();
        }
        if (c.mostRows != 0)
        {
            EXPECT_GT(covered, 50);
        }
    }
}

}
