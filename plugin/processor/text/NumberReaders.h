#pragma once

// Our own number grammars. Each text format of the system that carries a
// number has its own reader here, side by side and never merged: they differ
// in what they accept, and none of them goes through strtod or JUCE's
// String::getDoubleValue, which depend on the locale, accept hex and read
// "nan" and "inf".

#include <optional>
#include <string_view>

namespace qw::core::numbers {

// The leading number of a parameter text: optional leading white space, an
// optional sign, digits with an optional decimal point, an optional exponent;
// whatever follows is ignored. A text without a number reads as 0. The result
// is always finite: a number too large for a double reads as the largest
// finite value of its sign, one too small as 0.
double leadingNumber(std::string_view text);

// The numeric readout's typed value: the whole text is one decimal with an
// optional sign ("+" included), digits with an optional decimal point and an
// optional exponent, and nothing before or after it (surrounding white space
// included). At least one mantissa digit is needed; an exponent needs digits.
// None for any other text, and for a value too large for a double.
[[nodiscard]] std::optional<double> wholeDecimal(std::string_view text);

}
