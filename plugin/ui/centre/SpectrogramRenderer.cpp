/*
 * Turns a buffer's raw samples into a grid of dB levels, one value per row and column, and from
 * that into an alpha-only picture that is painted in a tint colour over a background. prepare()
 * and extend() call fillColumns(), which writes only pendingLevels. It works either through
 * windowed real transforms, with rows on a linear or log frequency scale, or, in cqt mode, through
 * per-semitone kernels summed over a pyramid of halved-rate copies of each channel. commit() then
 * sets the contrast from a level histogram, builds the picture and moves pending state to
 * committed state, including whether the pyramids may be reused by the next extend(). Column work
 * is split into tasks on the shared ColumnPool; each task writes only its own columns of
 * pendingLevels.
 */
#include "plugin/ui/centre/SpectrogramRenderer.h"

#include "plugin/ui/centre/ColumnPool.h"
#include "plugin/ui/centre/SpectrogramDecimation.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace qw::ui {

namespace {

// One-dB bins of level plus 100, so bins 0..124 cover -100 dB to +24 dB; commit() clamps levels
// outside that range into the end bins.
constexpr int kHistogramSize = 125;

// Nearest integer held to [lo, hi]; a NaN gives lo.
int roundedIn(double x, int lo, int hi)
{
    return detail::heldIndex(x, lo, hi, detail::Rounding::nearest);
}

// Amplitude to dB, held at kFloorDb from below: 0.1 gives -20 dB, while zero, negative and NaN
// magnitudes give kFloorDb.
float levelOf(float magnitude)
{
    if (! (magnitude > 0.0f))
        return SpectrogramRenderer::kFloorDb;
    float const L = 20.0f * std::log10(magnitude);
    return L > SpectrogramRenderer::kFloorDb ? L : SpectrogramRenderer::kFloorDb;
}

// The larger of the two; a NaN candidate changes nothing.
float larger(float current, float candidate)
{
    return candidate > current ? candidate : current;
}

// Columns of one fill split into tasks of about equal work.
struct ColumnTasks
{
    // At most four tasks per thread, at least one, and never more tasks than columns left: with 12
    // columns from firstColumn and 2 threads there are 8 tasks. begin/end then split the columns
    // evenly, so task 0 gets 1 column and task 1 gets columns 1..2.
    ColumnTasks(int firstColumn, int threads)
        : first(firstColumn), count(std::max(1, std::min(kCount(firstColumn), threads * 4)))
    {
    }
    static int kCount(int from) { return SpectrogramRenderer::kColumns - from; }
    int begin(int t) const { return first + kCount(first) * t / count; }
    int end(int t) const { return first + kCount(first) * (t + 1) / count; }

    int first;
    int count;
};

// out[j] = in[j] x w[j] for j < n (n a multiple of 4).
void windowed(float* out, float const* in, float const* w, int n)
{
    for (int j = 0; j < n; j += 4)
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_loadu_ps(in + j), _mm_loadu_ps(w + j)));
}

// peak[k] = larger(peak[k], re^2 + im^2) of bin k, for k = 1..last.
void addLargerPowers(float* peak, fftwf_complex const* bins, int last)
{
    // Bin 0 (DC) is never read, so peak[0] keeps whatever the caller set.
    int k = 1;
    // The vector step runs only while all four bins k..k+3 are at most last; the loop below takes
    // the rest.
    for (; k + 4 <= last + 1; k += 4)
    {
        // Each load reads two interleaved complex bins (re, im, re, im), so the shuffles gather
        // the even floats as real parts and the odd floats as imaginary parts of bins k..k+3.
        __m128 const a = _mm_loadu_ps(&bins[k][0]), b = _mm_loadu_ps(&bins[k + 2][0]);
        __m128 const re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 const im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        __m128 const power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        // max_ps keeps its second operand unless the first is larger, as
        // larger() keeps the current value.
        _mm_storeu_ps(peak + k, _mm_max_ps(power, _mm_loadu_ps(peak + k)));
    }
    for (; k <= last; ++k)
        peak[k] = larger(peak[k], bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
}

// The largest of values[lo..hi] and 0, as larger() takes them in order: a
// NaN is never taken, and the largest of the others is the same in any
// order, so four lanes take a quarter each.
float largestIn(float const* values, int lo, int hi)
{
    int k = lo;
    float P = 0.0f;
    // The lanes are used only for at least eight values; shorter ranges go through the plain loop
    // alone, and lo > hi returns 0.
    if (hi - lo >= 7)
    {
        // max_ps keeps its second operand unless the first is larger.
        __m128 best = _mm_setzero_ps();
        for (; k + 4 <= hi + 1; k += 4)
            best = _mm_max_ps(_mm_loadu_ps(values + k), best);
        // Lanes 2 and 3 are folded onto 0 and 1, then lane 1 onto lane 0, leaving the largest of
        // the four lanes in lane 0.
        best = _mm_max_ps(_mm_movehl_ps(best, best), best);
        best = _mm_max_ss(_mm_shuffle_ps(best, best, 1), best);
        P = _mm_cvtss_f32(best);
    }
    for (; k <= hi; ++k)
        P = larger(P, values[k]);
    return P;
}

// The cosine and sine sums of one kernel over four columns whose taps all lie
// inside the level, starting at starts[0..3]: sums[0..3] the cosine sums,
// sums[4..7] the sine sums. Each lane adds its products in tap order from
// 0, as the plain per-column sum does, so the sums are the same.
void kernelSums4(float const* level, long long const* starts, SpectralKernel const& k, std::array<float, 8>& sums)
{
    float const* p0 = level + starts[0];
    float const* p1 = level + starts[1];
    float const* p2 = level + starts[2];
    float const* p3 = level + starts[3];
    float const* cosine = k.cosine.data();
    float const* sine = k.sine.data();
    __m128 re = _mm_setzero_ps(), im = _mm_setzero_ps();
    for (int j = 0; j < k.length; ++j)
    {
        // Lane n takes tap j of column n, so one broadcast coefficient multiplies all four columns
        // at once.
        __m128 const x = _mm_setr_ps(p0[j], p1[j], p2[j], p3[j]);
        re = _mm_add_ps(re, _mm_mul_ps(x, _mm_set1_ps(cosine[j])));
        im = _mm_add_ps(im, _mm_mul_ps(x, _mm_set1_ps(sine[j])));
    }
    _mm_storeu_ps(sums.data(), re);
    _mm_storeu_ps(sums.data() + 4, im);
}

juce::Image newPicture(int rows)
{
    // A transparent software image, kColumns wide, in which commit() sets only the cells above the
    // floor.
    return juce::Image(juce::Image::ARGB, SpectrogramRenderer::kColumns, rows, true, juce::SoftwareImageType());
}

}

int detail::heldIndex(double x, int lo, int hi, Rounding how)
{
    // A NaN fails both comparisons and is held to lo.
    if (! (x > lo))
        return lo;
    if (! (x < hi))
        return hi;
    switch (how)
    {
    case Rounding::down:
        return static_cast<int>(std::floor(x));
    case Rounding::up:
        return static_cast<int>(std::ceil(x));
    case Rounding::nearest:
        break;
    }
    // nearbyint rounds in the current rounding mode; in the default mode, ties go to even, so 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(x));
}

SpectrogramRenderer::SpectrogramRenderer(SpectrumMode spectrumMode)
    : tint(Theme::visualPaletteFrom(Theme::sharedTokens()).spectrum), background(Theme::galleryBackground()),
      mode(spectrumMode)
{
    flatResponse.fill(1.0f);
    // Log rows need a long transform to resolve low frequencies.
    fftSize = mode == SpectrumMode::log ? 16384 : 1024;
    // "cqt" sums its kernels directly and needs no transform.
    if (mode != SpectrumMode::cqt)
        fft = &RealFft::forSize(fftSize);
    window.resize(static_cast<std::size_t>(fftSize));
    double sum = 0.0;
    for (int j = 0; j < fftSize; ++j)
    {
        // A Hann window; it is scaled below so that its samples sum to fftSize, a mean of 1.
        float const w = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(j) / static_cast<float>(fftSize - 1));
        window[static_cast<std::size_t>(j)] = w;
        sum += w;
    }
    // With this scaling, a sine of amplitude A gives a peak bin magnitude of about A x fftSize /
    // 2, which fillTransformColumns divides back out.
    float const scale = static_cast<float>(fftSize / sum);
    for (auto& w : window)
        w *= scale;
}

SpectrogramRenderer::~SpectrogramRenderer() = default;

void SpectrogramRenderer::setVisualTheme(VisualPalette const& palette, juce::Colour bg)
{
    tint = palette.spectrum;
    background = bg;
}

void SpectrogramRenderer::prepare(BufferSource const& source)
{
    // Clearing both flags makes a later cqt extend() rebuild every pyramid rather than reuse old
    // ones.
    pyramidsCommitted = false;
    pyramidsPending = false;
    fillColumns(source, 0);
}

void SpectrogramRenderer::extend(BufferSource const& source, int fromColumn)
{
    // Reach is how far, in samples, a column's window extends either side of its centre; columns
    // that close to new samples must be refilled.
    double reach = fftSize / 2;
    if (mode == SpectrumMode::cqt)
    {
        // cqt columns read the pyramids, so if those cannot be reused, every column is filled
        // again from scratch.
        if (! canReusePyramids(source))
        {
            pyramidsCommitted = false;
            pyramidsPending = false;
            fillColumns(source, 0);
            return;
        }
        reach = static_cast<float>(source.sampleRate()) * 10.40857f / 20.0f;
    }
    // Converts reach to columns, since each column spans rawSampleCount / kColumns samples. With
    // 100 samples per column and reach 512, U = ceil(5.12) = 6, and filling starts at fromColumn -
    // 7. The max with 1 guards an empty buffer against division by zero.
    double const U = std::ceil(reach / std::max(source.rawSampleCount(), 1) * kColumns);
    int const u = roundedIn(U, 0, kColumns + 1);
    fillColumns(source, std::max(0, fromColumn - u - 1));
}

bool SpectrogramRenderer::canReusePyramids(BufferSource const& source) const
{
    // Reuse needs committed pyramids of the same length, sample rate and channel count, and a
    // valid count that has not shrunk, so that only the new tail needs decimating.
    return pyramidsCommitted && source.hasRawSamples() && source.rawSampleCount() == pyramidTotalSamples
           && static_cast<float>(source.sampleRate()) == pyramidSampleRate
           && static_cast<std::size_t>(source.rawChannelCount()) == pyramids.size()
           && source.rawValidSampleCount() >= pyramidValidSamples;
}

void SpectrogramRenderer::discardPending()
{
    // Also drops the committed flag, so the next cqt extend() rebuilds all pyramids.
    pyramidsCommitted = false;
    pyramidsPending = false;
    pendingLevels.clear();
}

void SpectrogramRenderer::fillColumns(BufferSource const& source, int firstColumn)
{
    float const rate = static_cast<float>(source.sampleRate());
    pendingSampleRate = rate;
    int const first = std::min(firstColumn, kColumns);
    // Refilling from a later column starts from a copy of the committed levels, so columns before
    // first keep their values; otherwise every cell starts at the floor. An early return below
    // leaves that state as the pending result.
    if (firstColumn > 0 && ! committedLevels.empty())
        pendingLevels = committedLevels;
    else
        pendingLevels.assign(kCells, kFloorDb);
    if (! source.hasRawSamples() || source.rawSampleCount() < 1 || first > kColumns - 1)
        return;

    if (mode == SpectrumMode::cqt)
    {
        fillKernelColumns(source, std::max(first, 0));
        return;
    }
    float const nyq = rate * 0.5f;
    int const X = fftSize / 2;
    float const Z = std::max(nyq, 1.0f);
    // The log scale needs nyq above 20 Hz; otherwise rows fall back to the linear scale.
    bool const logarithmic = hasLogRows(mode) && nyq > 20.0f;
    auto frequency = [&](float e) { return logarithmic ? 20.0f * std::pow(nyq / 20.0f, e) : e * Z; };
    std::array<RowBins, kRows> bins;
    for (int r = 0; r < kRows; ++r)
    {
        // Row 0 sits at the top of the range (c = 1), and the last row sits at the bottom. Each
        // row takes half a step of 1/255 either side of c, held within [0, 1].
        float const c = 1.0f - static_cast<float>(r) / 255.0f;
        float const p = std::clamp(c - 1.0f / 510.0f, 0.0f, 1.0f);
        float const q = std::clamp(c + 1.0f / 510.0f, 0.0f, 1.0f);
        // lo starts at bin 1, skipping DC, and hi is never below lo. With the linear scale and X =
        // 512, row 0 spans c from 1 - 1/510 to 1, so lo = round(510.996) = 511 and hi = 512.
        int const lo = roundedIn(frequency(p) / nyq * static_cast<float>(X), 1, X);
        int const hi = roundedIn(frequency(q) / nyq * static_cast<float>(X), lo, X);
        bins[static_cast<std::size_t>(r)] = { lo, hi };
    }
    fillTransformColumns(source, std::max(first, 0), bins);
}

void SpectrogramRenderer::fillTransformColumns(BufferSource const& source, int first,
                                               std::array<RowBins, kRows> const& bins)
{
    int const N = fftSize;
    int const X = N / 2;
    int const T = source.rawSampleCount();
    float const Tf = static_cast<float>(T);
    // Sample at the middle of column i, taking it as (i + 0.5)/512 of the capture; column i's
    // window runs from centre - X for N samples.
    auto centre = [Tf](int i) {
        return static_cast<long long>(std::round((static_cast<float>(i) + 0.5f) * (1.0f / 512.0f) * Tf));
    };
    // Every sample the columns' windows cover, read once per channel: the
    // windows of neighbouring columns overlap by most of their length.
    long long const base = centre(first) - X;
    // span reaches from the first column's window start to the last column's window end; base may
    // be negative.
    long long const span = centre(kColumns - 1) - X + N - base;
    int const channels = std::max(source.rawChannelCount(), 1);
    auto& samples = readSamples;
    samples.resize(static_cast<std::size_t>(channels));
    for (auto& ch : samples)
        ch.resize(static_cast<std::size_t>(span));
    auto& pool = ColumnPool::shared();
    // threads x channels reads, each covering one slice of one channel; the products are in long
    // long, so span x part cannot overflow int.
    int const readTasks = pool.threads() * channels;
    pool.run(readTasks, [&](int t) {
        int const ch = t % channels;
        int const part = t / channels;
        int const parts = readTasks / channels;
        long long const a = span * part / parts, b = span * (part + 1) / parts;
        auto& out = samples[static_cast<std::size_t>(ch)];
        source.channelSamples(ch, base + a, static_cast<int>(b - a), out.data() + a);
    });

    // Running counts of non-zero samples: a window of zeros (the part of a
    // capture not yet copied) transforms to zeros, so its transform is
    // skipped with the same result.
    auto& nonZero = readNonZero;
    nonZero.resize(static_cast<std::size_t>(channels));
    pool.run(channels, [&](int ch) {
        auto const& in = samples[static_cast<std::size_t>(ch)];
        auto& count = nonZero[static_cast<std::size_t>(ch)];
        // count[k] is the number of non-zero samples among the first k, so a window [s, s + N) is
        // all zeros exactly when count[s + N] == count[s].
        count.resize(in.size() + 1);
        count[0] = 0;
        for (std::size_t k = 0; k < in.size(); ++k)
            count[k + 1] = count[k] + (in[k] != 0.0f ? 1 : 0);
    });

    // Undoes the window's gain: with a mean-1 window, a full-scale sine of amplitude 1 comes out
    // at about 0 dB.
    float const scale = static_cast<float>(N) * 0.5f;
    ColumnTasks const tasks(first, pool.threads());
    pool.run(tasks.count, [&](int t) {
        // Each task has its own transform buffers and peak array; only the transform plan is
        // shared between tasks.
        RealFft::Buffers buffers(N);
        std::vector<float> peak(static_cast<std::size_t>(X + 1));
        for (int i = tasks.begin(t); i < tasks.end(t); ++i)
        {
            // A column whose windows are all zeros keeps peak 0, which levelOf() maps to kFloorDb.
            std::fill(peak.begin(), peak.end(), 0.0f);
            long long const start = centre(i) - X - base;
            for (int ch = 0; ch < channels; ++ch)
            {
                auto const& count = nonZero[static_cast<std::size_t>(ch)];
                if (count[static_cast<std::size_t>(start + N)] == count[static_cast<std::size_t>(start)])
                    continue;
                windowed(buffers.input, samples[static_cast<std::size_t>(ch)].data() + start, window.data(), N);
                fft->forward(buffers);
                // peak ends as each bin's largest power over the channels; each row then takes the
                // largest bin in its range.
                addLargerPowers(peak.data(), buffers.output, X);
            }
            for (int r = 0; r < kRows; ++r)
            {
                auto const [lo, hi] = bins[static_cast<std::size_t>(r)];
                float const P = largestIn(peak.data(), lo, hi);
                pendingLevels[static_cast<std::size_t>(r * kColumns + i)] = levelOf(std::sqrt(P) / scale);
            }
        }
    });
}

void SpectrogramRenderer::rebuildKernels(float rate)
{
    // A 31-tap Hann-tapered sinc low-pass, cutoff 0.225 of the input rate, used in fillPyramids()
    // before each halving; the centre tap is the limit 2 x band.
    std::vector<float> h(31);
    double const band = static_cast<double>(0.225f);
    for (int n = 0; n < 31; ++n)
    {
        double const x = n - 15;
        double const ideal = n == 15 ? 0.45 : std::sin(2.0 * juce::MathConstants<double>::pi * band * x)
                                                  / (x * juce::MathConstants<double>::pi);
        float const taper = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * static_cast<float>(n) / 30.0f);
        h[static_cast<std::size_t>(n)] = static_cast<float>(ideal) * taper;
    }
    decimationFilter = new juce::dsp::FIR::Coefficients<float>(h.data(), h.size());

    // One kernel per semitone from 20 Hz up to the Nyquist rate: at 48000 Hz, B = 1200, 12 x
    // log2(1200) = 122.76, so S = 122 and there are 123 kernels.
    float const B = 0.5f * rate / 20.0f;
    int const S = static_cast<int>(std::floor(12.0f * std::log2(B)));
    kernels.assign(static_cast<std::size_t>(S + 1), {});
    kernelMagnitudes.assign(kernels.size(), 0.0f);
    for (int s = 0; s <= S; ++s)
    {
        auto& k = kernels[static_cast<std::size_t>(s)];
        double const fk = 20.0 * std::pow(2.0, s / 12.0);
        double fs = rate;
        k.octave = 0;
        // Halves the rate, moving down one pyramid level, while there would be more than 16
        // samples per cycle; this keeps kernels short at low frequencies.
        while (fk < 0.0625 * fs)
        {
            fs *= 0.5;
            ++k.octave;
        }
        // L scales with fs/fk, so every kernel spans about the same number of its own cycles, and
        // never fewer than 8 taps.
        int const L = std::max(8, static_cast<int>(std::ceil(16.81714 * fs / fk)));
        k.length = L;
        k.cosine.resize(static_cast<std::size_t>(L));
        k.sine.resize(static_cast<std::size_t>(L));
        double sum = 0.0;
        for (int j = 0; j < L; ++j)
        {
            double const v = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * j / (L - 1));
            // Phase is measured from tap L/2, so each kernel is centred on the sample its start is
            // placed around.
            double const phi = (j - L / 2) * 2.0 * juce::MathConstants<double>::pi * fk / fs;
            k.cosine[static_cast<std::size_t>(j)] = static_cast<float>(std::cos(phi) * v);
            k.sine[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(phi) * v);
            sum += v;
        }
        // Scaling by 2 / (window sum) makes a sine of amplitude A give a magnitude of about A.
        float const g = static_cast<float>(2.0 / sum);
        for (int j = 0; j < L; ++j)
        {
            k.cosine[static_cast<std::size_t>(j)] *= g;
            k.sine[static_cast<std::size_t>(j)] *= g;
        }
    }
    for (int r = 0; r < kRows; ++r)
    {
        // Row r takes semitone (1 - r/255) x 12 x log2(B), rounded and held to [0, S], so row 0
        // takes the top kernel.
        double const semitones = 12.0 * std::log2(std::pow(static_cast<double>(B), 1.0 - r / 255.0));
        rowKernel[static_cast<std::size_t>(r)] = roundedIn(semitones, 0, S);
    }
    kernelSampleRate = rate;
}

void SpectrogramRenderer::fillPyramids(BufferSource const& source)
{
    float const rate = static_cast<float>(source.sampleRate());
    bool const reuse = canReusePyramids(source);
    int const T = source.rawSampleCount();
    int const V = std::clamp(source.rawValidSampleCount(), 0, T);
    int levels = 1;
    // One level per halving while the rate is above 320 Hz: 48000 Hz gives 9 levels, index 0..8,
    // which covers the deepest octave rebuildKernels() gives its 20 Hz kernel at that rate.
    for (double r = rate; r > 320.0; r *= 0.5)
        ++levels;
    // When reusing, only input from two samples before the old valid end is read again; everything
    // before it is kept.
    int const start0 = reuse ? std::max(0, pyramidValidSamples - 2) : 0;
    // Cleared before work starts, so a fill that stops part way never counts as committed;
    // pyramidsPending is set only at the end.
    pyramidsCommitted = false;
    pyramidsPending = false;
    int const channels = std::max(source.rawChannelCount(), 1);
    pyramids.resize(static_cast<std::size_t>(channels));
    float const* h = decimationFilter->getRawCoefficients();

    // Every level is shared out in runs of outputs over channels and the
    // pool; levels follow each other, since each reads the one before.
    auto& pool = ColumnPool::shared();
    int const parts = pool.threads();
    auto shareOut = [&](int from, int to, auto&& work) {
        if (to <= from)
            return;
        pool.run(channels * parts, [&](int t) {
            int const ch = t % channels, part = t / channels;
            long long const n = to - from;
            work(ch, from + static_cast<int>(n * part / parts), from + static_cast<int>(n * (part + 1) / parts));
        });
    };
    for (auto& levelsOf : pyramids)
    {
        levelsOf.resize(static_cast<std::size_t>(levels));
        if (! reuse)
        {
            // A full rebuild zero-fills every level; level k has ceil(size of level k-1 / 2)
            // samples.
            levelsOf[0].assign(static_cast<std::size_t>(T), 0.0f);
            for (int k = 1; k < levels; ++k)
                levelsOf[static_cast<std::size_t>(k)].assign(
                    (levelsOf[static_cast<std::size_t>(k - 1)].size() + 1) / 2, 0.0f);
        }
    }
    shareOut(start0, V, [&](int ch, int a, int b) {
        source.channelSamples(ch, a, b - a, pyramids[static_cast<std::size_t>(ch)][0].data() + a);
    });
    int s = start0, v = V;
    for (int k = 1; k < levels; ++k)
    {
        int const size = static_cast<int>(pyramids[0][static_cast<std::size_t>(k)].size());
        // Output n reads input samples 2n-15..2n+15, so the first output touching changed input s
        // is (s - 14) >> 1; for s = 20 that is output 3, whose last tap is 21.
        int const start = s - 15 < 0 ? 0 : (s - 14) >> 1;
        // Outputs whose first tap lies before the valid input v: with v = 100, valid is 58, and
        // output 57 reads from sample 99.
        int const valid = v > 0 ? std::min(size, (v + 16) / 2) : 0;
        shareOut(start, valid, [&](int ch, int a, int b) {
            auto const& prev = pyramids[static_cast<std::size_t>(ch)][static_cast<std::size_t>(k - 1)];
            auto& out = pyramids[static_cast<std::size_t>(ch)][static_cast<std::size_t>(k)];
            int const prevSize = static_cast<int>(prev.size());
            // Outputs whose 31 taps all lie inside the previous level go
            // through the lanes; the few at either end, the plain sum.
            int const inA = std::clamp(8, a, b), inB = std::clamp((prevSize - 16) / 2 + 1, inA, b);
            auto edge = [&](int from, int to) {
                for (int n = from; n < to; ++n)
                {
                    int const first = 2 * n - 15;
                    // Taps outside prev are left out of the sum, as if those samples were zero.
                    int const t0 = std::max(0, -first), t1 = std::min(31, prevSize - first);
                    float sum = 0.0f;
                    for (int t = t0; t < t1; ++t)
                        sum += prev[static_cast<std::size_t>(first + t)] * h[t];
                    out[static_cast<std::size_t>(n)] = sum;
                }
            };
            edge(a, inA);
            edge(inB, b);
            if (inB > inA)
                detail::decimateInterior(out.data() + inA, prev.data() + 2 * inA - 16, h, inB - inA, wideDecimation);
        });
        s = start;
        v = valid;
    }
    pyramidExtents.assign(pyramids.size(), std::vector<int>(static_cast<std::size_t>(levels), 0));
    pool.run(channels * levels, [&](int t) {
        auto const ch = static_cast<std::size_t>(t % channels), k = static_cast<std::size_t>(t / channels);
        auto const& level = pyramids[ch][k];
        auto n = level.size();
        // Extent is one past the last non-zero sample; a kernel starting at or past it would read
        // only zeros, and fillKernelColumns() skips it.
        while (n > 0 && level[n - 1] == 0.0f)
            --n;
        pyramidExtents[ch][k] = static_cast<int>(n);
    });
    pyramidTotalSamples = T;
    pyramidValidSamples = V;
    pyramidSampleRate = rate;
    // Marked pending only; commit() turns this into pyramidsCommitted.
    pyramidsPending = true;
}

void SpectrogramRenderer::fillKernelColumns(BufferSource const& source, int first)
{
    float const rate = static_cast<float>(source.sampleRate());
    float const nyq = 0.5f * rate;
    // Without a positive, finite band above 20 Hz there are no kernels, and the levels stay as
    // fillColumns() set them.
    if (! (nyq > 20.0f) || ! std::isfinite(nyq))
        return;
    if (rate != kernelSampleRate)
        rebuildKernels(rate);
    fillPyramids(source);

    float const Tf = static_cast<float>(source.rawSampleCount());
    auto& pool = ColumnPool::shared();
    ColumnTasks const tasks(first, pool.threads());
    std::size_t const kernelCount = kernels.size();
    pool.run(tasks.count, [&](int t) {
        int const c0 = tasks.begin(t), c1 = tasks.end(t);
        // Per column of the task, each kernel's magnitude, the largest over
        // the channels in channel order.
        std::vector<float> magnitudes(static_cast<std::size_t>(c1 - c0) * kernelCount, 0.0f);
        std::vector<long long> starts(static_cast<std::size_t>(c1 - c0));
        for (std::size_t q = 0; q < kernelCount; ++q)
        {
            auto const& k = kernels[q];
            for (std::size_t ch = 0; ch < pyramids.size(); ++ch)
            {
                auto const& channel = pyramids[ch];
                // A channel without the kernel's level adds nothing for that kernel.
                if (static_cast<std::size_t>(k.octave) >= channel.size())
                    continue;
                auto const& level = channel[static_cast<std::size_t>(k.octave)];
                long long const size = static_cast<long long>(level.size());
                long long const extent = pyramidExtents[ch][static_cast<std::size_t>(k.octave)];
                for (int i = c0; i < c1; ++i)
                {
                    float const c = (static_cast<float>(i) + 0.5f) * (1.0f / 512.0f) * Tf;
                    // Column centre in input samples, divided by 2^octave to index the kernel's
                    // level; the kernel starts half its length before it.
                    long long const n0 = static_cast<long long>(std::nearbyint(std::ldexp(c, -k.octave)));
                    starts[static_cast<std::size_t>(i - c0)] = n0 - k.length / 2;
                }
                // A kernel that reads inside the level and not only past its
                // last non-zero sample: four such neighbours go through the
                // lanes together.
                auto whole = [&](long long a) { return a >= 0 && a + k.length <= size && a < extent; };
                for (int i = c0; i < c1;)
                {
                    auto const at = static_cast<std::size_t>(i - c0);
                    if (i + 4 <= c1 && whole(starts[at]) && whole(starts[at + 1]) && whole(starts[at + 2])
                        && whole(starts[at + 3]))
                    {
                        std::array<float, 8> sums {};
                        kernelSums4(level.data(), starts.data() + at, k, sums);
                        for (std::size_t lane = 0; lane < 4; ++lane)
                        {
                            float& best = magnitudes[(at + lane) * kernelCount + q];
                            best = larger(best, std::hypot(sums[lane], sums[lane + 4]));
                        }
                        i += 4;
                        continue;
                    }
                    // A start past the extent leaves the magnitude 0, which levelOf() maps to
                    // kFloorDb; other partial kernels are clipped to the level's bounds.
                    long long const a = starts[at];
                    ++i;
                    if (a >= extent)
                        continue;
                    long long const j0 = std::max(0LL, -a);
                    long long const j1 = std::min(static_cast<long long>(k.length), size - a);
                    float re = 0.0f, im = 0.0f;
                    for (long long j = j0; j < j1; ++j)
                    {
                        float const x = level[static_cast<std::size_t>(a + j)];
                        re += x * k.cosine[static_cast<std::size_t>(j)];
                        im += x * k.sine[static_cast<std::size_t>(j)];
                    }
                    float& best = magnitudes[at * kernelCount + q];
                    best = larger(best, std::hypot(re, im));
                }
            }
        }
        for (int i = c0; i < c1; ++i)
        {
            float const* m = magnitudes.data() + static_cast<std::size_t>(i - c0) * kernelCount;
            for (int r = 0; r < kRows; ++r)
                pendingLevels[static_cast<std::size_t>(r * kColumns + i)] =
                    levelOf(m[static_cast<std::size_t>(rowKernel[static_cast<std::size_t>(r)])]);
        }
    });
}

void SpectrogramRenderer::commit()
{
    if (pendingLevels.empty())
        return;
    std::array<int, kHistogramSize> counts {};
    for (float const v : pendingLevels)
        ++counts[static_cast<std::size_t>(roundedIn(static_cast<double>(v) + 100.0, 0, kHistogramSize - 1))];
    int const a = static_cast<int>(0.75 * kCells);
    int const b = static_cast<int>(0.999 * kCells);
    int k75 = kHistogramSize - 1, k999 = kHistogramSize - 1;
    bool found75 = false;
    int running = 0;
    for (int k = 0; k < kHistogramSize; ++k)
    {
        running += counts[static_cast<std::size_t>(k)];
        // k75 is the first bin whose running count passes 75% of the cells, and k999 the first
        // that passes 99.9%; both stay at the top bin if never reached.
        if (! found75 && running > a)
        {
            k75 = k;
            found75 = true;
        }
        if (running > b)
        {
            k999 = k;
            break;
        }
    }
    float const floorCandidate = static_cast<float>(k75 - 94);
    // Bin k is k - 100 dB, so top is the largest of -54 dB, the 75% level + 42 and the 99.9% level
    // + 6. With those levels at -80 and -20 dB, top = -14, bottom = -74, the floor candidate is
    // -74, and floor = -74 when the theme floor is -90.
    float const top = static_cast<float>(std::max({ -54, k75 - 58, k999 - 94 }));
    float const bottom = top - 60.0f;
    float const themeFloor = Theme::scalarOr("spectrogram.floorDb", -90.0f);
    float const floor = std::max({ bottom, floorCandidate, themeFloor });
    // At least 1 dB, so the division below never goes by zero or a negative range. In the example,
    // -44 dB gives x = 0.5 and alpha round(127.5) = 128.
    float const range = std::max(1.0f, top - floor);

    auto picture = newPicture(kRows);
    {
        juce::Image::BitmapData data(picture, juce::Image::BitmapData::writeOnly);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c)
            {
                float const x = (pendingLevels[static_cast<std::size_t>(r * kColumns + c)] - floor) / range;
                // Cells at or below the floor, or NaN, stay transparent.
                if (! (x > 0.0f))
                    continue;
                auto const alpha = static_cast<juce::uint8>(x >= 1.0f ? 255 : roundedIn(x * 255.0f, 0, 255));
                // Premultiplied white, so only alpha carries the level; paint() fills that alpha
                // with the tint.
                reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(c, r))->setARGB(alpha, alpha, alpha, alpha);
            }
    }
    // Pyramids become reusable only if this pending result came from a full pyramid fill.
    pyramidsCommitted = pyramidsPending;
    pyramidsPending = false;
    committedSampleRate = pendingSampleRate;
    committedLevels = pendingLevels;
    image = picture;
    // Drops the scaled copy so pictureForRows() makes it again from the new image.
    scaledImage = {};
    renderInk();
}

void SpectrogramRenderer::renderInk()
{
    // A new serial marks each committed picture; cellInk is then filled from each pixel's alpha by
    // highlightInk().
    ++pictureSerial;
    cellInk.resize(kCells);
    juce::Image::BitmapData const data(image, juce::Image::BitmapData::readOnly);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            cellInk[static_cast<std::size_t>(r * kColumns + c)] = highlightInk(data.getPixelColour(c, r).getAlpha());
}

std::pair<int, int> SpectrogramRenderer::reducedRows(int y, int h)
{
    // Source rows that output row y of h covers, rounded outward: with kRows = 2h, row y covers
    // rows 2y and 2y+1.
    int const first = kRows * y / h;
    int const last = (kRows * (y + 1) + h - 1) / h - 1;
    return { std::clamp(first, 0, kRows - 1), std::clamp(last, first, kRows - 1) };
}

juce::Image const& SpectrogramRenderer::pictureForRows(int h)
{
    // Heights of at least the row count use the full image; smaller ones use a copy cached by
    // height.
    if (h > kRows - 1 || image.isNull())
        return image;
    if (scaledImage.isValid() && scaledImage.getHeight() == h)
        return scaledImage;
    scaledImage = newPicture(h);
    juce::Image::BitmapData const in(image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(scaledImage, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        auto const [first, last] = reducedRows(y, h);
        for (int c = 0; c < kColumns; ++c)
        {
            auto const* best = reinterpret_cast<juce::PixelARGB const*>(in.getPixelPointer(c, first));
            for (int r = first + 1; r <= last; ++r)
            {
                auto const* p = reinterpret_cast<juce::PixelARGB const*>(in.getPixelPointer(c, r));
                // Keeps the strongest of the merged rows, ties going to the first, so a thin
                // bright line survives the reduction.
                if (p->getAlpha() > best->getAlpha())
                    best = p;
            }
            *reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(c, y)) = *best;
        }
    }
    return scaledImage;
}

void SpectrogramRenderer::paint(juce::Graphics& g, juce::Rectangle<float> area)
{
    if (image.isNull() || ! (area.getWidth() > 1.0f) || ! (area.getHeight() > 1.0f))
        return;
    juce::Graphics::ScopedSaveState const saved(g);
    g.setOpacity(1.0f);
    // Picture height is the area height rounded up and held to [1, kRows].
    int const h = detail::heldIndex(area.getHeight(), 1, kRows, detail::Rounding::up);
    auto const& picture = pictureForRows(h);
    auto const drawTinted = [&](juce::Graphics& to, juce::Rectangle<float> where) {
        to.setColour(background);
        to.fillRect(where);
        to.setColour(tint);
        // The final true fills the picture's alpha with the current colour, the tint, over the
        // background fill.
        to.drawImage(picture, where, juce::RectanglePlacement::stretchToFit, true);
    };
    // The graph repaints strips of an unscaled, pixel-aligned area many
    // times a second: it takes them from the tinted, stretched picture made
    // once per picture, size and colours rather than resampling each time.
    auto const pixels = area.toNearestInt();
    // Unaligned areas and scaled contexts are drawn directly each time; the cache below serves
    // only one-to-one pixel areas.
    if (pixels.toFloat() != area || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawTinted(g, area);
        return;
    }
    auto const size = pixels.withZeroOrigin();
    // The tinted copy is rebuilt when the area size, the source picture or either colour changes.
    if (tintedPicture.getBounds() != size || tintedFrom != picture || tintedColours != std::pair { tint, background })
    {
        // Over an opaque background the picture is opaque: kept without
        // alpha, it is copied rather than blended.
        auto const format = background.isOpaque() ? juce::Image::RGB : juce::Image::ARGB;
        tintedPicture = juce::Image(format, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics pictureGraphics(tintedPicture);
        drawTinted(pictureGraphics, size.toFloat());
        tintedFrom = picture;
        tintedColours = { tint, background };
    }
    g.drawImageAt(tintedPicture, pixels.getX(), pixels.getY());
}

}
