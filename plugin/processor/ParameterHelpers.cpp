/*
 * Builds the family's float parameters with their own text rules, a range that keeps an exact zero
 * below a logarithmic scale, and the shared output-level parameter. Each typed-text reader goes
 * through leadingNumber and then finiteFloat, so no parsed text can hand the framework a NaN or an
 * infinity.
 */
#include "plugin/processor/ParameterHelpers.h"

#include "plugin/processor/text/NumberReaders.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw::core::parameters {

juce::String cut(juce::String const& text, int maximumLength)
{
    // A zero or negative maximumLength means no limit; otherwise the text is cut from the front,
    // so cut("12.50", 3) gives "12.".
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

double leadingNumber(juce::String const& text)
{
    return numbers::leadingNumber(text.toRawUTF8());
}

float finiteFloat(double x)
{
    // NaN becomes 0, and doubles beyond float range, infinities included, clamp to the largest
    // finite float of the same sign, so 1e300 becomes the float maximum.
    if (std::isnan(x))
        return 0.0f;
    auto const limit = static_cast<double>(std::numeric_limits<float>::max());
    return static_cast<float>(std::clamp(x, -limit, limit));
}

std::unique_ptr<juce::AudioParameterFloat> floating(juce::String const& id, juce::String const& name,
                                                    juce::NormalisableRange<float> range, float defaultValue,
                                                    juce::String const& label, int version)
{
    auto attributes = juce::AudioParameterFloatAttributes().withLabel(label);
    // The percent rules apply only when the label is "%" and the range is exactly 0..1; a percent
    // label over any other range falls to the else branch.
    if (label == "%" && range.start == 0.0f && range.end == 1.0f)
    {
        attributes = attributes
                         .withStringFromValueFunction([](float value, int maximumLength) {
                             // The stored 0..1 value is shown times 100 with one decimal, so 0.5
                             // shows as "50.0 %".
                             return cut(fixedText(static_cast<double>(value) * 100.0, 1) + " %", maximumLength);
                         })
                         .withValueFromStringFunction([](juce::String const& text) {
                             // Typed percent is scaled back by 0.01, so "50" or "50 %" both read
                             // as 0.5.
                             return finiteFloat(leadingNumber(text) * 0.01);
                         });
    }
    else
    {
        // Only the reader is replaced here; the display stays the framework's own.
        attributes = attributes.withValueFromStringFunction(
            [](juce::String const& text) { return finiteFloat(leadingNumber(text)); });
    }
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, version }, name, range,
                                                       defaultValue, attributes);
}

juce::NormalisableRange<float> logarithmicWithZero(float end, float smallest)
{
    auto const m = static_cast<double>(smallest);
    auto const top = static_cast<double>(end);
    // A p of zero or below, or NaN (which fails p > 0), gives exactly 0; p up to 0.01 gives
    // smallest; above that the curve is logarithmic. With end 20000 and smallest 20, p = 0.505
    // gives 20 · 1000^0.5 ≈ 632.5.
    auto fromNormalised = [m, top](float, float, float p) -> float {
        if (! (p > 0.0f))
            return 0.0f;
        if (p <= 0.01f)
            return static_cast<float>(m);
        if (p >= 1.0f)
            return static_cast<float>(top);
        return static_cast<float>(m * std::pow(top / m, (static_cast<double>(p) - 0.01) / 0.99));
    };
    // The inverse of the curve above: values between 0 and smallest clamp to smallest and map to
    // 0.01, so 632.5 maps back to 0.01 + 0.99 · 0.5 = 0.505.
    auto toNormalised = [m, top](float, float, float v) -> float {
        if (! (v > 0.0f))
            return 0.0f;
        auto const clamped = std::clamp(static_cast<double>(v), m, top);
        return static_cast<float>(0.01 + 0.99 * std::log(clamped / m) / std::log(top / m));
    };
    // Snapping keeps the gap between 0 and smallest empty: a value such as smallest / 2 moves up
    // to smallest, one above end moves down to end.
    auto snap = [m, top](float, float, float v) -> float {
        if (! (v > 0.0f))
            return 0.0f;
        if (static_cast<double>(v) < m)
            return static_cast<float>(m);
        return std::min(v, static_cast<float>(top));
    };
    // The lambdas ignore the start and end arguments the range passes them and use the captured
    // values.
    return juce::NormalisableRange<float>(0.0f, end, fromNormalised, toNormalised, snap);
}

void addOutputParam(juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel("dB")
                          .withStringFromValueFunction([](float value, int maximumLength) {
                              // Anything at or below −24 dB shows the bottom text instead of a
                              // number, matching gainForLevel, which silences that level.
                              if (value <= -24.0f)
                                  return cut(juce::String::fromUTF8("-\xe2\x88\x9e"), maximumLength);
                              return cut(fixedText(value, 2), maximumLength);
                          })
                          .withValueFromStringFunction([](juce::String const& text) {
                              // Text carrying the bottom mark or "inf" in any case reads back as
                              // −24, the bottom of the range.
                              if (text.contains(juce::String::fromUTF8("\xe2\x88\x9e")) || text.containsIgnoreCase("inf"))
                                  return -24.0f;
                              return finiteFloat(leadingNumber(text));
                          });
    // The range is continuous (interval 0) and linear (skew 1) from −24 to +12 dB, with 0 dB as
    // its default.
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "common.output", 1 }, "Output",
                                                           juce::NormalisableRange<float>(-24.0f, 12.0f, 0.0f, 1.0f),
                                                           0.0f, attributes));
}

}
