#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace qw::spec
{

// How rotary knobs are drawn. Stored as a plain 32-bit value: a token set from
// another theme may carry a value outside the three named ones, which drawing
// code treats as the arc knob.
enum class KnobStyle : std::int32_t
{
    image = 0,
    arc = 1,
    disc = 2
};

// Names of one image in its two embedded forms; either may be empty.
struct ThemeAsset
{
    juce::String png;
    juce::String svg;

    bool operator==(const ThemeAsset&) const = default;
};

// Every value drawing code reads, keyed by dotted names. A token absent from its
// map is "not set": readers name their own fallback, so a theme only has to say
// what differs. Maps are ordered by code point, which fixes the order in which
// alterations walk them.
struct ThemeTokens
{
    std::map<juce::String, juce::Colour> colours;
    std::map<juce::String, juce::Colour> palette;
    std::map<juce::String, std::map<juce::String, juce::String>> styles;
    std::map<juce::String, float> scalars;
    std::map<juce::String, juce::String> strings;
    std::map<juce::String, std::vector<float>> numberLists;
    std::map<juce::String, ThemeAsset> assets;
    KnobStyle knobStyle = KnobStyle::image;
    bool background = false;
    bool frame = false;
    bool knobReadout = false;

    bool operator==(const ThemeTokens&) const = default;
};

// A recolouring in hue, saturation, brightness and opacity. Brightness and hue
// add; saturation and alpha replace when 0 or more. The identity is {0, -1, 0, -1}.
struct ColourMove
{
    float brightness = 0.0f;
    float saturation = -1.0f;
    float hue = 0.0f;
    float alpha = -1.0f;

    bool isIdentity() const noexcept
    {
        return brightness == 0.0f && saturation < 0.0f && hue == 0.0f && alpha < 0.0f;
    }
};

// Per-colour moves split by component: a name absent from a map keeps that
// component's "no change" value.
struct ColourMoveMaps
{
    std::map<juce::String, float> brightness;
    std::map<juce::String, float> saturation;
    std::map<juce::String, float> hue;
    std::map<juce::String, float> alpha;

    ColourMove moveFor(const juce::String& name) const;
};

enum class MoveOrigin : std::int32_t
{
    inherited = 0, // moves act on the colours the alteration receives
    reference = 1  // moved colours start again from the reference token set
};

// A named edit of a token set: values to write, switches to copy, colour moves
// and one swap. Style classes of layout nodes and interaction states are both
// alterations. Nothing is removed by an alteration except by the whole-map
// reset of a reference-origin global move.
struct Alteration
{
    juce::String name;
    MoveOrigin moveOrigin = MoveOrigin::inherited;
    ThemeTokens tokens;
    std::set<juce::String> switches;
    ColourMoveMaps paletteMoves;
    ColourMoveMaps colourMoves;
    ColourMove move;
    juce::StringArray swap;
};

// Moves one colour. `clamped` reports a brightness or saturation that had to be
// limited; the caller clears it first.
juce::Colour movedColour(juce::Colour colour, const ColourMove& move, bool& clamped);

// Applies `alteration` to a copy of `base`. `reference` is the token set that
// reference-origin moves start from (it may be `base` itself). Names of colours
// whose move was clamped are appended to `clamped` when it is given.
ThemeTokens applyAlterationImpl(const ThemeTokens& base,
                                const Alteration& alteration,
                                const ThemeTokens& reference,
                                std::vector<juce::String>* clamped = nullptr);

// A copy of `tokens` whose role colours come from the palette through the style
// "basic" and then through `style`, so the named style's roles win.
ThemeTokens resolveStyle(const ThemeTokens& tokens, const juce::String& style);

} // namespace qw::spec
