// A graph lent what the window paints under it keeps its still layers (that
// underlay, the grid, the level lines, the envelope and the zero line) in one
// opaque plate, and the window then paints nothing under it. Whether painted
// through the plate or without it, whole or in strips, the pixels are the
// same, and they stay the same after the data, the theme or the underlay
// change.
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "support/CentreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using qw::ui::AloftCentre;
using qw::ui::BufferGraph;

// A frozen 2 s stereo bank, a few grains and the live rings, in the centre
// at the editor's size; under it an opaque pattern standing for the window's
// surface, which the scene paints first where the panes are not opaque, as
// the window does.
struct PlateScene
{
    PlateScene()
    {
        fillBank(0.031f);
        fake.freeze(2.0f, 2.0f, 0.5f);
        auto& s = fake.state;
        s.grainCount.store(4);
        for (std::size_t k = 0; k < 4; ++k)
        {
            s.grainPosition[k].store(0.15f + 0.2f * static_cast<float>(k));
            s.grainSpan[k].store(0.05f);
            s.grainLevel[k].store(0.7f);
            s.grainPhase[k].store(0.3f);
            s.grainRate[k].store(1.0f);
            s.grainGainLeft[k].store(0.7f);
            s.grainGainRight[k].store(0.4f);
        }
        fake.head = 0.4f;
        fake.threshold = 0.3f;
        for (int k = 0; k < 1000; ++k)
        {
            fake.live[static_cast<std::size_t>(2 * k)] = -0.1f - 0.3f * static_cast<float>(k % 7) / 7.0f;
            fake.live[static_cast<std::size_t>(2 * k + 1)] = 0.2f + 0.5f * static_cast<float>(k % 11) / 11.0f;
            fake.gate[static_cast<std::size_t>(3 * k)] = 0.2f;
        }
        fake.state.cooldownSeconds.store(1.5f);
        centre = std::make_unique<AloftCentre>(fake, &processor.parameterState, [] { return 0; }, [] { return 0; });
        centre->setBounds(0, 0, 834, 280);
        centre->subgraphs[0]->setBounds(0, 0, 834, 204);
        centre->subgraphs[1]->setBounds(136, 204, 522, 50);
        centre->subgraphs[2]->setBounds(136, 254, 522, 26);
        holder.setSize(834, 280);
        holder.addAndMakeVisible(*centre);
        drawSurface(0);
        kept.pixels = [this](juce::Rectangle<int> area) {
            return surface.getBounds().contains(area) ? surface.getClippedImage(area) : juce::Image();
        };
        kept.generation = [this] { return surfaceGeneration; };
        centre->setUnderlay(kept);
        tick();
    }

    ~PlateScene() { holder.removeChildComponent(centre.get()); }

    void fillBank(float rate)
    {
        fake.setBank(2, 96000, [rate](int c, int i) {
            return 0.6f * std::sin(rate * static_cast<float>(i) * static_cast<float>(c + 1))
                 * (0.2f + 0.8f * std::abs(std::sin(static_cast<float>(i) * 7e-5f)));
        });
    }

    void drawSurface(int shade)
    {
        surface = juce::Image(juce::Image::RGB, 834, 280, false, juce::SoftwareImageType());
        for (int y = 0; y < 280; ++y)
            for (int x = 0; x < 834; ++x)
                surface.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(200 + (x + shade) % 40),
                                                      static_cast<juce::uint8>(190 + (y * 3) % 50),
                                                      static_cast<juce::uint8>(180 + shade + (x ^ y) % 30)));
        ++surfaceGeneration;
    }

    void tick()
    {
        centre->refreshVisibleGraphs();
        for (auto& pane : centre->subgraphs)
            pane->refresh();
    }

    // The window's paint and the centre's over it within `clip`, from
    // `start`: the surface first, but where the panes report opaque pixels.
    juce::Image paintOver(juce::Image const& start, juce::Rectangle<int> clip)
    {
        auto image = start.createCopy();
        juce::Graphics g(image);
        g.reduceClipRegion(clip);
        {
            juce::Graphics::ScopedSaveState const save(g);
            for (auto const& solid : centre->opaqueAreas())
                g.excludeClipRegion(solid);
            g.drawImageAt(surface, 0, 0);
        }
        holder.paintEntireComponent(g, true);
        return image;
    }

    static juce::Image blank(juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        juce::Image image(format, 834, 280, false, juce::SoftwareImageType());
        image.clear(image.getBounds(), juce::Colour(0xffff00ff));
        return image;
    }

    // The whole centre painted without a plate: nothing lent to the panes.
    juce::Image unplated(juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        centre->setUnderlay({});
        auto image = paintOver(blank(format), blank().getBounds());
        centre->setUnderlay(kept);
        return image;
    }

    qw::test::FakeVisualSource fake;
    qw::strata::AloftProcessor processor;
    std::unique_ptr<AloftCentre> centre;
    juce::Component holder;
    juce::Image surface;
    std::uint64_t surfaceGeneration = 0;
    qw::ui::KeptUnderlay kept;
};

int platedPixelsApart(juce::Image const& a, juce::Image const& b, juce::Rectangle<int> area)
{
    int apart = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            apart += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    return apart;
}

// Another look for both graphs, as the editor gives them one.
void restyleGraphs(AloftCentre& centre, juce::uint32 grid)
{
    for (auto* graph : { centre.frozenGraph, centre.inputGraph })
    {
        graph->palette.grid = juce::Colour(grid);
        graph->palette.envelope = juce::Colour(grid).withRotatedHue(0.3f);
        graph->palette.axisLine = juce::Colour(grid).withRotatedHue(0.6f);
        graph->visualThemeChanged();
    }
}

TEST(GraphPlate, PaintsWhatThePaintWithoutAPlatePaints)
{
    struct Stage
    {
        char const* name;
        std::function<void(PlateScene&)> change;
    };
    std::vector<Stage> const stages = {
        { "as captured", [](PlateScene&) {} },
        { "a new theme, the input's levels hidden", [](PlateScene& s) { restyleGraphs(*s.centre, 0xff3070d0); } },
        { "the input's levels shown", [](PlateScene& s) { s.centre->inputGraph->showRenderer = true; } },
        { "a new capture",
          [](PlateScene& s) {
              s.fillBank(0.013f);
              ++s.fake.generation;
              s.fake.freeze(1.5f, 1.5f, 0.2f);
          } },
        { "new live levels", [](PlateScene& s) { s.fake.live[801] = 0.95f; } },
        { "another theme", [](PlateScene& s) { restyleGraphs(*s.centre, 0xff905020); } },
        { "a new surface under the centre", [](PlateScene& s) { s.drawSurface(17); } },
        { "the input pane moved", [](PlateScene& s) { s.centre->inputGraph->setBounds(150, 206, 500, 48); } },
    };
    PlateScene scene;
    auto const& frozen = *scene.centre->frozenGraph;
    auto const& input = *scene.centre->inputGraph;
    for (auto const& stage : stages)
    {
        SCOPED_TRACE(stage.name);
        stage.change(scene);
        scene.tick();
        auto const expected = scene.unplated();
        auto const all = expected.getBounds();

        // The first paint after a change goes without plates, the second
        // makes them, and the next ones draw them, with the surface left
        // out under them. A window's pixels may come with or without alpha.
        EXPECT_EQ(platedPixelsApart(scene.paintOver(PlateScene::blank(), all), expected, all), 0);
        EXPECT_EQ(platedPixelsApart(scene.paintOver(PlateScene::blank(), all), expected, all), 0);
        ASSERT_TRUE(frozen.plateHolds());
        ASSERT_TRUE(input.plateHolds());
        auto const opaque = scene.centre->opaqueAreas();
        EXPECT_TRUE(opaque.containsRectangle(frozen.getBounds()));
        EXPECT_TRUE(opaque.containsRectangle(input.getBounds()));
        EXPECT_EQ(platedPixelsApart(scene.paintOver(PlateScene::blank(), all), expected, all), 0);
        EXPECT_EQ(platedPixelsApart(scene.paintOver(PlateScene::blank(juce::Image::RGB), all), scene.unplated(juce::Image::RGB), all), 0);

        // Strips as the grains and the read line repaint them, over a stale
        // picture: what is inside each strip equals the whole paint.
        auto const i = input.getBounds();
        for (auto const strip : { juce::Rectangle<int> { 300, 0, 9, 204 }, juce::Rectangle<int> { 0, 0, 3, 204 },
                                  juce::Rectangle<int> { 831, 40, 3, 120 }, juce::Rectangle<int> { 410, 100, 30, 150 },
                                  i.withWidth(5), i.withTrimmedLeft(i.getWidth() - 4) })
            EXPECT_EQ(platedPixelsApart(scene.paintOver(PlateScene::blank(), strip), expected, strip), 0) << strip.toString();
    }
}

// Only a renderer whose picture holds between its changes goes into the
// plate: the spectrogram's highlights change with the grains, so its pane
// keeps painting its still layers each time and reports only the
// spectrogram as opaque.
TEST(GraphPlate, TheSpectrogramGoesWithoutAPlate)
{
    PlateScene scene;
    scene.centre->currentView = [] { return 1; };
    scene.tick();
    scene.paintOver(PlateScene::blank(), { 0, 0, 834, 280 });
    scene.paintOver(PlateScene::blank(), { 0, 0, 834, 280 });
    ASSERT_TRUE(scene.centre->frozenGraph->hasCapture);
    EXPECT_FALSE(scene.centre->frozenGraph->plateHolds());
    EXPECT_EQ(scene.centre->frozenGraph->opaqueArea(), scene.centre->frozenGraph->drawArea().toNearestInt());
    EXPECT_TRUE(scene.centre->inputGraph->plateHolds());
}

}
