/*
 * Tests the Lattice graph's layout, hit testing, per-frame smoothing, pulse slots and recovery
 * from bad frames. The fixture sizes a graph at 834 by 204 over its own visual state; tick
 * advances the state's clock by one frame and refreshes. Refresh reads delays, route amplitudes,
 * time and generation from the state into the graph's blend, routeLevel and pulses, while node
 * rectangles exist only after a paint.
 */
#include "support/SiblingFixture.h"

#include "plugin/processor/LatticeVisualState.h"
#include "plugin/ui/sibling/LatticeGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qw::dsp::LatticeVisualState;
using qw::ui::LatticeGraph;

using qw::test::inf;
using qw::test::nan;

class Lattice : public qw::test::SiblingFixture
{
protected:
    Lattice() { graph.setSize(834, 204); }

    // The default step is one 60 Hz frame, the same interval the graph reports as frameInterval.
    void tick(double dt = 1.0 / 60.0)
    {
        state.time.store(state.time.load() + dt);
        graph.refresh();
    }

    LatticeVisualState state;
    LatticeGraph graph { state };
};

TEST_F(Lattice, KnotSitsInTheCentredSquare)
{
    // A square as tall as the 156-pixel knot, centred: (834 − 156) / 2 = 339.
    EXPECT_EQ(graph.knotArea(), juce::Rectangle<float>(339, 24, 156, 156));
    EXPECT_FALSE(graph.hitTest(400, 165)) << "no node is known before the first paint";
    qw::test::render(graph);
    auto const node0 = graph.nodeRects[0];
    EXPECT_NEAR(node0.getCentreX(), 400.04f, 0.01f);
    EXPECT_NEAR(node0.getCentreY(), 165.29f, 0.01f);
    EXPECT_FLOAT_EQ(node0.getWidth(), 8.0f) << "a silent node is an outline of diameter 8";
}

TEST_F(Lattice, HitsTheCircleNotItsSquare)
{
    // The render fills nodeRects, which hitTest needs.
    qw::test::render(graph);
    // Node 0's centre is (400.04, 165.29), its radius 4.
    EXPECT_TRUE(graph.hitTest(400, 165));
    EXPECT_TRUE(graph.hitTest(404, 165)) << "on the edge";
    // (403, 169) is 4.75 from the centre, past the radius of 4; (404, 165) is 3.97 away and so
    // still hits.
    EXPECT_FALSE(graph.hitTest(403, 169)) << "inside the square, outside the circle";
    EXPECT_FALSE(graph.hitTest(417, 102)) << "the ring's centre";
}

TEST_F(Lattice, BlendFollowsTheDelayInFrames)
{
    struct Case
    {
        float delay;
        float blend;
    };
    // Delays of 0.2, 0.1 and 0.05 s are 12, 6 and 3 frames at 60 Hz; 3 frames or fewer give full
    // blend, 12 give none.
    Case const cases[] = { { 0.2f, 0.0f }, { 0.1f, 0.5f }, { 0.05f, 1.0f }, { 0.0f, 1.0f } };
    for (int n = 0; n < 4; ++n)
        state.delay[(size_t) n].store(cases[n].delay);
    graph.refresh();
    EXPECT_FLOAT_EQ(graph.frameInterval, 1.0f / 60.0f);
    for (int n = 0; n < 4; ++n)
        EXPECT_NEAR(graph.blend[(size_t) n], cases[n].blend, 1e-5f) << cases[n].delay;
}

TEST_F(Lattice, RouteLevelsSettleOnTheAmplitude)
{
    // Route 0 -> 1 (index 12) at 0 dB, 0 -> 2 (24) at -84 dB, 0 -> 3 (36) with no delay.
    state.delay[1].store(0.05f);
    state.delay[2].store(0.05f);
    state.routeAmplitude[12].store(1.0f);
    state.routeAmplitude[24].store(std::pow(10.0f, -84.0f / 20.0f));
    state.routeAmplitude[36].store(1.0f);
    for (int i = 0; i < 200; ++i)
        tick();
    // Two hundred frames let the level settle: 0 dB reads 0.32 and −84 dB reads 0.
    EXPECT_NEAR(graph.routeLevel[12], 0.32f, 1e-4f);
    EXPECT_EQ(graph.routeLevel[24], 0.0f);
    EXPECT_EQ(graph.routeLevel[36], 0.0f);
    for (auto const& pulse : graph.pulses[36])
        EXPECT_EQ(pulse.start, -10.0) << "a route into a node without delay never pulses";
    // A start above zero means a pulse was launched even though its level is 0.
    EXPECT_GT(graph.pulses[24][0].start, 0.0) << "a quiet route still takes slots";
}

TEST_F(Lattice, AFourthPulseReplacesTheOldest)
{
    state.delay[1].store(0.1f);
    state.routeAmplitude[12].store(0.5f);
    // Pulses start 0.06 s apart on a 0.1 s delay, so the fourth arrives while three are still
    // running.
    for (double t : { 0.0, 0.06, 0.12, 0.18 })
    {
        state.time.store(t);
        graph.refresh();
    }
    auto const& slots = graph.pulses[12];
    // The fourth start overwrites slot 0, the oldest; a start of −10 marks an idle slot.
    EXPECT_DOUBLE_EQ(slots[0].start, 0.18);
    EXPECT_DOUBLE_EQ(slots[1].start, 0.06);
    EXPECT_DOUBLE_EQ(slots[2].start, 0.12);

    state.generation.store(1);
    graph.refresh();
    EXPECT_EQ(graph.pulses[12][1].start, -10.0) << "a new generation restarts every pulse";
}

TEST_F(Lattice, BadFramesSettleLikeZeroFrames)
{
    // Sets every node to the same delay, level and input and drives one route for 20 frames,
    // applies the poke and draws, then restores those values, changes generation and runs 400
    // frames from time 100 so pulses restart and smoothing settles before the final picture.
    auto const settle = [&](std::function<void(LatticeVisualState&)> const& poke) {
        LatticeVisualState s;
        LatticeGraph g(s);
        g.setSize(834, 204);
        for (int n = 0; n < 12; ++n)
        {
            s.delay[(size_t) n].store(0.05f);
            s.level[(size_t) n].store(0.1f);
            s.input[(size_t) n].store(0.5f);
        }
        s.routeWeight[13].store(1.0f);
        s.routeAmplitude[13].store(0.5f);
        for (int i = 0; i < 20; ++i)
        {
            s.time.store(i / 60.0);
            g.refresh();
        }
        poke(s);
        g.refresh();
        qw::test::render(g);
        for (auto* field : { s.delay.data(), s.input.data(), s.level.data() })
            for (int n = 0; n < 12; ++n)
                field[n].store(n < 12 ? (field == s.delay.data() ? 0.05f : field == s.level.data() ? 0.1f : 0.5f) : 0.0f);
        for (auto& v : s.routeAmplitude)
            v.store(0.0f);
        for (auto& v : s.routeWeight)
            v.store(0.0f);
        s.routeWeight[13].store(1.0f);
        s.routeAmplitude[13].store(0.5f);
        // A fresh clock and generation restart the pulses.
        s.generation.store(s.generation.load() == 7 ? 8 : 7);
        for (int i = 0; i < 400; ++i)
        {
            s.time.store(100.0 + i / 60.0);
            g.refresh();
        }
        return qw::test::render(g);
    };
    auto const reference = settle([](LatticeVisualState&) {});

    float const bad[] = { nan, inf, -inf, -1.0f, 1e30f };
    using Poke = std::function<void(LatticeVisualState&, float)>;
    std::pair<char const*, Poke> const fields[] = {
        { "level", [](LatticeVisualState& s, float v) { s.level[0].store(v); } },
        { "input", [](LatticeVisualState& s, float v) { s.input[3].store(v); } },
        { "delay", [](LatticeVisualState& s, float v) { s.delay[1].store(v); } },
        { "route amplitude", [](LatticeVisualState& s, float v) { s.routeAmplitude[13].store(v); } },
        { "route weight", [](LatticeVisualState& s, float v) { s.routeWeight[13].store(v); } },
        { "time", [](LatticeVisualState& s, float v) { s.time.store((double) v); } },
        { "generation", [](LatticeVisualState& s, float v) {
              // The generation poke stores the extreme 32-bit integers.
              s.generation.store(v < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max());
          } },
    };
    for (auto const& field : fields)
        for (float v : bad)
        {
            // Plain names: clang 14 cannot capture structured bindings in a lambda.
            auto const& name = field.first;
            auto const& poke = field.second;
            auto const image = settle([&](LatticeVisualState& s) { poke(s, v); });
            // Two levels of slack allow for rounding in the drawn picture.
            EXPECT_LE(qw::test::largestDifference(image, reference), 2) << name << " " << v;
        }
}

}
