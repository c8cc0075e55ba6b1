#pragma once

#include <cstdint>

namespace qw::dsp {

// A 32-bit xorshift generator. Chosen over the standard engines because every
// draw is three shifts and three xors with no state beyond one word, so the
// engine's output is bit-identical across runs, instances and platforms for a
// given seed, which a granular cloud must be for offline renders to match.
class DeterministicRandom
{
public:
    explicit constexpr DeterministicRandom(std::uint32_t seedValue = 0x6d2b79f5u) noexcept : state(seedValue) {}

    constexpr void seed(std::uint32_t seedValue) noexcept { state = seedValue; }
    constexpr std::uint32_t getState() const noexcept { return state; }

    constexpr std::uint32_t next() noexcept
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // The new state times 2^-32 in single precision: uniform in [0, 1), except
    // that the top 128 states round up to exactly 1.
    float uniform() noexcept { return static_cast<float>(next()) * 2.3283064365386963e-10f; }
    // 2u - 1.
    float signedUniform() noexcept { return 2.0f * uniform() - 1.0f; }

private:
    std::uint32_t state;
};

}
