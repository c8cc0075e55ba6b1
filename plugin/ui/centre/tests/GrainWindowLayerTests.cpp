// The envelope view's grain windows drawn through one layer, against the
// renderer's own fill of each hump's path.
#include "plugin/ui/centre/GrainWindowLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using qw::ui::GrainWindowLayer;

struct Window
{
    float left, width, mid, height, direction;
    juce::Colour colour;
};

// The grain overlay's three humps at the alphas of a bright, lone grain (as
// a colour holds them, in 1/255).
std::array<GrainWindowLayer::Hump, 3> const humps { { { 1.1f, 34.0f / 255.0f }, { 1.05f, 46.0f / 255.0f }, { 1.0f, 73.0f / 255.0f } } };

juce::Image background(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff1b2030), 0.0f, 0.0f, juce::Colour(0xff6a7a90),
                                           static_cast<float>(w), static_cast<float>(h), false));
    g.fillAll();
    return image;
}

// Each hump as its own path, filled by the renderer in the humps' order.
void fillPaths(juce::Graphics& g, Window const& window)
{
    for (auto const& hump : humps)
    {
        juce::Path path;
        path.startNewSubPath(window.left, window.mid);
        for (int j = 0; j <= GrainWindowLayer::kSegments; ++j)
            path.lineTo(window.left + window.width * static_cast<float>(j) / static_cast<float>(GrainWindowLayer::kSegments),
                        window.mid - GrainWindowLayer::shapeAt(j) * window.direction * window.height * hump.heightScale);
        path.lineTo(window.left + window.width, window.mid);
        path.closeSubPath();
        g.setColour(window.colour.withAlpha(hump.alpha));
        g.fillPath(path);
    }
}

struct Difference
{
    int largest = 0;   // per channel, of 255
    long changed = 0;  // pixels the windows changed from the background
    long total = 0;    // of every channel's difference over those pixels

    double meanPerChannel() const { return changed > 0 ? static_cast<double>(total) / (3.0 * static_cast<double>(changed)) : 0.0; }
};

Difference compare(juce::Image const& a, juce::Image const& b, juce::Image const& plain)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            auto const p = a.getPixelAt(x, y), q = b.getPixelAt(x, y), o = plain.getPixelAt(x, y);
            d.largest = std::max({ d.largest, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                   std::abs(p.getBlue() - q.getBlue()) });
            if (q != o)
            {
                ++d.changed;
                d.total += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen())
                           + std::abs(p.getBlue() - q.getBlue());
            }
        }
    return d;
}

TEST(GrainWindowLayer, DrawsWhatTheRenderersFillOfEachHumpDraws)
{
    juce::Colour const amber(0xffe0a040), pale(0xfff4ead8);
    struct Case
    {
        char const* name;
        std::vector<Window> windows;
        juce::Rectangle<int> clip;
    };
    std::vector<Case> const cases {
        { "a wide window up", { { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber } }, {} },
        { "a wide window down at fractional places", { { 20.37f, 97.6f, 50.5f, 33.3f, -1.0f, amber } }, {} },
        { "a narrow tall window (steep sides)", { { 60.2f, 6.7f, 48.3f, 38.0f, 1.0f, pale } }, {} },
        { "a window a pixel wide", { { 80.5f, 1.0f, 50.0f, 30.0f, -1.0f, amber } }, {} },
        { "a window under a pixel wide", { { 90.3f, 0.4f, 50.0f, 30.0f, 1.0f, amber } }, {} },
        { "overlapping windows of two colours, both ways",
          { { 30.0f, 60.0f, 50.0f, 35.0f, 1.0f, amber }, { 45.5f, 50.0f, 50.0f, 28.0f, 1.0f, pale },
            { 30.0f, 60.0f, 50.0f, 20.0f, -1.0f, pale }, { 38.2f, 30.0f, 50.0f, 44.0f, -1.0f, amber } },
          {} },
        { "windows past the image's edges", { { -30.0f, 70.0f, 50.0f, 60.0f, 1.0f, amber }, { 150.0f, 60.0f, 50.0f, 60.0f, -1.0f, pale } }, {} },
        { "a paint clipped to part of the graph", { { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber } }, { 50, 20, 40, 50 } },
    };

    int const w = 180, h = 100;
    auto const plain = background(w, h);
    GrainWindowLayer layer; // one layer for every case: what a paint leaves must not show in the next
    for (auto const& c : cases)
    {
        auto viaLayer = plain.createCopy(), viaPaths = plain.createCopy();
        {
            juce::Graphics g(viaLayer);
            if (! c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            layer.begin(g.getClipBounds());
            for (auto const& window : c.windows)
                layer.addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, humps);
            layer.end(g);
        }
        {
            juce::Graphics g(viaPaths);
            if (! c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            for (auto const& window : c.windows)
                fillPaths(g, window);
        }
        auto const d = compare(viaLayer, viaPaths, plain);
        // The renderer samples steep edges and blends each hump in 8 bits: a
        // pixel on an edge may differ by a few levels, the window as a whole
        // by one or two (0.7 to 1.8 here). A hump misplaced by a pixel, or
        // alphas combined in any other way, differ by tens.
        EXPECT_LE(d.largest, 10) << c.name;
        EXPECT_LE(d.meanPerChannel(), 2.0) << c.name;
        EXPECT_GT(d.changed, 0) << c.name << ": the case draws something";
        if (! c.clip.isEmpty())
        {
            juce::Rectangle<int> const above { 0, 0, w, c.clip.getY() };
            EXPECT_EQ(compare(viaLayer.getClippedImage(above), plain.getClippedImage(above), plain.getClippedImage(above)).largest, 0)
                << "nothing outside the clip";
        }
    }
}

// A layer drawn over a larger area than before, with its windows touching
// the same pixels of it, draws what a new layer draws.
TEST(GrainWindowLayer, ALayerGrownBetweenPaintsDrawsWhatANewOneDraws)
{
    Window const window { 20.0f, 50.0f, 40.0f, 30.0f, 1.0f, juce::Colour(0xffe0a040) };
    auto const plain = background(180, 100);
    auto const paint = [&](GrainWindowLayer& layer, juce::Rectangle<int> bounds) {
        auto image = plain.createCopy();
        juce::Graphics g(image);
        g.reduceClipRegion(bounds);
        layer.begin(g.getClipBounds());
        layer.addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, humps);
        layer.end(g);
        return image;
    };
    GrainWindowLayer grown, fresh;
    paint(grown, { 0, 0, 90, 60 });
    auto const afterGrowing = paint(grown, { 0, 0, 180, 100 });
    auto const whole = paint(fresh, { 0, 0, 180, 100 });
    EXPECT_EQ(compare(afterGrowing, whole, plain).largest, 0);
    EXPECT_GT(compare(whole, plain, plain).largest, 0) << "the window draws something";
}

TEST(GrainWindowLayer, AnEndWithNothingAddedDrawsNothing)
{
    auto const plain = background(60, 40);
    auto image = plain.createCopy();
    GrainWindowLayer layer;
    juce::Graphics g(image);
    layer.end(g);
    layer.begin(g.getClipBounds());
    layer.addWindow(10.0f, 20.0f, 20.0f, 0.0f, 1.0f, juce::Colours::white, humps);
    layer.end(g);
    EXPECT_EQ(compare(image, plain, plain).largest, 0);
}

// A grain in the middle of the stereo field adds its window and the window's
// mirror in one call: the picture is the one two calls give, pixel for pixel,
// whether the line runs between rows (the levels are shared) or through them,
// and whether the layer holds both windows whole or cuts one.
TEST(GrainWindowLayer, AMirroredWindowDrawsWhatTheWindowAndItsMirrorDraw)
{
    juce::Colour const amber(0xffe0a040), pale(0xfff4ead8);
    struct Case
    {
        char const* name;
        std::vector<Window> windows; // each drawn upwards and mirrored
        juce::Rectangle<int> clip;
    };
    std::vector<Case> const cases {
        { "wide and narrow windows on a line between rows",
          { { 20.37f, 97.6f, 50.0f, 33.3f, 1.0f, amber }, { 60.2f, 6.7f, 50.0f, 38.0f, 1.0f, pale }, { 80.5f, 1.0f, 50.0f, 30.0f, 1.0f, amber } },
          {} },
        { "a stack of faint windows, as a dense cloud's", {}, {} },
        { "a line through the middle of a row", { { 20.0f, 120.0f, 50.5f, 40.0f, 1.0f, amber } }, {} },
        { "a window taller than the layer's half", { { 30.0f, 60.0f, 50.0f, 48.0f, 1.0f, pale } }, {} },
        { "a paint clipped to part of one window", { { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber } }, { 50, 20, 40, 50 } },
    };
    int const w = 180, h = 100;
    auto const plain = background(w, h);
    GrainWindowLayer layer;
    for (auto c : cases)
    {
        if (c.windows.empty())
            for (int k = 0; k < 40; ++k)
                c.windows.push_back({ 70.0f + 0.3f * static_cast<float>(k), 30.0f, 50.0f, 4.0f + static_cast<float>(k), 1.0f, k % 2 == 0 ? amber : pale });
        std::array<GrainWindowLayer::Hump, 3> const faint { { { 1.1f, 3.0f / 255.0f }, { 1.05f, 4.0f / 255.0f }, { 1.0f, 6.0f / 255.0f } } };
        auto const& shape = c.windows.size() > 3 ? faint : humps;
        auto once = plain.createCopy(), twice = plain.createCopy();
        for (bool const mirrored : { true, false })
        {
            juce::Graphics g(mirrored ? once : twice);
            if (! c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            layer.begin(g.getClipBounds());
            for (auto const& window : c.windows)
            {
                layer.addWindow(window.left, window.width, window.mid, window.height, 1.0f, window.colour, shape, mirrored);
                if (! mirrored)
                    layer.addWindow(window.left, window.width, window.mid, window.height, -1.0f, window.colour, shape);
            }
            layer.end(g);
        }
        EXPECT_EQ(compare(once, twice, plain).largest, 0) << c.name;
        EXPECT_GT(compare(once, plain, plain).largest, 0) << c.name << ": the case draws something";
    }
}

// Eight rows at a time, on processors that have the lanes for it, draws the
// pixels four at a time draws, byte for byte: lone windows of every shape and
// place, both ways and mirrored, on lines through and between rows, clipped,
// and dense clouds of faint windows as the overlay stacks them.
TEST(GrainWindowLayer, EightRowsAtATimeDrawWhatFourDraw)
{
    GrainWindowLayer probe;
    if (! probe.wideLanes)
        GTEST_SKIP() << "this processor has no eight-lane arithmetic";
    juce::Colour const amber(0xffe0a040), pale(0xfff4ead8);
    struct Placed
    {
        Window window;
        bool mirrored;
    };
    struct Case
    {
        char const* name;
        std::vector<Placed> windows;
        juce::Rectangle<int> clip;
    };
    std::vector<Case> cases {
        { "wide, narrow, pixel-wide and sub-pixel windows, both ways",
          { { { 20.37f, 97.6f, 50.5f, 33.3f, -1.0f, amber }, false }, { { 60.2f, 6.7f, 48.3f, 38.0f, 1.0f, pale }, false },
            { { 80.5f, 1.0f, 50.0f, 30.0f, -1.0f, amber }, false }, { { 90.3f, 0.4f, 50.0f, 30.0f, 1.0f, amber }, false },
            { { 100.0f, 60.0f, 50.0f, 9.0f, 1.0f, pale }, false } },
          {} },
        { "mirrored windows on a line between rows and through one",
          { { { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber }, true }, { { 60.2f, 6.7f, 50.0f, 38.0f, 1.0f, pale }, true },
            { { 30.0f, 60.0f, 50.5f, 44.0f, 1.0f, pale }, true } },
          {} },
        { "windows past the edges and taller than the layer",
          { { { -30.0f, 70.0f, 50.0f, 60.0f, 1.0f, amber }, true }, { { 150.0f, 60.0f, 50.0f, 95.0f, -1.0f, pale }, false } },
          {} },
        { "a paint clipped to part of the graph", { { { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber }, true } }, { 50, 20, 40, 50 } },
        { "a stacked cloud of faint windows", {}, {} },
        { "a stacked cloud, clipped", {}, { 62, 13, 37, 61 } },
    };
    for (auto& c : cases)
        if (c.windows.empty())
            for (int k = 0; k < 128; ++k)
            {
                float const phase = (static_cast<float>(k) + 0.5f) / 128.0f;
                c.windows.push_back({ { 75.0f + 10.0f * phase, 30.0f, 50.0f, 45.0f * std::sin(3.1415927f * phase) + 0.3f, 1.0f, k % 3 == 0 ? pale : amber },
                                      k % 4 != 1 });
            }
    std::array<GrainWindowLayer::Hump, 3> const faint { { { 1.1f, 3.0f / 255.0f }, { 1.05f, 4.0f / 255.0f }, { 1.0f, 6.0f / 255.0f } } };

    int const w = 180, h = 100;
    auto const plain = background(w, h);
    GrainWindowLayer eight, four;
    four.wideLanes = false;
    for (auto const& c : cases)
    {
        auto const& shape = c.windows.size() > 5 ? faint : humps;
        auto viaEight = plain.createCopy(), viaFour = plain.createCopy();
        for (auto* layer : { &eight, &four })
        {
            juce::Graphics g(layer == &eight ? viaEight : viaFour);
            if (! c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            layer->begin(g.getClipBounds());
            for (auto const& [window, mirrored] : c.windows)
                layer->addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, shape, mirrored);
            layer->end(g);
        }
        EXPECT_EQ(compare(viaEight, viaFour, plain).largest, 0) << c.name;
        EXPECT_GT(compare(viaEight, plain, plain).largest, 0) << c.name << ": the case draws something";
    }
}

// The overlay's windows of a cloud of `count` grains stacked on one place, as
// it colours them: alphas fall with the square root of the count, and each
// is what a colour holds (in 1/255, so the faintest humps have none).
struct StackedGrain
{
    Window window;
    std::array<GrainWindowLayer::Hump, 3> humps;
};

std::vector<StackedGrain> stackedCloud(int count, float mid, float width = 29.9f, float height = 45.0f)
{
    juce::Colour const amber(0xffe0a040);
    float const a = 1.0f / std::sqrt(static_cast<float>(count));
    std::vector<StackedGrain> grains;
    for (int k = 0; k < count; ++k)
    {
        float const phase = (static_cast<float>(k) + 0.5f) / static_cast<float>(count);
        float const b = 0.636f * std::sin(3.1415927f * phase);
        auto const colour = amber.interpolatedWith(juce::Colours::white, std::clamp((b - 0.6f) / 0.3f, 0.0f, 1.0f));
        auto const alpha = [&](float share) { return colour.withAlpha(0.6f * b * a * share).getFloatAlpha(); };
        grains.push_back({ { 60.0f + 15.0f * phase + 0.37f, width, mid, height * b, 1.0f, colour },
                           { { { 1.1f, alpha(0.22f) }, { 1.05f, alpha(0.3f) }, { 1.0f, alpha(0.48f) } } } });
    }
    return grains;
}

// Where the outline hardly bends within a column, as across most columns of a
// faint window, its chord stands for its pieces: each window's levels move by
// under one of 256, so a cloud of them stacked on one place, mirrored or not,
// comes out within a tenth of a level of every piece integrated on average,
// and within a few where the outlines of several windows cross the same row
// (the bends are all of one sign, so their moves add up: 3 here). A chord
// misplaced by a pixel, or one standing for a bend it should not, moves
// rows by tens.
TEST(GrainWindowLayer, AFaintWindowsChordDrawsWhatItsPiecesDraw)
{
    struct Case
    {
        char const* name;
        int grains;
        float mid;
        bool mirrored;
    };
    std::array<Case, 3> const cases { {
        { "a stacked cloud of 128, mirrored", 128, 50.0f, true },
        { "a stacked cloud of 128 on a line through a row", 128, 50.5f, false },
        { "a stacked cloud of 16, brighter", 16, 50.0f, true },
    } };
    int const w = 140, h = 100;
    auto const plain = background(w, h);
    for (auto const& c : cases)
    {
        auto const grains = stackedCloud(c.grains, c.mid);
        auto viaChords = plain.createCopy(), viaPieces = plain.createCopy();
        GrainWindowLayer chords, pieces;
        pieces.chords = false;
        for (auto* layer : { &chords, &pieces })
        {
            juce::Graphics g(layer == &chords ? viaChords : viaPieces);
            layer->begin(g.getClipBounds());
            for (auto const& [window, shape] : grains)
                layer->addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, shape, c.mirrored);
            layer->end(g);
        }
        auto const d = compare(viaChords, viaPieces, plain);
        EXPECT_LE(d.largest, 4) << c.name;
        EXPECT_LE(d.meanPerChannel(), 0.25) << c.name;
        EXPECT_GT(compare(plain, viaPieces, plain).changed, 500) << c.name << ": the case draws something";
    }
}

// A hump of alpha 0 draws nothing, as its fill does: a window with one draws
// what the renderer's fills of the others draw, and a window with none that
// shows draws nothing at all.
TEST(GrainWindowLayer, HumpsOfNoAlphaDrawNothing)
{
    juce::Colour const amber(0xffe0a040);
    struct Case
    {
        char const* name;
        std::array<GrainWindowLayer::Hump, 3> humps;
    };
    std::array<Case, 3> const cases { {
        { "the tallest hump clear", { { { 1.1f, 0.0f }, { 1.05f, 46.0f / 255.0f }, { 1.0f, 73.0f / 255.0f } } } },
        { "the lowest hump clear", { { { 1.1f, 34.0f / 255.0f }, { 1.05f, 46.0f / 255.0f }, { 1.0f, 0.0f } } } },
        { "every hump clear", { { { 1.1f, 0.0f }, { 1.05f, 0.0f }, { 1.0f, 0.0f } } } },
    } };
    Window const window { 20.37f, 97.6f, 50.0f, 33.3f, 1.0f, amber };
    auto const plain = background(140, 100);
    GrainWindowLayer layer;
    for (auto const& c : cases)
    {
        auto viaLayer = plain.createCopy(), viaPaths = plain.createCopy();
        {
            juce::Graphics g(viaLayer);
            layer.begin(g.getClipBounds());
            layer.addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, c.humps);
            layer.end(g);
        }
        juce::Graphics g(viaPaths);
        for (auto const& hump : c.humps)
            if (hump.alpha > 0.0f)
            {
                juce::Path path;
                path.startNewSubPath(window.left, window.mid);
                for (int j = 0; j <= GrainWindowLayer::kSegments; ++j)
                    path.lineTo(window.left + window.width * static_cast<float>(j) / static_cast<float>(GrainWindowLayer::kSegments),
                                window.mid - GrainWindowLayer::shapeAt(j) * window.height * hump.heightScale);
                path.lineTo(window.left + window.width, window.mid);
                path.closeSubPath();
                g.setColour(window.colour.withAlpha(hump.alpha));
                g.fillPath(path);
            }
        auto const d = compare(viaLayer, viaPaths, plain);
        EXPECT_LE(d.largest, 10) << c.name;
        EXPECT_LE(d.meanPerChannel(), 2.0) << c.name;
        if (c.humps[1].alpha == 0.0f)
            EXPECT_EQ(compare(viaLayer, plain, plain).largest, 0) << c.name;
        else
            EXPECT_GT(d.changed, 0) << c.name << ": the case draws something";
    }
}

// Leaving out what rounds to a level of 0 or 1 of 256 (whole faint windows,
// their inside runs, the far rows of a column's band) draws what blending
// every row draws, byte for byte, with eight lanes and with four: stacked
// clouds as the overlay colours them, where most windows are that faint
// somewhere, and bright lone windows, which are not.
TEST(GrainWindowLayer, LeavingOutInvisibleRowsDrawsWhatBlendingThemDraws)
{
    struct Case
    {
        char const* name;
        int grains;
        float mid;
        bool mirrored;
        float width = 29.9f, height = 45.0f;
    };
    std::array<Case, 5> const cases { {
        { "a stacked cloud of 128, mirrored", 128, 50.0f, true },
        { "a stacked cloud of 128 on a line through a row", 128, 50.5f, false },
        { "a tall, narrow stacked cloud of 128 (long bands)", 128, 50.0f, true, 9.3f, 75.0f },
        { "a stacked cloud of 40, mirrored", 40, 50.0f, true },
        { "a stacked cloud of 4, bright", 4, 50.0f, true },
    } };
    int const w = 140, h = 100;
    auto const plain = background(w, h);
    for (bool const wide : { true, false })
        for (auto const& c : cases)
        {
            auto const grains = stackedCloud(c.grains, c.mid, c.width, c.height);
            auto leftOut = plain.createCopy(), blended = plain.createCopy();
            GrainWindowLayer skipping, blending;
            skipping.wideLanes = blending.wideLanes = wide && skipping.wideLanes;
            blending.skipsInvisible = false;
            for (auto* layer : { &skipping, &blending })
            {
                juce::Graphics g(layer == &skipping ? leftOut : blended);
                layer->begin(g.getClipBounds());
                for (auto const& [window, shape] : grains)
                    layer->addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, shape,
                                     c.mirrored);
                layer->end(g);
            }
            EXPECT_EQ(compare(leftOut, blended, plain).largest, 0) << c.name << (wide ? ", eight lanes" : ", four lanes");
            EXPECT_GT(compare(plain, blended, plain).changed, 100) << c.name << ": the case draws something";
        }
}

// The area of the polygon `points` inside the unit pixel at (px, py): the
// polygon cut by each of the pixel's four sides in turn, then its shoelace
// area.
double areaInPixel(std::vector<std::array<double, 2>> points, double px, double py)
{
    auto const cut = [&](std::size_t axis, double edge, bool keepBelow) {
        std::vector<std::array<double, 2>> kept;
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            auto const& a = points[i];
            auto const& b = points[(i + 1) % points.size()];
            bool const aIn = keepBelow ? a[axis] <= edge : a[axis] >= edge;
            bool const bIn = keepBelow ? b[axis] <= edge : b[axis] >= edge;
            if (aIn)
                kept.push_back(a);
            if (aIn != bIn)
            {
                double const t = (edge - a[axis]) / (b[axis] - a[axis]);
                kept.push_back({ a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]) });
            }
        }
        points = kept;
    };
    cut(0, px, false);
    cut(0, px + 1.0, true);
    cut(1, py, false);
    cut(1, py + 1.0, true);
    double twice = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        auto const& a = points[i];
        auto const& b = points[(i + 1) % points.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return std::abs(twice) / 2.0;
}

// A lone window's every pixel, onto a clear picture, is the blend at the
// level its humps' exact shares make (each pixel's area of each hump's
// polygon, combined as the blends in turn combine them), within the one
// level rounding can move it: a hump's share misjudged in the rows its
// outline crosses, by as little as its height's scale, moves those rows by
// two or three.
TEST(GrainWindowLayer, ALoneWindowsPixelsAreItsExactSharesBlended)
{
    juce::Colour const amber(0xffe0a040);
    std::array<Window, 4> const windows { {
        { 20.0f, 120.0f, 50.0f, 40.0f, 1.0f, amber },
        { 20.37f, 97.6f, 50.5f, 33.3f, -1.0f, amber },
        { 60.2f, 6.7f, 48.3f, 38.0f, 1.0f, amber },
        { 40.6f, 61.0f, 50.0f, 45.5f, -1.0f, amber },
    } };
    int const w = 160, h = 100;
    auto const argb = amber.getPixelARGB().getNativeARGB();
    juce::uint32 const even = argb & 0x00ff00ffu, odd = (argb >> 8) & 0x00ff00ffu;
    for (bool const wide : { true, false })
        for (auto const& window : windows)
        {
            GrainWindowLayer layer;
            layer.wideLanes = wide && layer.wideLanes;
            juce::Image picture(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
            {
                juce::Graphics g(picture);
                layer.begin(g.getClipBounds());
                layer.addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, humps);
                layer.end(g);
            }
            std::array<std::vector<std::array<double, 2>>, 3> polygons;
            for (std::size_t k = 0; k < humps.size(); ++k)
            {
                for (int j = 0; j <= GrainWindowLayer::kSegments; ++j)
                    polygons[k].push_back({ window.left + window.width * static_cast<float>(j) / static_cast<float>(GrainWindowLayer::kSegments),
                                            window.mid - GrainWindowLayer::shapeAt(j) * window.direction * window.height * humps[k].heightScale });
            }
            juce::Image::BitmapData const bits(picture, juce::Image::BitmapData::readOnly);
            int largest = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    double clear = 1.0;
                    for (std::size_t k = 0; k < humps.size(); ++k)
                        clear *= 1.0 - humps[k].alpha * std::min(1.0, areaInPixel(polygons[k], static_cast<double>(x), static_cast<double>(y)));
                    auto const level = static_cast<juce::uint32>((1.0 - clear) * 256.0 + 0.5);
                    juce::uint32 const expected = (((even * level) >> 8) & 0x00ff00ffu) | ((((odd * level) >> 8) & 0x00ff00ffu) << 8);
                    auto const got = *reinterpret_cast<juce::uint32 const*>(bits.getPixelPointer(x, y));
                    for (int shift = 0; shift < 32; shift += 8)
                        largest = std::max(largest, std::abs(static_cast<int>((got >> shift) & 0xffu) - static_cast<int>((expected >> shift) & 0xffu)));
                }
            EXPECT_LE(largest, 1) << "window at " << window.left << (wide ? ", eight lanes" : ", four lanes");
        }
}

}
