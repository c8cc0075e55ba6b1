/*
 * Tests the layout document's resolver functions and the built-in layout tree. The resolver cases
 * build small documents with addNode, set document-level values and per-node overrides, and check
 * that each resolved value comes from the node itself, then from the nearest ancestor on the first
 * path found from the root, then from the document. Cycle cases check that the ancestor search
 * ends, and enumeration cases check that out-of-range values fall back to a default. The built-in
 * tests check the tree's shape and pin the resolved sizes of sample nodes.
 */
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/LayoutDocument.h"
#include "support/LayoutNodes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace qw::spec;
using qw::test::addNode;

TEST(LayoutResolvers, InheritAlongTheFirstPath)
{
    LayoutDocument d;
    d.padding = 3;
    d.gap = 5;
    d.fontSize = 15;
    d.root = "root";
    addNode(d, "root", { "a", "b" }).padding = 0;
    // a comes before b in root's children, so shared, which is listed under both, resolves through
    // a and gets gap 8 rather than b's 2.
    addNode(d, "a", { "leaf", "shared" }).gap = 8;
    addNode(d, "b", { "shared", "zero", "negative" }).gap = 2;
    addNode(d, "leaf");
    addNode(d, "shared");
    // Together with negative below, this places the line between set and unset: 0 overrides the
    // inherited 15, while -5 falls through to it.
    addNode(d, "zero").fontSize = 0;
    addNode(d, "negative").fontSize = -5;
    addNode(d, "orphan");
    auto& orphanWithOwn = addNode(d, "orphanWithOwn");
    orphanWithOwn.gap = 1;

    struct Case { const char* id; int padding; int gap; int fontSize; };
    const Case cases[] = {
        { "root", 0, 5, 15 },
        { "leaf", 0, 8, 15 },     // padding 0 from the root, not the document's 3
        { "shared", 0, 8, 15 },   // two parents: the first path wins
        { "zero", 0, 2, 0 },      // 0 counts as set
        { "negative", 0, 2, 15 }, // -5 counts as unset
        { "orphan", 3, 5, 15 },   // unreachable: document values
        { "orphanWithOwn", 3, 1, 15 },
    };
    for (const auto& c : cases)
    {
        const auto& n = d.nodes.at(c.id);
        EXPECT_EQ(resolvedPadding(d, n), c.padding) << c.id;
        EXPECT_EQ(resolvedGap(d, n), c.gap) << c.id;
        EXPECT_EQ(resolvedFontSize(d, n), c.fontSize) << c.id;
    }

    // Without a root node every node gets its own value or the document's.
    d.root = "none";
    // No node is named "none", so the root node's padding 0 no longer reaches leaf, which falls
    // back to the document's 3.
    EXPECT_EQ(resolvedPadding(d, d.nodes.at("leaf")), 3);
    EXPECT_EQ(resolvedGap(d, d.nodes.at("a")), 8);
}

TEST(LayoutResolvers, CyclesDoNotHang)
{
    LayoutDocument d;
    d.root = "root";
    // root lists itself, and x and y list each other, so an ancestor search that re-entered a node
    // already on its path would never end.
    addNode(d, "root", { "root", "x" }).knobSize = 70;
    addNode(d, "x", { "y" });
    addNode(d, "y", { "x", "z" }).knobSize = 40;
    addNode(d, "z");
    addNode(d, "far");
    // z is reached through y, whose 40 is the nearest set value; x is reached directly from root
    // and takes 70; far is unreachable and takes the value of a default-constructed document, here
    // 50.
    EXPECT_EQ(resolvedKnobSize(d, d.nodes.at("z")), 40);
    EXPECT_EQ(resolvedKnobSize(d, d.nodes.at("x")), 70);
    EXPECT_EQ(resolvedKnobSize(d, d.nodes.at("far")), 50); // not found: own or document
}

TEST(LayoutResolvers, OutOfRangeEnumerations)
{
    // Casting 7 and -1 produces values outside the named members; both are expected to map to
    // above, while the named member none passes through unchanged.
    EXPECT_EQ(effectivePlacement((LabelPlacement) 7), LabelPlacement::above);
    EXPECT_EQ(effectivePlacement((LabelPlacement) -1), LabelPlacement::above);
    EXPECT_EQ(effectivePlacement(LabelPlacement::none), LabelPlacement::none);
    EXPECT_EQ(effectiveJustify((Justify) 9), Justify::start);
    EXPECT_EQ(effectiveJustify(Justify::spaceAround), Justify::spaceAround);
}

TEST(BuiltinLayout, TreeIsComplete)
{
    const auto& d = baked::aloftLayout();
    // Comparing addresses checks that every call returns the same object rather than building a
    // new document.
    EXPECT_EQ(&d, &baked::aloftLayout());
    EXPECT_EQ(d.nodes.size(), 48u);
    EXPECT_EQ(d.root, "main");
    EXPECT_FALSE(d.documentFlag1);
    EXPECT_TRUE(d.documentFlag2);

    std::map<juce::String, int> parents;
    for (const auto& [id, node] : d.nodes)
    {
        EXPECT_EQ(node.id, id);
        for (const auto& child : node.children)
        {
            EXPECT_NE(d.find(child), nullptr) << child;
            // Counting each id's appearances in children lists lets the next loop require exactly
            // one parent per node and none for main, so no child is shared between parents.
            ++parents[child];
        }
        EXPECT_EQ(node.inTitleBand, id == "movementSelector") << id;
        // A node may have children or a view, but not both.
        EXPECT_FALSE(! node.children.isEmpty() && node.view.isNotEmpty()) << id;
    }
    for (const auto& [id, node] : d.nodes)
        EXPECT_EQ(parents[id], id == "main" ? 0 : 1) << id;

    EXPECT_EQ(d.nodes.at("cloud").parameterPrefix, "aloft.cloud");
    EXPECT_EQ(d.nodes.at("live").view, "aloft.input");
    EXPECT_EQ(d.nodes.at("frozen").view, "aloft.frozen");
    EXPECT_EQ(d.nodes.at("movementSelector").styleClasses, (juce::StringArray { "waveformStrip", "horizontalSelector" }));
    EXPECT_EQ(d.nodes.at("movementControls").distribution, Distribution::byJustify);
}

TEST(BuiltinLayout, ResolvedSizes)
{
    const auto& d = baked::aloftLayout();
    struct Case { const char* id; int gap; int padding; int knob; int font; int buttonWidth; };
    const Case cases[] = {
        { "movementStart", 3, 0, 56, 15, 64 },
        { "grainLength", 8, 0, 88, 15, 64 },
        { "viewSwitch", 0, 3, 80, 15, 170 },
        { "spectrumScale", 0, 3, 80, 15, 32 },
        { "threshold", 0, 0, 56, 15, 64 },
        { "cloud", 5, 10, 64, 15, 64 },
        { "outputMix", 8, 0, 48, 15, 64 },
        { "main", 0, 3, 80, 15, 64 },
    };
    for (const auto& c : cases)
    {
        const auto& n = d.nodes.at(c.id);
        EXPECT_EQ(resolvedGap(d, n), c.gap) << c.id;
        EXPECT_EQ(resolvedPadding(d, n), c.padding) << c.id;
        EXPECT_EQ(resolvedKnobSize(d, n), c.knob) << c.id;
        EXPECT_EQ(resolvedFontSize(d, n), c.font) << c.id;
        EXPECT_EQ(resolvedButtonWidth(d, n), c.buttonWidth) << c.id;
        // Slider and combo heights are never overridden in the built-in tree, so every listed node
        // expects 24 and 28.
        EXPECT_EQ(resolvedSliderHeight(d, n), 24) << c.id;
        EXPECT_EQ(resolvedComboHeight(d, n), 28) << c.id;
    }
}

} // namespace
