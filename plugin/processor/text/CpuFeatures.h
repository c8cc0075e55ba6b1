#pragma once

// The one probe of the processor's instruction sets. Every piece of code that
// has a wider-lane form (the engine's voice kernel, the centre view's pixel
// blends, the spectrogram's sums) asks here which form may run, so that "has
// AVX2" means the same thing to the engine and to the editor. It sits at the
// bottom of the plug-in's stack, beside the number texts, where the engine
// and the widget kit may both include it; it needs nothing of JUCE.
//
// A plain question to the processor's feature bits, not an ifunc: resolvers
// run before the sanitizer runtimes start. __builtin_cpu_init reads the bits
// once and returns at once after that, so the questions take no lock and
// cost a few loads wherever they are asked.

namespace qw::cpu {

// Eight float lanes (AVX).
inline bool hasAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

// Eight float and eight 32-bit integer lanes (AVX2).
inline bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

}
