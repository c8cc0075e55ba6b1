/*
 * Builds the product's single theme document as constant data. baseTokens fills the base colours,
 * palette, styles, scalars, strings, number lists and asset names. library builds a name-keyed map
 * of alterations, each written through an AlterationBuilder that edits one map entry in place. An
 * alteration overrides tokens, records which switches it sets, and lists brightness, saturation
 * and alpha moves by role name. aloftTheme joins the base tokens and the library once, on its
 * first call, and returns the same object after that.
 */
#include "plugin/spec/BuiltinTheme.h"

namespace qw::spec::baked
{
namespace
{

// juce::Colour reads the packed value as ARGB, so the top byte is alpha: 0xFF gives an opaque
// colour, and a smaller top byte, as in the grid entry, gives a translucent one.
juce::Colour argb(juce::uint32 value) { return juce::Colour(value); }

// Returns the base token set by value; aloftTheme stores it once as the document's base.
ThemeTokens baseTokens()
{
    ThemeTokens t;
    // Colours keyed by the names the views look up. The lightPane alteration below sets twelve of
    // these same keys again.
    t.colours = {
        { "arcVariation", argb(0xFF0E9BD6) },
        { "axisLabel", argb(0xFFD9E4EE) },
        { "axisLine", argb(0xFF3D4C5C) },
        { "cloudReadPointer", argb(0xFFFF9D5C) },
        { "computed", argb(0xFF4CD6E8) },
        { "envelope", argb(0xFFD9E4EE) },
        { "event", argb(0xFFFF9D5C) },
        { "grainReadPointer", argb(0xFFE68CF3) },
        { "grainWindow", argb(0xFFFFD166) },
        { "grid", argb(0x2E4CD6E8) },
        { "knob.inactiveStroke", argb(0xFF808080) },
        { "knobDivider", argb(0xFFDDE5EE) },
        { "knobInnerDisabledFill", argb(0xFFEEF1F5) },
        { "knobInnerFill", argb(0xFFFFFFFF) },
        { "knobShadowDark", argb(0x30161C24) },
        { "knobShadowLight", argb(0x00FFFFFF) },
        { "liveArc", argb(0xFF2586A1) },
        { "material", argb(0xFFD9E4EE) },
        { "positionVariation", argb(0x12A5B4FC) },
        { "readoutInk", argb(0xFF12303C) },
        { "reference", argb(0xFF93A7B6) },
        { "shadowDark", argb(0x562A4A6B) },
        { "shadowLight", argb(0xFFFFFFFF) },
        { "spectrum", argb(0xFF4CD6E8) },
    };
    // Palette entries are the colours that the styles below refer to by name.
    t.palette = {
        { "card", argb(0xFFFFFFFF) },
        { "cyan", argb(0xFF0E9BD6) },
        { "edge", argb(0xFFE6ECF3) },
        { "ground", argb(0xFFFFFFFF) },
        { "ink", argb(0xFF0B1219) },
        { "live", argb(0xFFD8432C) },
        { "panel", argb(0xFFFFFFFF) },
        { "paper", argb(0xFFFFFFFF) },
        { "primary", argb(0xFF0E9BD6) },
        { "trackDim", argb(0xFFDDE5EE) },
        { "well", argb(0xFFFFFFFF) },
        { "wellEdge", argb(0xFFF2F6FA) },
    };
    // Each style maps a role such as accent, fg or fill to a palette key rather than to a colour.
    // Every value in both styles names an entry of the palette above, so renaming a palette key
    // means updating these too.
    t.styles = {
        { "basic",
          {
              { "accent", "cyan" },
              { "arcEmpty", "trackDim" },
              { "arcFilled", "live" },
              { "bg", "ground" },
              { "dial", "live" },
              { "draw", "edge" },
              { "fg", "ink" },
              { "fill", "panel" },
              { "knobDraw", "wellEdge" },
              { "knobFill", "well" },
          } },
        { "button", { { "fg", "ground" }, { "fill", "cyan" } } },
    };
    // Numeric tokens keyed by dotted name; counts such as grid.divisions and knob.ticks are stored
    // as floats like every other entry.
    t.scalars = {
        { "brand.scale", 0.72f },
        { "frame.radius", 8.0f },
        { "frame.width", 1.0f },
        { "graph.startHandleInset", 36.0f },
        { "grid.divisions", 6.0f },
        { "grid.minorAlpha", 0.45f },
        { "grid.minorLength", 3.0f },
        { "grid.minorTicks", 4.0f },
        { "grid.strokeWidth", 0.6f },
        { "input.envelope", 0.0f },
        { "knob.inactiveStrokeAlpha", 0.65f },
        { "knob.pairedArcRadius", -1.0f },
        { "knob.pairedArcWidth", -1.0f },
        { "knob.pairedDividerWidth", 0.0f },
        { "knob.pairedFaceInset", 3.0f },
        { "knob.pairedFanOpacity", 0.35f },
        { "knob.pairedFanRadius", 0.84f },
        { "knob.pairedInnerArea", 0.5f },
        { "knob.pairedLabelLift", 6.0f },
        { "knob.pairedPointerEnd", 0.8f },
        { "knob.pairedPointerStart", 0.2f },
        { "knob.pairedPointerWidth", 2.0f },
        { "knob.pairedRangeOffset", 0.0f },
        { "knob.pairedRangeOpacity", 1.0f },
        { "knob.pairedRangeWidth", -1.0f },
        { "knob.pairedReadoutHeight", 16.0f },
        { "knob.pairedReadoutSplit", 0.5f },
        { "knob.pairedSeparateAreas", -1.0f },
        { "knob.pairedShadowBlur", 3.2f },
        { "knob.pairedShadowOffset", 1.0f },
        { "knob.pairedShadowOpacity", 0.32f },
        { "knob.pairedSizeScale", 1.12f },
        { "knob.pairedTrackOpacity", 0.25f },
        { "knob.pairedZeroDotSize", 3.0f },
        { "knob.shadow.blur", 22.0f },
        { "knob.shadow.offset", 2.0f },
        { "knob.tickLength", 4.0f },
        { "knob.ticks", 0.0f },
        { "panel.radius", 10.0f },
        { "shadow.blur", 16.0f },
        { "shadow.offset", 6.0f },
        { "spectrogram.floorDb", -90.0f },
        { "text.axis.size", 20.0f },
        { "text.readout.size", 15.0f },
        { "text.title.tracking", 0.16f },
        { "title.size", 16.0f },
        { "tree.lift", 50.0f },
    };
    // The text roles' family, case and weight the default token set defines,
    // with the theme's own entry over them: installing the theme replaces the
    // base tokens whole, so titles keep their case and family only this way.
    t.strings = {
        { "knob.pairedRangeDisplay", "auto" },
        { "knob.pairedRangePlacement", "auto" },
        { "knob.pairedVariant", "between" },
        { "knob.pairedVariationOnly", "outer" },
        { "text.readout.family", "dseg7" },
        { "text.title.case", "upper" },
        { "text.title.family", "barlow" },
        { "text.title.weight", "plain" },
        { "title.align", "left" },
        { "title.rule", "inline" },
    };
    // A token may also hold a list of numbers: here there is one list of three values under
    // grid.levelsDb.
    t.numberLists = { { "grid.levelsDb", { -6.0f, -12.0f, -24.0f } } };
    // Each asset name maps to two resource names, one ending in png and one in svg.
    t.assets = {
        { "brandMark", { "quarrow_works_mark_png", "quarrow_works_mark_svg" } },
        { "brandWordmark", { "quarrow_works_wordmark_png", "quarrow_works_wordmark_svg" } },
    };
    // Settings outside the maps. The alterations' background, frame and knobReadout setters
    // override the last three of them.
    t.knobStyle = KnobStyle::disc;
    t.background = false;
    t.frame = false;
    t.knobReadout = true;
    return t;
}

// Fluent setters for one alteration of the library.
struct AlterationBuilder
{
    // Refers into the library map entry being built. std::map keeps references to its elements
    // valid while more entries are inserted, so builders for earlier names stay usable.
    Alteration& a;

    AlterationBuilder& origin(MoveOrigin o) { a.moveOrigin = o; return *this; }
    // Each setter writes through operator[], so setting the same name twice keeps the last value.
    AlterationBuilder& colour(const juce::String& n, juce::uint32 v) { a.tokens.colours[n] = argb(v); return *this; }
    AlterationBuilder& scalar(const juce::String& n, float v) { a.tokens.scalars[n] = v; return *this; }
    AlterationBuilder& string(const juce::String& n, const juce::String& v) { a.tokens.strings[n] = v; return *this; }
    // A bool alone cannot tell an explicit value from one left untouched, so the switch name is
    // also recorded in switches. The frame and knobReadout setters do the same.
    AlterationBuilder& background(bool on) { a.switches.insert("background"); a.tokens.background = on; return *this; }
    AlterationBuilder& frame(bool on) { a.switches.insert("frame"); a.tokens.frame = on; return *this; }
    AlterationBuilder& knobReadout(bool on) { a.switches.insert("knobReadout"); a.tokens.knobReadout = on; return *this; }
    // Gives every listed role the same move value; the saturation and alpha setters below work the
    // same way on their own maps.
    AlterationBuilder& brightness(std::initializer_list<const char*> names, float v)
    {
        for (auto* n : names)
            a.colourMoves.brightness[n] = v;
        return *this;
    }
    AlterationBuilder& saturation(std::initializer_list<const char*> names, float v)
    {
        for (auto* n : names)
            a.colourMoves.saturation[n] = v;
        return *this;
    }
    AlterationBuilder& alpha(std::initializer_list<const char*> names, float v)
    {
        for (auto* n : names)
            a.colourMoves.alpha[n] = v;
        return *this;
    }
    // An alteration holds one swap pair, so a second call replaces the first.
    AlterationBuilder& swap(const juce::String& first, const juce::String& second)
    {
        a.swap = { first, second };
        return *this;
    }
};

// Builds the alterations keyed by name, with each entry's name field equal to its key.
std::map<juce::String, Alteration> library()
{
    std::map<juce::String, Alteration> lib;
    // operator[] creates the entry or reuses an existing one, so calling alt twice with one name
    // edits the same entry.
    auto alt = [&lib](const juce::String& name) {
        auto& a = lib[name];
        a.name = name;
        return AlterationBuilder { a };
    };
    // The four roles that the armed, disabled, hover, pressed and quiet alterations move together.
    const std::initializer_list<const char*> faces { "bg", "draw", "fg", "fill" };

    // A chain runs left to right on one entry, so a later setter for the same key wins.
    alt("armed").background(true).brightness(faces, 0.03f).saturation(faces, 0.18f);
    alt("box").colour("draw", 0xFFD5DDE5).colour("fill", 0xFFFFFFFF).string("title.rule", "none").background(true).frame(true);
    alt("card").background(false).brightness({ "fill" }, -0.05f);
    alt("disabled").saturation(faces, 0.0f).alpha(faces, 0.4f);
    {
        // The builder has no palette setter, so the palette move is written straight into the
        // entry through e.a.
        auto e = alt("emphasis");
        e.a.paletteMoves.saturation["primary"] = 0.62f;
        e.brightness({ "fg" }, -0.05f);
    }
    alt("framed").colour("fill", 0xFF12181F).background(true).frame(true);
    alt("grainKnobs").scalar("knob.pairedSizeScale", 1.08f);
    // Only group and well set the reference origin. A brightness of 0 on fill still records a move
    // entry for fill.
    alt("group").origin(MoveOrigin::reference).background(true).brightness({ "fill" }, 0.0f);
    alt("horizontalSelector").string("button.orientation", "horizontal");
    alt("hover").knobReadout(true).brightness(faces, 0.1f);
    alt("idleFreeze").colour("draw", 0xFFC9D3DC).colour("fg", 0xFF0B1219).colour("fill", 0xFFFFFFFF).frame(true);
    // inverted carries nothing but a swap of the fill and fg roles.
    alt("inverted").swap("fill", "fg");
    // Overrides twelve base colour keys, plus the draw and fill roles, and turns background and
    // frame on.
    alt("lightPane")
        .colour("axisLabel", 0xFF343B43)
        .colour("axisLine", 0xFF8A8A8A)
        .colour("cloudReadPointer", 0xFFC2521A)
        .colour("computed", 0xFF0B6EA8)
        .colour("draw", 0xFFD5DDE5)
        .colour("envelope", 0xFF1A1A1A)
        .colour("event", 0xFFC2521A)
        .colour("fill", 0xFFFFFFFF)
        .colour("grainReadPointer", 0xFF83399A)
        .colour("grainWindow", 0xFF926300)
        .colour("grid", 0x1E0E9BD6)
        .colour("material", 0xFF1A1A1A)
        .colour("reference", 0xFF343B43)
        .colour("spectrum", 0xFF0B6EA8)
        .background(true)
        .frame(true);
    alt("plain").background(false).frame(false);
    // Besides sizes and alpha, plotSwitch supplies its two segment captions as the string tokens
    // button.label.0 and button.label.1.
    alt("plotSwitch")
        .scalar("button.firstSegmentWidth", 84.0f)
        .scalar("button.trailingInset", 32.0f)
        .scalar("controlAlpha", 0.88f)
        .string("button.label.0", "Envelope")
        .string("button.label.1", "Spectrogram")
        .background(false)
        .frame(false);
    alt("pressed").knobReadout(true).brightness(faces, -0.09f);
    alt("quiet").background(true).brightness(faces, 0.02f).saturation(faces, 0.05f);
    alt("recessed").brightness({ "fill" }, -0.05f);
    alt("spectrumSwitch")
        .colour("fg", 0xFF0B1219)
        .colour("fill", 0xFFFFFFFF)
        .scalar("controlAlpha", 0.88f)
        .scalar("panel.radius", 4.0f)
        .scalar("text.title.tracking", 0.0f)
        .string("text.title.family", "system")
        .background(false)
        .frame(false);
    alt("subgroup").background(true).brightness({ "fill" }, -0.03f);
    alt("subtitle").string("text.title.weight", "plain").string("title.align", "left");
    alt("verticalSelector").string("button.orientation", "vertical");
    // button.selected is not among the base colour keys; this alteration adds it.
    alt("waveformStrip")
        .colour("button.selected", 0xFFD8432C)
        .colour("fill", 0xFFE6E6E6)
        .scalar("panel.radius", 4.0f)
        .string("button.shape", "rounded")
        .background(true)
        .frame(false);
    // Moves bg and fill by the same amount, measured from the reference origin.
    alt("well").origin(MoveOrigin::reference).brightness({ "bg", "fill" }, -0.03f);
    return lib;
}

} // namespace

// The static is initialised once by the lambda on the first call, and the language guards that
// initialisation even if several first calls overlap. Every call returns the same object, which
// lives until program exit.
const ThemeDocument& aloftTheme()
{
    static const ThemeDocument document = [] {
        ThemeDocument d;
        d.version = 1;
        d.base = baseTokens();
        d.alterations = library();
        return d;
    }();
    return document;
}

} // namespace qw::spec::baked
