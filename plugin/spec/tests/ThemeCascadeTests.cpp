/*
 * Tests how composeTree cascades a theme down a layout tree, and the contents of the built-in
 * theme and layout. composeTree takes a ThemeDocument, a LayoutDocument, a callback and a style
 * name, and returns one ThemeTokens per node name. Each node starts from its parent's tokens and
 * applies its own style classes as alterations, calling the callback once per applied class with
 * the node, the class and a list of clamped colour names. markingTheme makes the order of
 * application visible, and the built-in tests compare resolveStyle and applyAlterationImpl results
 * against fixed ARGB values and token counts.
 */
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/spec/ThemeDocument.h"
#include "support/LayoutNodes.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::spec;
using qw::test::addNode;
using juce::Colour;

// A theme whose alterations each write one scalar, so the cascade's order of
// application can be read back from the tokens.
ThemeDocument markingTheme()
{
    // "fg" is black in colours while style "button" maps "fg" to the palette's white, so the
    // chosen style decides which colour a later brightness move starts from.
    ThemeDocument doc;
    doc.base.colours["fg"] = Colour(0xFF000000);
    doc.base.palette["white"] = Colour(0xFFFFFFFF);
    doc.base.styles["button"]["fg"] = "white";
    for (const char* name : { "a", "b", "c" })
    {
        Alteration alt;
        alt.name = name;
        // Each alteration adds a scalar under its own name and overwrites "last", so a node's
        // scalars show every class above it and "last" shows the most recent one.
        alt.tokens.scalars[name] = 1.0f;
        alt.tokens.strings["last"] = name;
        doc.alterations[name] = alt;
    }
    Alteration bright;
    bright.name = "bright";
    // A global move of +0.5 brightness; -1 for saturation and alpha leaves them as they are.
    bright.move = { 0.5f, -1, 0, -1 };
    doc.alterations["bright"] = bright;
    return doc;
}

TEST(ComposeTree, CascadeRules)
{
    const auto doc = markingTheme();
    LayoutDocument layout;
    layout.root = "root";
    // The root lists itself and "ghost", a name with no node, as children, so the cascade must
    // neither loop on the self-reference nor fail on the missing node.
    addNode(layout, "root", { "left", "right", "root", "ghost" }, { "a" });
    // "unknown" names no alteration and is skipped without a callback.
    addNode(layout, "left", { "shared" }, { "b", "unknown" });
    addNode(layout, "right", { "shared" }, { "c" });
    addNode(layout, "shared", {}, {});
    addNode(layout, "island", { "islandChild" }, { "c" });
    addNode(layout, "islandChild", {}, { "b" });

    std::vector<std::pair<juce::String, juce::String>> warned;
    const auto tokens = composeTree(doc, layout, [&](auto& node, auto& alt, auto&) { warned.push_back({ node, alt }); }, "basic");

    EXPECT_EQ(tokens.size(), 7u); // every node, plus "ghost": a child name without a node
    EXPECT_EQ(tokens.at("root").strings.at("last"), "a");
    EXPECT_EQ(tokens.at("left").strings.at("last"), "b");
    EXPECT_EQ(tokens.at("left").scalars.count("a"), 1u);
    EXPECT_EQ(tokens.at("right").strings.at("last"), "c");
    EXPECT_EQ(tokens.at("shared").strings.at("last"), "b"); // first parent visited wins
    // "ghost" has no node and so no classes; it receives the root's composed tokens unchanged.
    EXPECT_EQ(tokens.at("ghost"), tokens.at("root"));
    // Unreachable nodes hang under the root tokens, their subtrees still cascade.
    EXPECT_EQ(tokens.at("island").scalars.count("a"), 0u);
    EXPECT_EQ(tokens.at("islandChild").strings.at("last"), "b");
    // "islandChild" inherits "c" from "island" and then applies "b", so "last" is "b" and scalar
    // "c" remains.
    EXPECT_EQ(tokens.at("islandChild").scalars.count("c"), 1u);

    // One warning per applied style class, none for unknown names; unreachable
    // nodes after the tree, in key order.
    const std::vector<std::pair<juce::String, juce::String>> expected {
        { "root", "a" }, { "left", "b" }, { "right", "c" }, { "island", "c" }, { "islandChild", "b" }
    };
    EXPECT_EQ(warned, expected);
}

TEST(ComposeTree, DegenerateLayouts)
{
    const auto doc = markingTheme();
    // An empty layout yields an empty map, and an empty callback must be accepted.
    EXPECT_TRUE(composeTree(doc, LayoutDocument {}, {}, "basic").empty());

    LayoutDocument noRoot;
    noRoot.root = "missing";
    // The root name matches no node, so both nodes are unreachable and are taken in key order: "a"
    // first, then "b".
    addNode(noRoot, "b", { "a" }, { "b" });
    addNode(noRoot, "a", {}, { "a" });
    const auto tokens = composeTree(doc, noRoot, {}, "basic");
    ASSERT_EQ(tokens.size(), 2u);
    // Key order: "a" is visited first from the root tokens, so it does not see "b".
    EXPECT_EQ(tokens.at("a").scalars.count("b"), 0u);
    // "b" still gets tokens, and its child "a" keeps the tokens from its first visit, so the map
    // holds 2 entries.
    EXPECT_EQ(tokens.at("b").strings.at("last"), "b");

    LayoutDocument cycle;
    cycle.root = "x";
    addNode(cycle, "x", { "y" }, { "a" });
    // "x" and "y" reach each other and "y" reaches itself; the cascade must stop with 2 entries.
    addNode(cycle, "y", { "x", "y" }, { "b" });
    const auto cyclic = composeTree(doc, cycle, {}, "basic");
    EXPECT_EQ(cyclic.size(), 2u);
    EXPECT_EQ(cyclic.at("y").strings.at("last"), "b");
}

TEST(ComposeTree, ClampsAreReportedAndStylesStartFromTheResolvedBase)
{
    const auto doc = markingTheme();
    LayoutDocument layout;
    layout.root = "root";
    addNode(layout, "root", { "child" }, { "bright" });
    addNode(layout, "child", {}, {});

    std::vector<juce::String> clamped;
    // Only "root" applies an alteration, so the callback runs once and the clamp list it receives
    // is kept.
    composeTree(doc, layout, [&](auto&, auto&, auto& list) { clamped = list; }, "button");
    EXPECT_EQ(clamped, std::vector<juce::String> { "fg" }); // white + 0.5

    const auto basic = composeTree(doc, layout, {}, "basic");
    // Under "basic", "fg" is black; +0.5 brightness gives 0x80 in each channel, with no clamp.
    EXPECT_EQ(basic.at("child").colours.at("fg").getARGB(), 0xFF808080u);
    const auto button = composeTree(doc, layout, {}, "button");
    // Under "button", "fg" starts from palette white, and +0.5 clamps to white, which is the clamp
    // reported above.
    EXPECT_EQ(button.at("child").colours.at("fg").getARGB(), 0xFFFFFFFFu);
}

TEST(ComposeTree, ReferenceMovesDoNotCompound)
{
    const auto& theme = baked::aloftTheme();
    LayoutDocument layout;
    layout.root = "outer";
    addNode(layout, "outer", { "inner" }, { "well" });
    addNode(layout, "inner", {}, { "well" });
    // "well" is applied at both "outer" and "inner", so a move acting on inherited colours would
    // change "inner" a second time.
    const auto tokens = composeTree(theme, layout, {}, "basic");
    EXPECT_EQ(tokens.at("outer").colours.at("fill"), tokens.at("inner").colours.at("fill"));
    // The move still takes effect: "fill" ends below full brightness.
    EXPECT_LT(tokens.at("inner").colours.at("fill").getBrightness(), 1.0f);
}

// The built-in theme resolved as installation resolves it.
ThemeTokens installedBase()
{
    // Built-in base tokens resolved under "basic", the starting point for the alteration tests
    // below.
    return resolveStyle(baked::aloftTheme().base, "basic");
}

const Alteration& alteration(const char* name)
{
    return baked::aloftTheme().alterations.at(name);
}

TEST(BuiltinTheme, Contents)
{
    const auto& theme = baked::aloftTheme();
    // The same address on both calls shows that aloftTheme returns one shared object.
    EXPECT_EQ(&theme, &baked::aloftTheme());
    EXPECT_EQ(theme.version, 1);
    EXPECT_EQ(theme.alterations.size(), 24u);
    for (const auto& [name, alt] : theme.alterations)
    {
        EXPECT_EQ(alt.name, name);
        // No built-in alteration carries a global move or a knobStyle switch; their effects come
        // from tokens and per-name moves.
        EXPECT_TRUE(alt.move.isIdentity()) << name;
        EXPECT_EQ(alt.switches.count("knobStyle"), 0u) << name;
    }
    EXPECT_EQ(theme.base.colours.size(), 24u);
    EXPECT_EQ(theme.base.palette.size(), 12u);
    EXPECT_EQ(theme.base.scalars.size(), 47u);
    EXPECT_EQ(theme.base.strings.size(), 10u);
    EXPECT_EQ(theme.base.strings.at("knob.pairedRangeDisplay"), "auto");
    EXPECT_EQ(theme.base.strings.at("text.title.case"), "upper");
    EXPECT_EQ(theme.base.strings.at("text.title.family"), "barlow");
    EXPECT_EQ(theme.base.knobStyle, KnobStyle::disc);
    EXPECT_TRUE(theme.base.knobReadout);
    EXPECT_FALSE(theme.base.background || theme.base.frame);

    const auto base = installedBase();
    // Resolving "basic" adds 10 roles to the 24 base colours, giving 34; the table lists those 10
    // with their ARGB values.
    EXPECT_EQ(base.colours.size(), 34u);
    const std::pair<const char*, juce::uint32> added[] = {
        { "accent", 0xFF0E9BD6 }, { "arcEmpty", 0xFFDDE5EE }, { "arcFilled", 0xFFD8432C }, { "bg", 0xFFFFFFFF },
        { "dial", 0xFFD8432C }, { "draw", 0xFFE6ECF3 }, { "fg", 0xFF0B1219 }, { "fill", 0xFFFFFFFF },
        { "knobDraw", 0xFFF2F6FA }, { "knobFill", 0xFFFFFFFF },
    };
    for (const auto& [role, argb] : added)
        EXPECT_EQ(base.colours.at(role).getARGB(), argb) << role;
    // "button" is resolved straight from the theme's base, not from the resolved "basic" tokens.
    const auto button = resolveStyle(theme.base, "button");
    EXPECT_EQ(button.colours.at("fg").getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(button.colours.at("fill").getARGB(), 0xFF0E9BD6u);

    EXPECT_EQ(base.scalars.at("tree.lift"), 50.0f);
    EXPECT_EQ(base.scalars.at("brand.scale"), 0.72f);
    EXPECT_EQ(base.scalars.at("spectrogram.floorDb"), -90.0f);
    EXPECT_EQ(base.numberLists.at("grid.levelsDb"), (std::vector<float> { -6, -12, -24 }));
    EXPECT_EQ(base.assets.at("brandMark"), (ThemeAsset { "quarrow_works_mark_png", "quarrow_works_mark_svg" }));
}

TEST(BuiltinTheme, InteractionAlterations)
{
    const auto base = installedBase();

    // The base is passed as both the input and the reference, as the cascade would do at the top.
    const auto hover = applyAlterationImpl(base, alteration("hover"), base);
    const auto fg = base.colours.at("fg");
    const auto lighter = hover.colours.at("fg");
    // "fg" is 0xFF0B1219, with brightness 25/255 from its largest channel; hover adds 0.1 and
    // leaves hue and saturation within rounding.
    EXPECT_NEAR(lighter.getBrightness(), 25.0f / 255.0f + 0.1f, 1.0f / 255.0f);
    EXPECT_NEAR(lighter.getHue(), fg.getHue(), 0.02f);
    EXPECT_NEAR(lighter.getSaturation(), fg.getSaturation(), 0.03f);
    for (const char* role : { "bg", "fill", "draw" })
        EXPECT_EQ(hover.colours.at(role).getBrightness(), 1.0f) << role;
    EXPECT_TRUE(hover.knobReadout);

    const auto disabled = applyAlterationImpl(base, alteration("disabled"), base);
    // Saturation 0 turns "fg" into grey at brightness 0x19, and alpha 0.4 gives 0x66, so the
    // result is 0x66191919.
    EXPECT_EQ(disabled.colours.at("fg").getARGB(), 0x66191919u);
    EXPECT_EQ(disabled.colours.at("bg").getARGB(), 0x66FFFFFFu);
    EXPECT_EQ(disabled.colours.at("fill").getARGB(), 0x66FFFFFFu);
    // "dial" is not among the roles disabled moves, so it keeps the base colour.
    EXPECT_EQ(disabled.colours.at("dial"), base.colours.at("dial"));

    const auto inverted = applyAlterationImpl(base, alteration("inverted"), base);
    EXPECT_EQ(inverted.colours.at("fill").getARGB(), 0xFF0B1219u);
    EXPECT_EQ(inverted.colours.at("fg").getARGB(), 0xFFFFFFFFu);
}

TEST(BuiltinTheme, NodeTokensOfTheBuiltinLayout)
{
    const auto& layout = baked::aloftLayout();
    const auto tokens = composeTree(baked::aloftTheme(), layout, {}, "basic");
    // One entry per layout node shows that no child name in the built-in layout lacks a node.
    EXPECT_EQ(tokens.size(), layout.nodes.size());
    for (const auto& [name, t] : tokens)
        EXPECT_EQ(t.knobStyle, KnobStyle::disc) << name;

    EXPECT_EQ(tokens.at("frozen").colours.at("fill").getARGB(), 0xFF12181Fu);
    EXPECT_FALSE(tokens.at("frozen").background);

    const auto& live = tokens.at("live");
    EXPECT_EQ(live.colours.at("material").getARGB(), 0xFF1A1A1Au);
    EXPECT_EQ(live.colours.at("computed").getARGB(), 0xFF0B6EA8u);
    EXPECT_EQ(live.colours.at("grid").getARGB(), 0x1E0E9BD6u);
    EXPECT_TRUE(live.background && live.frame);

    const auto& freeze = tokens.at("freeze");
    EXPECT_TRUE(freeze.frame);
    EXPECT_FALSE(freeze.background);
    EXPECT_EQ(freeze.colours.at("draw").getARGB(), 0xFFC9D3DCu);

    // "plain" below "box": neither background nor frame, the box's colours.
    const auto& box = tokens.at("capture");
    EXPECT_TRUE(box.background && box.frame);
    EXPECT_EQ(box.strings.at("title.rule"), "none");
    const auto& inBox = tokens.at("captureLength");
    EXPECT_FALSE(inBox.background || inBox.frame);
    EXPECT_EQ(inBox.colours, box.colours);

    EXPECT_EQ(tokens.at("grainLength").scalars.at("knob.pairedSizeScale"), 1.08f);
    EXPECT_EQ(tokens.at("movementSelector").strings.at("button.orientation"), "horizontal");
    EXPECT_EQ(tokens.at("spectrumScale").strings.at("text.title.family"), "system");

    // Under the style "button" the style's roles apply below every node that
    // does not set them itself.
    const auto buttons = composeTree(baked::aloftTheme(), layout, {}, "button");
    EXPECT_EQ(buttons.at("threshold").colours.at("fill").getARGB(), 0xFF0E9BD6u);
    EXPECT_EQ(buttons.at("threshold").colours.at("fg").getARGB(), 0xFFFFFFFFu);
    // "viewSwitch" sits under a node whose "framed" class sets "fill", and that value beats the
    // style's "fill".
    EXPECT_EQ(buttons.at("viewSwitch").colours.at("fill").getARGB(), 0xFF12181Fu); // set by "framed" above it
    EXPECT_EQ(buttons.at("freeze").colours.at("fill").getARGB(), 0xFFFFFFFFu);
}

} // namespace
