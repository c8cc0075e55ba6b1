/*
 * Builds a fixed set of looping, band-passed grains over a noise bank and advances them one block
 * of kBlock samples per call, in a scalar form and an eight-lane AVX2 form. The constructor fills
 * the bank and the per-voice arrays. scalarFloorBlock and vectorFloorBlock both read those arrays
 * and write back position, age and the biquad states, so each block continues where the last one
 * stopped. Each block's per-sample sums go into FloorSums. processorHasAvx2 tells the caller
 * whether the vector form may be called.
 */
#include "bench/GrainFloors.h"
#include "plugin/processor/text/CpuFeatures.h"

#include <cmath>

#include <immintrin.h>

namespace qw::bench {

namespace {

constexpr int kBlock = FloorVoices::kBlock;
// The bank gets one element more than this so that the interpolation's read at index j + 1 stays
// inside it. With 128 voices, the last voice starts at 216900 and moves 8640 × 1.335 ≈ 11534
// samples before restarting. Even with an offset of up to 120 it stays under this length.
constexpr int kBankLength = 240000;

// The engine's grain window polynomial, without its range checks (a floor
// grain never leaves its window).
inline float window(float w) noexcept
{
    // The window is a polynomial in the squared distance from the grain's middle, so it is
    // symmetric about w = 0.5. polynomialWindow repeats these coefficients so both floors shape
    // grains alike.
    float const x = w - 0.5f;
    float const y = x * x;
    float r = -1.0463810492484570e-4f;
    r = r * y + 1.9295743094039231e-3f;
    r = r * y - 2.5806891390014061e-2f;
    r = r * y + 2.3533063035889320e-1f;
    r = r * y - 1.3352627688545893f;
    r = r * y + 4.0587121264167682f;
    r = r * y - 4.9348022005446793f;
    return r * y + 1.0f;
}

// A 32-bit xorshift step that updates the state in place and also returns it.
std::uint32_t step(std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}

// count rounds up to a whole group of eight, so the vector form never meets a partial group: 5
// voices give (5 + 7) / 8 * 8 = 8.
FloorVoices::FloorVoices(int voiceCount)
    : count((voiceCount + 7) / 8 * 8)
{
    // A fixed seed gives every FloorVoices the same bank, so runs are repeatable.
    std::uint32_t seed = 0x9e3779b9u;
    for (auto& channel : bank)
    {
        channel.resize(static_cast<std::size_t>(kBankLength) + 1);
        for (auto& x : channel)
            x = static_cast<float>(step(seed)) * 2.3283064e-10f - 0.5f;
    }
    auto const n = static_cast<std::size_t>(count);
    // Every array is sized to count, padding lanes included. Padding voices keep zero gains and
    // zero filter coefficients, so they are processed but add nothing to the sums.
    for (auto* list : { &start, &position, &offset, &rate, &gainLeft, &gainRight, &inverseLength })
        list->assign(n, 0.0f);
    age.assign(n, 0);
    length.assign(n, 1);
    for (auto* list : { &b0, &b1, &b2, &a1, &a2, &state1[0], &state1[1], &state2[0], &state2[1] })
        list->assign(n, 0.0);
    constexpr double kPi = 3.14159265358979323846;
    for (int v = 0; v < voiceCount; ++v)
    {
        auto const k = static_cast<std::size_t>(v);
        start[k] = 1000.0f + 1700.0f * static_cast<float>(v);
        rate[k] = 0.7f + 0.005f * static_cast<float>(v);
        offset[k] = static_cast<float>(v % 9) * 30.0f - 120.0f;
        position[k] = start[k];
        gainLeft[k] = 0.8f * 0.63f;
        gainRight[k] = 1.1f * 0.63f;
        length[k] = 8640;
        inverseLength[k] = 1.0f / 8640.0f;
        // Ages are staggered so that voices do not all restart on the same sample. Voice 3 starts
        // at age 201, and the next line moves its position to match: start + 201 × rate.
        age[k] = (v * 67) % 8640;
        position[k] = start[k] + static_cast<float>(age[k]) * rate[k];
        // A band-pass at Q 2 between 200 Hz and about 6 kHz, as the engine sets it up.
        double const fc = 200.0 * std::exp2(static_cast<double>(v % 16) * 0.33);
        // This is the bilinear pre-warp, kk = 1 / tan(π fc / 48000). v % 16 = 0 gives fc = 200 Hz,
        // and v % 16 = 15 gives 200 × 2^4.95 ≈ 6180 Hz.
        double const kk = 1.0 / std::tan(kPi * fc / 48000.0);
        double const kq = kk / 2.0;
        // norm divides every coefficient by the a0 term, so the recursion runs with a0 = 1 (kq is
        // kk over a Q of 2).
        double const norm = 1.0 / (1.0 + kq + kk * kk);
        b0[k] = kq * norm;
        b1[k] = 0.0;
        // With b1 = 0 and b2 = −b0, the numerator is b0 (1 − z⁻²), which is zero at DC and at
        // Nyquist, as a band-pass needs.
        b2[k] = -b0[k];
        a1[k] = 2.0 * (1.0 - kk * kk) * norm;
        a2[k] = (1.0 - kq + kk * kk) * norm;
    }
    // Voices past voiceCount (up to the group of eight) stay silent.
}

// Inside each sample, voices are summed in voice order. The vector form adds per lane and then
// across lanes, so its sums may differ from these in the last bits.
void scalarFloorBlock(FloorVoices& v, bool filtered, FloorSums& sums) noexcept
{
    float const* const left = v.bank[0].data();
    float const* const right = v.bank[1].data();
    for (int i = 0; i < kBlock; ++i)
    {
        float wet0 = 0.0f, wet1 = 0.0f, raw = 0.0f, filteredSum = 0.0f;
        for (int k = 0; k < v.count; ++k)
        {
            auto const u = static_cast<std::size_t>(k);
            // age × inverseLength runs from 0 up to just under 1 over a grain's life.
            float const win = window(static_cast<float>(v.age[u]) * v.inverseLength[u]);
            float const g0 = win * v.gainLeft[u];
            float const g1 = win * v.gainRight[u];
            float const p0 = v.position[u];
            float const p1 = p0 + v.offset[u];
            // Truncation acts as floor here because read positions stay non-negative: the lowest
            // is start 1000 minus an offset of 120.
            int const j0 = static_cast<int>(p0);
            int const j1 = static_cast<int>(p1);
            float const f0 = p0 - static_cast<float>(j0);
            float const f1 = p1 - static_cast<float>(j1);
            float const x0 = left[j0] + f0 * (left[j0 + 1] - left[j0]);
            float const x1 = right[j1] + f1 * (right[j1 + 1] - right[j1]);
            float const y0 = x0 * g0;
            float const y1 = x1 * g1;
            if (filtered)
            {
                // raw is the energy of the windowed, unfiltered read. The filter, by contrast,
                // takes the unwindowed read x, and only its output is windowed.
                raw += y0 * y0 + y1 * y1;
                double const in0 = x0, in1 = x1;
                // Transposed direct form II in double. Each output uses state1, and state1 is then
                // rebuilt from the old state2 before state2 is overwritten. Doing the state2
                // update first would feed the new value into state1.
                double const o0 = v.b0[u] * in0 + v.state1[0][u];
                double const o1 = v.b0[u] * in1 + v.state1[1][u];
                v.state1[0][u] = v.b1[u] * in0 - v.a1[u] * o0 + v.state2[0][u];
                v.state1[1][u] = v.b1[u] * in1 - v.a1[u] * o1 + v.state2[1][u];
                v.state2[0][u] = v.b2[u] * in0 - v.a2[u] * o0;
                v.state2[1][u] = v.b2[u] * in1 - v.a2[u] * o1;
                float const z0 = static_cast<float>(o0) * g0;
                float const z1 = static_cast<float>(o1) * g1;
                filteredSum += z0 * z0 + z1 * z1;
                wet0 += z0;
                wet1 += z1;
            }
            else
            {
                wet0 += y0;
                wet1 += y1;
            }
            // Position advances before the end check. A grain that reaches its length restarts at
            // age 0 and its first position, so each voice loops the same 8640-sample stretch.
            v.position[u] = p0 + v.rate[u];
            if (++v.age[u] >= v.length[u])
            {
                v.age[u] = 0;
                v.position[u] = v.start[u];
            }
        }
        sums.wet0[i] = wet0;
        sums.wet1[i] = wet1;
        sums.raw[i] = raw;
        sums.filtered[i] = filteredSum;
    }
}

namespace {

// Horizontal sum of eight lanes: the two 128-bit halves are added, then the upper pair is folded
// onto the lower, then lane 1 onto lane 0.
__attribute__((target("avx2"))) inline float sumLanes(__m256 x) noexcept
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// A lane-wise copy of window with the same coefficients and order, using separate multiplies and
// adds with no FMA.
__attribute__((target("avx2"))) inline __m256 polynomialWindow(__m256 w) noexcept
{
    __m256 const x = _mm256_sub_ps(w, _mm256_set1_ps(0.5f));
    __m256 const y = _mm256_mul_ps(x, x);
    __m256 r = _mm256_set1_ps(-1.0463810492484570e-4f);
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(1.9295743094039231e-3f));
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(-2.5806891390014061e-2f));
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(2.3533063035889320e-1f));
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(-1.3352627688545893f));
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(4.0587121264167682f));
    r = _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(-4.9348022005446793f));
    return _mm256_add_ps(_mm256_mul_ps(r, y), _mm256_set1_ps(1.0f));
}

// One channel's biquad for eight voices: two four-lane halves of double.
struct Biquad8
{
    // Each coefficient and state holds eight voices as two four-lane halves of double: lanes 0–3
    // in [0] and lanes 4–7 in [1].
    __m256d b0[2], b1[2], b2[2], a1[2], a2[2], s1[2], s2[2];
};

__attribute__((target("avx2"))) inline __m256 runBiquad(Biquad8& f, __m256 x) noexcept
{
    // The eight floats are widened to double in two halves so the filter runs at the scalar
    // floor's precision.
    __m256d const in[2] = { _mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)) };
    __m128 out[2];
    for (int h = 0; h < 2; ++h)
    {
        __m256d const o = _mm256_add_pd(_mm256_mul_pd(f.b0[h], in[h]), f.s1[h]);
        f.s1[h] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(f.b1[h], in[h]), _mm256_mul_pd(f.a1[h], o)), f.s2[h]);
        f.s2[h] = _mm256_sub_pd(_mm256_mul_pd(f.b2[h], in[h]), _mm256_mul_pd(f.a2[h], o));
        out[h] = _mm256_cvtpd_ps(o);
    }
    // _mm256_set_m128 takes the high half first, so out[0] lands back in lanes 0–3.
    return _mm256_set_m128(out[1], out[0]);
}

__attribute__((target("avx2"))) inline void accumulate(bool first, float* slot, __m256 x) noexcept
{
    // The aligned load and store are valid because partial is alignas(32) and each row of eight
    // floats is 32 bytes. Storing on the first group means partial never needs clearing.
    _mm256_store_ps(slot, first ? x : _mm256_add_ps(_mm256_load_ps(slot), x));
}

template <bool Filtered>
__attribute__((target("avx2"))) void vectorBlock(FloorVoices& v, FloorSums& sums) noexcept
{
    // The first group stores its partial sums, the others add to them.
    alignas(32) float partial[4][kBlock][8];
    float const* const left = v.bank[0].data();
    float const* const right = v.bank[1].data();
    // Each group of eight runs through the whole block before the next group starts. Because count
    // is a multiple of 8, every group's unaligned loads stay inside the arrays.
    for (int g = 0; g < v.count; g += 8)
    {
        bool const first = g == 0;
        auto const u = static_cast<std::size_t>(g);
        __m256 position = _mm256_loadu_ps(&v.position[u]);
        __m256i age = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(&v.age[u]));
        __m256 const start = _mm256_loadu_ps(&v.start[u]);
        __m256 const offset = _mm256_loadu_ps(&v.offset[u]);
        __m256 const rate = _mm256_loadu_ps(&v.rate[u]);
        __m256 const gainLeft = _mm256_loadu_ps(&v.gainLeft[u]);
        __m256 const gainRight = _mm256_loadu_ps(&v.gainRight[u]);
        __m256 const inverseLength = _mm256_loadu_ps(&v.inverseLength[u]);
        // last = length − 1, so the test age > last after the increment matches the scalar's ++age
        // >= length.
        __m256i const last = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(&v.length[u])),
                                              _mm256_set1_epi32(1));
        Biquad8 filter[2];
        if constexpr (Filtered)
            for (int c = 0; c < 2; ++c)
                for (int h = 0; h < 2; ++h)
                {
                    // The doubles at voice u + 4h fill half h, four lanes each.
                    std::size_t const at = u + static_cast<std::size_t>(4 * h);
                    filter[c].b0[h] = _mm256_loadu_pd(&v.b0[at]);
                    filter[c].b1[h] = _mm256_loadu_pd(&v.b1[at]);
                    filter[c].b2[h] = _mm256_loadu_pd(&v.b2[at]);
                    filter[c].a1[h] = _mm256_loadu_pd(&v.a1[at]);
                    filter[c].a2[h] = _mm256_loadu_pd(&v.a2[at]);
                    filter[c].s1[h] = _mm256_loadu_pd(&v.state1[c][at]);
                    filter[c].s2[h] = _mm256_loadu_pd(&v.state2[c][at]);
                }
        for (int i = 0; i < kBlock; ++i)
        {
            __m256 const win = polynomialWindow(_mm256_mul_ps(_mm256_cvtepi32_ps(age), inverseLength));
            __m256 const g0 = _mm256_mul_ps(win, gainLeft);
            __m256 const g1 = _mm256_mul_ps(win, gainRight);
            __m256 const p1 = _mm256_add_ps(position, offset);
            // This is a truncating conversion, like static_cast<int> in the scalar floor.
            __m256i const j0 = _mm256_cvttps_epi32(position);
            __m256i const j1 = _mm256_cvttps_epi32(p1);
            __m256 const f0 = _mm256_sub_ps(position, _mm256_cvtepi32_ps(j0));
            __m256 const f1 = _mm256_sub_ps(p1, _mm256_cvtepi32_ps(j1));
            // The gathers use scale 4, the size of a float. Gathering from left + 1 with the same
            // indices fetches each lane's next sample for the interpolation.
            __m256 const a0 = _mm256_i32gather_ps(left, j0, 4);
            __m256 const c0 = _mm256_i32gather_ps(left + 1, j0, 4);
            __m256 const a1 = _mm256_i32gather_ps(right, j1, 4);
            __m256 const c1 = _mm256_i32gather_ps(right + 1, j1, 4);
            __m256 const x0 = _mm256_add_ps(a0, _mm256_mul_ps(f0, _mm256_sub_ps(c0, a0)));
            __m256 const x1 = _mm256_add_ps(a1, _mm256_mul_ps(f1, _mm256_sub_ps(c1, a1)));
            __m256 const y0 = _mm256_mul_ps(x0, g0);
            __m256 const y1 = _mm256_mul_ps(x1, g1);
            if constexpr (Filtered)
            {
                __m256 const energy = _mm256_add_ps(_mm256_mul_ps(y0, y0), _mm256_mul_ps(y1, y1));
                accumulate(first, partial[2][i], energy);
                __m256 const z0 = _mm256_mul_ps(runBiquad(filter[0], x0), g0);
                __m256 const z1 = _mm256_mul_ps(runBiquad(filter[1], x1), g1);
                __m256 const filteredEnergy = _mm256_add_ps(_mm256_mul_ps(z0, z0), _mm256_mul_ps(z1, z1));
                accumulate(first, partial[3][i], filteredEnergy);
                accumulate(first, partial[0][i], z0);
                accumulate(first, partial[1][i], z1);
            }
            else
            {
                accumulate(first, partial[0][i], y0);
                accumulate(first, partial[1][i], y1);
            }
            age = _mm256_add_epi32(age, _mm256_set1_epi32(1));
            // Lanes whose grain ended get an all-ones mask. andnot then zeroes their age, and
            // blendv takes start instead of the advanced position, which is the scalar restart
            // without a branch.
            __m256i const ended = _mm256_cmpgt_epi32(age, last);
            age = _mm256_andnot_si256(ended, age);
            position = _mm256_blendv_ps(_mm256_add_ps(position, rate), start, _mm256_castsi256_ps(ended));
        }
        // Only position, age and the filter states change, so only they are written back.
        _mm256_storeu_ps(&v.position[u], position);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&v.age[u]), age);
        if constexpr (Filtered)
            for (int c = 0; c < 2; ++c)
                for (int h = 0; h < 2; ++h)
                {
                    std::size_t const at = u + static_cast<std::size_t>(4 * h);
                    _mm256_storeu_pd(&v.state1[c][at], filter[c].s1[h]);
                    _mm256_storeu_pd(&v.state2[c][at], filter[c].s2[h]);
                }
    }
    // Rows 0–3 of partial hold, per lane, the wet left, wet right, raw energy and filtered energy.
    // Each is reduced across lanes once per sample. Rows 2 and 3 are filled only when Filtered is
    // set.
    for (int i = 0; i < kBlock; ++i)
    {
        sums.wet0[i] = sumLanes(_mm256_load_ps(partial[0][i]));
        sums.wet1[i] = sumLanes(_mm256_load_ps(partial[1][i]));
        sums.raw[i] = Filtered ? sumLanes(_mm256_load_ps(partial[2][i])) : 0.0f;
        sums.filtered[i] = Filtered ? sumLanes(_mm256_load_ps(partial[3][i])) : 0.0f;
    }
}

}

// Choosing the template here resolves the filtered test at compile time, outside the per-sample
// loop.
void vectorFloorBlock(FloorVoices& v, bool filtered, FloorSums& sums) noexcept
{
    if (filtered)
        vectorBlock<true>(v, sums);
    else
        vectorBlock<false>(v, sums);
}

bool processorHasAvx2() noexcept
{
    return qw::cpu::hasAvx2();
}

}
