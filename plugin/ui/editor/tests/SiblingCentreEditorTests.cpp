// The sibling centres inside the editor: the panes placed from the renamed
// layout, themed from its nodes, left in bands when the layout fails, and
// no sibling centre in Aloft's own editor.
#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/LayoutDocument.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/editor/QWEditor.h"
#include "plugin/ui/sibling/StrataCentre.h"
#include "plugin/ui/sibling/tests/support/SiblingFixture.h"
#include "plugin/ui/sibling/tests/support/SiblingTestProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using qw::test::SiblingTestProcessor;
using R = juce::Rectangle<int>;

// An alias so the tests here use the sibling fixture under the name Centre.
class Centre : public qw::test::SiblingFixture
{
};

// The editor built the way createSharedEditor builds it, with a layout of the
// test's choosing.
std::unique_ptr<qw::ui::QWEditor> editorFor(SiblingTestProcessor& processor, std::optional<qw::spec::LayoutDocument> layout,
                                            std::function<void(qw::spec::EditorSpec&)> const& alter = {})
{
    // Appends the processor's output-section controls to its spec. The alter hook runs afterwards,
    // so it sees the full list and can add to it before the editor takes the spec.
    auto spec = processor.buildEditorSpec();
    for (auto& control : processor.outputSectionControls())
        spec.controls.push_back(std::move(control));
    if (alter)
        alter(spec);
    // With a layout, the editor gets it moved in alongside the spec; without one, the
    // three-argument constructor is used.
    if (layout)
        return std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec), std::move(*layout));
    return std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec));
}

// A working layout gives the sibling centre in place of the editor's own centre, at (3, 64) and
// 834 by 280. The graph fills the top 204 rows and the strip takes the remaining 76 (204 + 76 =
// 280), starting 136 in from the left.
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
    // Each pane's palette comes from its node's tokens, falling back to the base tokens when the
    // theme has no entry for that node. Its background is the tokens' "fill" colour, or the
    // gallery background when there is none.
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

    // The other two siblings get the same centre bounds and graph bounds, each under a graph id
    // prefixed with its own name.
    for (auto const* id : { "halide", "lattice" })
    {
        SiblingTestProcessor processor(id);
        auto other = editorFor(processor, qw::test::siblingLayout(id));
        ASSERT_NE(other->siblingCentre(), nullptr) << id;
        EXPECT_EQ(other->siblingCentre()->getBounds(), R(3, 64, 834, 280)) << id;
        EXPECT_EQ(other->siblingCentre()->pane(juce::String(id) + ".graph")->getBounds(), R(0, 0, 834, 204)) << id;
    }
}

// Aloft keeps its own centre and has no sibling centre. A sibling processor built with false as
// its second argument gets neither.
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

// The layout is made to fail by binding a paired knob, one with a variation id, to a node forced
// to a segmented switch. A failed layout must leave a non-empty error and the panes stacked in
// bands.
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
    // Each band is a fifth of the height, rounded down. With a height of 280, for example, the
    // band is 56 rows and the strip starts at 224, flush with the bottom.
    int const band = area.getHeight() / 5;
    EXPECT_EQ(centre->pane("vellum.readout")->getBounds(), R(0, 0, area.getWidth(), band));
    EXPECT_EQ(centre->pane("vellum.strip")->getBounds(), R(0, area.getHeight() - band, area.getWidth(), band));
}

}
