// The editor paints what lies under its transparent children each time one of
// them repaints a small area. Such a clipped paint must draw exactly what a
// full paint draws there, group titles included: a title whose glyphs reach
// into the area is drawn, one outside it may be left out.
#include "support/EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class EditorClippedPaint : public qw::test::EditorFixture
{
protected:
    juce::Image paintWithin(juce::Image const& start, juce::Rectangle<int> clip)
    {
        auto image = start.createCopy();
        juce::Graphics g(image);
        g.setColour(juce::Colour(0xffff00ff));
        g.fillRect(clip);
        g.reduceClipRegion(clip);
        editor->paintEntireComponent(g, true);
        return image;
    }
};

TEST_F(EditorClippedPaint, StripsRepaintedAloneEqualTheFullPicture)
{
    editor->stopTimer();
    auto const full = snapshot();
    ASSERT_FALSE(editor->placedNodes().empty());

    // The panel's resampled texture blends one step differently under a
    // clip; a title left out differs by far more than that.
    auto const apart = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) > 1 || std::abs(a.getGreen() - b.getGreen()) > 1
            || std::abs(a.getBlue() - b.getBlue()) > 1 || std::abs(a.getAlpha() - b.getAlpha()) > 1;
    };
    // Strips across and along every title band: its top and bottom rows,
    // the rows just below it, and narrow columns through its text.
    std::vector<juce::Rectangle<int>> strips;
    for (auto const& placed : editor->placedNodes())
    {
        if (placed.node->title.isEmpty())
            continue;
        auto const b = placed.bounds;
        for (int dy : { 0, 1, 3, 6, 9, 12, 15 })
            strips.push_back({ b.getX(), b.getY() + dy, b.getWidth(), 2 });
        for (int x = b.getX() - 2; x < b.getX() + std::min(b.getWidth(), 160); x += 5)
            strips.push_back({ x, b.getY(), 2, 20 });
    }
    ASSERT_FALSE(strips.empty()) << "the built-in layout has group titles";
    for (auto const& strip : strips)
    {
        auto const clip = strip.getIntersection(full.getBounds());
        if (clip.isEmpty())
            continue;
        auto const partial = paintWithin(full, clip);
        int differing = 0;
        for (int y = clip.getY(); y < clip.getBottom(); ++y)
            for (int x = clip.getX(); x < clip.getRight(); ++x)
                differing += apart(partial.getPixelAt(x, y), full.getPixelAt(x, y));
        EXPECT_EQ(differing, 0) << clip.toString();
    }
}

}
