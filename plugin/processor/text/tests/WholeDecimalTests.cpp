/*
 * Table tests for wholeDecimal, which takes a value only when the whole text is one decimal. A
 * side-by-side check then compares it with leadingNumber on the same texts.
 */
#include "plugin/processor/text/NumberReaders.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qw::core::numbers::wholeDecimal;

TEST(WholeDecimal, AcceptsOnlyOneWholeDecimal)
{
    struct Case { const char* text; std::optional<double> expected; };
    // Each refused text breaks one rule: no mantissa digit, a second point, an exponent mark
    // without digits, any space, a second sign, a comma, or letters. "1e309" has order 1 plus 309,
    // which is positive, so it is refused instead of clamped.
    const Case cases[] = {
        { "12.5", 12.5 },
        { "+3", 3.0 },
        { "-20", -20.0 },
        { "1e3", 1000.0 },
        { "2E-2", 0.02 },
        { "-1.5e+2", -150.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "0", 0.0 },
        { "1e-400", 0.0 },                 // too small for a double reads as 0
        { "3.4028234663852886e38", 3.4028234663852886e38 },
        { "1e309", std::nullopt },         // too large for a double
        { "", std::nullopt },
        { "+", std::nullopt },
        { ".", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1e", std::nullopt },
        { "1e+", std::nullopt },
        { "e5", std::nullopt },
        { " 5", std::nullopt },
        { "5 ", std::nullopt },
        { "5 ms", std::nullopt },
        { "++5", std::nullopt },
        { "1,5", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
        { "-infinity", std::nullopt },
        { "0x1A", std::nullopt },
        { "1e3e3", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wholeDecimal(c.text), c.expected) << '"' << c.text << '"';
}

TEST(WholeDecimal, DiffersFromTheLeadingNumberRule)
{
    // The same texts read by the two grammars: trailing text is ignored by one
    // and refused by the other.
    EXPECT_EQ(qw::core::numbers::leadingNumber("1.50 s"), 1.5);
    EXPECT_EQ(wholeDecimal("1.50 s"), std::nullopt);
    EXPECT_EQ(qw::core::numbers::leadingNumber("abc"), 0.0);
    EXPECT_EQ(wholeDecimal("abc"), std::nullopt);
}

} // namespace
