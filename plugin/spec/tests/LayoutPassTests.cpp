/*
 * Tests the layout pass, which measures and places a layout document's nodes. The lower-level
 * functions are checked on their own first: widget cell sizes, label bands cut from a rectangle,
 * how justify slack becomes an offset and gaps, how variable cells share space, and how cells fill
 * a grid. naturalSize then measures whole nodes from their children and widgets. layoutTree places
 * the tree inside a rectangle and returns a flat list of PlacedNode with the root at index 0,
 * which the xs and widths helpers rely on. The last cases pin every rectangle of the built-in
 * layout at its natural size.
 */
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/LayoutPass.h"
#include "support/LayoutNodes.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::spec;
using qw::test::addNode;
using R = juce::Rectangle<int>;

// A document with the built-in document's values and no nodes of its own.
LayoutDocument builtInDefaults()
{
    LayoutDocument d;
    d.knobSize = 80;
    d.fontSize = 15;
    d.padding = 3;
    d.gap = 5;
    d.root = "root";
    return d;
}

TEST(LayoutPass, WidgetCellSizes)
{
    auto d = builtInDefaults();
    LayoutNode plain;
    plain.id = "plain";
    // Copies plain and changes only the label placement, so the knob cases differ in that field
    // alone.
    auto withPlacement = [&](LabelPlacement p) { auto n = plain; n.labelPlacement = p; return n; };
    auto segmentedNode = plain;
    segmentedNode.fixedWidth = 180;
    segmentedNode.fixedHeight = 25;

    struct Case { const char* name; LayoutNode node; int widget; Size expected; };
    // With knob size 80, font 15 and gap 5, a knob with its label above or below is 80 by 100,
    // which is 80 plus a 20-high band of 15 + 5. A label to the left or right adds 65 of width
    // instead, giving 145. Kinds 12 and -1 are outside the enum and fall back to an 80-square
    // cell.
    const Case cases[] = {
        { "knob above", plain, (int) Widget::knob, { 80, 100 } },
        { "knob left", withPlacement(LabelPlacement::left), (int) Widget::knob, { 145, 80 } },
        { "knob right", withPlacement(LabelPlacement::right), (int) Widget::knob, { 145, 80 } },
        { "knob none", withPlacement(LabelPlacement::none), (int) Widget::knob, { 80, 80 } },
        { "knob placement 7 acts as above", withPlacement((LabelPlacement) 7), (int) Widget::knob, { 80, 100 } },
        { "horizontal slider", plain, (int) Widget::horizontalSlider, { 80, 24 } },
        { "vertical bar", plain, (int) Widget::verticalBar, { 80, 80 } },
        { "combo box", plain, (int) Widget::comboBox, { 80, 28 } },
        { "cycling button", plain, (int) Widget::cyclingButton, { 64, 32 } },
        { "momentary button", plain, (int) Widget::momentaryButton, { 64, 32 } },
        { "segmented with fixed size", segmentedNode, (int) Widget::segmented, { 180, 32 } },
        { "segmented switch", plain, (int) Widget::segmentedSwitch, { 64, 32 } },
        { "unknown kind", plain, 12, { 80, 80 } },
        { "negative kind", plain, -1, { 80, 80 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(widgetCellSize(d, c.node, (Widget) c.widget), c.expected) << c.name;
}

TEST(LayoutPass, LabelBands)
{
    const R rect(0, 0, 100, 50);
    struct Case { LabelPlacement placement; R band; R content; };
    const Case cases[] = {
        { LabelPlacement::above, { 0, 0, 100, 20 }, { 0, 20, 100, 30 } },
        { LabelPlacement::below, { 0, 30, 100, 20 }, { 0, 0, 100, 30 } },
        { LabelPlacement::left, { 0, 0, 65, 50 }, { 65, 0, 35, 50 } },
        { LabelPlacement::right, { 35, 0, 65, 50 }, { 0, 0, 35, 50 } },
        { LabelPlacement::none, { 0, 0, 100, 0 }, { 0, 0, 100, 50 } },
        { (LabelPlacement) 9, { 0, 0, 100, 20 }, { 0, 20, 100, 30 } },
    };
    for (const auto& c : cases)
    {
        // Font 15 and gap 5 give a 20-high band (15 + 5) above or below, and a 65-wide band to the
        // left or right. Placement none leaves a zero-height band at the top with the whole
        // rectangle as content, and placement 9 acts as above.
        const auto bands = labelBandFor(rect, c.placement, 15, 5);
        EXPECT_EQ(bands.band, c.band) << (int) c.placement;
        EXPECT_EQ(bands.content, c.content) << (int) c.placement;
    }
    // A band never exceeds the rectangle it is cut from.
    EXPECT_EQ(labelBandFor({ 0, 0, 40, 10 }, LabelPlacement::above, 15, 5).band, R(0, 0, 40, 10));
    EXPECT_EQ(labelBandFor({ 0, 0, 40, 10 }, LabelPlacement::left, 15, 5).band, R(0, 0, 40, 10));
}

TEST(LayoutPass, JustifySlack)
{
    struct Case { const char* name; Justify justify; int slack; int count; int offset; std::vector<int> gaps; };
    // spaceBetween with 4 items puts no gap before the first item and places the edges at
    // round(10/3) = 3, round(20/3) = 7 and 10, so the gaps are 3, 4 and 3. spaceAround with 2
    // items gives each item 5: half of it, 2.5, rounds up to an offset of 3, and the full 5 goes
    // between the items. Centring -7 gives -4, which is -7 shifted right by one.
    const Case cases[] = {
        { "start", Justify::start, 10, 3, 0, { 0, 0, 0 } },
        { "centre odd slack rounds down", Justify::centre, 7, 2, 3, { 0, 0 } },
        { "centre negative slack shifts arithmetically", Justify::centre, -7, 2, -4, { 0, 0 } },
        { "end", Justify::end, 7, 2, 7, { 0, 0 } },
        { "spaceBetween", Justify::spaceBetween, 10, 3, 0, { 0, 5, 5 } },
        { "spaceBetween rounds cumulatively", Justify::spaceBetween, 10, 4, 0, { 0, 3, 4, 3 } },
        { "spaceBetween one item", Justify::spaceBetween, 10, 1, 0, { 0 } },
        { "spaceAround", Justify::spaceAround, 10, 2, 3, { 0, 5 } },
        { "spaceAround without items", Justify::spaceAround, 10, 0, 0, {} },
        { "centre without items", Justify::centre, 10, 0, 5, {} },
        { "end without items", Justify::end, 10, 0, 10, {} },
        { "value above 4 acts as start", (Justify) 9, 10, 2, 0, { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        // offset and gaps start with the junk values -99 and { 42 }, so every case proves that the
        // function sets the offset and replaces the vector instead of appending to it.
        int offset = -99;
        std::vector<int> gaps { 42 };
        distributeJustifySlack(c.justify, c.slack, c.count, offset, gaps);
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(gaps, c.gaps) << c.name;
    }
}

TEST(LayoutPass, VariableCells)
{
    struct Case { const char* name; std::vector<int> sizes; int available; Justify justify; std::vector<int> edges; };
    // The result holds sizes.size() + 1 edges, starting at the justify offset. Centring 10 and 20
    // in 60 leaves 30 of slack, giving an offset of 15 and edges 15, 25 and 45. Shrinking to 17
    // puts the middle edge at 17 * 10 / 30 = 5.67, which rounds to 6. Shrinking 10 and 10 to 5
    // gives 2.5, which rounds to 3. With no sizes the single edge is the offset, clamped to 0 when
    // the space is negative.
    const Case cases[] = {
        { "centred", { 10, 20 }, 60, Justify::centre, { 15, 25, 45 } },
        { "spread", { 10, 20 }, 60, Justify::spaceBetween, { 0, 40, 60 } },
        { "shrunk in proportion", { 10, 20 }, 15, Justify::end, { 0, 5, 15 } },
        { "negative space shrinks to nothing", { 10, 20 }, -6, Justify::start, { 0, -2, -6 } },
        { "no sizes", {}, 30, Justify::end, { 30 } },
        { "no sizes and negative space", {}, -5, Justify::end, { 0 } },
        { "zero sizes and negative space", { 0, 0 }, -5, Justify::end, { 0, 0, 0 } },
        { "no sizes around", {}, 30, Justify::spaceAround, { 0 } },
        { "a shrunk edge is rounded, not truncated", { 10, 20 }, 17, Justify::start, { 0, 6, 17 } },
        { "a shrunk edge at a half rounds away from zero", { 10, 10 }, 5, Justify::start, { 0, 3, 5 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(distributeVariableCells(c.sizes, c.available, c.justify), c.edges) << c.name;
}

TEST(LayoutPass, CellGrid)
{
    const std::vector<Size> five(5, Size { 10, 10 });
    {
        std::vector<Size> sizes { { 10, 5 }, { 20, 6 }, { 30, 7 }, { 40, 8 }, { 50, 9 } };
        // The arguments after the direction are rows then columns, with -1 meaning unset. Five
        // cells in 2 columns need 3 rows. Column 0 holds cells 0 to 2, so its width is max(10, 20,
        // 30) = 30, and column 1 holds cells 3 and 4, giving 50. The row heights are max(5, 8),
        // max(6, 9) and 7.
        const auto g = computeCellGrid(Direction::column, -1, 2, sizes);
        EXPECT_EQ(g.rows, 3);
        EXPECT_EQ(g.columns, 2);
        // Filled top to bottom: the fourth cell opens column 1 at row 0.
        EXPECT_EQ(g.columnWidths, (std::vector<int> { 30, 50 }));
        EXPECT_EQ(g.rowHeights, (std::vector<int> { 8, 9, 7 }));
    }
    {
        std::vector<Size> sizes { { 10, 5 }, { 20, 6 }, { 30, 7 } };
        // Three cells in 2 rows need 2 columns. Row 0 holds cells 0 and 1 and row 1 holds cell 2,
        // so column 0 is max(10, 30) wide and row 0 is max(5, 6) high.
        const auto g = computeCellGrid(Direction::row, 2, -1, sizes);
        EXPECT_EQ(g.rows, 2);
        EXPECT_EQ(g.columns, 2);
        // Filled left to right: the third cell opens row 1.
        EXPECT_EQ(g.columnWidths, (std::vector<int> { 30, 20 }));
        EXPECT_EQ(g.rowHeights, (std::vector<int> { 6, 7 }));
    }
    {
        // When both counts are given, rows is recomputed from columns: 5 cells in 2 columns gives
        // 3 rows, not the 3 by 2 asked for.
        const auto g = computeCellGrid(Direction::row, 3, 2, five); // columns win over rows
        EXPECT_EQ(g.columns, 2);
        EXPECT_EQ(g.rows, 3);
    }
    {
        const auto g = computeCellGrid(Direction::stack, -1, -1, five);
        EXPECT_EQ(g.rows, 5);
        EXPECT_EQ(g.columns, 1);
    }
    {
        const auto g = computeCellGrid(Direction::row, -1, -1, {}); // n = max(1, 0)
        EXPECT_EQ(g.rows, 1);
        EXPECT_EQ(g.columns, 1);
        // An empty list still yields a 1 by 1 grid, whose single column has width 0.
        EXPECT_EQ(g.columnWidths, (std::vector<int> { 0 }));
    }
}

TEST(LayoutPass, NaturalSizes)
{
    // The defaults give knob 80, font 15, padding 3 and gap 5. empty is just padding, 3 on each
    // side. A view measures 160 by 120 before padding. fixedWide takes its fixed 840 as width,
    // while its height stays 120 plus 50 on each side. mapped uses its map entry: a 64 by 32
    // cycling button beside an 80 by 28 combo box gives 144 + 6 by 32 + 6.
    auto d = builtInDefaults();
    addNode(d, "empty");
    auto& view = addNode(d, "view");
    view.view = "x";
    auto& fixedWide = addNode(d, "fixedWide");
    fixedWide.fixedWidth = 840;
    fixedWide.padding = 50;
    fixedWide.view = "x";
    auto& knobs = addNode(d, "knobs");
    knobs.parameters = { "a", "b" };
    auto& titled = addNode(d, "titled");
    titled.parameters = { "a" };
    titled.title = "T";
    auto& titledLeft = addNode(d, "titledLeft");
    titledLeft.parameters = { "a" };
    titledLeft.title = "T";
    titledLeft.labelPlacement = LabelPlacement::left;
    auto& mapped = addNode(d, "mapped");
    mapped.parameterPrefix = "p";
    auto& mappedEmpty = addNode(d, "mappedEmpty");
    mappedEmpty.parameters = { "a", "b" };
    auto& parent = addNode(d, "parent");
    parent.children = { "knobs", "missing", "view", "banded" };
    auto& banded = addNode(d, "banded");
    banded.inTitleBand = true;
    banded.fixedWidth = 500;

    const CellWidgets cells { { "mapped", { Widget::cyclingButton, Widget::comboBox } }, { "mappedEmpty", {} } };
    struct Case { const char* id; Size expected; };
    const Case cases[] = {
        { "empty", { 6, 6 } },
        { "view", { 166, 126 } },
        { "fixedWide", { 840, 220 } },
        { "knobs", { 166, 106 } },             // two knobs of 80 x 100 in a row
        { "titled", { 86, 126 } },             // + f + g above
        { "titledLeft", { 216, 86 } },         // caption and title beside
        { "mapped", { 150, 38 } },             // the map's widgets win
        { "mappedEmpty", { 6, 6 } },           // an empty entry measures nothing
        { "parent", { 166 + 166 + 5 + 6, 126 + 6 } }, // missing and title-band children ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(naturalSize(d, d.nodes.at(c.id), cells), c.expected) << c.id;
}

// Three children of natural width 10 in a row with 40 pixels of room (10 spare).
std::vector<PlacedNode> spareRow(std::vector<float> weights, std::optional<Distribution> distribution, Justify justify)
{
    // Static, because the returned PlacedNode entries hold pointers to nodes of this document, as
    // ColumnOfWeightedViews checks. Each call reassigns it, so the callers here read only bounds.
    static LayoutDocument d;
    d = builtInDefaults();
    d.gap = 0;
    d.padding = 0;
    auto& root = addNode(d, "root");
    root.justify = justify;
    root.distribution = distribution;
    for (size_t i = 0; i < weights.size(); ++i)
    {
        const juce::String id = "c" + juce::String((int) i);
        root.children.add(id);
        auto& c = addNode(d, id);
        c.fixedWidth = 10;
        c.weight = weights[i];
    }
    // n children of fixed width 10 in 10n + 10, with gap and padding set to 0, leave exactly 10
    // spare.
    return layoutTree(d, { 0, 0, 10 * (int) weights.size() + 10, 20 }, {});
}

std::vector<int> xs(const std::vector<PlacedNode>& placed)
{
    std::vector<int> out;
    // Starts at 1 to skip the root at index 0, leaving the children in order.
    for (size_t i = 1; i < placed.size(); ++i)
        out.push_back(placed[i].bounds.getX());
    return out;
}

std::vector<int> widths(const std::vector<PlacedNode>& placed)
{
    std::vector<int> out;
    // Starts at 1 to skip the root, as xs does.
    for (size_t i = 1; i < placed.size(); ++i)
        out.push_back(placed[i].bounds.getWidth());
    return out;
}

TEST(LayoutPass, RowSharesMissingSpaceFixedFirst)
{
    auto d = builtInDefaults();
    d.gap = 0;
    d.padding = 0;
    addNode(d, "root").children = { "a", "b", "c" };
    addNode(d, "a").fixedWidth = 100;
    auto& b = addNode(d, "b");
    b.parameters = { "x" };
    b.buttonWidth = 50;
    auto& c = addNode(d, "c");
    c.parameters = { "y" };
    c.buttonWidth = 150;
    const CellWidgets cells { { "b", { Widget::textButton } }, { "c", { Widget::textButton } } };

    // Natural widths 100 (fixed), 50 and 150 in 200: the fixed child first,
    // the other two share the rest in proportion.
    EXPECT_EQ(widths(layoutTree(d, { 0, 0, 200, 40 }, cells)), (std::vector<int> { 100, 25, 75 }));
    // The fixed 100 is taken first, and the remaining 100 is shared 50 : 150, giving 25 and 75, so
    // the x positions run 0, 100, 125.
    EXPECT_EQ(xs(layoutTree(d, { 0, 0, 200, 40 }, cells)), (std::vector<int> { 0, 100, 125 }));
    // Less room than the fixed child alone: it is cut, the others get nothing.
    EXPECT_EQ(widths(layoutTree(d, { 0, 0, 60, 40 }, cells)), (std::vector<int> { 60, 0, 0 }));
    // Cumulative rounding keeps the sum: 101 shared as 100 : 50 : 150.
    d.nodes["a"].fixedWidth = 0;
    d.nodes["a"].parameters = { "z" };
    d.nodes["a"].buttonWidth = 100;
    const CellWidgets three { { "a", { Widget::textButton } }, { "b", { Widget::textButton } }, { "c", { Widget::textButton } } };
    // The running edges are 101 * 100 / 300 = 33.67, which rounds to 34, and 101 * 150 / 300 =
    // 50.5, which rounds to 51, then 101. That gives widths 34, 17 and 50, which sum to 101.
    EXPECT_EQ(widths(layoutTree(d, { 0, 0, 101, 40 }, three)), (std::vector<int> { 34, 17, 50 }));
    // 75 shared as 100 : 50 : 150: running edges 25, lround(37.5) = 38, 75.
    EXPECT_EQ(widths(layoutTree(d, { 0, 0, 75, 40 }, three)), (std::vector<int> { 25, 13, 37 }));
}

TEST(LayoutPass, RowChildrenTakeTheirFixedHeightUpToTheContentHeight)
{
    auto d = builtInDefaults();
    auto& root = addNode(d, "root");
    root.padding = 0;
    root.gap = 0;
    root.children = { "short", "tall", "free" };
    root.justify = Justify::start;
    auto& shortChild = addNode(d, "short");
    shortChild.fixedWidth = 20;
    shortChild.fixedHeight = 12;
    auto& tall = addNode(d, "tall");
    tall.fixedWidth = 20;
    tall.fixedHeight = 90;
    addNode(d, "free").fixedWidth = 20;
    d.distribution = Distribution::byJustify;
    // The document-level byJustify, with the root justified to start, packs the 20-wide children
    // from x 0. The content height is the rectangle's 40, starting at its top, 5.
    const auto placed = layoutTree(d, { 0, 5, 100, 40 }, {});
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[1].bounds, R(0, 5, 20, 12)) << "below the content height: its own height, at the top";
    EXPECT_EQ(placed[2].bounds, R(20, 5, 20, 40)) << "above it: the content height";
    EXPECT_EQ(placed[3].bounds, R(40, 5, 20, 40));
}

// A title-band child is centred on the title line: y = f / 2 + band top - h / 2
// in single precision, rounded to the nearest integer with ties to even.
TEST(LayoutPass, TitleBandChildRoundsHalvesToEven)
{
    struct Case { int height; int y; };
    // Band top 1 (padding 3 halved and truncated), f = 15: y = 8.5 - h / 2.
    const Case cases[] = { { 12, 2 }, { 10, 4 }, { 11, 3 } };
    for (const auto& c : cases)
    {
        auto d = builtInDefaults();
        auto& root = addNode(d, "root");
        root.children = { "selector" };
        auto& selector = addNode(d, "selector");
        selector.inTitleBand = true;
        selector.fixedWidth = 40;
        selector.fixedHeight = c.height;
        const auto placed = layoutTree(d, { 0, 0, 300, 100 }, {});
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_EQ(placed[1].bounds, R(260, c.y, 40, c.height)) << c.height;
    }
}

TEST(LayoutPass, SpareSpaceByWeightDistributionAndJustify)
{
    // Weights widen fixed children too: +3 and +7 for weights 1 and 2.
    EXPECT_EQ(widths(spareRow({ 1, 2 }, {}, Justify::centre)), (std::vector<int> { 13, 17 }));
    // With equalShares the 10 spare splits along the running edges 3, 7 and 10, adding 3, 4 and 3
    // to the widths.
    EXPECT_EQ(widths(spareRow({ 0, 0, 0 }, Distribution::equalShares, Justify::centre)), (std::vector<int> { 13, 14, 13 }));
    // spaceBetween with Justify::end still spreads the children: gaps of 5 put them at 0, 15 and
    // 30. byJustify with end shifts all three by the 10 of slack instead.
    EXPECT_EQ(xs(spareRow({ 0, 0, 0 }, Distribution::spaceBetween, Justify::end)), (std::vector<int> { 0, 15, 30 }));
    EXPECT_EQ(xs(spareRow({ 0, 0, 0 }, Distribution::byJustify, Justify::end)), (std::vector<int> { 10, 20, 30 }));
    // spaceAround gives an offset of 3 and a gap of 5, so the second child starts at 3 + 10 + 5 =
    // 18. Centring offsets both children by 5.
    EXPECT_EQ(xs(spareRow({ 0, 0 }, Distribution::byJustify, Justify::spaceAround)), (std::vector<int> { 3, 18 }));
    EXPECT_EQ(xs(spareRow({ 0, 0 }, Distribution::byJustify, Justify::centre)), (std::vector<int> { 5, 15 }));
    // Without its own distribution a node takes the document's (spaceBetween).
    EXPECT_EQ(xs(spareRow({ 0, 0 }, std::nullopt, Justify::end)), (std::vector<int> { 0, 20 }));
}

TEST(LayoutPass, ColumnOfWeightedViews)
{
    auto d = builtInDefaults();
    auto& root = addNode(d, "root");
    root.direction = Direction::column;
    root.padding = 0;
    root.gap = 10;
    root.children = { "a", "b" };
    auto& a = addNode(d, "a");
    a.view = "v";
    a.padding = 0;
    a.weight = 1;
    auto& b = addNode(d, "b");
    b.view = "v";
    b.padding = 0;
    b.weight = 3;
    // 400 minus the gap of 10 leaves 390. The two views measure 120 each, so 150 is spare, split 1
    // : 3 into 37.5 and 112.5. The running edge rounds to 38, giving heights of 158 and 232, and b
    // starts at 158 + 10.
    const auto placed = layoutTree(d, { 0, 0, 100, 400 }, {});
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].node, &d.nodes.at("root"));
    EXPECT_EQ(placed[1].bounds, R(0, 0, 100, 158));
    EXPECT_EQ(placed[2].bounds, R(0, 168, 100, 232));
}

TEST(LayoutPass, StackPlacesChildrenByJustify)
{
    auto d = builtInDefaults();
    auto& root = addNode(d, "root");
    root.direction = Direction::stack;
    root.padding = 0;
    root.children = { "a", "b" };
    auto& a = addNode(d, "a");
    a.fixedWidth = 41;
    a.fixedHeight = 500; // limited by the content height
    addNode(d, "b");
    // a is 41 wide, so centring puts it at (100 - 41) / 2 = 29.5, which truncates to 29, and end
    // puts it at 59. b has no fixed size and fills the whole 100 by 50.
    for (auto [justify, x] : { std::pair { Justify::start, 0 }, { Justify::centre, 29 }, { Justify::end, 59 } })
    {
        root.justify = justify;
        const auto placed = layoutTree(d, { 0, 0, 100, 50 }, {});
        ASSERT_EQ(placed.size(), 3u);
        EXPECT_EQ(placed[1].bounds, R(x, 0, 41, 50)) << (int) justify;
        EXPECT_EQ(placed[2].bounds, R(0, 0, 100, 50));
    }
}

TEST(LayoutPass, DegenerateDocuments)
{
    auto d = builtInDefaults();
    d.root = "nothing";
    addNode(d, "a");
    // A root id that names no node yields no placements at all, even though node a exists.
    EXPECT_TRUE(layoutTree(d, { 0, 0, 100, 100 }, {}).empty());

    // Cycles: two nodes listing each other, and a node listing itself, are
    // measured and placed without entering a node already on the path.
    auto c = builtInDefaults();
    c.padding = 0;
    c.gap = 0;
    auto& root = addNode(c, "root");
    root.children = { "root", "x" };
    auto& x = addNode(c, "x");
    x.children = { "y" };
    auto& y = addNode(c, "y");
    y.children = { "x", "leaf" };
    addNode(c, "leaf").view = "v";
    // The measure equals the leaf's 160 by 120 view alone, so neither the self-listing root nor
    // the x and y cycle adds size. The four placements are root, x, y and leaf, each placed once.
    EXPECT_EQ(naturalSize(c, c.nodes.at("root"), {}), (Size { 160, 120 }));
    const auto placed = layoutTree(c, { 0, 0, 200, 200 }, {});
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[3].node->id, "leaf");
    EXPECT_EQ(placed[3].bounds, R(0, 0, 160, 200));
}

// The built-in layout with the product's cell widgets: a knob per parameter,
// the cloud's three knobs, the selectors and the two buttons.
CellWidgets productCells()
{
    CellWidgets cells;
    for (const auto& [id, node] : baked::aloftLayout().nodes)
        cells[id] = std::vector<Widget>((size_t) node.parameters.size(), Widget::knob);
    cells["cloud"] = { Widget::knob, Widget::knob, Widget::knob };
    cells["viewSwitch"] = { Widget::segmentedSwitch };
    // An empty entry makes the node measure as padding only, as mappedEmpty shows.
    cells["spectrumScale"] = {}; // hidden in the envelope view
    cells["movementSelector"] = { Widget::segmented }; // the shape control is never visible
    cells["freeze"] = { Widget::cyclingButton };
    cells["release"] = { Widget::momentaryButton };
    return cells;
}

TEST(BuiltinLayout, MainNodesOverTheRootsNaturalSize)
{
    const auto& d = baked::aloftLayout();
    const auto cells = productCells();
    const auto size = naturalSize(d, *d.rootNode(), cells);
    EXPECT_EQ(size, (Size { 840, 709 }));

    // Laying out at exactly the natural size leaves no spare space, so the pinned rectangles are
    // the tree's natural placement.
    const auto placed = layoutTree(d, { 0, 0, size.width, size.height }, cells);
    // Every node appears once, including spectrumScale, which has no widgets.
    EXPECT_EQ(placed.size(), d.nodes.size());
    std::map<juce::String, R> at;
    for (const auto& p : placed)
        at.emplace(p.node->id, p.bounds);

    const std::pair<const char*, R> expected[] = {
        { "main", { 0, 0, 840, 709 } },
        { "animation", { 3, 3, 834, 204 } },
        { "frozen", { 3, 3, 834, 204 } },
        { "plotControls", { 3, 3, 834, 30 } },
        { "plotSpacer", { 3, 3, 658, 30 } },
        { "viewSelector", { 661, 3, 176, 30 } },
        { "viewSwitch", { 661, 3, 176, 30 } },
        { "spectrumScale", { 795, 3, 42, 30 } },
        { "liveRow", { 3, 207, 834, 76 } },
        { "threshold", { 3, 207, 68, 76 } },
        { "attack", { 71, 207, 68, 76 } },
        { "live", { 139, 207, 522, 76 } },
        { "freeze", { 661, 207, 100, 76 } },
        { "release", { 761, 207, 76, 76 } },
        { "controls", { 3, 283, 834, 423 } },
        { "controlStack", { 3, 283, 834, 423 } },
        { "playRow", { 3, 283, 834, 154 } },
        { "grainPosition", { 13, 316, 198, 111 } },
        { "grainLength", { 219, 316, 197, 111 } },
        { "grainRate", { 424, 316, 198, 111 } },
        { "grainReverse", { 630, 316, 197, 111 } },
        { "spaceRow", { 3, 445, 834, 124 } },
        { "grainFilter", { 3, 445, 245, 124 } },
        { "stereo", { 256, 445, 239, 124 } },
        { "cloud", { 503, 445, 334, 124 } },
        { "timeRow", { 3, 577, 834, 129 } },
        { "movement", { 3, 577, 276, 129 } },
        { "movementSelector", { 99, 577, 180, 25 } },
        { "capture", { 287, 577, 205, 129 } },
        { "captureLength", { 297, 610, 56, 86 } },
        { "captureOffset", { 361, 610, 56, 86 } },
        { "captureWait", { 425, 610, 56, 86 } },
        { "transition", { 500, 577, 205, 129 } },
        { "output", { 713, 577, 124, 129 } },
    };
    for (const auto& [id, rect] : expected)
        EXPECT_EQ(at[id], rect) << id;

    // The title-band child comes out before the group's flow children.
    for (size_t i = 0; i < placed.size(); ++i)
    {
        if (placed[i].node->id == "movement")
        {
            // movement is never the last entry here, because its title-band child follows it, so i
            // + 1 stays in range.
            EXPECT_EQ(placed[i + 1].node->id, "movementSelector");
        }
    }

    // Placed lower in the editor, the same tree only moves down.
    const auto shifted = layoutTree(d, { 0, 61, size.width, size.height }, cells);
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(shifted[i].bounds, placed[i].bounds.translated(0, 61)) << placed[i].node->id;
}

TEST(BuiltinLayout, GroupTitleBand)
{
    const auto& d = baked::aloftLayout();
    // The movement group has a title-band child, so its band is inset.
    EXPECT_EQ(groupTitleBandFor(d, d.nodes.at("movement"), { 3, 577, 276, 129 }, false), R(15, 582, 252, 23));
    EXPECT_EQ(groupTitleBandFor(d, d.nodes.at("capture"), { 287, 577, 205, 129 }, false), R(289, 577, 201, 23));
    EXPECT_EQ(groupTitleBandFor(d, d.nodes.at("capture"), { 287, 577, 205, 129 }, true), R(299, 582, 181, 23));
}

} // namespace
