/*
 * Builds the look's starting ThemeTokens from fixed literal tables of named colours, scalars,
 * strings, a number list and asset names, then sets the knob style. Nothing is read from outside:
 * every call fills a fresh local value and returns it, so a caller can change its copy without
 * touching any other.
 */
#include "plugin/ui/DefaultTokens.h"

namespace qw::ui
{

qw::spec::ThemeTokens defaultTokens()
{
    using juce::Colour;
    // Each member below is assigned in turn from a braced list, so any entry that ThemeTokens
    // gives a default and that is not listed here keeps that default.
    qw::spec::ThemeTokens t;
    // juce::Colour built from a 32-bit value reads it as ARGB, so the entries whose top byte is
    // below 0xFF (grid, knobShadowDark, knobShadowLight, shadowDark) are translucent, and
    // knobShadowLight, at 0x00, is fully transparent.
    t.colours = {
        { "arcEmpty", Colour(0xFFDDE5EE) },
        { "arcFilled", Colour(0xFFE2703A) },
        { "arcVariation", Colour(0xFF0E9BD6) },
        { "axisLabel", Colour(0xFF6E6E6E) },
        { "axisLine", Colour(0xFF8A8A8A) },
        { "bg", Colour(0xFFFFFFFF) },
        { "computed", Colour(0xFF0A6499) },
        { "dial", Colour(0xFFE2703A) },
        { "draw", Colour(0xFFE6ECF3) },
        { "event", Colour(0xFFA34E18) },
        { "fg", Colour(0xFF0B1219) },
        { "fill", Colour(0xFFFFFFFF) },
        { "grid", Colour(0x1E0E9BD6) },
        { "knob.inactiveStroke", Colour(0xFF808080) },
        { "knobDivider", Colour(0xFFDDE5EE) },
        { "knobDraw", Colour(0xFFF2F6FA) },
        { "knobFill", Colour(0xFFFFFFFF) },
        { "knobInnerDisabledFill", Colour(0xFFEEF1F5) },
        { "knobInnerFill", Colour(0xFFFFFFFF) },
        { "knobShadowDark", Colour(0x30161C24) },
        { "knobShadowLight", Colour(0x00FFFFFF) },
        { "material", Colour(0xFF1A1A1A) },
        { "readoutInk", Colour(0xFF12303C) },
        { "reference", Colour(0xFF6B6B6B) },
        { "shadowDark", Colour(0x562A4A6B) },
        { "shadowLight", Colour(0xFFFFFFFF) },
    };
    // Every scalar is a float, including counts and on/off switches such as grid.divisions,
    // grid.minorTicks and knob.ticks, so code that reads them as counts or flags has to convert
    // them itself.
    t.scalars = {
        { "frame.radius", 8.0f },
        { "frame.width", 1.0f },
        { "grid.divisions", 4.0f },
        { "grid.minorAlpha", 0.45f },
        { "grid.minorLength", 3.0f },
        { "grid.minorTicks", 0.0f },
        { "grid.strokeWidth", 0.6f },
        { "input.envelope", 0.0f },
        { "knob.inactiveStrokeAlpha", 0.65f },
        { "knob.pairedArcRadius", -1.0f },
        { "knob.pairedArcWidth", -1.0f },
        { "knob.pairedDividerWidth", 1.0f },
        { "knob.pairedFaceInset", 0.0f },
        { "knob.pairedFanOpacity", 0.35f },
        { "knob.pairedFanRadius", 0.84f },
        { "knob.pairedInnerArea", 0.45f },
        { "knob.pairedLabelLift", 6.0f },
        { "knob.pairedPointerEnd", 0.85f },
        { "knob.pairedPointerStart", 0.5f },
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
        { "spectrogram.floorDb", -78.0f },
        { "text.axis.size", 10.0f },
        { "text.readout.size", 13.0f },
        { "text.title.tracking", 0.1f },
    };
    // String tokens are keyed by the same dotted names as the scalars, so one group such as
    // knob.paired has entries in both maps.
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
    // The only list token: three values under a single key, stored in the order written here.
    t.numberLists = { { "grid.levelsDb", { -6.0f, -12.0f, -24.0f } } };
    // Each asset name maps to a pair of resource names rather than to a single one.
    t.assets = {
        { "brandMark", { "quarrow_works_mark_png", "quarrow_works_mark_svg" } },
        { "brandWordmark", { "quarrow_works_wordmark_png", "quarrow_works_wordmark_svg" } },
    };
    // The knob style is an enum member, set apart from the keyed maps.
    t.knobStyle = qw::spec::KnobStyle::arc;
    return t;
}

} // namespace qw::ui
