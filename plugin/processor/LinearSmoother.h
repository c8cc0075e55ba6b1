#pragma once

#include <cmath>
#include <limits>

namespace qw::core {

// A linear ramp towards a target over a fixed number of steps. A new target
// within float tolerance of the current one (absolute difference at most the
// smallest normal float, or relative at most the float epsilon) changes
// nothing, so a host that re-sends a value with rounding noise does not restart
// a ramp. Allocates nothing; for the audio thread.
class LinearSmoother
{
public:
    // Jumps to `value` and sets the ramp length for later targets.
    void reset(int rampSteps, float value) noexcept
    {
        steps = rampSteps;
        current = value;
        target = value;
        countdown = 0;
        step = 0.0f;
    }

    // Jumps to `value`, keeping the ramp length.
    void setCurrentAndTargetValue(float value) noexcept
    {
        current = value;
        target = value;
        countdown = 0;
    }

    void setTargetValue(float newTarget) noexcept
    {
        if (nearlyEqual(newTarget, target))
            return;
        if (steps <= 0)
        {
            current = newTarget;
            target = newTarget;
            countdown = 0;
            return;
        }
        target = newTarget;
        countdown = steps;
        step = (target - current) / static_cast<float>(countdown);
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    bool isSmoothing() const noexcept { return countdown > 0; }

    static bool nearlyEqual(float a, float b) noexcept
    {
        if (! (std::isfinite(a) && std::isfinite(b)))
            return a == b;
        auto const difference = std::abs(a - b);
        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::fmax(std::abs(a), std::abs(b));
    }

private:
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int steps = 0;
};

}
