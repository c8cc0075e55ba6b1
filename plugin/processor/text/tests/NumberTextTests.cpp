/*
 * Checks numberText against worked values, including ones where rounding to three significant
 * digits changes how many digits lie before the point.
 */
#include "plugin/processor/text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(NumberText, RoundsToThreeSignificantDigitsBeforeChoosingDecimals)
{
    struct Case
    {
        double value;
        char const* expected;
    };
    double const inf = std::numeric_limits<double>::infinity();
    // 999.5 rounds to 1000 with a unit of 1, which leaves no decimals, so the general form prints
    // it whole.
    Case const cases[] = {
        { 0.0, "0" },
        { 0.0001234, "0.000123" },
        { 99.96, "100" },
        { -1234.5, "-1230" },
        { 999.5, "1000" },
        { 1.5, "1.50" },
        { 0.25, "0.250" },
        { 12.34, "12.3" },
        { 180.0, "180" },
        { 1234.5, "1230" },
        { 1230000.0, "1.23e+06" },
        { std::nan(""), "\xe2\x80\x94" },
        { inf, "\xe2\x88\x9e" },
        { -inf, "-\xe2\x88\x9e" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(qw::core::parameters::numberText(c.value), juce::String::fromUTF8(c.expected)) << c.value;
}

}
