#pragma once

// The software renderer's blend of one premultiplied colour onto premultiplied
// ARGB pixels, a pixel at a time and in 16-bit lanes: the kit's own pictures
// (the coverage rasteriser's shapes, the grain overlay's layers) blend through
// these, so that they come out byte for byte as the renderer's fills would.
//
// A colour is split into its red-blue (`evenBytes`, 0x00rr00bb) and
// alpha-green (`oddBytes`, 0x00aa00gg) halves. In lanes, each byte pair of a
// pixel is a 16-bit lane: a byte times the colour's keep (at most 255 × 256)
// fits one, and the same operations on each pixel give the same bytes as
// blendPremultiplied, whatever the lane width. The four-lane forms use SSE2,
// which every x86-64 processor has; the eight-lane forms are compiled for
// AVX2 and run only where qw::cpu::hasAvx2() says so (their callers choose,
// and say which runs). The blends are held to the renderer's by
// CoverageRasterTests.BlendIsTheRenderersBlendOfTheMask (a pixel at a time)
// and GrainWindowLayerTests (the layer against the renderer's fills, and
// EightRowsAtATimeDrawWhatFourDraw for the two lane widths).

#include <cstdint>

#include <immintrin.h>

namespace qw::ui {

// One pixel. The renderer's clamp of each byte to 255 is left out: with no
// channel of the colour above its alpha a, a byte is at most
// a + (255 × (256 − a) >> 8) = 255.
inline std::uint32_t blendPremultiplied(std::uint32_t pixel, std::uint32_t evenBytes, std::uint32_t oddBytes) noexcept
{
    std::uint32_t const keep = 0x100u - (oddBytes >> 16);
    std::uint32_t const rb = evenBytes + (((pixel & 0x00ff00ffu) * keep >> 8) & 0x00ff00ffu);
    std::uint32_t const ag = oddBytes + ((((pixel >> 8) & 0x00ff00ffu) * keep >> 8) & 0x00ff00ffu);
    return rb | (ag << 8);
}

// Four pixels, each lane pair with its own colour halves and keep (the
// share of the pixel the colour lets through, in 1/256, in both 16-bit lanes
// of a pixel).
[[gnu::always_inline]] inline __m128i blendFour(__m128i pixel, __m128i even, __m128i odd, __m128i keeps) noexcept
{
    __m128i const low = _mm_set1_epi32(0x00ff00ff);
    __m128i const rb = _mm_add_epi16(even, _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(pixel, low), keeps), 8));
    __m128i const ag = _mm_add_epi16(odd, _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(pixel, 8), keeps), 8));
    return _mm_or_si128(rb, _mm_slli_epi16(ag, 8));
}

// The same for eight pixels.
__attribute__((target("avx2"), always_inline)) inline __m256i blendEight(__m256i pixel, __m256i even, __m256i odd,
                                                                         __m256i keeps) noexcept
{
    __m256i const low = _mm256_set1_epi32(0x00ff00ff);
    __m256i const rb = _mm256_add_epi16(even, _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(pixel, low), keeps), 8));
    __m256i const ag = _mm256_add_epi16(odd, _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(pixel, 8), keeps), 8));
    return _mm256_or_si256(rb, _mm256_slli_epi16(ag, 8));
}

// One colour onto `count` pixels in a row, four at a time, the rest one by
// one.
inline void blendRun(std::uint32_t* pixels, int count, std::uint32_t evenBytes, std::uint32_t oddBytes) noexcept
{
    __m128i const even = _mm_set1_epi32(static_cast<int>(evenBytes)), odd = _mm_set1_epi32(static_cast<int>(oddBytes));
    __m128i const keeps = _mm_set1_epi16(static_cast<short>(0x100u - (oddBytes >> 16)));
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        auto* const at = reinterpret_cast<__m128i*>(pixels + k);
        _mm_storeu_si128(at, blendFour(_mm_loadu_si128(at), even, odd, keeps));
    }
    for (; k < count; ++k)
        pixels[k] = blendPremultiplied(pixels[k], evenBytes, oddBytes);
}

// blendRun eight pixels at a time. A run shorter than eight is blended as
// one group with the pixels past it let through whole, so it reads and
// writes, unchanged, the pixels up to eight from its start: the caller's
// rows must have that room.
__attribute__((target("avx2"))) inline void blendRunWide(std::uint32_t* pixels, int count, std::uint32_t evenBytes,
                                                         std::uint32_t oddBytes) noexcept
{
    __m256i const even = _mm256_set1_epi32(static_cast<int>(evenBytes)), odd = _mm256_set1_epi32(static_cast<int>(oddBytes));
    __m256i const keeps = _mm256_set1_epi16(static_cast<short>(0x100u - (oddBytes >> 16)));
    if (count >= 8)
    {
        // The last eight, which the groups before may share a few of, from
        // the pixels as they were: written last, they leave each pixel
        // blended once. Nothing past the run is read or written, so the
        // pixels blended next wait for no store of the run.
        auto* const lastAt = reinterpret_cast<__m256i*>(pixels + count - 8);
        __m256i const last = blendEight(_mm256_loadu_si256(lastAt), even, odd, keeps);
        for (int k = 0; k + 8 < count; k += 8)
        {
            auto* const at = reinterpret_cast<__m256i*>(pixels + k);
            _mm256_storeu_si256(at, blendEight(_mm256_loadu_si256(at), even, odd, keeps));
        }
        _mm256_storeu_si256(lastAt, last);
        return;
    }
    if (count > 0)
    {
        // The pixels past the run: no colour and a keep of 256/256, which
        // leaves them as they were.
        __m256i const inRun = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        auto* const at = reinterpret_cast<__m256i*>(pixels);
        __m256i const whole = _mm256_set1_epi16(0x100);
        __m256i const keepsHere = _mm256_or_si256(_mm256_and_si256(inRun, keeps), _mm256_andnot_si256(inRun, whole));
        _mm256_storeu_si256(at, blendEight(_mm256_loadu_si256(at), _mm256_and_si256(even, inRun), _mm256_and_si256(odd, inRun), keepsHere));
    }
}

// Four pixels next to each other, each at its own level (a lane of levels4,
// 0..256) of one colour's halves (in every lane of evens and odds), as
// blendPremultiplied blends the colour's halves times the level >> 8: a
// level of 0 leaves its pixel as it was.
[[gnu::always_inline]] inline void blendFourAtLevels(std::uint32_t* pixels, __m128i levels4, __m128i evens, __m128i odds) noexcept
{
    __m128i const alphaBit = _mm_set1_epi32(0x100);
    __m128i const levelPairs = _mm_or_si128(levels4, _mm_slli_epi32(levels4, 16));
    __m128i const evenShade = _mm_srli_epi16(_mm_mullo_epi16(evens, levelPairs), 8);
    __m128i const oddShade = _mm_srli_epi16(_mm_mullo_epi16(odds, levelPairs), 8);
    __m128i const keep32 = _mm_sub_epi32(alphaBit, _mm_srli_epi32(oddShade, 16));
    __m128i const keeps = _mm_or_si128(keep32, _mm_slli_epi32(keep32, 16));
    auto* const at = reinterpret_cast<__m128i*>(pixels);
    _mm_storeu_si128(at, blendFour(_mm_loadu_si128(at), evenShade, oddShade, keeps));
}

// The same for eight pixels, the colour's halves given as numbers.
__attribute__((target("avx2"), always_inline)) inline void blendEightAtLevels(std::uint32_t* pixels, __m256i levels8,
                                                                              std::uint32_t even, std::uint32_t odd) noexcept
{
    __m256i const alphaBit = _mm256_set1_epi32(0x100);
    __m256i const levelPairs = _mm256_or_si256(levels8, _mm256_slli_epi32(levels8, 16));
    __m256i const evenShade = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_set1_epi32(static_cast<int>(even)), levelPairs), 8);
    __m256i const oddShade = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_set1_epi32(static_cast<int>(odd)), levelPairs), 8);
    __m256i const keep32 = _mm256_sub_epi32(alphaBit, _mm256_srli_epi32(oddShade, 16));
    __m256i const keeps = _mm256_or_si256(keep32, _mm256_slli_epi32(keep32, 16));
    auto* const at = reinterpret_cast<__m256i*>(pixels);
    _mm256_storeu_si256(at, blendEight(_mm256_loadu_si256(at), evenShade, oddShade, keeps));
}

}
