// The editor paints what lies under its transparent children each time one of
// them repaints a small area. Such a clipped paint must draw exactly what a
// full paint draws there, group titles included: a title whose glyphs reach
// into the area is drawn, one outside it may be left out.
#include "support/EditorFixture.h"

#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"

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

    // Each strip painted alone over the picture, `passes` times over (the
    // later ones from what the first kept), equals the picture there.
    void expectStripsRepaintAsDrawn(juce::Image const& picture, std::vector<juce::Rectangle<int>> const& strips, int passes)
    {
        for (int pass = 0; pass < passes; ++pass)
            for (auto const& strip : strips)
                EXPECT_EQ(differingPixels(paintWithin(picture, strip), picture, strip), 0) << "pass " << pass << " " << strip.toString();
    }

    // A new look of the editor's own: another fill colour everywhere.
    void changeFill()
    {
        auto& theme = editor->editorTheme();
        theme.baseTokens.colours["fill"] = juce::Colour(0xff2050a0);
        for (auto& [node, tokens] : theme.nodeTokens)
            tokens.colours["fill"] = juce::Colour(0xff2050a0);
    }

    static int exactlyDifferingPixels(juce::Image const& a, juce::Image const& b, juce::Rectangle<int> area)
    {
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return differing;
    }

    static int differingPixels(juce::Image const& a, juce::Image const& b, juce::Rectangle<int> area)
    {
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                auto const p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                differing += std::abs(p.getRed() - q.getRed()) > 1 || std::abs(p.getGreen() - q.getGreen()) > 1
                    || std::abs(p.getBlue() - q.getBlue()) > 1 || std::abs(p.getAlpha() - q.getAlpha()) > 1;
            }
        return differing;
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

// The centre's views repaint many times a second, and so do the sliders whose
// live arc follows the engine (the cloud's grains, the output meter); what the
// editor draws under them is kept between their repaints. Drawn from what is
// kept it must equal a full paint, and a change of the editor's own look must
// not leave an old picture under them.
TEST_F(EditorClippedPaint, TheCentreRepaintedFromWhatIsKeptEqualsTheFullPicture)
{
    editor->stopTimer();
    ASSERT_NE(editor->centre(), nullptr);
    auto const c = editor->centre()->getBounds();
    std::vector<juce::Rectangle<int>> strips = { { c.getX(), c.getY(), c.getWidth(), 3 },
                                                 { c.getX(), c.getCentreY(), c.getWidth(), 4 },
                                                 { c.getX(), c.getY(), 3, c.getHeight() },
                                                 { c.getRight() - 3, c.getY(), 3, c.getHeight() },
                                                 // Partly outside the centre, as when a knob repaints in the same frame.
                                                 { c.getX() - 40, c.getCentreY() - 2, 80, 5 },
                                                 { c.getRight() - 30, c.getY() - 20, 60, 40 } };
    for (auto const* id : { "aloft.cloud.grains", "common.output" })
    {
        auto& slider = *cell(id).slider;
        auto const k = editor->getLocalArea(&slider, slider.getLocalBounds());
        ASSERT_FALSE(k.isEmpty()) << id;
        strips.push_back(k);
        strips.push_back(k.withTrimmedTop(k.getHeight() / 2).expanded(6, 0));
        strips.push_back({ k.getX() - 5, k.getY() + 3, 12, k.getHeight() / 3 });
    }
    auto const full = snapshot();
    expectStripsRepaintAsDrawn(full, strips, 2);

    changeFill();
    auto const changed = snapshot();
    ASSERT_GT(differingPixels(changed, full, c), 0) << "the new fill shows under the centre";
    expectStripsRepaintAsDrawn(changed, strips, 1);
}

// A bank of a few tones for the spectrogram, in the source shape the graph
// fills its renderer from.
class ToneBank final : public qw::ui::BufferSource
{
public:
    int columnCount() const override { return 512; }
    std::pair<float, float> column(int) const override { return { -0.5f, 0.5f }; }
    bool hasRawSamples() const override { return true; }
    int rawSampleCount() const override { return 48000; }
    float sampleAt(float position) const override
    {
        return 0.3f * std::sin(2765.0f * position) + 0.2f * std::sin(48000.0f * position * position);
    }
};

// Where the spectrogram paints opaque pixels the editor draws nothing under
// it; around that area, and after a change of the editor's own look, a
// repaint still equals the full picture.
TEST_F(EditorClippedPaint, WhatTheSpectrogramCoversIsLeftOutAndTheRestEqualsTheFullPicture)
{
    editor->stopTimer();
    ASSERT_NE(editor->centre(), nullptr);
    auto& graph = *editor->centre()->frozenGraph;
    graph.renderer = std::make_unique<qw::ui::SpectrogramRenderer>(qw::ui::SpectrumMode::log);
    graph.visualThemeChanged();
    graph.renderer->prepare(ToneBank {});
    graph.renderer->commit();
    graph.hasCapture = true;
    auto const opaque = editor->centre()->opaqueAreas();
    ASSERT_EQ(opaque.getNumRectangles(), 1);
    auto const o = opaque.getBounds() + editor->centre()->getPosition();

    std::vector<juce::Rectangle<int>> const strips = { { o.getX() - 2, o.getY() - 2, o.getWidth() + 4, 6 },
                                                       { o.getX() + 100, o.getY() - 2, 40, o.getHeight() + 4 },
                                                       { o.getX() - 3, o.getY() + 20, 8, 30 },
                                                       { o.getRight() - 4, o.getY() - 2, 8, o.getHeight() + 4 },
                                                       { o.getX() + 10, o.getBottom() - 3, 300, 8 } };
    auto const full = snapshot();
    expectStripsRepaintAsDrawn(full, strips, 2);

    changeFill();
    expectStripsRepaintAsDrawn(snapshot(), strips, 1);
}

// A stereo bank whose extent swells and shrinks along it, for the envelope.
class SwellingBank final : public qw::ui::BufferSource
{
public:
    explicit SwellingBank(float swell) : rate(swell) {}
    int columnCount() const override { return 512; }
    std::pair<float, float> column(int i) const override { return channelColumn(0, i); }
    std::pair<float, float> channelColumn(int channel, int i) const override
    {
        float const a = 0.1f + 0.8f * std::abs(std::sin(rate * static_cast<float>(i + 40 * channel)));
        return { -a, a * (channel == 0 ? 1.0f : 0.7f) };
    }
    bool hasRawSamples() const override { return false; }
    int rawSampleCount() const override { return 0; }
    float sampleAt(float) const override { return 0.0f; }

private:
    float rate;
};

void showCapture(qw::ui::BufferGraph& graph, float rate)
{
    graph.renderer->prepare(SwellingBank { rate });
    graph.renderer->commit();
    graph.hasCapture = true;
    graph.showRenderer = true;
    graph.repaint();
}

// With a capture in both graphs each keeps its still layers, over what the
// editor keeps under the centre, in a plate, and the editor copies nothing
// under it. Repainted in strips, the editor draws the same pixels with the
// plates as without them, and what a full paint draws; so it does after a
// new capture and after a change of the editor's own look.
TEST_F(EditorClippedPaint, TheGraphsDrawnFromTheirPlatesEqualThemDrawnWithout)
{
    editor->stopTimer();
    ASSERT_NE(editor->centre(), nullptr);
    auto& centre = *editor->centre();
    showCapture(*centre.frozenGraph, 0.02f);
    showCapture(*centre.inputGraph, 0.05f);
    auto const c = centre.getBounds();
    auto const f = centre.frozenGraph->getBounds() + c.getPosition();
    auto const i = centre.inputGraph->getBounds() + c.getPosition();
    std::vector<juce::Rectangle<int>> const strips = { { f.getX() + 200, f.getY(), 7, f.getHeight() },
                                                       { f.getX(), f.getY(), 4, f.getHeight() },
                                                       { f.getRight() - 4, f.getY() + 10, 4, 60 },
                                                       { f.getX() + 40, f.getCentreY() - 3, 300, 6 },
                                                       { i.getX() - 6, i.getY() - 4, 30, i.getHeight() + 4 },
                                                       { i.getX() + 100, i.getY(), 5, i.getHeight() },
                                                       { c.getX() - 20, c.getY() - 10, c.getWidth() + 40, 14 } };
    // Over the centre, at a column every repaint below reaches.
    struct Probe final : public juce::Component
    {
        void paint(juce::Graphics&) override
        {
            auto const& graphs = *dynamic_cast<qw::ui::AloftCentre*>(getParentComponent());
            plated = graphs.frozenGraph->plateHolds() && graphs.inputGraph->plateHolds();
            opaque = graphs.opaqueAreas();
        }
        bool plated = false;
        juce::RectangleList<int> opaque;
    } probe;
    probe.setInterceptsMouseClicks(false, false);
    centre.addAndMakeVisible(probe);
    probe.setBounds(i.getX() + 50 - c.getX(), 0, 1, 1);
    struct Unprobe
    {
        juce::Component& probe;
        ~Unprobe() { probe.getParentComponent()->removeChildComponent(&probe); }
    } const unprobe { probe };
    auto const lent = centre.lentUnderlay();
    // Over `start`, which a full paint drew unless the graphs changed since.
    auto const expectPlatesChangeNothing = [&](juce::Image const& start, bool drawn) {
        // A change shows unplated, the next repaint makes the plates and
        // the ones after draw them. The plates hold only while the editor
        // paints: the probe asks then.
        for (int k = 0; k < 3; ++k)
            paintWithin(start, { i.getX() + 50, c.getY(), 3, c.getHeight() });
        ASSERT_TRUE(probe.plated);
        auto opaque = probe.opaque;
        opaque.offsetAll(c.getPosition());
        EXPECT_TRUE(opaque.containsRectangle(f));
        EXPECT_TRUE(opaque.containsRectangle(i));
        for (int pass = 0; pass < 2; ++pass)
            for (auto const& strip : strips)
            {
                auto const plated = paintWithin(start, strip);
                centre.setUnderlay({});
                auto const plain = paintWithin(start, strip);
                centre.setUnderlay(lent);
                EXPECT_EQ(exactlyDifferingPixels(plated, plain, strip), 0) << strip.toString();
                if (drawn)
                {
                    EXPECT_EQ(differingPixels(plated, start, strip), 0) << strip.toString();
                }
            }
    };
    auto const full = snapshot();
    expectPlatesChangeNothing(full, true);

    // A new capture repaints the graphs alone, over the plates made before.
    showCapture(*centre.frozenGraph, 0.007f);
    showCapture(*centre.inputGraph, 0.011f);
    expectPlatesChangeNothing(full, false);
    expectPlatesChangeNothing(snapshot(), true);

    changeFill();
    auto const changed = snapshot();
    ASSERT_GT(differingPixels(changed, full, c), 0) << "the new fill shows under the centre";
    expectPlatesChangeNothing(changed, true);
}

}

// A surface of opaque pixels makes the editor opaque, so that the host's
// window is not painted under it first: its paint must then cover every
// pixel.
TEST_F(EditorClippedPaint, AnOpaqueSurfaceMakesTheEditorOpaqueAndItsPaintCoversEveryPixel)
{
    editor->stopTimer();
    ASSERT_TRUE(editor->isOpaque());
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g(image);
        editor->paintEntireComponent(g, true);
    }
    int uncovered = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            uncovered += image.getPixelAt(x, y).getAlpha() != 0xff;
    EXPECT_EQ(uncovered, 0);
}
