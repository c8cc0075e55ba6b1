#include "plugin/processor/AloftParameters.h"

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

// The attack threshold's "off" value: the top of its range, where no level
// counts as an attack.
constexpr float attackThresholdOffDb = 0.0f;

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
    return text.contains(microSecondsUnit()) || text.containsIgnoreCase("us");
}

// Skew that puts `centre` at normalised 0.5, in single precision as the
// framework computes it.
float skewForCentre(float start, float end, float centre)
{
    return std::log(0.5f) / std::log((centre - start) / (end - start));
}

Range skewedRange(float start, float end, float centre)
{
    return Range(start, end, 0.0f, skewForCentre(start, end, centre));
}

Attributes timeAttributes(bool inMilliseconds, float infinityAt, float scale, juce::String const& unit)
{
    juce::String const label = unit.isNotEmpty() ? unit : juce::String(inMilliseconds ? "ms" : "s");
    return Attributes()
        .withLabel(label)
        .withStringFromValueFunction([=](float value, int maximumLength) {
            if (infinityAt > 0.0f && value >= infinityAt)
                return cut(infinitySign(), maximumLength);
            if (value != 0.0f)
            {
                auto const seconds = (inMilliseconds ? value * 0.001f : value) * scale;
                return cut(timeText(seconds, label == "ms"), maximumLength);
            }
            return cut("0 " + label, maximumLength);
        })
        .withValueFromStringFunction([=](juce::String const& text) {
            if (infinityAt > 0.0f && (text.contains(infinitySign()) || text.containsIgnoreCase("inf")))
                return infinityAt;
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

std::unique_ptr<juce::AudioParameterFloat> timeParameter(juce::String const& id, juce::String const& name, Range range,
                                                         float defaultValue, juce::String const& label, int version,
                                                         float scale = 1.0f, juce::String const& unit = {})
{
    range.interval = 0.0f;
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, version }, name, range, defaultValue,
                                                       timeAttributes(label == "ms", 0.0f, scale, unit));
}

std::unique_ptr<juce::AudioParameterFloat> timeFloat(juce::String const& id, juce::String const& name, Range range,
                                                     float defaultValue, int version, Attributes attributes)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, version }, name, range, defaultValue,
                                                       attributes);
}

Attributes pitchAttributes(bool isVariation)
{
    return Attributes()
        .withLabel("ct")
        .withStringFromValueFunction([isVariation](float value, int maximumLength) {
            double cents = 0.0;
            if (isVariation)
                cents = static_cast<double>(value) * 1200.0;
            else if (std::abs(value - 1.0f) > 2.3841858e-7f)
                cents = std::log2(static_cast<double>(value)) * 1200.0;

            juce::String text;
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
            double octaves = x / 1200.0;
            if (text.containsIgnoreCase("oct"))
                octaves = x;
            else if (text.containsIgnoreCase("st"))
                octaves = x / 12.0;
            return finiteFloat(isVariation ? octaves : std::exp2(octaves));
        });
}

std::unique_ptr<juce::AudioParameterFloat> pitchParameter(bool isVariation)
{
    if (isVariation)
        return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.grain.pitch.var", 1 },
                                                           "Pitch Variation", Range(0.0f, 2.0f, 0.0f, 1.0f), 0.0f,
                                                           pitchAttributes(true));
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.grain.pitch.val", 1 },
                                                       "Pitch Value", skewedRange(0.25f, 4.0f, 1.0f), 1.0f,
                                                       pitchAttributes(false));
}

std::unique_ptr<juce::AudioParameterFloat> crossfadeParameter()
{
    auto attributes = Attributes()
                          .withLabel("ms")
                          .withStringFromValueFunction([](float value, int maximumLength) {
                              if (value >= 500.0f)
                                  return cut("Off", maximumLength);
                              return cut(timeText(value * 0.001f, false), maximumLength);
                          })
                          .withValueFromStringFunction([](juce::String const& text) {
                              if (text.containsIgnoreCase("off") || text.containsIgnoreCase("natural"))
                                  return 500.0f;
                              auto x = leadingNumber(text);
                              if (mentionsMicroseconds(text))
                                  x *= 0.001;
                              else if (! text.containsIgnoreCase("ms") && text.containsIgnoreCase("s"))
                                  x *= 1000.0;
                              return finiteFloat(x);
                          });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.transition.crossfade", 1 },
                                                       "Crossfade", Range(1.0f, 500.0f, 0.0f, 1.0f), 45.0f,
                                                       attributes);
}

std::unique_ptr<juce::AudioParameterFloat> attackThresholdParameter()
{
    auto attributes = Attributes()
                          .withLabel("dB")
                          .withStringFromValueFunction([](float value, int maximumLength) {
                              return cut(value >= 0.0f ? juce::String("Off") : numberText(value), maximumLength);
                          })
                          .withValueFromStringFunction(
                              [](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.attack.threshold", 1 },
                                                       "Attack Threshold", Range(-60.0f, 0.0f, 0.0f, 1.0f),
                                                       attackThresholdOffDb, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> lengthVariationParameter()
{
    auto attributes = Attributes()
                          .withLabel("x")
                          .withStringFromValueFunction([](float value, int maximumLength) {
                              return cut(numberText(std::exp2(3.0 * value)) + " x", maximumLength);
                          })
                          .withValueFromStringFunction([](juce::String const& text) {
                              return finiteFloat(std::log2(std::max(leadingNumber(text), 1.0)) / 3.0);
                          });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.grain.length.var", 1 },
                                                       "Length Variation", Range(0.0f, 1.0f, 0.0f, 1.0f), 0.0f,
                                                       attributes);
}

std::unique_ptr<juce::AudioParameterFloat> frequencyParameter()
{
    auto attributes = Attributes()
                          .withLabel("Hz")
                          .withStringFromValueFunction([](float value, int) {
                              if (value >= 999.5f)
                                  return numberText(value * 0.001) + " kHz";
                              return numberText(value) + " Hz";
                          })
                          .withValueFromStringFunction([](juce::String const& text) {
                              auto const x = leadingNumber(text);
                              return finiteFloat(text.containsIgnoreCase("kHz") ? x * 1000.0 : x);
                          });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.filter.frequency.val", 4 },
                                                       "Frequency Value", skewedRange(20.0f, 20000.0f, 625.0f),
                                                       625.0f, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> qValueParameter()
{
    auto attributes = Attributes()
                          .withStringFromValueFunction([](float value, int maximumLength) {
                              return cut(numberText(value), maximumLength);
                          })
                          .withValueFromStringFunction(
                              [](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.filter.q.val", 4 }, "Q Value",
                                                       qw::core::parameters::logarithmicWithZero(128.0f, 0.01f), 0.0f,
                                                       attributes);
}

std::unique_ptr<juce::AudioParameterFloat> qVariationParameter()
{
    auto attributes = Attributes()
                          .withLabel("x")
                          .withStringFromValueFunction(
                              [](float value, int) { return numberText(std::exp2(static_cast<double>(value))) + " x"; })
                          .withValueFromStringFunction([](juce::String const& text) {
                              return finiteFloat(std::log2(std::max(leadingNumber(text), 1.0)));
                          });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.filter.q.var", 4 }, "Q Variation",
                                                       Range(0.0f, 3.0f, 0.0f, 1.0f), 0.0f, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> stereoOffsetParameter()
{
    auto attributes =
        Attributes()
            .withLabel("ms")
            .withStringFromValueFunction([](float value, int maximumLength) {
                if (value == 0.0f)
                    return cut("Centre", maximumLength);
                juce::String const side = value < 0.0f ? "L " : "R ";
                return cut(side + timeText(std::abs(value) * 0.001f, true), maximumLength);
            })
            .withValueFromStringFunction([](juce::String const& text) {
                auto const trimmed = text.trim();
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
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.stereo.offset.val", 1 },
                                                       "Offset Value", Range(-30.0f, 30.0f, 0.0f, 0.25f, true), 0.0f,
                                                       attributes);
}

std::unique_ptr<juce::AudioParameterFloat> grainCountParameter()
{
    auto attributes = Attributes()
                          .withStringFromValueFunction([](float value, int) { return fixedText(value, 2); })
                          .withValueFromStringFunction(
                              [](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "aloft.cloud.grains", 1 }, "Grains",
                                                       skewedRange(1.0f, 128.0f, 4.0f), 4.0f, attributes);
}

std::unique_ptr<juce::AudioProcessorParameterGroup> group(juce::String const& id, juce::String const& name)
{
    return std::make_unique<juce::AudioProcessorParameterGroup>(id, name, " | ");
}

}

juce::String timeText(double seconds, bool micro)
{
    auto const magnitude = std::abs(seconds);
    if (seconds != 0.0 && micro && magnitude < 0.0009995)
        return numberText(seconds * 1000000.0) + " " + microSecondsUnit();
    if (magnitude < 0.9995)
        return numberText(seconds * 1000.0) + " ms";
    return numberText(seconds) + " s";
}

juce::AudioProcessorValueTreeState::ParameterLayout AloftProcessor::createParameterLayout()
{
    using qw::core::parameters::floating;
    Layout layout;

    auto grain = group("aloft_grain", "Grain");
    auto position = group("aloft_grain_position", "Position");
    position->addChild(timeParameter("aloft.grain.position.var", "Position Variation",
                                     Range(0.0f, 5000.0f / 3.0f, 0.0f, 1.0f), 0.0f, "ms", 1, 3.0f, "s"));
    auto length = group("aloft_grain_length", "Length");
    length->addChild(timeParameter("aloft.grain.length.val", "Length Value", skewedRange(8.0f, 2000.0f, 180.0f),
                                   180.0f, "ms", 1));
    length->addChild(lengthVariationParameter());
    auto pitch = group("aloft_grain_pitch", "Pitch");
    pitch->addChild(pitchParameter(false));
    pitch->addChild(pitchParameter(true));
    grain->addChild(std::move(position), std::move(length), std::move(pitch));
    grain->addChild(floating("aloft.grain.reverse", "Reverse", Range(0.0f, 1.0f, 0.0f, 1.0f), 0.0f, "%", 1));
    layout.add(std::move(grain));

    auto filter = group("aloft_filter", "Grain Filter");
    auto frequency = group("aloft_filter_frequency", "Frequency");
    frequency->addChild(frequencyParameter());
    frequency->addChild(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "aloft.filter.frequency.var", 4 }, "Frequency Variation", Range(0.0f, 3.0f, 0.0f, 1.0f),
        0.0f, pitchAttributes(true)));
    auto q = group("aloft_filter_q", "Q");
    q->addChild(qValueParameter());
    q->addChild(qVariationParameter());
    filter->addChild(std::move(frequency), std::move(q));
    layout.add(std::move(filter));

    auto stereo = group("aloft_stereo", "Stereo");
    auto offset = group("aloft_stereo_offset", "Offset");
    offset->addChild(stereoOffsetParameter());
    offset->addChild(timeParameter("aloft.stereo.offset.var", "Offset Variation", Range(0.0f, 30.0f, 0.0f, 1.0f),
                                   0.0f, "ms", 1));
    stereo->addChild(std::move(offset));
    stereo->addChild(floating("aloft.stereo.width", "Width", Range(0.0f, 1.0f, 0.0f, 1.0f), 0.0f, "%", 1));
    layout.add(std::move(stereo));

    auto cloud = group("aloft_cloud", "Cloud");
    cloud->addChild(grainCountParameter());
    cloud->addChild(floating("aloft.cloud.jitter", "Jitter", Range(0.0f, 1.0f, 0.0f, 1.0f), 0.0f, "%", 1));
    cloud->addChild(floating("aloft.cloud.dropout", "Dropout", Range(0.0f, 1.0f, 0.0f, 1.0f), 0.0f, "%", 1));
    layout.add(std::move(cloud));

    auto capture = group("aloft_capture", "Capture");
    capture->addChild(timeParameter("aloft.capture.length", "Capture Length", skewedRange(0.1f, 10.0f, 5.0f), 5.0f,
                                    "s", 1));
    capture->addChild(timeParameter("aloft.capture.offset", "Capture Offset", Range(-5.0f, 5.0f, 0.0f, 1.0f), 0.0f,
                                    "s", 4));
    capture->addChild(timeParameter("aloft.capture.lookahead", "Capture Lookahead", Range(0.0f, 10.0f, 0.0f, 1.0f),
                                    0.0f, "s", 4));
    layout.add(std::move(capture));

    auto attack = group("aloft_attack", "Attack");
    attack->addChild(attackThresholdParameter());
    attack->addChild(timeParameter("aloft.attack.cooldown", "Cooldown", skewedRange(0.0f, 5.0f, 0.25f), 0.25f, "s", 1));
    layout.add(std::move(attack));

    auto transition = group("aloft_transition", "Transition");
    transition->addChild(crossfadeParameter());
    transition->addChild(timeParameter("aloft.transition.fade-in", "Fade-in", skewedRange(0.0f, 6000.0f, 2000.0f),
                                       45.0f, "ms", 7, 1.0f, "s"));
    transition->addChild(timeParameter("aloft.transition.fade-out", "Fade-out", skewedRange(0.0f, 6.0f, 2.0f), 2.0f,
                                       "s", 1));
    layout.add(std::move(transition));

    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "aloft.freeze", 1 }, "Freeze", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "aloft.release", 1 }, "Release", false));

    auto movement = group("aloft_movement", "Movement");
    movement->addChild(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "aloft.movement.mode", 2 },
                                                                    "Movement", juce::StringArray { "Approach", "LFO" },
                                                                    0));
    auto const positionRange = Range(-5000.0f, 5000.0f, 0.0f, 1.0f);
    auto const msInSeconds = timeAttributes(true, 0.0f, 1.0f, "s");
    movement->addChild(timeFloat("aloft.movement.start", "Start", positionRange, 0.0f, 2, msInSeconds));
    movement->addChild(timeFloat("aloft.movement.target", "Target", positionRange, 0.0f, 2, msInSeconds));
    movement->addChild(timeFloat("aloft.movement.centre", "Centre", positionRange, 0.0f, 4, msInSeconds));
    movement->addChild(timeFloat("aloft.movement.decay", "Decay", skewedRange(0.1f, 1000.0f, 1.0f), 1.0f, 2,
                                 timeAttributes(false, 1000.0f, 1.0f, {})));
    movement->addChild(std::make_unique<juce::AudioParameterChoice>(
        juce::ParameterID { "aloft.movement.shape", 2 }, "Shape",
        juce::StringArray { "Sine", "Triangle", "Saw", "Random steps" }, 0));
    movement->addChild(timeFloat("aloft.movement.width", "Width", Range(0.0f, 5000.0f, 0.0f, 1.0f), 0.0f, 3,
                                 msInSeconds));
    movement->addChild(timeFloat("aloft.movement.period", "Period", skewedRange(0.1f, 1000.0f, 1.0f), 1.0f, 6,
                                 timeAttributes(false, 0.0f, 1.0f, {})));
    layout.add(std::move(movement));

    return layout;
}

}
