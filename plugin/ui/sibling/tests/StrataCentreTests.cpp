/*
 * Tests StrataCentre, which create() builds only for a sibling processor with one of three IDs
 * that offers its state. The centre holds graph, readout and strip panes that it lays out in bands
 * and looks up by exact name. Its timer ticks every 16 ms; each tick refreshes the panes, and a
 * tick that sees a new view passes it to the graph once. The other tests check the Vellum
 * readout's five lines and how the strip samples the input peak and marks steps in the layer
 * serial.
 */
#include "support/SiblingFixture.h"
#include "support/SiblingTestProcessor.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/sibling/HalideGraph.h"
#include "plugin/ui/sibling/LatticeGraph.h"
#include "plugin/ui/sibling/StrataCentre.h"
#include "plugin/ui/sibling/StrataReadout.h"
#include "plugin/ui/sibling/StrataStrip.h"
#include "plugin/ui/sibling/VellumGraph.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using qw::test::SiblingTestProcessor;
using qw::ui::StrataCentre;
using R = juce::Rectangle<int>;

class Centre : public qw::test::SiblingFixture
{
};

TEST_F(Centre, OnlyASiblingThatOffersItsStateGetsOne)
{
    struct Case
    {
        char const* id;
        bool offers;
        bool centre;
    };
    // IDs are matched exactly, so "Vellum" with a capital gets no centre, and neither do IDs
    // outside the three.
    Case const cases[] = {
        { "vellum", true, true },   { "halide", true, true },   { "lattice", true, true },
        { "vellum", false, false }, { "halide", false, false }, { "lattice", false, false },
        { "aloft", true, false },   { "Vellum", true, false },  { "glaze", true, false },
    };
    for (auto const& c : cases)
    {
        SiblingTestProcessor processor(c.id, c.offers);
        EXPECT_EQ(StrataCentre::create(processor) != nullptr, c.centre) << c.id << " " << c.offers;
    }
    qw::strata::AloftProcessor aloft;
    EXPECT_EQ(StrataCentre::create(aloft), nullptr);
}

TEST_F(Centre, PanesAreFoundByTheirExactNames)
{
    SiblingTestProcessor halide("halide");
    auto centre = StrataCentre::create(halide);
    ASSERT_NE(centre, nullptr);
    EXPECT_NE(dynamic_cast<qw::ui::HalideGraph*>(centre->pane("halide.graph")), nullptr);
    // Lookups are case-sensitive, and the halide centre has no strip or readout pane.
    for (auto const* name : { "Halide.graph", "halide.Graph", "halide.strip", "halide.readout", "vellum.graph", "" })
        EXPECT_EQ(centre->pane(name), nullptr) << name;

    SiblingTestProcessor vellum("vellum");
    centre = StrataCentre::create(vellum);
    EXPECT_NE(dynamic_cast<qw::ui::VellumGraph*>(centre->pane("vellum.graph")), nullptr);
    EXPECT_NE(dynamic_cast<qw::ui::StrataReadout*>(centre->pane("vellum.readout")), nullptr);
    auto* strip = dynamic_cast<qw::ui::StrataStrip*>(centre->pane("vellum.strip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->title, juce::String::fromUTF8("input \xc2\xb7 captures"));

    SiblingTestProcessor lattice("lattice");
    centre = StrataCentre::create(lattice);
    // Both flags start opposite to the expected values, so the call must set each one.
    bool self = true, children = false;
    centre->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children) << "the lattice graph's nodes take the mouse";
}

TEST_F(Centre, DefaultLayoutSplitsIntoBands)
{
    SiblingTestProcessor vellum("vellum");
    auto centre = StrataCentre::create(vellum);
    // At height 7 the readout and the strip get one row each and the graph the five between; at
    // 280 the bands are 56, 168 and 56.
    centre->setSize(300, 7);
    EXPECT_EQ(centre->pane("vellum.readout")->getBounds(), R(0, 0, 300, 1));
    EXPECT_EQ(centre->pane("vellum.graph")->getBounds(), R(0, 1, 300, 5));
    EXPECT_EQ(centre->pane("vellum.strip")->getBounds(), R(0, 6, 300, 1));
    centre->setSize(300, 280);
    EXPECT_EQ(centre->pane("vellum.graph")->getBounds(), R(0, 56, 300, 168));

    SiblingTestProcessor lattice("lattice");
    centre = StrataCentre::create(lattice);
    centre->setSize(300, 7);
    // The lattice centre has only a graph, which fills the whole height.
    EXPECT_EQ(centre->pane("lattice.graph")->getBounds(), R(0, 0, 300, 7));
}

struct CountingPane : qw::ui::StrataPane
{
    void visualThemeChanged() override { ++changes; }
    void refresh() override { ++refreshes; }
    int changes = 0;
    int refreshes = 0;
};

TEST_F(Centre, ANewViewReachesTheGraphOnce)
{
    StrataCentre::Panes panes;
    auto graph = std::make_unique<CountingPane>();
    auto* counting = graph.get();
    panes.graph = std::move(graph);
    int view = 0;
    // The lambda reads view by reference, so changing view below looks like a new view to the next
    // tick.
    StrataCentre centre("vellum", std::move(panes), [&] { return view; });
    EXPECT_TRUE(centre.isTimerRunning());
    EXPECT_EQ(centre.getTimerInterval(), 16);
    // The ticks are called directly, so the test does not wait on the real timer.
    for (int i = 0; i < 3; ++i)
        centre.timerCallback();
    // The starting view of 0 counts as already seen, so no change is reported while it stays the
    // same.
    EXPECT_EQ(counting->changes, 0);
    view = 1;
    for (int i = 0; i < 3; ++i)
        centre.timerCallback();
    EXPECT_EQ(counting->changes, 1);
    EXPECT_EQ(counting->view, 1);
    // Every one of the six ticks refreshes the pane, whether or not the view changed.
    EXPECT_EQ(counting->refreshes, 6);
}

TEST_F(Centre, VellumReadoutLines)
{
    SiblingTestProcessor processor("vellum");
    auto& s = *processor.vellum;
    qw::ui::VellumGraph graph(s);
    auto const dash = juce::String::fromUTF8("\xe2\x80\x94");
    struct Case
    {
        char const* name;
        float erosionMean;
        bool holding;
        float erase;
        float interval;
        juce::String erosion, next, layers, state;
    };
    // The cases pair the stored values with the expected text. A mean of 1.5 reads "+0.50" and
    // 0.75 reads "-0.25", and 0.996 still rounds to "+0.00". An interval of 0 gives a dash for the
    // layer count, holding gives one for the next-layer time, and an erase of 0.06 with a mean of
    // 0.75 reads "erasing".
    Case const cases[] = {
        { "writing", 1.0f, false, 0.0f, 1.0f, "+0.00", "0.25 s", "0", "writing" },
        { "barely eroding", 0.996f, false, 0.05f, 0.0f, "+0.00", "0.25 s", dash, "writing" },
        { "eroding back", 0.75f, false, 0.06f, 1.0f, "-0.25", "0.25 s", "0", "erasing" },
        { "eroding on", 1.5f, true, 0.06f, 1.0f, "+0.50", dash, "0", "holding" },
    };
    for (auto const& c : cases)
    {
        // Storing one value in every rate makes their mean that value.
        for (auto& rate : s.erosionRates)
            rate.store(c.erosionMean);
        s.holding.store(c.holding);
        s.eraseAmount.store(c.erase);
        s.layerInterval.store(c.interval);
        s.nextLayer.store(0.25f);
        // 6.04 is shown to one decimal as "6.0 s".
        s.memory.store(6.04f);
        auto const lines = qw::ui::vellumReadoutLines(s, graph);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].first, "memory");
        EXPECT_EQ(lines[0].second, "6.0 s") << c.name;
        EXPECT_EQ(lines[1].second, c.next) << c.name;
        EXPECT_EQ(lines[2].second, c.layers) << c.name;
        EXPECT_EQ(lines[3].second, c.erosion) << c.name;
        EXPECT_EQ(lines[4].second, c.state) << c.name;
    }
}

TEST_F(Centre, StripMarksEachSerialStepOnceAndReadsTheInputPeak)
{
    SiblingTestProcessor processor("vellum");
    auto centre = StrataCentre::create(processor);
    auto* strip = dynamic_cast<qw::ui::StrataStrip*>(centre->pane("vellum.strip"));
    processor.inputPeak.store(0.5f);
    // The first tick records the 0.5 peak while the serial is unchanged, so it marks no event.
    centre->timerCallback();
    processor.vellum->layerSerial.store(7);
    // The serial jumped to 7 before this tick, which marks sample 1; the next tick sees the same
    // serial and marks nothing.
    centre->timerCallback();
    centre->timerCallback();
    EXPECT_FALSE(strip->samples[0].event);
    EXPECT_FLOAT_EQ(strip->samples[0].level, 0.5f);
    EXPECT_TRUE(strip->samples[1].event);
    EXPECT_FALSE(strip->samples[2].event);
}

}
