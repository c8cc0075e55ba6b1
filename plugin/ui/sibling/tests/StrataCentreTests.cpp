#include "support/SiblingFixture.h"
#include "support/SiblingTestProcessor.h"

#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/editor/QWEditor.h"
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
    bool self = true, children = false;
    centre->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_TRUE(children) << "the lattice graph's nodes take the mouse";
}

TEST_F(Centre, DefaultLayoutSplitsIntoBands)
{
    SiblingTestProcessor vellum("vellum");
    auto centre = StrataCentre::create(vellum);
    centre->setSize(300, 7);
    EXPECT_EQ(centre->pane("vellum.readout")->getBounds(), R(0, 0, 300, 1));
    EXPECT_EQ(centre->pane("vellum.graph")->getBounds(), R(0, 1, 300, 5));
    EXPECT_EQ(centre->pane("vellum.strip")->getBounds(), R(0, 6, 300, 1));
    centre->setSize(300, 280);
    EXPECT_EQ(centre->pane("vellum.graph")->getBounds(), R(0, 56, 300, 168));

    SiblingTestProcessor lattice("lattice");
    centre = StrataCentre::create(lattice);
    centre->setSize(300, 7);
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
    StrataCentre centre("vellum", std::move(panes), [&] { return view; });
    EXPECT_TRUE(centre.isTimerRunning());
    EXPECT_EQ(centre.getTimerInterval(), 16);
    for (int i = 0; i < 3; ++i)
        centre.timerCallback();
    EXPECT_EQ(counting->changes, 0);
    view = 1;
    for (int i = 0; i < 3; ++i)
        centre.timerCallback();
    EXPECT_EQ(counting->changes, 1);
    EXPECT_EQ(counting->view, 1);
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
    Case const cases[] = {
        { "writing", 1.0f, false, 0.0f, 1.0f, "+0.00", "0.25 s", "0", "writing" },
        { "barely eroding", 0.996f, false, 0.05f, 0.0f, "+0.00", "0.25 s", dash, "writing" },
        { "eroding back", 0.75f, false, 0.06f, 1.0f, "-0.25", "0.25 s", "0", "erasing" },
        { "eroding on", 1.5f, true, 0.06f, 1.0f, "+0.50", dash, "0", "holding" },
    };
    for (auto const& c : cases)
    {
        for (auto& rate : s.erosionRates)
            rate.store(c.erosionMean);
        s.holding.store(c.holding);
        s.eraseAmount.store(c.erase);
        s.layerInterval.store(c.interval);
        s.nextLayer.store(0.25f);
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
    centre->timerCallback();
    processor.vellum->layerSerial.store(7);
    centre->timerCallback();
    centre->timerCallback();
    EXPECT_FALSE(strip->samples[0].event);
    EXPECT_FLOAT_EQ(strip->samples[0].level, 0.5f);
    EXPECT_TRUE(strip->samples[1].event);
    EXPECT_FALSE(strip->samples[2].event);
}

// The editor built the way createSharedEditor builds it, with a layout of the
// test's choosing.
std::unique_ptr<qw::ui::QWEditor> editorFor(SiblingTestProcessor& processor, std::optional<qw::spec::LayoutDocument> layout,
                                            std::function<void(qw::spec::EditorSpec&)> const& alter = {})
{
    auto spec = processor.buildEditorSpec();
    for (auto& control : processor.outputSectionControls())
        spec.controls.push_back(std::move(control));
    if (alter)
        alter(spec);
    if (layout)
        return std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec), std::move(*layout));
    return std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec));
}

TEST_F(Centre, EditorsPlaceThePanesFromTheRenamedLayout)
{
    SiblingTestProcessor vellum("vellum");
    auto editor = editorFor(vellum, qw::test::siblingLayout("vellum"));
    ASSERT_TRUE(editor->layoutErrorText().isEmpty()) << editor->layoutErrorText();
    auto* centre = editor->siblingCentre();
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(editor->centre(), nullptr);
    EXPECT_TRUE(centre->isVisible());
    EXPECT_EQ(centre->getBounds(), R(3, 64, 834, 280));
    EXPECT_EQ(centre->pane("vellum.graph")->getBounds(), R(0, 0, 834, 204));
    auto const strip = centre->pane("vellum.strip")->getBounds();
    EXPECT_EQ(strip.getPosition(), juce::Point<int>(136, 204));
    EXPECT_EQ(strip.getHeight(), 76);
    EXPECT_GT(strip.getWidth(), 400);
    EXPECT_FALSE(centre->pane("vellum.readout")->getBounds().isEmpty());

    auto const& theme = editor->editorTheme();
    for (auto const& [view, node] : { std::pair { "vellum.graph", "frozen" }, std::pair { "vellum.strip", "live" } })
    {
        auto const it = theme.nodeTokens.find(node);
        auto const& tokens = it != theme.nodeTokens.end() ? it->second : theme.baseTokens;
        auto const expected = qw::ui::Theme::visualPaletteFrom(tokens);
        auto const* pane = centre->pane(view);
        EXPECT_EQ(pane->palette.computed, expected.computed) << view;
        EXPECT_EQ(pane->palette.material, expected.material) << view;
        EXPECT_EQ(pane->palette.grid, expected.grid) << view;
        auto const fill = tokens.colours.find("fill");
        EXPECT_EQ(pane->background, fill != tokens.colours.end() ? fill->second : qw::ui::Theme::galleryBackground()) << view;
    }

    for (auto const* id : { "halide", "lattice" })
    {
        SiblingTestProcessor processor(id);
        auto other = editorFor(processor, qw::test::siblingLayout(id));
        ASSERT_NE(other->siblingCentre(), nullptr) << id;
        EXPECT_EQ(other->siblingCentre()->getBounds(), R(3, 64, 834, 280)) << id;
        EXPECT_EQ(other->siblingCentre()->pane(juce::String(id) + ".graph")->getBounds(), R(0, 0, 834, 204)) << id;
    }
}

TEST_F(Centre, AloftsOwnEditorHasNoSiblingCentre)
{
    qw::strata::AloftProcessor aloft;
    std::unique_ptr<qw::ui::QWEditor> editor(qw::ui::createSharedEditor(aloft));
    EXPECT_EQ(editor->siblingCentre(), nullptr);
    EXPECT_NE(editor->centre(), nullptr);

    SiblingTestProcessor bare("vellum", false);
    std::unique_ptr<qw::ui::QWEditor> none(qw::ui::createSharedEditor(bare));
    EXPECT_EQ(none->siblingCentre(), nullptr);
    EXPECT_EQ(none->centre(), nullptr);
}

TEST_F(Centre, AFailedLayoutLeavesThePanesInBands)
{
    SiblingTestProcessor vellum("vellum");
    auto layout = qw::test::siblingLayout("vellum");
    layout.nodes["viewSwitch"].parameters = { "vellum.paired.val" };
    layout.nodes["viewSwitch"].widgetOverride = qw::spec::Widget::segmentedSwitch;
    auto editor = editorFor(vellum, std::move(layout), [](qw::spec::EditorSpec& spec) {
        qw::spec::Control paired;
        paired.id = "vellum.paired.val";
        paired.variationId = "vellum.paired.var";
        paired.widget = qw::spec::Widget::knob;
        spec.controls.push_back(paired);
    });
    ASSERT_FALSE(editor->layoutErrorText().isEmpty());
    auto* centre = editor->siblingCentre();
    ASSERT_NE(centre, nullptr);
    auto const area = centre->getBounds();
    ASSERT_FALSE(area.isEmpty());
    int const band = area.getHeight() / 5;
    EXPECT_EQ(centre->pane("vellum.readout")->getBounds(), R(0, 0, area.getWidth(), band));
    EXPECT_EQ(centre->pane("vellum.strip")->getBounds(), R(0, area.getHeight() - band, area.getWidth(), band));
}

}
