#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qw::dsp {

// What the Lattice processor publishes for its editor: per node (12 spectral
// bands) its delay, input share and level, per route (a + 12 b, from node a
// into node b) its amplitude and weight, and the product's clock. Every field
// is a relaxed atomic the audio thread writes and the editor reads without a
// lock. The two processor groups hold the processor's own bookkeeping; the
// views never read them.
struct LatticeVisualState
{
    static constexpr int nodes = 12;
    static constexpr int routes = nodes * nodes;

    std::array<std::atomic<float>, nodes> processorBefore {};
    std::array<std::atomic<float>, nodes> delay {};
    std::array<std::atomic<float>, nodes> input {};
    std::atomic<double> time { 0.0 };
    std::atomic<std::int32_t> generation { 0 };
    std::array<std::atomic<float>, nodes> processorAfter {};
    std::array<std::atomic<float>, nodes> level {};
    std::array<std::atomic<float>, routes> routeAmplitude {};
    std::array<std::atomic<float>, routes> routeWeight {};
};

}
