/*
 * Tests the single-step primitives behind the theme cascade: movedColour, applyAlterationImpl and
 * resolveStyle. A ColourMove is given as { brightness, saturation, hue, alpha }. Brightness and
 * hue are added, with hue wrapping; saturation and alpha are set outright, and -1 leaves them as
 * they are. movedColour reports through a bool whether brightness or saturation had to be clamped.
 * applyAlterationImpl writes an alteration's tokens over its input, copies only the named
 * switches, applies moves and a swap, and can take moved colours from a reference; resolveStyle
 * copies a style's palette entries into the colours.
 */
#include "plugin/spec/ThemeTokens.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::spec;
using juce::Colour;

float hueOf(Colour c) { return c.getHue(); }

TEST(ColourMove, ArithmeticTable)
{
    struct Case { const char* name; juce::uint32 in; ColourMove move; juce::uint32 out; bool clamped; };
    // Worked examples: 0x33 is 0.2 of 255, and +0.2 gives 0.4, or 0x66. Hue 0.5 plus 0.75 is 1.25,
    // which wraps to 0.25. Alpha above 1 is capped without setting the clamp flag.
    const Case cases[] = {
        { "identity keeps the colour", 0xFF0B1219, {}, 0xFF0B1219, false },
        { "brightness up", 0xFF333333, { 0.2f, -1, 0, -1 }, 0xFF666666, false },
        { "brightness above 1 clamps", 0xFFFFFFFF, { 0.1f, -1, 0, -1 }, 0xFFFFFFFF, true },
        { "brightness below 0 clamps", 0xFF202020, { -0.5f, -1, 0, -1 }, 0xFF000000, true },
        { "saturation 0 and alpha 0.4 give a grey", 0xFF0B1219, { 0, 0.0f, 0, 0.4f }, 0x66191919, false },
        { "saturation above 1 clamps", 0xFF804040, { 0, 1.5f, 0, -1 }, 0xFF800000, true },
        { "hue 0.5 plus 0.75 is 0.25", 0xFF00FFFF, { 0, -1, 0.75f, -1 }, 0xFF80FF00, false },
        { "hue 0.5 minus 0.75 wraps to 0.75", 0xFF00FFFF, { 0, -1, -0.75f, -1 }, 0xFF8000FF, false },
        { "alpha above 1 is opaque", 0x10FF0000, { 0, -1, 0, 3.0f }, 0xFFFF0000, false },
        { "alpha 0 is transparent", 0xFFFF0000, { 0, -1, 0, 0.0f }, 0x00FF0000, false },
        { "black has no hue to move", 0xFF000000, { 0, -1, 0.3f, -1 }, 0xFF000000, false },
        { "a grey gains no hue from a hue move", 0xFF808080, { 0, -1, 0.3f, -1 }, 0xFF808080, false },
    };
    for (const auto& c : cases)
    {
        // Reset before each case, since movedColour writes the flag and a stale value would hide a
        // missing write.
        bool clamped = false;
        const auto out = movedColour(Colour(c.in), c.move, clamped);
        EXPECT_EQ(out.getARGB(), c.out) << c.name << ": got " << out.toDisplayString(true);
        EXPECT_EQ(clamped, c.clamped) << c.name;
    }

    // A brightness move within range clears the flag; a later saturation clamp sets it.
    bool clamped = true;
    movedColour(Colour(0xFF808080), { 0.1f, -1, 0, -1 }, clamped);
    EXPECT_FALSE(clamped);
    movedColour(Colour(0xFF808080), { 0.1f, 2.0f, 0, -1 }, clamped);
    EXPECT_TRUE(clamped);
}

TEST(ColourMove, BrightnessMoveKeepsHueAndSaturation)
{
    bool clamped = false;
    const Colour ink(0xFF0B1219);
    const auto lighter = movedColour(ink, { 0.1f, -1, 0, -1 }, clamped);
    // The ink's brightness is 25/255 from its 0x19 channel; +0.1 must keep hue and saturation
    // within rounding.
    EXPECT_NEAR(lighter.getBrightness(), 25.0f / 255.0f + 0.1f, 1.0f / 255.0f);
    EXPECT_NEAR(hueOf(lighter), hueOf(ink), 0.02f);
    EXPECT_NEAR(lighter.getSaturation(), ink.getSaturation(), 0.03f);
    EXPECT_FALSE(clamped);
}

ThemeTokens sampleTokens()
{
    ThemeTokens t;
    t.colours = { { "bg", Colour(0xFFFFFFFF) }, { "fg", Colour(0xFF0B1219) }, { "fill", Colour(0xFF336699) } };
    t.palette = { { "ink", Colour(0xFF101010) }, { "paper", Colour(0xFFF0F0F0) } };
    // "basic" maps "fg" to ink and "bg" to paper; "button" only remaps "fg" to paper, which
    // resolveStyle tests rely on.
    t.styles = { { "basic", { { "fg", "ink" }, { "bg", "paper" } } }, { "button", { { "fg", "paper" } } } };
    t.scalars = { { "a", 1.0f } };
    t.strings = { { "s", "x" } };
    t.numberLists = { { "l", { 1.0f, 2.0f } } };
    t.assets = { { "m", { "p", "s" } } };
    return t;
}

TEST(Alteration, EmptyAlterationIsTheIdentity)
{
    const auto base = sampleTokens();
    // An empty alteration returns tokens equal to its input.
    EXPECT_EQ(applyAlterationImpl(base, Alteration {}, base), base);
    const ThemeTokens fresh;
    // Defaults: image knob style, with no background, frame or knob readout.
    EXPECT_EQ(fresh.knobStyle, KnobStyle::image);
    EXPECT_FALSE(fresh.background || fresh.frame || fresh.knobReadout);
}

TEST(Alteration, WritesValuesAndMergesStyles)
{
    const auto base = sampleTokens();
    Alteration a;
    a.tokens.colours["fill"] = Colour(0xFF000001);
    a.tokens.colours["new"] = Colour(0xFF000002);
    a.tokens.palette["ink"] = Colour(0xFF000003);
    a.tokens.styles["button"]["fill"] = "ink";
    a.tokens.styles["fresh"]["bg"] = "ink";
    a.tokens.scalars["a"] = 2.0f;
    a.tokens.strings["t"] = "y";
    a.tokens.numberLists["l"] = { 9.0f };
    a.tokens.assets["m"] = { "", "s2" };
    // Values overwrite key by key, while styles merge role by role, so "button" keeps its "fg" and
    // gains "fill".
    const auto r = applyAlterationImpl(base, a, base);
    EXPECT_EQ(r.colours.at("fill").getARGB(), 0xFF000001u);
    EXPECT_EQ(r.colours.at("new").getARGB(), 0xFF000002u);
    EXPECT_EQ(r.colours.at("fg"), base.colours.at("fg"));
    EXPECT_EQ(r.palette.at("ink").getARGB(), 0xFF000003u);
    EXPECT_EQ(r.styles.at("button"), (std::map<juce::String, juce::String> { { "fg", "paper" }, { "fill", "ink" } }));
    EXPECT_EQ(r.styles.at("fresh").at("bg"), "ink");
    EXPECT_EQ(r.scalars.at("a"), 2.0f);
    EXPECT_EQ(r.strings.at("s"), "x");
    EXPECT_EQ(r.strings.at("t"), "y");
    EXPECT_EQ(r.numberLists.at("l"), std::vector<float> { 9.0f });
    // An asset entry is replaced whole, with its empty first path included.
    EXPECT_EQ(r.assets.at("m"), (ThemeAsset { "", "s2" }));
}

TEST(Alteration, SwitchesAreCopiedOnlyWhenNamed)
{
    ThemeTokens base;
    base.background = true;
    base.knobStyle = KnobStyle::disc;
    Alteration a;
    a.tokens.frame = true;
    a.tokens.background = false;
    a.tokens.knobReadout = true;
    a.tokens.knobStyle = KnobStyle::arc;
    // Only switches named here are copied from the alteration's tokens; "unknown" is ignored.
    a.switches = { "frame", "unknown" };
    const auto r = applyAlterationImpl(base, a, base);
    EXPECT_TRUE(r.frame);
    // "background" is not named, so the base's true survives the alteration's false.
    EXPECT_TRUE(r.background);
    EXPECT_FALSE(r.knobReadout);
    EXPECT_EQ(r.knobStyle, KnobStyle::disc);

    a.switches = { "knobStyle", "knobReadout", "background" };
    const auto all = applyAlterationImpl(base, a, base);
    EXPECT_EQ(all.knobStyle, KnobStyle::arc);
    EXPECT_TRUE(all.knobReadout);
    EXPECT_FALSE(all.background);
    // "frame" is absent from the second list, so it keeps the base's false.
    EXPECT_FALSE(all.frame);
}

TEST(Alteration, MovesAndClampReports)
{
    const auto base = sampleTokens();
    Alteration global;
    global.move = { 0.1f, -1, 0, -1 };
    std::vector<juce::String> clamped;
    // The fourth argument collects the clamped colour names: white "bg" + 0.1 clamps.
    const auto r = applyAlterationImpl(base, global, base, &clamped);
    EXPECT_EQ(r.colours.at("bg").getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(clamped, (std::vector<juce::String> { "bg" }));
    EXPECT_EQ(r.palette, base.palette); // a global move leaves the palette alone

    Alteration perName;
    perName.colourMoves.saturation["fill"] = 0.0f;
    perName.colourMoves.alpha["fill"] = 0.4f;
    perName.colourMoves.brightness["absent"] = 0.5f; // names without a colour are ignored
    perName.paletteMoves.brightness["paper"] = 0.2f;
    clamped.clear();
    const auto m = applyAlterationImpl(base, perName, base, &clamped);
    // "fill" 0xFF336699 at saturation 0 becomes grey at brightness 0x99; alpha 0.4 gives 0x66, so
    // the result is 0x66999999.
    EXPECT_EQ(m.colours.at("fill").getARGB(), 0x66999999u);
    EXPECT_EQ(m.colours.count("absent"), 0u);
    // Paper at 0xF0 + 0.2 clamps to white, and palette names are reported in the same list.
    EXPECT_EQ(m.palette.at("paper").getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(clamped, (std::vector<juce::String> { "paper" }));

    // Without a list nothing is reported and nothing fails.
    EXPECT_EQ(applyAlterationImpl(base, global, base).colours.at("bg").getARGB(), 0xFFFFFFFFu);
}

TEST(Alteration, ReferenceOriginResetsMovedColours)
{
    auto base = sampleTokens();
    base.colours["fill"] = Colour(0xFF111111);
    base.colours["onlyBase"] = Colour(0xFF222222);
    base.palette["ink"] = Colour(0xFF333333);
    const auto reference = sampleTokens();

    Alteration a;
    // With a reference origin, each named colour is taken from the reference before its move, so a
    // zero move still replaces the base value.
    a.moveOrigin = MoveOrigin::reference;
    a.colourMoves.brightness["fill"] = 0.0f; // the identity, yet it resets "fill"
    a.paletteMoves.hue["ink"] = 0.0f;
    auto r = applyAlterationImpl(base, a, reference);
    EXPECT_EQ(r.colours.at("fill"), reference.colours.at("fill"));
    EXPECT_EQ(r.palette.at("ink"), reference.palette.at("ink"));
    // "onlyBase" is not named by any move, so it keeps the base value.
    EXPECT_EQ(r.colours.at("onlyBase").getARGB(), 0xFF222222u);

    // A global move replaces both maps whole by the reference's.
    a.move = { -0.1f, -1, 0, -1 };
    // With a global move, the colour and palette maps are replaced by the reference's maps after
    // moving, so base-only entries disappear.
    r = applyAlterationImpl(base, a, reference);
    EXPECT_EQ(r.colours.count("onlyBase"), 0u);
    EXPECT_EQ(r.palette, reference.palette);
    bool clamped = false;
    EXPECT_EQ(r.colours.at("fg"), movedColour(reference.colours.at("fg"), a.move, clamped));

    // Inherited moves act on what the alteration receives.
    a.moveOrigin = MoveOrigin::inherited;
    a.move = {};
    // With the move cleared and an inherited origin, the zero move on "fill" acts on the base's
    // 0x111111 and leaves it as is.
    r = applyAlterationImpl(base, a, reference);
    EXPECT_EQ(r.colours.at("fill").getARGB(), 0xFF111111u);
}

TEST(Alteration, SwapNeedsExactlyTwoPresentNames)
{
    const auto base = sampleTokens();
    struct Case { juce::StringArray swap; bool swapped; };
    // A swap happens only with exactly two names that are both present in colours; one name, three
    // names, or an absent name leaves both colours alone.
    const Case cases[] = {
        { { "fg", "fill" }, true },
        { { "fg" }, false },
        { { "fg", "fill", "bg" }, false },
        { { "fg", "nothing" }, false },
    };
    for (const auto& c : cases)
    {
        Alteration a;
        a.swap = c.swap;
        const auto r = applyAlterationImpl(base, a, base);
        EXPECT_EQ(r.colours.at("fg") == base.colours.at("fill"), c.swapped) << c.swap.joinIntoString(",");
        EXPECT_EQ(r.colours.at("fill") == base.colours.at("fg"), c.swapped) << c.swap.joinIntoString(",");
    }
}

TEST(ResolveStyle, BasicThenNamedStyle)
{
    auto t = sampleTokens();
    // A style role that points to a missing palette name leaves that colour as it was.
    t.styles["basic"]["fill"] = "missing"; // a palette name that does not exist
    const auto basic = resolveStyle(t, "basic");
    EXPECT_EQ(basic.colours.at("fg").getARGB(), 0xFF101010u);
    EXPECT_EQ(basic.colours.at("bg").getARGB(), 0xFFF0F0F0u);
    EXPECT_EQ(basic.colours.at("fill").getARGB(), 0xFF336699u);
    // Resolving keeps styles and palette as they were, so later alterations can resolve again.
    EXPECT_EQ(basic.styles, t.styles);
    EXPECT_EQ(basic.palette, t.palette);

    // "basic" is applied first and then "button" over it: "fg" becomes paper from "button", and
    // "bg" is paper from "basic".
    const auto button = resolveStyle(t, "button");
    EXPECT_EQ(button.colours.at("fg").getARGB(), 0xFFF0F0F0u);
    EXPECT_EQ(button.colours.at("bg").getARGB(), 0xFFF0F0F0u);

    // An unknown style name falls back to "basic" alone.
    const auto unknown = resolveStyle(t, "unknown");
    EXPECT_EQ(unknown.colours, basic.colours);

    ThemeTokens noStyles;
    noStyles.colours["fg"] = Colour(0xFF123456);
    // With no styles at all, resolving returns the tokens unchanged.
    EXPECT_EQ(resolveStyle(noStyles, "button"), noStyles);
}

} // namespace
