/*
 * Table tests of the decimal readers. They cover leadingNumber's tolerance of leading space and
 * trailing text, its refusal of hex, nan and inf, and how both readers sort out-of-range values by
 * the order of the first significant digit.
 */
#include "plugin/processor/text/NumberReaders.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

struct TextCase
{
    char const* text;
    double expected;
};

TEST(LeadingNumber, ReadsTheLeadingDecimalAndNothingElse)
{
    double const max = std::numeric_limits<double>::max();
    // In the last overflow cases, a first digit many places after the point is outweighed by e400,
    // and a twenty-digit exponent still counts as huge after it is capped.
    TextCase const cases[] = {
        { "", 0.0 },
        { "abc", 0.0 },
        { "  -1.5e3xyz", -1500.0 },
        { "\t\n 7 ms", 7.0 },
        { "+.5", 0.5 },
        { "5.", 5.0 },
        { "00012", 12.0 },
        { ".", 0.0 },
        { "-", 0.0 },
        { "1e", 1.0 },
        { "1e+", 1.0 },
        { "2E-2", 0.02 },
        { "1.2.3", 1.2 },
        { "1,5", 1.0 },
        { "nan", 0.0 },
        { "NaN", 0.0 },
        { "inf", 0.0 },
        { "-inf", 0.0 },
        { "infinity", 0.0 },
        { "0x1A", 0.0 },
        { "1e999", max },
        { "-1e999", -max },
        { "1e-999", 0.0 },
        { "0.0000000000000000000000000000001e400", max },
        { "1e99999999999999999999", max },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(qw::core::numbers::leadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

// Both readers tell a value too small for a double from one too large by
// where its first significant digit lies, zeros before it included.
TEST(NumberReaders, TellTooSmallFromTooLargeByTheFirstSignificantDigit)
{
    double const max = std::numeric_limits<double>::max();
    std::string const zeros(400, '0');
    struct Case
    {
        std::string text;
        double leading;
        std::optional<double> whole;
    };
    // 400 zeros put the first significant digit far enough out that the sum alone decides the
    // result. The first case sums to -400 + 5, the second has order 401, and the third sums to 401
    // - 1000.
    Case const cases[] = {
        { "0." + zeros + "1e5", 0.0, 0.0 },
        { "1" + zeros, max, std::nullopt },
        { "1" + zeros + "e-1000", 0.0, 0.0 },
    };
    for (auto const& c : cases)
    {
        EXPECT_DOUBLE_EQ(qw::core::numbers::leadingNumber(c.text), c.leading) << c.text;
        EXPECT_EQ(qw::core::numbers::wholeDecimal(c.text), c.whole) << c.text;
    }
}

// The view ends before the rest of the string, so a reader that ran past it would give 12345.
TEST(LeadingNumber, StopsAtTheEndOfTheView)
{
    std::string const text = "12345";
    EXPECT_EQ(qw::core::numbers::leadingNumber(std::string_view(text).substr(0, 2)), 12.0);
}

}
