#pragma once

// Times the code under test and its floor once each per iteration, the one
// that goes first alternating, so both meet the machine's load of the same
// moment and their ratio holds where absolute times wander. The iteration's
// time is ours. `prepare` runs before each of the two, outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>

namespace qw::bench {

struct SideBySideSeconds
{
    double ours = 0.0;
    double floor = 0.0;
};

template <typename Ours, typename Floor, typename Prepare>
SideBySideSeconds timeSideBySide(benchmark::State& state, Ours&& ours, Floor&& floor, Prepare&& prepare)
{
    using Clock = std::chrono::steady_clock;
    auto const timed = [&](auto&& work) {
        prepare();
        auto const start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    SideBySideSeconds total;
    bool oursFirst = true;
    for (auto _ : state)
    {
        double a = 0.0, b = 0.0;
        if (oursFirst)
        {
            a = timed(ours);
            b = timed(floor);
        }
        else
        {
            b = timed(floor);
            a = timed(ours);
        }
        oursFirst = ! oursFirst;
        total.ours += a;
        total.floor += b;
        state.SetIterationTime(a);
    }
    return total;
}

template <typename Ours, typename Floor>
SideBySideSeconds timeSideBySide(benchmark::State& state, Ours&& ours, Floor&& floor)
{
    return timeSideBySide(state, ours, floor, [] {});
}

// Times `paint` with the centre's graphs drawing from their plates (`lent`,
// the window's kept underlay, lent to the centre) and without them (no
// underlay lent: every still layer painted), side by side; the ratio is with
// over without. The centre keeps `lent` afterwards.
template <typename Centre, typename Underlay, typename Paint>
double platedOverUnplated(benchmark::State& state, Centre& centre, Underlay const& lent, Paint&& paint)
{
    bool plated = true;
    auto const seconds = timeSideBySide(
        state,
        [&] {
            if (! plated)
                centre.setUnderlay(lent);
            plated = true;
            paint();
        },
        [&] {
            if (plated)
                centre.setUnderlay({});
            plated = false;
            paint();
        });
    centre.setUnderlay(lent);
    return seconds.ours / seconds.floor;
}

}
