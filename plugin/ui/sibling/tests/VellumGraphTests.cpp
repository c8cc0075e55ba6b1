/*
 * Tests how VellumGraph draws a VellumVisualState: plot and grid geometry, label placement, how
 * layers follow the layer serial, time frozen by holding, the erase veil, the clamping of bars,
 * and settling after bad input. The fixture feeds the graph a clock that returns now. Its readings
 * behave as milliseconds: adding 500 shows up as 0.5 seconds of age. Tests change state and now,
 * call refresh to take a frame in, then render and look at pixels. plain gives the grid black
 * lines on white and hides the labels, so marks come from the grid unless a test recolours things.
 */
#include "support/SiblingFixture.h"

#include "plugin/processor/VellumVisualState.h"
#include "plugin/ui/sibling/VellumGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qw::dsp::VellumVisualState;
using qw::ui::VellumGraph;

using qw::test::inf;
using qw::test::nan;

class Vellum : public qw::test::SiblingFixture
{
protected:
    Vellum()
    {
        graph.setSize(834, 204);
        // Only grid lines show, unless a test sets other palette colours.
        plain(graph);
    }

    static void plain(VellumGraph& g)
    {
        g.palette.grid = juce::Colours::black;
        g.palette.axisLabel = juce::Colours::transparentBlack;
        g.palette.event = juce::Colour(0xffa34e18);
        g.background = juce::Colours::white;
    }

    void fill(std::atomic<float>* values, int n, float v)
    {
        for (int i = 0; i < n; ++i)
            values[i].store(v);
    }

    double now = 1000.0;
    VellumVisualState state;
    // Declared after state and now, so both exist before the graph is constructed and keeps a
    // reference to state and a lambda reading now.
    VellumGraph graph { state, [this] { return now; } };
};

TEST_F(Vellum, PlotAreaAndGridFollowTheBounds)
{
    auto const image = qw::test::render(graph);
    for (int i = 1; i <= 7; ++i)
    {
        // The plot starts at x 24 and is split into eighths of 99.75 px; 8 × 99.75 = 798. For
        // example, i = 1 gives x 123.75, so pixel 123.
        float const x = 24.0f + 99.75f * (float) i;
        EXPECT_TRUE(qw::test::isMarked(image, (int) std::floor(x), 30)) << i;
        EXPECT_FALSE(qw::test::isMarked(image, (int) std::floor(x) + 40, 30)) << i;
    }
    for (int y : { 55, 100, 145 })
    {
        // The row above is accepted because a horizontal line can land on either pixel row.
        EXPECT_TRUE(qw::test::isMarked(image, 60, y) || qw::test::isMarked(image, 60, y - 1)) << y;
        EXPECT_FALSE(qw::test::isMarked(image, 60, y + 20)) << y;
    }
    // x 23 is just left of the plot, where no grid is drawn.
    EXPECT_FALSE(qw::test::isMarked(image, 23, 30));
}

TEST_F(Vellum, AxisLabelsAreCentredOnTheirFrequencies)
{
    graph.palette.axisLabel = juce::Colours::black;
    graph.palette.grid = juce::Colours::transparentBlack;
    auto const image = qw::test::render(graph);
    for (float const centre : { 129.85f, 796.22f })
    {
        int left = -1, right = -1;
        for (int x = (int) centre - 40; x <= (int) centre + 40; ++x)
            if (qw::test::anyMarked(image, { x, 191, 1, 13 }))
            {
                if (left < 0)
                    left = x;
                right = x;
            }
        ASSERT_GE(left, 0) << centre;
        // Halving left + right + 1 gives the centre of the marked columns; this is checked within
        // 3 px of the label frequency's position.
        EXPECT_NEAR(static_cast<float>(left + right + 1) * 0.5f, centre, 3.0f);
    }
}

TEST_F(Vellum, NothingIsDrawnOnATinyPlot)
{
    for (auto const& size : { juce::Point<int>(37, 100), juce::Point<int>(100, 25), juce::Point<int>(24, 10) })
    {
        graph.setSize(size.x, size.y);
        auto const image = qw::test::render(graph);
        // Plots too narrow, too short, or both draw nothing at all, not even the grid.
        EXPECT_FALSE(qw::test::anyMarked(image, image.getBounds())) << size.toString();
    }
}

TEST_F(Vellum, LayersFollowTheSerialOneAtATime)
{
    graph.refresh();
    EXPECT_TRUE(graph.layers.empty()) << "a serial that has not moved adds nothing";

    state.layerSerial.store(5);
    state.writingSpectrum[3].store(0.5f);
    graph.refresh();
    ASSERT_EQ(graph.layers.size(), 1u) << "a jump of 5 adds one layer";
    EXPECT_FLOAT_EQ(graph.layers.front().levels[3], 0.5f);
    // A new layer enters at -1 and has already moved a quarter on the refresh that added it.
    EXPECT_FLOAT_EQ(graph.layers.front().position, -0.75f);

    for (std::uint32_t s = 6; s < 20; ++s)
    {
        state.layerSerial.store(s);
        graph.refresh();
    }
    // Fourteen further steps would make fifteen layers, but only nine are kept. The newest stays
    // at the front.
    ASSERT_EQ(graph.layers.size(), 9u);
    EXPECT_FLOAT_EQ(graph.layers.front().position, -0.75f) << "the newest enters at -1 and moves a quarter";

    state.layerSerial.store(3);
    graph.refresh();
    // lastSerial takes the lower value, so later serials are counted from 3.
    EXPECT_EQ(graph.lastSerial, 3u);
    EXPECT_EQ(graph.layers.size(), 9u) << "a serial going back only re-bases";
}

TEST_F(Vellum, TimeStandsStillWhileHolding)
{
    state.layerSerial.store(1);
    graph.refresh();
    now += 500.0;
    state.layerSerial.store(2);
    graph.refresh();
    // The age follows the clock: the 500 added to now shows up as 0.5 s.
    EXPECT_NEAR(graph.oldestAgeSeconds(), 0.5, 1e-9);
    state.holding.store(true);
    now += 2000.0;
    graph.refresh();
    // While holding is set, the 2000 added to now does not age the layers.
    EXPECT_NEAR(graph.oldestAgeSeconds(), 0.5, 1e-9);
}

TEST_F(Vellum, EraseVeilStartsAboveFivePercent)
{
    graph.palette.grid = juce::Colours::transparentBlack;
    graph.background = juce::Colours::black;
    for (auto const& [erase, veiled] : { std::pair { 0.05f, false }, std::pair { 2.0f, true } })
    {
        graph.smoothedErase = erase;
        auto const image = qw::test::render(graph);
        auto const p = image.getPixelAt(400, 100);
        if (veiled)
            EXPECT_NEAR(p.getRed(), 128, 2) << erase;
        else
            EXPECT_EQ(p.getRed(), 255) << erase;
    }
}

TEST_F(Vellum, DecayedBandsLeaveNoBarAndTheSpectrumClampsAtFullHeight)
{
    graph.palette.grid = juce::Colours::transparentBlack;
    graph.palette.event = juce::Colours::black;
    state.writingSpectrum[0].store(0.019f);
    state.writingSpectrum[50].store(1.0f);
    state.layerSerial.store(1);
    // Forty refreshes let the drawn levels settle on the stored ones.
    for (int i = 0; i < 40; ++i)
        graph.refresh();
    auto image = qw::test::render(graph);
    // Row 0 of nine is 20 px high; band j is 8.3125 px wide from x 24.
    EXPECT_FALSE(qw::test::anyMarked(image, { 25, 12, 5, 16 }));
    // Band 50 starts at 24 + 50 × 8.3125 ≈ 439.6, so x 427 falls inside the bar drawn at 1.0.
    EXPECT_TRUE(qw::test::anyMarked(image, { 24 + 50 * 8 + 3, 14, 3, 10 }));

    graph.view = 1;
    state.writingSpectrum[50].store(5.0f);
    for (int i = 0; i < 40; ++i)
        graph.refresh();
    graph.palette.computed = juce::Colours::black;
    image = qw::test::render(graph);
    // Compared against white with tolerance 3: rows 10 to 13 are marked, rows 0 to 8 are not, so a
    // level of 5 is drawn no higher than a level of 1.
    EXPECT_TRUE(qw::test::anyMarked(image, { 441, 10, 6, 4 }, juce::Colours::white, 3)) << "a level above 1 reaches the top";
    EXPECT_FALSE(qw::test::anyMarked(image, { 441, 0, 6, 9 }, juce::Colours::white, 3));
}

// Every field in turn gets a bad value for one frame; the graph must settle
// to the same picture as after a frame of zeros.
TEST_F(Vellum, BadFramesSettleLikeZeroFrames)
{
    float const bad[] = { nan, inf, -inf, -1.0f, 1e30f };
    // Serial 1 makes a layer, then one refresh sees the poked value. Every field is then zeroed
    // and 400 refreshes let the smoothing decay before the render.
    auto const settle = [&](VellumGraph& g, VellumVisualState& s, auto&& poke) {
        s.layerSerial.store(1);
        g.refresh();
        poke(s);
        g.refresh();
        for (auto* field : { s.inputSpectrum.data(), s.writingSpectrum.data(), s.erosionRates.data() })
            fill(field, 96, 0.0f);
        s.nextLayer.store(0.0f);
        s.memory.store(0.0f);
        s.eraseAmount.store(0.0f);
        s.layerInterval.store(0.0f);
        for (int i = 0; i < 400; ++i)
            g.refresh();
        return qw::test::render(g);
    };
    VellumVisualState zeroState;
    VellumGraph zeroGraph(zeroState, [this] { return now; });
    zeroGraph.setSize(834, 204);
    plain(zeroGraph);
    // The reference does the same steps with no poke, so any difference comes from the bad value
    // alone.
    auto const reference = settle(zeroGraph, zeroState, [](VellumVisualState&) {});

    using Poke = std::function<void(VellumVisualState&, float)>;
    std::pair<char const*, Poke> const fields[] = {
        { "input", [](VellumVisualState& s, float v) { s.inputSpectrum[7].store(v); } },
        { "erosion", [](VellumVisualState& s, float v) { s.erosionRates[7].store(v); } },
        { "memory", [](VellumVisualState& s, float v) { s.memory.store(v); } },
        { "erase", [](VellumVisualState& s, float v) { s.eraseAmount.store(v); } },
    };
    for (auto const& field : fields)
        for (float v : bad)
        {
            // Plain names: clang 14 cannot capture structured bindings in a lambda.
            auto const& name = field.first;
            auto const& poke = field.second;
            if (std::isfinite(v) && std::abs(v) > 1.0f)
                continue; // a finite huge value is a real value and takes its time to decay
            VellumVisualState s;
            VellumGraph g(s, [this] { return now; });
            g.setSize(834, 204);
            plain(g);
            auto const image = settle(g, s, [&](VellumVisualState& target) { poke(target, v); });
            // Up to 2 per channel is allowed for rounding left over after decay.
            EXPECT_LE(qw::test::largestDifference(image, reference), 2) << name << " " << v;
        }

    // Huge values in every field still draw without fault.
    for (float v : bad)
    {
        VellumVisualState s;
        VellumGraph g(s, [this] { return now; });
        g.setSize(834, 204);
        for (auto* field : { s.inputSpectrum.data(), s.writingSpectrum.data(), s.erosionRates.data() })
            fill(field, 96, v);
        s.memory.store(v);
        s.eraseAmount.store(v);
        s.nextLayer.store(v);
        // Eleven serials at 100 clock units apart, switching view between 1 and 0, render the bad
        // values in both views. Only finishing without a fault is checked.
        for (std::uint32_t serial = 1; serial < 12; ++serial)
        {
            s.layerSerial.store(serial);
            now += 100.0;
            g.refresh();
            g.view = (int) serial % 2;
            qw::test::render(g);
        }
    }
}

}
