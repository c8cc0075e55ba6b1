/*
 * Turns numbers into locale-free text with std::to_chars. numberText first rounds to three
 * significant digits, then chooses its decimals from the rounded value.
 */
#include "plugin/processor/text/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace qw::core::parameters {
namespace {

juce::String toCharsText(double x, std::chars_format format, int precision)
{
    std::array<char, 400> buffer {};
    auto const result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, format, precision);
    return juce::String(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

}

juce::String fixedText(double x, int decimals)
{
    return toCharsText(x, std::chars_format::fixed, decimals);
}

juce::String numberText(double x)
{
    if (std::isnan(x))
        return juce::String::fromUTF8("\xe2\x80\x94");
    if (std::isinf(x))
        return x > 0 ? juce::String::fromUTF8("\xe2\x88\x9e") : juce::String::fromUTF8("-\xe2\x88\x9e");
    if (x == 0.0)
        return "0";

    // Rounding before choosing decimals turns 99.96 into 100, which prints as "100", not "100.0".
    // e is 0 only when pow underflows, and then x is kept as it is.
    auto const e = std::pow(10.0, std::floor(std::log10(std::abs(x))) - 2.0);
    if (e > 0.0)
        x = std::round(x / e) * e;

    // d is 2 minus the rounded value's integer-digit exponent: 1.5 gets 2 decimals and 0.000123
    // gets 6. From 100 up, d is 0 and the general form prints, as in "1.23e+06".
    auto const d = std::clamp(2.0 - std::floor(std::log10(std::abs(x))), 0.0, 324.0);
    if (d > 0.0)
        return toCharsText(x, std::chars_format::fixed, static_cast<int>(d));
    return toCharsText(x, std::chars_format::general, 6);
}

}
