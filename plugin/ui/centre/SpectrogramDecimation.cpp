#include "plugin/ui/centre/SpectrogramDecimation.h"

#include <immintrin.h>

namespace qw::ui {

namespace {

// Every other sample from `at`: four in four lanes, or eight in eight.
inline __m128 evensOf4(float const* at)
{
    return _mm_shuffle_ps(_mm_loadu_ps(at), _mm_loadu_ps(at + 4), _MM_SHUFFLE(2, 0, 2, 0));
}

__attribute__((target("avx"))) inline __m256 evensOf(float const* at)
{
    return _mm256_shuffle_ps(_mm256_loadu_ps(at), _mm256_loadu_ps(at + 8), _MM_SHUFFLE(2, 0, 2, 0));
}

__attribute__((target("avx"))) inline void storeInOrder(float* to, __m256 sum)
{
    __m128 const low = _mm256_castps256_ps128(sum), high = _mm256_extractf128_ps(sum, 1);
    _mm_storeu_ps(to, _mm_movelh_ps(low, high));
    _mm_storeu_ps(to + 4, _mm_movehl_ps(high, low));
}

// The first outputs of decimateInterior, 32 at a time in eight lanes: the
// lanes of one group hold its outputs in the order 0 1 4 5 2 3 6 7, which
// is put right when they are stored. Returns how many outputs it made.
__attribute__((target("avx"))) int decimateInteriorWide(float* out, float const* src, float const* h, int count)
{
    int m = 0;
    // As in the narrow lanes, the last output is left to the plain sum.
    for (; m + 32 < count; m += 32)
    {
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        for (int t = 0; t < 31; ++t)
        {
            __m256 const g = _mm256_set1_ps(h[t]);
            float const* at = src + 2 * m + 1 + t;
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(evensOf(at), g));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(evensOf(at + 16), g));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(evensOf(at + 32), g));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(evensOf(at + 48), g));
        }
        storeInOrder(out + m, s0);
        storeInOrder(out + m + 8, s1);
        storeInOrder(out + m + 16, s2);
        storeInOrder(out + m + 24, s3);
    }
    return m;
}

}

// out[m] = the sum over t = 0..30 of src[2m + 1 + t] x h[t], added in the
// order of t from 0 as the plain sum does, for m < count. Four neighbouring
// outputs read every other sample of one stretch, so four of them go
// through the lanes at once, four such groups side by side (eight lanes
// with `wide`).
void detail::decimateInterior(float* out, float const* src, float const* h, int count, bool wide)
{
    if (wide)
    {
        int const done = decimateInteriorWide(out, src, h, count);
        out += done;
        src += 2 * done;
        count -= done;
    }
    auto taps = [src, h](int m, __m128& sum) {
        for (int t = 0; t < 31; ++t)
        {
            sum = _mm_add_ps(sum, _mm_mul_ps(evensOf4(src + 2 * m + 1 + t), _mm_set1_ps(h[t])));
        }
    };
    int m = 0;
    // The lanes read one sample past the last tap of their group: the last
    // output is always left to the plain sum.
    for (; m + 16 < count; m += 16)
    {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
        for (int t = 0; t < 31; ++t)
        {
            __m128 const g = _mm_set1_ps(h[t]);
            float const* at = src + 2 * m + 1 + t;
            s0 = _mm_add_ps(s0, _mm_mul_ps(evensOf4(at), g));
            s1 = _mm_add_ps(s1, _mm_mul_ps(evensOf4(at + 8), g));
            s2 = _mm_add_ps(s2, _mm_mul_ps(evensOf4(at + 16), g));
            s3 = _mm_add_ps(s3, _mm_mul_ps(evensOf4(at + 24), g));
        }
        _mm_storeu_ps(out + m, s0);
        _mm_storeu_ps(out + m + 4, s1);
        _mm_storeu_ps(out + m + 8, s2);
        _mm_storeu_ps(out + m + 12, s3);
    }
    for (; m + 4 < count; m += 4)
    {
        __m128 sum = _mm_setzero_ps();
        taps(m, sum);
        _mm_storeu_ps(out + m, sum);
    }
    for (; m < count; ++m)
    {
        float sum = 0.0f;
        for (int t = 0; t < 31; ++t)
            sum += src[2 * m + 1 + t] * h[t];
        out[m] = sum;
    }
}

}
