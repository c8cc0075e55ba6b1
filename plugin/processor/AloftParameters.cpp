/*
 * Turns each row of the parameter table into the host's parameter and nests the rows into named
 * groups for the host. A toggle row becomes a bool parameter and a choice row becomes a choice
 * parameter. A percent row goes through a shared helper. Every other row gets a float parameter
 * whose normalisable range comes from its Scale and whose text conversion comes from its Text
 * rule. The text functions share leadingNumber to read typed numbers, finiteFloat to return them,
 * and cut to fit the host's length. Times pick ms, s or micro units by magnitude through timeText.
 */
#include "plugin/processor/AloftParameters.h"

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/ParameterHelpers.h"

#include <cmath>

namespace qw::strata {

using qw::core::parameters::cut;
using qw::core::parameters::finiteFloat;
using qw::core::parameters::fixedText;
using qw::core::parameters::leadingNumber;
using qw::core::parameters::numberText;

namespace {

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using Range = juce::NormalisableRange<float>;
using Attributes = juce::AudioParameterFloatAttributes;

juce::String microSecondsUnit()
{
    return juce::String::fromUTF8("\xc2\xb5s");
}

juce::String infinitySign()
{
    return juce::String::fromUTF8("\xe2\x88\x9e");
}

bool mentionsMicroseconds(juce::String const& text)
{
    // Any text containing "us" in any case also counts, so "50 us" reads as microseconds.
    return text.contains(microSecondsUnit()) || text.containsIgnoreCase("us");
}

// Skew that puts `centre` at normalised 0.5, in single precision as the
// framework computes it.
float skewForCentre(float start, float end, float centre)
{
    // For grainLength (8..2000, centre 180), (180-8)/1992 is about 0.0863, giving a skew of log
    // 0.5 / log 0.0863 ≈ 0.283. At half travel, 0.5^(1/0.283) ≈ 0.0863 maps back to 180. The
    // centre must lie strictly between start and end, or the logarithm's argument is not in (0,
    // 1).
    return std::log(0.5f) / std::log((centre - start) / (end - start));
}

Range skewedRange(float start, float end, float centre)
{
    return Range(start, end, 0.0f, skewForCentre(start, end, centre));
}

// Stored values are ms or s depending on inMilliseconds, and the shown value is multiplied by
// `scale`. The micro form is offered only when the label is "ms". With grainPositionVariation
// (label "s", factor 3), a stored 1000 ms becomes 1 s × 3 and shows as 3 s.
Attributes timeAttributes(bool inMilliseconds, float infinityAt, float scale, juce::String const& unit)
{
    juce::String const label = unit.isNotEmpty() ? unit : juce::String(inMilliseconds ? "ms" : "s");
    return Attributes()
        .withLabel(label)
        .withStringFromValueFunction([=](float value, int maximumLength) {
            // An infinityAt of 0 turns the infinity mark off; only secondsOrInfinity passes a
            // limit, which is the row's end.
            if (infinityAt > 0.0f && value >= infinityAt)
                return cut(infinitySign(), maximumLength);
            if (value != 0.0f)
            {
                auto const seconds = (inMilliseconds ? value * 0.001f : value) * scale;
                return cut(timeText(seconds, label == "ms"), maximumLength);
            }
            // Zero is written with the row's own label instead of going through timeText's
            // magnitude choice.
            return cut("0 " + label, maximumLength);
        })
        .withValueFromStringFunction([=](juce::String const& text) {
            if (infinityAt > 0.0f && (text.contains(infinitySign()) || text.containsIgnoreCase("inf")))
                return infinityAt;
            // The micro check comes first and the ms check second, because both "us" and "ms"
            // contain an "s". A bare number counts as ms only when the label is "ms". On
            // grainLength, "45" becomes 0.045 s, then 45 ms; "1.5 s" becomes 1500 ms. The result
            // is divided by `scale` to undo the display factor.
            auto x = leadingNumber(text);
            if (mentionsMicroseconds(text))
                x *= 0.000001;
            else if (text.containsIgnoreCase("ms") || (! text.containsIgnoreCase("s") && label == "ms"))
                x *= 0.001;
            if (inMilliseconds)
                x *= 1000.0;
            return finiteFloat(x / static_cast<double>(scale));
        });
}

Attributes pitchAttributes(bool isVariation)
{
    return Attributes()
        .withStringFromValueFunction([isVariation](float value, int maximumLength) {
            // A variation value is in octaves, so it is multiplied by 1200. A ratio is converted
            // through log2, and values within the tolerance of 1 show as 0 cents.
            double cents = 0.0;
            if (isVariation)
                cents = static_cast<double>(value) * 1200.0;
            else if (std::abs(value - 1.0f) > 2.3841858e-7f)
                cents = std::log2(static_cast<double>(value)) * 1200.0;

            juce::String text;
            // The bands switch at 99.95 and 1199.95 cents so that a rounded value never reads as
            // 100 ct or 12 st. A ratio of 0.5 is -1200 cents and shows in oct.
            if (std::abs(cents) < 99.95)
                text = numberText(cents) + " ct";
            else if (std::abs(cents) < 1199.95)
                text = numberText(cents / 100.0) + " st";
            else
                text = numberText(cents / 1200.0) + " oct";
            return cut(text, maximumLength);
        })
        .withValueFromStringFunction([isVariation](juce::String const& text) {
            auto const x = leadingNumber(text);
            // Cents are the default unit. "7 st" is 7/12 octave, which as a ratio is 2^(7/12) ≈
            // 1.498.
            double octaves = x / 1200.0;
            if (text.containsIgnoreCase("oct"))
                octaves = x;
            else if (text.containsIgnoreCase("st"))
                octaves = x / 12.0;
            return finiteFloat(isVariation ? octaves : std::exp2(octaves));
        });
}

Attributes crossfadeAttributes(float offAt)
{
    return Attributes()
        .withStringFromValueFunction([offAt](float value, int maximumLength) {
            // The range's end, 500 ms for the crossfade, shows as "Off"; typing "off" or "natural"
            // returns that end.
            if (value >= offAt)
                return cut("Off", maximumLength);
            return cut(timeText(value * 0.001f, false), maximumLength);
        })
        .withValueFromStringFunction([offAt](juce::String const& text) {
            if (text.containsIgnoreCase("off") || text.containsIgnoreCase("natural"))
                return offAt;
            // Milliseconds are the default; an "s" without "ms" means seconds and is multiplied by
            // 1000.
            auto x = leadingNumber(text);
            if (mentionsMicroseconds(text))
                x *= 0.001;
            else if (! text.containsIgnoreCase("ms") && text.containsIgnoreCase("s"))
                x *= 1000.0;
            return finiteFloat(x);
        });
}

Attributes attackThresholdAttributes(float offAt)
{
    return Attributes()
        .withStringFromValueFunction([offAt](float value, int maximumLength) {
            // The end of the range, 0 dB for the attack threshold, shows as "Off".
            return cut(value >= offAt ? juce::String("Off") : numberText(value), maximumLength);
        })
        .withValueFromStringFunction([](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
}

Attributes lengthSpreadAttributes()
{
    return Attributes()
        .withStringFromValueFunction([](float value, int maximumLength) {
            // 0..1 maps to factors 1..8; for example, 1 shows as 2^3 = 8 x. Typed factors below 1
            // are read as 1, which gives 0.
            return cut(numberText(std::exp2(3.0 * value)) + " x", maximumLength);
        })
        .withValueFromStringFunction([](juce::String const& text) {
            return finiteFloat(std::log2(std::max(leadingNumber(text), 1.0)) / 3.0);
        });
}

Attributes frequencyAttributes()
{
    return Attributes()
        .withStringFromValueFunction([](float value, int) {
            // From 999.5 Hz the text switches to kHz, so a value that would round to 1000 Hz shows
            // as 1 kHz.
            if (value >= 999.5f)
                return numberText(value * 0.001) + " kHz";
            return numberText(value) + " Hz";
        })
        .withValueFromStringFunction([](juce::String const& text) {
            auto const x = leadingNumber(text);
            return finiteFloat(text.containsIgnoreCase("kHz") ? x * 1000.0 : x);
        });
}

Attributes numberAttributes()
{
    return Attributes()
        .withStringFromValueFunction([](float value, int maximumLength) { return cut(numberText(value), maximumLength); })
        .withValueFromStringFunction([](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
}

Attributes qSpreadAttributes()
{
    return Attributes()
        .withStringFromValueFunction(
            [](float value, int) { return numberText(std::exp2(static_cast<double>(value))) + " x"; })
        .withValueFromStringFunction([](juce::String const& text) {
            // 0..3 octaves show as factors 1..8 x; typed factors below 1 read as 0.
            return finiteFloat(std::log2(std::max(leadingNumber(text), 1.0)));
        });
}

Attributes stereoOffsetAttributes()
{
    return Attributes()
        .withStringFromValueFunction([](float value, int maximumLength) {
            // Only an exact 0 shows "Centre". The magnitude is shown with the side letter, in ms
            // or micro units.
            if (value == 0.0f)
                return cut("Centre", maximumLength);
            juce::String const side = value < 0.0f ? "L " : "R ";
            return cut(side + timeText(std::abs(value) * 0.001f, true), maximumLength);
        })
        .withValueFromStringFunction([](juce::String const& text) {
            auto const trimmed = text.trim();
            // A leading L, R or space is dropped before reading the number. A leading L forces the
            // value negative, while R or no letter keeps the typed sign, so "L 2 ms" gives -2.
            auto const rest = trimmed.trimCharactersAtStart("LRlr ");
            auto x = leadingNumber(rest);
            if (mentionsMicroseconds(text))
                x *= 0.001;
            else if (text.containsIgnoreCase("s") && ! text.containsIgnoreCase("ms"))
                x *= 1000.0;
            if (trimmed.startsWithIgnoreCase("L"))
                x = -std::abs(x);
            return finiteFloat(x);
        });
}

Attributes grainCountAttributes()
{
    return Attributes()
        .withStringFromValueFunction([](float value, int) { return fixedText(value, 2); })
        .withValueFromStringFunction([](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
}

Range rangeOf(aloft::Parameter const& row)
{
    // A centred row puts `shape` at half travel. A symmetric row uses the framework's symmetric
    // skew with `shape`. logarithmicWithZero takes only the end and `shape`, and its one row,
    // filterQ, starts at 0. Every other row is linear and continuous.
    switch (row.scale)
    {
        case aloft::Scale::centred: return skewedRange(row.start, row.end, row.shape);
        case aloft::Scale::symmetric: return Range(row.start, row.end, 0.0f, row.shape, true);
        case aloft::Scale::logarithmicWithZero: return qw::core::parameters::logarithmicWithZero(row.end, row.shape);
        case aloft::Scale::linear:
        case aloft::Scale::toggle:
        case aloft::Scale::choice: break;
    }
    return Range(row.start, row.end, 0.0f, 1.0f);
}

// The text rule of a float row, with the row's unit as the host's label.
Attributes attributesOf(aloft::Parameter const& row)
{
    using aloft::Text;
    // The time rules set their own label from the unit; every other rule gets the unit as its
    // label. Percent rows never reach this function, because make sends them to the shared helper.
    switch (row.text)
    {
        case Text::milliseconds: return timeAttributes(true, 0.0f, row.textFactor, row.unit);
        case Text::seconds: return timeAttributes(false, 0.0f, row.textFactor, row.unit);
        case Text::secondsOrInfinity: return timeAttributes(false, row.end, row.textFactor, row.unit);
        case Text::pitchRatio: return pitchAttributes(false).withLabel(row.unit);
        case Text::pitchSpread: return pitchAttributes(true).withLabel(row.unit);
        case Text::lengthSpread: return lengthSpreadAttributes().withLabel(row.unit);
        case Text::qSpread: return qSpreadAttributes().withLabel(row.unit);
        case Text::crossfade: return crossfadeAttributes(row.end).withLabel(row.unit);
        case Text::attackThreshold: return attackThresholdAttributes(row.end).withLabel(row.unit);
        case Text::frequency: return frequencyAttributes().withLabel(row.unit);
        case Text::number: return numberAttributes().withLabel(row.unit);
        case Text::stereoOffset: return stereoOffsetAttributes().withLabel(row.unit);
        case Text::grainCount: return grainCountAttributes().withLabel(row.unit);
        case Text::percent:
        case Text::toggle:
        case Text::choice: break;
    }
    return Attributes().withLabel(row.unit);
}

// The host's parameter for one row of the table.
std::unique_ptr<juce::RangedAudioParameter> make(aloft::Parameter const& row)
{
    // The row's version becomes part of the host's parameter id. A toggle is on by default when
    // its default is non-zero. A choice's names are split at '|', and its default index is the
    // default truncated to an int.
    juce::ParameterID const id { row.id, row.version };
    if (row.scale == aloft::Scale::toggle)
        return std::make_unique<juce::AudioParameterBool>(id, row.name, row.defaultValue != 0.0f);
    if (row.scale == aloft::Scale::choice)
        return std::make_unique<juce::AudioParameterChoice>(id, row.name,
                                                            juce::StringArray::fromTokens(row.choices, "|", ""),
                                                            static_cast<int>(row.defaultValue));
    if (row.text == aloft::Text::percent)
        return qw::core::parameters::floating(row.id, row.name, rangeOf(row), row.defaultValue, row.unit, row.version);
    return std::make_unique<juce::AudioParameterFloat>(id, row.name, rangeOf(row), row.defaultValue, attributesOf(row));
}

std::unique_ptr<juce::AudioProcessorParameterGroup> group(juce::String const& id, juce::String const& name)
{
    // Every group uses " | " as the separator between its name and its children's names.
    return std::make_unique<juce::AudioProcessorParameterGroup>(id, name, " | ");
}

}

juce::String timeText(double seconds, bool micro)
{
    auto const magnitude = std::abs(seconds);
    // The micro form applies only to a non-zero magnitude below 0.0009995 s. The limits at
    // 0.0009995 and 0.9995 keep rounding from printing 1000 µs or 1000 ms. For example, 0.045 s
    // shows as 45.0 ms.
    if (seconds != 0.0 && micro && magnitude < 0.0009995)
        return numberText(seconds * 1000000.0) + " " + microSecondsUnit();
    if (magnitude < 0.9995)
        return numberText(seconds * 1000.0) + " ms";
    return numberText(seconds) + " s";
}

// Groups nest in the host's order: Grain, Grain Filter, Stereo, Cloud, Capture, Attack and
// Transition. Freeze and Release then sit at the top level outside any group, and Movement comes
// last. Group ids are separate strings from the parameter ids.
juce::AudioProcessorValueTreeState::ParameterLayout AloftProcessor::createParameterLayout()
{
    using namespace aloft;
    Layout layout;

    auto grain = group("aloft_grain", "Grain");
    auto position = group("aloft_grain_position", "Position");
    position->addChild(make(grainPositionVariation));
    auto length = group("aloft_grain_length", "Length");
    length->addChild(make(grainLength), make(grainLengthVariation));
    auto pitch = group("aloft_grain_pitch", "Pitch");
    pitch->addChild(make(grainPitch), make(grainPitchVariation));
    // Reverse is added after the Position, Length and Pitch subgroups, so it follows them inside
    // Grain.
    grain->addChild(std::move(position), std::move(length), std::move(pitch));
    grain->addChild(make(grainReverse));
    layout.add(std::move(grain));

    auto filter = group("aloft_filter", "Grain Filter");
    auto frequency = group("aloft_filter_frequency", "Frequency");
    frequency->addChild(make(filterFrequency), make(filterFrequencyVariation));
    auto q = group("aloft_filter_q", "Q");
    q->addChild(make(filterQ), make(filterQVariation));
    filter->addChild(std::move(frequency), std::move(q));
    layout.add(std::move(filter));

    auto stereo = group("aloft_stereo", "Stereo");
    auto offset = group("aloft_stereo_offset", "Offset");
    offset->addChild(make(stereoOffset), make(stereoOffsetVariation));
    stereo->addChild(std::move(offset));
    stereo->addChild(make(stereoWidth));
    layout.add(std::move(stereo));

    auto cloud = group("aloft_cloud", "Cloud");
    cloud->addChild(make(cloudGrains), make(cloudJitter), make(cloudDropout));
    layout.add(std::move(cloud));

    auto capture = group("aloft_capture", "Capture");
    capture->addChild(make(captureLength), make(captureOffset), make(captureLookahead));
    layout.add(std::move(capture));

    auto attack = group("aloft_attack", "Attack");
    attack->addChild(make(attackThreshold), make(attackCooldown));
    layout.add(std::move(attack));

    auto transition = group("aloft_transition", "Transition");
    transition->addChild(make(transitionCrossfade), make(transitionFadeIn), make(transitionFadeOut));
    layout.add(std::move(transition));

    layout.add(make(freeze), make(release));

    auto movement = group("aloft_movement", "Movement");
    movement->addChild(make(movementMode), make(movementStart), make(movementTarget), make(movementCentre),
                       make(movementDecay), make(movementShape), make(movementWidth), make(movementPeriod));
    layout.add(std::move(movement));

    return layout;
}

}
