#pragma once

#include <array>
#include <cstddef>

namespace qw::strata {

// A fixed array indexed by the engine's own int positions (a voice slot, a
// sample of a run, a pending grain), which stay within 0..N-1 by design: the
// engine counts, compares and steps them as int (slot + 1, span bounds), so
// this is the one place where such a position becomes an array index. The
// layout and every other member are std::array's.
template <class T, std::size_t N>
struct VoiceArray : std::array<T, N>
{
    using Base = std::array<T, N>;
    using Base::operator[];

    constexpr T& operator[](int i) noexcept { return Base::operator[](static_cast<std::size_t>(i)); }
    constexpr T const& operator[](int i) const noexcept { return Base::operator[](static_cast<std::size_t>(i)); }
};

}
