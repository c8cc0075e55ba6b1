/*
 * Implements colour moves in hue, saturation and brightness space, and applies an alteration to a
 * token set. applyAlterationImpl copies the base and, for reference-origin moves, restores the
 * moved names from the reference. It then writes the alteration's own values and switches and runs
 * the global move, the palette moves and the colour moves, each through movedColour, and ends with
 * the swap. splitHsb and fromHsb convert between 8-bit RGB and unit HSB; alpha stays outside the
 * conversion and is passed in separately.
 */
#include "plugin/spec/ThemeTokens.h"

#include <algorithm>
#include <cmath>

namespace qw::spec
{
namespace
{

struct Hsb
{
    float hue = 0.0f;
    float saturation = 0.0f;
    float brightness = 0.0f;
};

Hsb splitHsb(juce::Colour colour)
{
    const int r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
    const int hi = std::max({ r, g, b });
    const int lo = std::min({ r, g, b });
    Hsb out;
    // Black gives all zeros, so its hue and saturation are 0.
    if (hi == 0)
        return out;

    out.brightness = (float) hi / 255.0f;
    // For (255, 128, 0), hi is 255 and lo is 0, so brightness is 1 and saturation is 1.
    out.saturation = (float) (hi - lo) / (float) hi;
    if (out.saturation > 0.0f)
    {
        const float delta = (float) (hi - lo);
        float h;
        if (r == hi)
            h = (float) (g - b) / delta;
        else if (g == hi)
            h = 2.0f + (float) (b - r) / delta;
        else
            h = 4.0f + (float) (r - g) / delta;
        // Offsets 0, 2 and 4 put red, green and blue at hue 0, 1/3 and 2/3 once divided by 6.
        // (255, 128, 0) gives 128/255/6 ≈ 0.084, and (255, 0, 128) gives about -0.084, which wraps
        // to 0.916.
        h /= 6.0f;
        if (h < 0.0f)
            h += 1.0f;
        if (h >= 1.0f)
            h -= 1.0f;
        out.hue = h;
    }
    return out;
}

std::uint8_t toByte(float unit)
{
    // Rounds to nearest and clamps, so 0.5 gives lround(127.5) = 128, and values outside 0..1 pin
    // to 0 or 255.
    return (std::uint8_t) juce::jlimit(0, 255, (int) std::lround(unit * 255.0f));
}

juce::Colour fromHsb(const Hsb& c, std::uint8_t alpha)
{
    const float v = c.brightness;
    const float s = c.saturation;
    float r = v, g = v, b = v;
    if (s > 0.0f)
    {
        // h6 splits into a sector and its fraction, and the double modulo keeps the sector in 0..5
        // for any float hue. Hue 0.084 gives sector 0 and f ≈ 0.5. With v = 1 and s = 1 this makes
        // red v, green t ≈ 0.5 and blue p = 0, which is back to (255, 128, 0).
        const float h6 = c.hue * 6.0f;
        const float sector = std::floor(h6);
        const float f = h6 - sector;
        const float p = v * (1.0f - s);
        const float q = v * (1.0f - s * f);
        const float t = v * (1.0f - s * (1.0f - f));
        switch (((int) sector % 6 + 6) % 6)
        {
            case 0: r = v; g = t; b = p; break;
            case 1: r = q; g = v; b = p; break;
            case 2: r = p; g = v; b = t; break;
            case 3: r = p; g = q; b = v; break;
            case 4: r = t; g = p; b = v; break;
            default: r = v; g = p; b = q; break;
        }
    }
    return juce::Colour(toByte(r), toByte(g), toByte(b), alpha);
}

template <typename Map>
void writeAll(Map& into, const Map& from)
{
    for (const auto& [key, value] : from)
        into[key] = value;
}

// Names of every move map in component order, each map in key order.
template <typename Fn>
void forEachMovedName(const ColourMoveMaps& maps, Fn&& fn)
{
    // A name present in several component maps is passed to fn once per map.
    for (const auto* map : { &maps.brightness, &maps.saturation, &maps.hue, &maps.alpha })
        for (const auto& entry : *map)
            fn(entry.first);
}

// Moves each colour in place by its own per-name move. Names absent from every map get the
// identity and are skipped, so they are never reported as clamped.
void moveEach(std::map<juce::String, juce::Colour>& colours,
              const ColourMoveMaps& maps,
              std::vector<juce::String>* clamped)
{
    for (auto& [name, colour] : colours)
    {
        const auto move = maps.moveFor(name);
        if (move.isIdentity())
            continue;
        bool wasClamped = false;
        colour = movedColour(colour, move, wasClamped);
        if (wasClamped && clamped != nullptr)
            clamped->push_back(name);
    }
}

void applyStyle(ThemeTokens& result, const ThemeTokens& source, const juce::String& style)
{
    // An unknown style leaves result untouched, and a role naming a missing palette entry keeps
    // its previous colour.
    const auto found = source.styles.find(style);
    if (found == source.styles.end())
        return;
    for (const auto& [role, paletteName] : found->second)
    {
        const auto colour = source.palette.find(paletteName);
        if (colour != source.palette.end())
            result.colours[role] = colour->second;
    }
}

} // namespace

// Each component is looked up separately, so a name with only a hue entry keeps the identity
// values for brightness, saturation and alpha.
ColourMove ColourMoveMaps::moveFor(const juce::String& name) const
{
    ColourMove move;
    if (auto it = brightness.find(name); it != brightness.end())
        move.brightness = it->second;
    if (auto it = saturation.find(name); it != saturation.end())
        move.saturation = it->second;
    if (auto it = hue.find(name); it != hue.end())
        move.hue = it->second;
    if (auto it = alpha.find(name); it != alpha.end())
        move.alpha = it->second;
    return move;
}

juce::Colour movedColour(juce::Colour colour, const ColourMove& move, bool& clamped)
{
    auto hsb = splitHsb(colour);

    if (move.hue != 0.0f)
    {
        // fmod keeps the sum inside (-1, 1), and adding 1 brings negatives into range: hue 0.9
        // moved by 0.3 gives 0.2, and 0.1 moved by -0.3 gives 0.8.
        hsb.hue = std::fmod(hsb.hue + move.hue, 1.0f);
        if (hsb.hue < 0.0f)
            hsb.hue += 1.0f;
    }

    if (move.brightness != 0.0f)
    {
        hsb.brightness += move.brightness;
        if (hsb.brightness < 0.0f)
        {
            hsb.brightness = 0.0f;
            clamped = true;
        }
        else if (hsb.brightness > 1.0f)
        {
            hsb.brightness = 1.0f;
            clamped = true;
        }
        else
        {
            clamped = false;
        }
    }

    // A saturation of 0 or more replaces the colour's own. Above 1 it is limited and reported;
    // below 0 it leaves the saturation untouched.
    if (move.saturation >= 0.0f)
    {
        if (move.saturation > 1.0f)
        {
            hsb.saturation = 1.0f;
            clamped = true;
        }
        else
        {
            hsb.saturation = move.saturation;
        }
    }

    // Alpha also replaces when 0 or more, capped at 1 without being reported; otherwise the
    // colour's own alpha is kept. Both ends are set exactly and values between go through toByte.
    const float opacity = move.alpha >= 0.0f ? std::min(move.alpha, 1.0f)
                                             : (float) colour.getAlpha() / 255.0f;
    std::uint8_t alphaByte;
    if (opacity <= 0.0f)
        alphaByte = 0;
    else if (opacity >= 1.0f)
        alphaByte = 255;
    else
        alphaByte = toByte(opacity);

    return fromHsb(hsb, alphaByte);
}

ThemeTokens applyAlterationImpl(const ThemeTokens& base,
                                const Alteration& alteration,
                                const ThemeTokens& reference,
                                std::vector<juce::String>* clamped)
{
    ThemeTokens result = base;

    // Each name that any move map touches first gets the reference colour back, so moves restart
    // from the reference instead of stacking. A non-identity global move then replaces both whole
    // maps with the reference's, dropping entries the reference lacks.
    if (alteration.moveOrigin == MoveOrigin::reference)
    {
        forEachMovedName(alteration.colourMoves, [&](const juce::String& name) {
            if (auto it = reference.colours.find(name); it != reference.colours.end())
                result.colours[name] = it->second;
        });
        forEachMovedName(alteration.paletteMoves, [&](const juce::String& name) {
            if (auto it = reference.palette.find(name); it != reference.palette.end())
                result.palette[name] = it->second;
        });
        if (! alteration.move.isIdentity())
        {
            result.colours = reference.colours;
            result.palette = reference.palette;
        }
    }

    // The alteration's own tokens overwrite by key and never remove. Styles merge role by role
    // instead of replacing a whole style.
    const auto& own = alteration.tokens;
    writeAll(result.colours, own.colours);
    writeAll(result.palette, own.palette);
    for (const auto& [styleName, roles] : own.styles)
        writeAll(result.styles[styleName], roles);
    writeAll(result.scalars, own.scalars);
    writeAll(result.strings, own.strings);
    writeAll(result.numberLists, own.numberLists);
    writeAll(result.assets, own.assets);

    const auto& switches = alteration.switches;
    // The four plain fields are copied only when named in switches, so an alteration that does not
    // name one leaves the base's value.
    if (switches.count("knobStyle") != 0)
        result.knobStyle = own.knobStyle;
    if (switches.count("knobReadout") != 0)
        result.knobReadout = own.knobReadout;
    if (switches.count("background") != 0)
        result.background = own.background;
    if (switches.count("frame") != 0)
        result.frame = own.frame;

    // The global move runs before the per-name maps, so a colour named in colourMoves gets both
    // moves, the global one first.
    if (! alteration.move.isIdentity())
    {
        for (auto& [name, colour] : result.colours)
        {
            bool wasClamped = false;
            colour = movedColour(colour, alteration.move, wasClamped);
            if (wasClamped && clamped != nullptr)
                clamped->push_back(name);
        }
    }

    moveEach(result.palette, alteration.paletteMoves, clamped);
    moveEach(result.colours, alteration.colourMoves, clamped);

    // Runs after all moves, and only when exactly two names are given and both exist as colours.
    if (alteration.swap.size() == 2)
    {
        auto first = result.colours.find(alteration.swap[0]);
        auto second = result.colours.find(alteration.swap[1]);
        if (first != result.colours.end() && second != result.colours.end())
            std::swap(first->second, second->second);
    }

    return result;
}

ThemeTokens resolveStyle(const ThemeTokens& tokens, const juce::String& style)
{
    ThemeTokens result = tokens;
    // "basic" is applied first and a different style is layered over it, reading from the
    // unchanged source, so roles the named style omits keep their basic colour.
    applyStyle(result, tokens, "basic");
    if (style != "basic")
        applyStyle(result, tokens, style);
    return result;
}

} // namespace qw::spec
