/*
 * Tests LinearSmoother. reset sets the step count and start value, setTargetValue starts a ramp,
 * and getNextValue advances one equal step per call.
 */
#include "plugin/processor/LinearSmoother.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using qw::core::LinearSmoother;

// Four steps from 0.5 to 1 move 0.125 each. The last call must hit 1 exactly, and later calls stay
// there.
TEST(LinearSmoother, RampsLinearlyAndLandsExactlyOnTheTarget)
{
    LinearSmoother s;
    s.reset(4, 0.5f);
    s.setTargetValue(1.0f);
    EXPECT_FLOAT_EQ(s.getNextValue(), 0.625f);
    EXPECT_FLOAT_EQ(s.getNextValue(), 0.75f);
    EXPECT_FLOAT_EQ(s.getNextValue(), 0.875f);
    EXPECT_EQ(s.getNextValue(), 1.0f);
    EXPECT_EQ(s.getNextValue(), 1.0f);
    EXPECT_FALSE(s.isSmoothing());
}

// With zero steps, setting a target takes effect at once without any getNextValue call.
TEST(LinearSmoother, WithoutARampTheValueJumps)
{
    LinearSmoother s;
    s.reset(0, 0.0f);
    s.setTargetValue(0.7f);
    EXPECT_EQ(s.getCurrentValue(), 0.7f);
    EXPECT_EQ(s.getNextValue(), 0.7f);
}

// A target within one float epsilon of the current value does not start a ramp, and neither does
// one within the smallest normal float of zero. A NaN target always counts as a change.
TEST(LinearSmoother, ATargetWithinFloatToleranceChangesNothing)
{
    struct Case
    {
        float start;
        float newTarget;
        bool restarts;
    };
    float const tiny = std::numeric_limits<float>::min();
    float const eps = std::numeric_limits<float>::epsilon();
    Case const cases[] = {
        { 0.5f, 0.5f, false },
        { 0.5f, 0.5f * (1.0f + eps), false },
        { 0.5f, 0.5f * (1.0f + 4 * eps), true },
        { 0.0f, tiny, false },
        { 0.0f, 2.5f * tiny, true },
        { 1.0f, std::numeric_limits<float>::quiet_NaN(), true },
    };
    for (auto const& c : cases)
    {
        LinearSmoother s;
        s.reset(100, c.start);
        s.setTargetValue(c.newTarget);
        EXPECT_EQ(s.isSmoothing(), c.restarts) << c.start << " -> " << c.newTarget;
    }
}

// After 5 of 10 steps the value is 0.5. The retarget spreads the distance to 0 over a fresh 10
// steps of 0.05, so the first value is 0.45 and the tenth is exactly 0.
TEST(LinearSmoother, ARetargetRampsFromWhereTheValueIs)
{
    LinearSmoother s;
    s.reset(10, 0.0f);
    s.setTargetValue(1.0f);
    for (int i = 0; i < 5; ++i)
        s.getNextValue();
    s.setTargetValue(0.0f);
    EXPECT_NEAR(s.getNextValue(), 0.45f, 1e-6f);
    for (int i = 0; i < 8; ++i)
        s.getNextValue();
    EXPECT_EQ(s.getNextValue(), 0.0f);
}

}
