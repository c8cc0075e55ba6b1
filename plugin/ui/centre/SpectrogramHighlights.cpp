// The grain highlights of the spectrogram: each sounding grain lifts the
// picture's own energy inside its time span, weighted by a half-sine across
// the grain and by its band-pass over the rows; a pass gathers every grain of
// one paint and draws them at its end.
#include "plugin/ui/centre/SpectrogramRenderer.h"

#include "plugin/processor/text/CpuFeatures.h"
#include "plugin/ui/centre/ColumnPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace qw::ui {

namespace {

// Cells (or pixels) of work below which a stage of the pass is not shared
// out: about 50 microseconds.
constexpr long long kWorkPerTask = 32768;

// Products a pass keeps for the next, in floats: about 4 MB, which stays in
// the processor's caches. A pass whose groups want more keeps the first
// ones and works out the rest as it goes, since reading kept products from
// main memory costs more than making them again from the picture's ink.
constexpr long long kKeptProducts = 1 << 20;

int clampedIndex(double x, int lo, int hi, bool up)
{
    return detail::heldIndex(x, lo, hi, up ? detail::Rounding::up : detail::Rounding::down);
}

// e[j] = max over l < rows of (ink[l][j] x response[l]) for first <= j <
// last, in four lanes at a time; with a weight w, row[j] += e[j] x w[j],
// else out[j - first] = e[j]. Each lane computes exactly the plain
// per-column expression: products and the sum are single-precision
// multiplies and adds, in this order, with no fused multiply-add.
template <int Rows>
void largestProducts(float* row, float const* ink, float const* response, int rows, float const* w, int first,
                     int last)
{
    int const n = Rows > 0 ? Rows : rows;
    constexpr auto stride = static_cast<std::ptrdiff_t>(SpectrogramRenderer::kColumns);
    float* const out = w != nullptr ? row : row - first;
    __m128 gains[Rows > 0 ? static_cast<std::size_t>(Rows) : 1u];
    if constexpr (Rows > 0)
        for (int l = 0; l < Rows; ++l)
            gains[l] = _mm_set1_ps(response[l]);
    int j = first;
    for (; j + 4 <= last; j += 4)
    {
        __m128 e;
        if constexpr (Rows > 0)
        {
            e = _mm_mul_ps(_mm_loadu_ps(ink + j), gains[0]);
            for (int l = 1; l < Rows; ++l)
                e = _mm_max_ps(e, _mm_mul_ps(_mm_loadu_ps(ink + l * stride + j), gains[l]));
        }
        else
        {
            e = _mm_mul_ps(_mm_loadu_ps(ink + j), _mm_set1_ps(response[0]));
            for (int l = 1; l < n; ++l)
                e = _mm_max_ps(e, _mm_mul_ps(_mm_loadu_ps(ink + l * stride + j), _mm_set1_ps(response[l])));
        }
        if (w != nullptr)
            e = _mm_add_ps(_mm_loadu_ps(out + j), _mm_mul_ps(e, _mm_loadu_ps(w + j)));
        _mm_storeu_ps(out + j, e);
    }
    for (; j < last; ++j)
    {
        float e = ink[j] * response[0];
        for (int l = 1; l < n; ++l)
            e = std::max(e, ink[l * stride + j] * response[l]);
        out[j] = w != nullptr ? out[j] + e * w[j] : e;
    }
}

// The same in eight lanes where the processor has them, the rest in four.
template <int Rows>
__attribute__((target("avx"))) void largestProductsWide(float* row, float const* ink, float const* response,
                                                        int rows, float const* w, int first, int last)
{
    constexpr auto stride = static_cast<std::ptrdiff_t>(SpectrogramRenderer::kColumns);
    float* const out = w != nullptr ? row : row - first;
    __m256 gains[static_cast<std::size_t>(Rows)];
    for (int l = 0; l < Rows; ++l)
        gains[l] = _mm256_set1_ps(response[l]);
    int j = first;
    for (; j + 8 <= last; j += 8)
    {
        __m256 e = _mm256_mul_ps(_mm256_loadu_ps(ink + j), gains[0]);
        for (int l = 1; l < Rows; ++l)
            e = _mm256_max_ps(e, _mm256_mul_ps(_mm256_loadu_ps(ink + l * stride + j), gains[l]));
        if (w != nullptr)
            e = _mm256_add_ps(_mm256_loadu_ps(out + j), _mm256_mul_ps(e, _mm256_loadu_ps(w + j)));
        _mm256_storeu_ps(out + j, e);
    }
    if (j < last)
        largestProducts<Rows>(w != nullptr ? row : out + j, ink, response, rows, w, j, last);
}

// With w, adds the products times w to row[first..last); without, stores
// them at out[0..last - first).
void largestProducts(float* row, float const* ink, float const* response, int rows, float const* w, int first,
                     int last)
{
    using Kernel = void (*)(float*, float const*, float const*, int, float const*, int, int);
    static Kernel const narrow[] = { largestProducts<1>, largestProducts<2>, largestProducts<3>, largestProducts<4> };
    static Kernel const wide[] = { largestProductsWide<1>, largestProductsWide<2>, largestProductsWide<3>,
                                   largestProductsWide<4> };
    auto const kernel = rows >= 1 && rows <= 4 ? (qw::cpu::hasAvx() ? wide : narrow)[rows - 1] : largestProducts<0>;
    kernel(row, ink, response, rows, w, first, last);
}

// For rows k0..k1 of the buffer, row k gains products[k x span + j - first]
// x w[j] for first <= j < last: a single-precision multiply and add per
// cell, no fused multiply-add.
void addProductRowsNarrow(float* buffer, float const* products, int span, float const* w, int first, int last,
                          int k0, int k1)
{
    constexpr auto stride = static_cast<std::ptrdiff_t>(SpectrogramRenderer::kColumns);
    for (int k = k0; k < k1; ++k)
    {
        float* const row = buffer + k * stride;
        float const* const p = products + static_cast<std::ptrdiff_t>(k) * span - first;
        int j = first;
        for (; j + 4 <= last; j += 4)
            _mm_storeu_ps(row + j, _mm_add_ps(_mm_loadu_ps(row + j), _mm_mul_ps(_mm_loadu_ps(p + j), _mm_loadu_ps(w + j))));
        for (; j < last; ++j)
            row[j] += p[j] * w[j];
    }
}

// The same in eight lanes, the rest in four.
__attribute__((target("avx"))) void addProductRowsWide(float* buffer, float const* products, int span,
                                                       float const* w, int first, int last, int k0, int k1)
{
    constexpr auto stride = static_cast<std::ptrdiff_t>(SpectrogramRenderer::kColumns);
    for (int k = k0; k < k1; ++k)
    {
        float* const row = buffer + k * stride;
        float const* const p = products + static_cast<std::ptrdiff_t>(k) * span - first;
        int j = first;
        for (; j + 8 <= last; j += 8)
            _mm256_storeu_ps(row + j, _mm256_add_ps(_mm256_loadu_ps(row + j),
                                                    _mm256_mul_ps(_mm256_loadu_ps(p + j), _mm256_loadu_ps(w + j))));
        for (; j + 4 <= last; j += 4)
            _mm_storeu_ps(row + j, _mm_add_ps(_mm_loadu_ps(row + j), _mm_mul_ps(_mm_loadu_ps(p + j), _mm_loadu_ps(w + j))));
        for (; j < last; ++j)
            row[j] += p[j] * w[j];
    }
}

void addProductRows(float* buffer, float const* products, int span, float const* w, int first, int last, int k0,
                    int k1)
{
    (qw::cpu::hasAvx() ? addProductRowsWide : addProductRowsNarrow)(buffer, products, span, w, first, last, k0, k1);
}

}

float SpectrogramRenderer::highlightInk(int alpha)
{
    static std::array<float, 256> const table = [] {
        std::array<float, 256> t {};
        for (int a = 0; a < 256; ++a)
            t[static_cast<std::size_t>(a)] = static_cast<float>(1.0 - std::pow(1.0 - a / 255.0, 2.25));
        return t;
    }();
    return table[static_cast<std::size_t>(std::clamp(alpha, 0, 255))];
}

void SpectrogramRenderer::beginGrainHighlights(juce::Rectangle<float> area)
{
    highlightPassOpen = true;
    int const R = clampedIndex(area.getHeight(), 1, kRows, true);
    // Cleared when the pass ends, on the pool.
    highlightBuffer.resize(static_cast<std::size_t>(R * kColumns));
    highlightGroupCount = 0;
    pendingGrains.clear();
}

SpectrogramRenderer::ResponseRef SpectrogramRenderer::responseFor(float fs, float frequency, float q, float rate,
                                                                  double alpha, double w0)
{
    bool const cacheable = std::isfinite(fs) && std::isfinite(frequency) && std::isfinite(q) && std::isfinite(rate);
    ResponseKey const key { fs, frequency, q, rate, mode };
    if (cacheable)
        for (std::size_t i = 0; i < responseCache.size(); ++i)
        {
            auto const& e = responseCache[i];
            if (e.valid && static_cast<ResponseKey const&>(e) == key)
                return { &e.response, responseSerials[i] };
        }

    if (! rowFrequenciesValid || rowFrequencySampleRate != fs || rowFrequencyMode != mode)
    {
        float const nyq = fs * 0.5f;
        bool const logarithmic = hasLogRows(mode) && nyq > 20.0f;
        for (int k = 0; k < kRows; ++k)
        {
            float const c = std::max(0.0f, std::min(1.0f, 1.0f - static_cast<float>(k) / 255.0f));
            rowFrequencies[static_cast<std::size_t>(k)] =
                logarithmic ? 20.0f * std::pow(nyq / 20.0f, c) : c * std::max(nyq, 1.0f);
        }
        rowFrequencySampleRate = fs;
        rowFrequencyMode = mode;
        rowFrequenciesValid = std::isfinite(fs);
    }

    GrainResponse* entry = nullptr;
    std::uint64_t const serial = nextResponseSerial++;
    if (cacheable)
    {
        auto const slot = static_cast<std::size_t>(responseCacheNext % kResponseCacheSize);
        entry = &responseCache[slot];
        responseSerials[slot] = serial;
        responseCacheNext = (responseCacheNext + 1) % kResponseCacheSize;
    }
    auto& out = entry != nullptr ? entry->response : scratchResponse;
    // The cache's entry, once `out` holds its response, says what it holds.
    auto const remember = [&] {
        if (entry != nullptr)
        {
            static_cast<ResponseKey&>(*entry) = key;
            entry->valid = true;
        }
        return ResponseRef { &out, serial };
    };
    // A response the cache let go may still be kept with the products of
    // the last passes.
    if (cacheable)
        for (auto const& p : groupProducts)
            if (p.valid && p.key == key)
            {
                out = p.response;
                return remember();
            }
    double const cw0 = std::cos(w0);
    // The band-pass's magnitude at row k, from the sine and cosine of the
    // row's phase step.
    auto const magnitude = [&](int k, double sine, double cosine) {
        double const s = alpha * sine;
        double const d = std::hypot(cosine - cw0, s);
        out[static_cast<std::size_t>(k)] = d > 0.0 ? static_cast<float>(std::abs(s) / d) : 0.0f;
    };
    auto const phaseOf = [&](int k) {
        return 2.0 * juce::MathConstants<double>::pi * rowFrequencies[static_cast<std::size_t>(k)] * rate / fs;
    };
    if (cacheable && rowFrequenciesValid)
    {
        // Grains of one rate share the rows' phase steps whatever their
        // filters: kept for the last few rates.
        RowPhases* phases = nullptr;
        for (auto& p : rowPhases)
            if (p.valid && p.sampleRate == fs && p.rate == rate && p.mode == mode)
                phases = &p;
        if (phases == nullptr)
        {
            phases = &*std::min_element(rowPhases.begin(), rowPhases.end(), [](RowPhases const& a, RowPhases const& b) {
                return a.lastUse < b.lastUse;
            });
            for (int k = 0; k < kRows; ++k)
            {
                double const w = phaseOf(k);
                phases->sine[static_cast<std::size_t>(k)] = std::sin(w);
                phases->cosine[static_cast<std::size_t>(k)] = std::cos(w);
            }
            phases->sampleRate = fs;
            phases->rate = rate;
            phases->mode = mode;
            phases->valid = true;
        }
        phases->lastUse = ++rowPhaseUses;
        for (int k = 0; k < kRows; ++k)
            magnitude(k, phases->sine[static_cast<std::size_t>(k)], phases->cosine[static_cast<std::size_t>(k)]);
    }
    else
        for (int k = 0; k < kRows; ++k)
        {
            double const w = phaseOf(k);
            magnitude(k, std::sin(w), std::cos(w));
        }
    return remember();
}

void SpectrogramRenderer::paintGrainHighlight(juce::Graphics& g, juce::Rectangle<float> area,
                                              juce::Rectangle<float> grain, float opacity, juce::Colour colour,
                                              float filterFrequency, float filterQ, float rate, int grainCount)
{
    if (image.isNull() || ! (grain.getWidth() > 0.0f) || ! (opacity > 0.0f) || ! (area.getWidth() > 0.0f)
        || ! (area.getHeight() > 0.0f))
        return;
    bool const ownPass = ! highlightPassOpen;
    if (ownPass)
        beginGrainHighlights(area);

    float L = area.getWidth() * 0.15f / grain.getWidth();
    if (L > 1.0f)
        L = std::sqrt(L);

    // A band-pass at or above Nyquist (or of an unusable rate or Q) has no
    // positive bandwidth term, and its gain would be infinite or NaN: such a
    // grain is drawn as one without a band-pass.
    float const fs = committedSampleRate;
    bool bandPass = filterFrequency > 0.0f && std::isfinite(fs) && filterFrequency < 0.5f * fs;
    double alpha = 0.0, w0 = 0.0, G = 1.0;
    if (bandPass)
    {
        w0 = 2.0f * juce::MathConstants<float>::pi * filterFrequency / fs;
        alpha = std::sin(w0) / (2.0 * (filterQ > 0.0f ? filterQ : 1.0f));
        G = std::sqrt((1.0 + alpha) / alpha);
        if (! (alpha > 0.0) || ! std::isfinite(G))
        {
            bandPass = false;
            alpha = 0.0;
            G = 1.0;
        }
    }
    float const W = static_cast<float>(opacity * 0.65f * L * G / std::max(grainCount, 1));

    float O = std::max(area.getX(), grain.getX());
    float P = std::min(area.getRight(), grain.getRight());
    if (P - O < 0.0f || std::min(area.getBottom(), grain.getBottom()) - std::max(area.getY(), grain.getY()) < 0.0f)
        O = P = 0.0f;
    int const first = clampedIndex((O - area.getX()) / area.getWidth() * kColumns, 0, kColumns, false);
    int const last = clampedIndex((P - area.getX()) / area.getWidth() * kColumns, first, kColumns, true);

    auto const response = bandPass ? responseFor(fs, filterFrequency, filterQ, rate, alpha, w0)
                                   : ResponseRef { &flatResponse, 0 };

    HighlightGroup* group = nullptr;
    for (int i = 0; i < highlightGroupCount && group == nullptr; ++i)
        if (highlightGroups[static_cast<std::size_t>(i)].serial == response.serial)
            group = &highlightGroups[static_cast<std::size_t>(i)];
    if (group == nullptr && last > first)
    {
        if (static_cast<std::size_t>(highlightGroupCount) == highlightGroups.size())
            highlightGroups.emplace_back();
        group = &highlightGroups[static_cast<std::size_t>(highlightGroupCount++)];
        group->serial = response.serial;
        group->response = *response.values;
        group->keyed = ! bandPass || (std::isfinite(filterFrequency) && std::isfinite(filterQ) && std::isfinite(rate));
        group->key = bandPass ? ResponseKey { fs, filterFrequency, filterQ, rate, mode } : ResponseKey {};
        group->first = first;
        group->last = last;
    }
    if (group != nullptr && last > first)
    {
        group->first = std::min(group->first, first);
        group->last = std::max(group->last, last);
        pendingGrains.push_back({ static_cast<int>(group - highlightGroups.data()), first, last, W, area.getX(),
                                  area.getWidth(), grain.getX(), grain.getWidth() });
    }
    if (ownPass)
        endGrainHighlights(g, area, colour);
}

void SpectrogramRenderer::spreadGrainWeights(int from, int to)
{
    // Each column sums its grains in call order, so its weights do not
    // depend on how the columns are shared out.
    auto& pool = ColumnPool::shared();
    long long work = 0;
    for (auto const& p : pendingGrains)
        work += std::max(0, std::min(p.last, to) - std::max(p.first, from));
    int const tasks = ColumnPool::tasksFor(work + highlightGroupCount * (to - from), kWorkPerTask, pool.threads() * 2);
    pool.run(tasks, [&](int t) {
        int const c0 = from + (to - from) * t / tasks, c1 = from + (to - from) * (t + 1) / tasks;
        std::fill(columnWeight.begin() + c0, columnWeight.begin() + c1, 0.0f);
        for (int i = 0; i < highlightGroupCount; ++i)
        {
            auto& weight = highlightGroups[static_cast<std::size_t>(i)].weight;
            std::fill(weight.begin() + c0, weight.begin() + c1, 0.0f);
        }
        for (auto const& p : pendingGrains)
        {
            auto& weight = highlightGroups[static_cast<std::size_t>(p.group)].weight;
            for (int j = std::max(p.first, c0); j < std::min(p.last, c1); ++j)
            {
                float const u = ((static_cast<float>(j) + 0.5f) * p.areaWidth / kColumns + p.areaX - p.grainX)
                                / p.grainWidth;
                float const D = std::sin(juce::MathConstants<float>::pi * std::clamp(u, 0.0f, 1.0f));
                columnWeight[static_cast<std::size_t>(j)] += D * p.weight;
                weight[static_cast<std::size_t>(j)] += D * p.weight;
            }
        }
    });
    pendingGrains.clear();
}

void SpectrogramRenderer::accumulateHighlights()
{
    int const R = static_cast<int>(highlightBuffer.size() / kColumns);
    bool const products = R >= 1 && highlightGroupCount > 0 && cellInk.size() == static_cast<std::size_t>(kCells);
    // Only the columns the clip shows are read afterwards, so only they are
    // worked on: those the groups write, and those an earlier pass left
    // glow in, which are cleared.
    std::array<std::uint8_t, kColumns> written {};
    if (products)
        for (int i = 0; i < highlightGroupCount; ++i)
        {
            auto const& group = highlightGroups[static_cast<std::size_t>(i)];
            std::fill(written.begin() + group.first, written.begin() + group.last, std::uint8_t { 1 });
        }
    highlightClearSpans.clear();
    for (auto const& [c0, c1] : highlightColumnSpans)
        for (int j = c0; j < c1; ++j)
        {
            auto const at = static_cast<std::size_t>(j);
            if (written[at] != 0 || highlightBufferDirty[at] != 0)
            {
                if (! highlightClearSpans.empty() && highlightClearSpans.back().second == j)
                    ++highlightClearSpans.back().second;
                else
                    highlightClearSpans.emplace_back(j, j + 1);
            }
            highlightBufferDirty[at] = written[at];
        }
    auto const clearRows = [this](int k0, int k1) {
        for (int k = k0; k < k1; ++k)
            for (auto const& [c0, c1] : highlightClearSpans)
                std::fill_n(highlightBuffer.data() + static_cast<std::size_t>(k) * kColumns + c0, c1 - c0, 0.0f);
    };
    if (! products)
    {
        clearRows(0, R);
        highlightGroupCount = 0;
        return;
    }

    // Each group takes its kept products when its response, span, height
    // and picture are those they were made for, and makes them otherwise.
    // Products no group of the last pass took are let go.
    groupProducts.erase(std::remove_if(groupProducts.begin(), groupProducts.end(),
                                       [](GroupProducts const& p) { return ! p.used; }),
                        groupProducts.end());
    for (auto& p : groupProducts)
        p.used = false;
    std::size_t next = 0;
    for (int i = 0; i < highlightGroupCount; ++i)
    {
        auto& group = highlightGroups[static_cast<std::size_t>(i)];
        group.products = -1;
        group.freshProducts = false;
        for (std::size_t n = 0; n < groupProducts.size() && group.products < 0; ++n)
        {
            // Groups come in much the same order from paint to paint: the
            // search starts after the last one found.
            auto& p = groupProducts[(next + n) % groupProducts.size()];
            if (group.keyed && p.valid && ! p.used && p.key == group.key && p.picture == pictureSerial
                && p.first == group.first && p.last == group.last && p.rows == R)
            {
                p.used = true;
                group.products = static_cast<int>(&p - groupProducts.data());
                next = static_cast<std::size_t>(group.products) + 1;
            }
        }
    }
    long long keptSize = 0;
    for (int i = 0; i < highlightGroupCount; ++i)
    {
        auto const& group = highlightGroups[static_cast<std::size_t>(i)];
        if (group.products >= 0)
            keptSize += static_cast<long long>(R) * (group.last - group.first);
    }
    std::size_t spare = 0;
    for (int i = 0; i < highlightGroupCount; ++i)
    {
        auto& group = highlightGroups[static_cast<std::size_t>(i)];
        if (group.products >= 0)
            continue;
        // Past the budget the products are made as they are added.
        group.freshProducts = true;
        long long const size = static_cast<long long>(R) * (group.last - group.first);
        if (! group.keyed || keptSize + size > kKeptProducts)
            continue;
        keptSize += size;
        while (spare < groupProducts.size() && groupProducts[spare].used)
            ++spare;
        if (spare == groupProducts.size())
            groupProducts.emplace_back();
        auto& p = groupProducts[spare];
        p.key = group.key;
        p.response = group.response;
        p.picture = pictureSerial;
        p.first = group.first;
        p.last = group.last;
        p.rows = R;
        p.valid = true;
        p.used = true;
        p.values.resize(static_cast<std::size_t>(R * (group.last - group.first)));
        group.products = static_cast<int>(spare);
    }

    std::array<std::pair<int, int>, kRows> rowsOf;
    for (int k = 0; k < R; ++k)
        rowsOf[static_cast<std::size_t>(k)] = reducedRows(k, R);
    auto& pool = ColumnPool::shared();
    // Rows are independent and no task shares work with another, so small
    // blocks let idle threads take over from a busy or late one.
    long long work = 0;
    for (int i = 0; i < highlightGroupCount; ++i)
    {
        auto const& group = highlightGroups[static_cast<std::size_t>(i)];
        long long const span = group.freshProducts ? 3 * (group.last - group.first) : 0;
        for (auto const& [c0, c1] : highlightColumnSpans)
            work += std::max(0, std::min(group.last, c1) - std::max(group.first, c0));
        work += span;
    }
    int const tasks = ColumnPool::tasksFor(work * R, kWorkPerTask, std::min(R, pool.threads() * 4));
    pool.run(tasks, [&](int t) {
        int const k0 = R * t / tasks, k1 = R * (t + 1) / tasks;
        clearRows(k0, k1);
        for (int i = 0; i < highlightGroupCount; ++i)
        {
            auto const& group = highlightGroups[static_cast<std::size_t>(i)];
            int const span = group.last - group.first;
            float const* w = group.weight.data();
            float* const kept = group.products >= 0 ? groupProducts[static_cast<std::size_t>(group.products)].values.data()
                                                    : nullptr;
            // A row gains, per column the clip shows, the largest response
            // x ink over the picture rows it takes (each at least 0) times
            // the group's summed weights.
            if (kept == nullptr || group.freshProducts)
                for (int k = k0; k < k1; ++k)
                {
                    auto const [r0, r1] = rowsOf[static_cast<std::size_t>(k)];
                    float const* ink = cellInk.data() + static_cast<std::size_t>(r0) * kColumns;
                    float const* response = group.response.data() + r0;
                    if (kept != nullptr)
                    {
                        largestProducts(kept + static_cast<std::ptrdiff_t>(k) * span, ink, response, r1 - r0 + 1,
                                        nullptr, group.first, group.last);
                        continue;
                    }
                    for (auto const& [c0, c1] : highlightColumnSpans)
                    {
                        int const first = std::max(group.first, c0), last = std::min(group.last, c1);
                        if (last > first)
                            largestProducts(highlightBuffer.data() + static_cast<std::size_t>(k) * kColumns, ink,
                                            response, r1 - r0 + 1, w, first, last);
                    }
                }
            if (kept != nullptr)
                for (auto const& [c0, c1] : highlightColumnSpans)
                {
                    int const first = std::max(group.first, c0), last = std::min(group.last, c1);
                    if (last > first)
                        addProductRows(highlightBuffer.data(), kept + (first - group.first), span, w, first, last, k0, k1);
                }
        }
    });
    highlightGroupCount = 0;
}

std::pair<int, int> SpectrogramRenderer::highlightColumns(juce::Graphics const& g, juce::Rectangle<float> area)
{
    // A pixel of the stretched picture blends two neighbouring columns, and
    // a column's glow depends on that column's grains only: two columns
    // beyond each side of a run of pixels give those pixels exactly.
    highlightPixelSpans.clear();
    highlightColumnSpans.clear();
    auto const clip = g.getClipBounds().getIntersection(area.getSmallestIntegerContainer());
    if (clip.isEmpty() || ! (area.getWidth() > 0.0f))
        return { 0, 0 };
    for (int x = clip.getX(); x < clip.getRight();)
    {
        auto const shows = [&g, &clip](int at) { return g.clipRegionIntersects({ at, clip.getY(), 1, clip.getHeight() }); };
        if (! shows(x))
        {
            ++x;
            continue;
        }
        int end = x + 1;
        while (end < clip.getRight() && shows(end))
            ++end;
        highlightPixelSpans.emplace_back(x, end);
        x = end;
    }
    double const scale = kColumns / static_cast<double>(area.getWidth());
    for (auto const& [x0, x1] : highlightPixelSpans)
    {
        float const left = std::max(static_cast<float>(x0), area.getX());
        float const right = std::min(static_cast<float>(x1), area.getRight());
        if (! (right > left))
            continue;
        int const from = clampedIndex((left - area.getX()) * scale - 2.0, 0, kColumns, false);
        int const to = clampedIndex((right - area.getX()) * scale + 2.0, from, kColumns, true);
        if (! highlightColumnSpans.empty() && from <= highlightColumnSpans.back().second)
            highlightColumnSpans.back().second = std::max(highlightColumnSpans.back().second, to);
        else if (to > from)
            highlightColumnSpans.emplace_back(from, to);
    }
    if (highlightColumnSpans.empty())
        return { 0, 0 };
    return { highlightColumnSpans.front().first, highlightColumnSpans.back().second };
}

void SpectrogramRenderer::endGrainHighlights(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    highlightPassOpen = false;
    // Only the columns the clip shows are worked out; a repaint of a
    // changed strip costs that strip.
    auto const [from, to] = highlightColumns(g, area);
    spreadGrainWeights(from, to);
    accumulateHighlights();
    if (image.isNull() || highlightBuffer.empty())
        return;
    int const R = static_cast<int>(highlightBuffer.size() / kColumns);
    if (highlightImage.isNull() || highlightImage.getHeight() != R)
    {
        highlightImage = juce::Image(juce::Image::ARGB, kColumns, R, true, juce::SoftwareImageType());
        highlightImageInked.fill(0);
    }
    // A column without grain weight is transparent: it is cleared when an
    // earlier pass left pixels in it, and otherwise left alone. Only the
    // columns with weight are worked out.
    highlightLitSpans.clear();
    highlightClearSpans.clear();
    for (auto const& [c0, c1] : highlightColumnSpans)
        for (int b = c0; b < c1; ++b)
        {
            auto const at = static_cast<std::size_t>(b);
            bool const lit = columnWeight[at] > 0.0f;
            auto& spans = lit ? highlightLitSpans : highlightClearSpans;
            if (lit || highlightImageInked[at] != 0)
            {
                if (! spans.empty() && spans.back().second == b)
                    ++spans.back().second;
                else
                    spans.emplace_back(b, b + 1);
            }
            highlightImageInked[at] = lit ? 1 : 0;
        }
    // The colour test reads the picture as paint drew it for this height.
    auto const& picture = pictureForRows(R);
    juce::Image::BitmapData const read(picture, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(highlightImage, juce::Image::BitmapData::writeOnly);
    int const readRows = picture.getHeight();
    // The colour of a pixel is the pass colour taken towards white by I, which
    // the framework's interpolation rounds to one of 256 steps: 0 the colour
    // itself (I at or below 0), 257 white (I at or above 1), 1 + k the step
    // round(I x 255) = k between.
    std::array<juce::Colour, 258> inks;
    inks[0] = colour;
    inks[257] = juce::Colours::white;
    for (int k = 0; k < 256; ++k)
    {
        float const I = k == 0 ? 0.25f / 255.0f : (k == 255 ? 254.75f / 255.0f : static_cast<float>(k) / 255.0f);
        inks[static_cast<std::size_t>(k + 1)] = colour.interpolatedWith(juce::Colours::white, I);
    }
    std::array<float, 256> inkOf {};
    for (int s = 0; s < 256; ++s)
        inkOf[static_cast<std::size_t>(s)] = highlightInk(s);
    // Columns are independent: they are shared out over the pool, and each
    // task walks its columns row by row.
    auto& pool = ColumnPool::shared();
    long long lit = 0;
    for (auto const& [s0, s1] : highlightLitSpans)
        lit += s1 - s0;
    int const tasks = ColumnPool::tasksFor(static_cast<long long>(R) * lit, kWorkPerTask, pool.threads());
    pool.run(tasks, [&, from = from, to = to](int t) {
        int const c0 = from + (to - from) * t / tasks, c1 = from + (to - from) * (t + 1) / tasks;
        if (c1 <= c0)
            return;
        for (int k = 0; k < R; ++k)
        {
            auto* px = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(k));
            for (auto const& [s0, s1] : highlightClearSpans)
                for (int b = std::max(s0, c0); b < std::min(s1, c1); ++b)
                    px[b].setARGB(0, 0, 0, 0);
        }
        auto* stats = columnTones.data();
        float peak[kColumns];
        std::fill(peak + c0, peak + c1, 0.0f);
        for (int k = 0; k < R; ++k)
        {
            float const* row = highlightBuffer.data() + static_cast<std::size_t>(k) * kColumns;
            for (auto const& [s0, s1] : highlightLitSpans)
                for (int b = std::max(s0, c0); b < std::min(s1, c1); ++b)
                    peak[b] = std::max(peak[b], row[b]);
        }
        for (auto const& [s0, s1] : highlightLitSpans)
            for (int b = std::max(s0, c0); b < std::min(s1, c1); ++b)
            {
                float const e = columnWeight[static_cast<std::size_t>(b)];
                float const f = std::exp(-1.2f * e);
                float const M = peak[b];
                float const o = std::clamp((M - 2.0f) * 0.25f, 0.0f, 1.0f);
                stats[b] = { e, f, f * o + (1.0f - f), (M - e) * o + e };
            }
        for (int k = 0; k < R; ++k)
        {
            float const* row = highlightBuffer.data() + static_cast<std::size_t>(k) * kColumns;
            auto* px = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(k));
            auto const* shown = k < readRows ? reinterpret_cast<juce::PixelARGB const*>(read.getLinePointer(k)) : nullptr;
            for (auto const& [s0, s1] : highlightLitSpans)
                for (int b = std::max(s0, c0); b < std::min(s1, c1); ++b)
                {
                    auto const [e, f, A, Y] = stats[b];
                    float const v = row[b];
                    if (! (e > 0.0f) || ! (v > 0.0f))
                    {
                        px[b].setARGB(0, 0, 0, 0);
                        continue;
                    }
                    float const a = std::clamp(A * v / Y, 0.0f, 1.0f);
                    int const s = shown != nullptr ? shown[b].getAlpha() : 0;
                    float G = 0.0f;
                    if (s != 0)
                    {
                        float const c = v / (e * inkOf[static_cast<std::size_t>(s)]);
                        G = c < 0.0f ? 0.0f : (c <= 1.0f ? (1.0f - f) * c : 1.0f - f);
                    }
                    float const I = std::clamp((std::max(a, G) - 0.6f) / 0.3f, 0.0f, 1.0f);
                    if (! (a > 0.0f))
                    {
                        px[b].setARGB(0, 0, 0, 0);
                        continue;
                    }
                    auto const step = I <= 0.0f ? 0 : (I >= 1.0f ? 257 : 1 + static_cast<int>(std::nearbyint(I * 255.0f)));
                    auto const& ink = inks[static_cast<std::size_t>(step)];
                    auto const alpha = static_cast<juce::uint8>(a >= 1.0f ? 255 : static_cast<int>(std::nearbyint(a * 255.0f)));
                    px[b].setARGB(alpha, ink.getRed(), ink.getGreen(), ink.getBlue());
                    px[b].premultiply();
                }
        }
    });
    juce::Graphics::ScopedSaveState const saved(g);
    g.setOpacity(1.0f);
    if (! drawHighlightsUnscaled(g, area, from, to))
        g.drawImage(highlightImage, area, juce::RectanglePlacement::stretchToFit, false);
}

namespace {

// Source positions in 1/256 pixel of the centres of `count` pixels from
// `start` along one axis, stepped as the stretched draw steps them along a
// line: the inverse placement of the line's ends, truncated, in whole steps
// with the remainder spread, half a pixel back.
void stepPositions(std::vector<int>& positions, float from, float to, int count)
{
    positions.resize(static_cast<std::size_t>(count));
    int const n1 = static_cast<int>(from * 256.0f), n2 = static_cast<int>(to * 256.0f);
    int step = (n2 - n1) / count, remainder = (n2 - n1) % count, modulo = remainder, n = n1 - 128;
    if (modulo <= 0)
    {
        modulo += count;
        remainder += count;
        --step;
    }
    modulo -= count;
    for (int x = 0; x < count; ++x)
    {
        positions[static_cast<std::size_t>(x)] = n;
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= count;
            ++n;
        }
    }
}

}

bool SpectrogramRenderer::drawHighlightsUnscaled(juce::Graphics& g, juce::Rectangle<float> area, int from, int to)
{
    int const R = highlightImage.getHeight();
    auto const pixels = area.toNearestInt();
    if (pixels.toFloat() != area || pixels.getHeight() < 1 || pixels.getWidth() < 1 || R < 1
        || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return false;
    int const width = pixels.getWidth(), height = pixels.getHeight();
    if (stretchedHighlights.isNull() || stretchedHighlights.getWidth() != width
        || stretchedHighlights.getHeight() != height)
        stretchedHighlights = juce::Image(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());

    auto const inverse = juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                             .getTransformToFit(highlightImage.getBounds().toFloat(), area)
                             .inverted();
    {
        float x1 = static_cast<float>(pixels.getX()) + 0.5f, y1 = static_cast<float>(pixels.getY()) + 0.5f;
        float x2 = x1 + static_cast<float>(width), y2 = y1;
        inverse.transformPoints(x1, y1, x2, y2);
        stepPositions(stretchPositions, x1, x2, width);
    }
    // Each line of the draw is stepped on its own, and a line keeps one
    // source row: the row of its own centre.
    stretchRows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
    {
        float x1 = static_cast<float>(pixels.getX()) + 0.5f, y1 = static_cast<float>(pixels.getY() + y) + 0.5f;
        inverse.transformPoint(x1, y1);
        stretchRows[static_cast<std::size_t>(y)] = static_cast<int>(y1 * 256.0f) - 128;
    }

    // The pixels that read only the columns worked out in this pass (those
    // the clip shows); the others keep what they held and stay clipped out.
    int firstPixel = 0, endPixel = width;
    while (firstPixel < width && from > 0 && (stretchPositions[static_cast<std::size_t>(firstPixel)] >> 8) < from)
        ++firstPixel;
    while (endPixel > firstPixel && to < kColumns
           && (stretchPositions[static_cast<std::size_t>(endPixel - 1)] >> 8) + 1 >= to)
        --endPixel;

    // Each pixel blends two neighbouring columns of a row blend: with
    // V = (256 - subY) top + subY below per channel, the four-neighbour sum
    // (128 x 256 + w00 a + w10 a' + w11 b' + w01 b) >> 16 is
    // (32768 + (256 - subX) V + subX V') >> 16. A pixel at a side of the
    // image reads one column (subX 0) and one on the top or bottom line one
    // row (below = top), which gives the two-neighbour and clamped sums
    // exactly. Every term is a whole number below 2^24, so single-precision
    // lanes add them without rounding.
    int const maxX = kColumns - 1, maxY = R - 1;
    stretchTaps.resize(static_cast<std::size_t>(width));
    int litFirst = endPixel, litEnd = firstPixel, leftmost = maxX, rightmost = 0;
    litPixelSpans.clear();
    for (int x = firstPixel; x < endPixel; ++x)
    {
        int const hx = stretchPositions[static_cast<std::size_t>(x)];
        int const loX = hx >> 8;
        bool const inside = loX >= 0 && loX < maxX;
        int const left = std::clamp(loX, 0, maxX), right = inside ? loX + 1 : left;
        auto const subX = inside ? static_cast<float>(hx & 255) : 0.0f;
        stretchTaps[static_cast<std::size_t>(x)] = { left, right, 256.0f - subX, subX };
        // A column without grain weight is transparent on every row, and so
        // is a pixel that reads only such columns: it is neither stretched
        // nor drawn.
        if (columnWeight[static_cast<std::size_t>(left)] > 0.0f || columnWeight[static_cast<std::size_t>(right)] > 0.0f)
        {
            litFirst = std::min(litFirst, x);
            litEnd = x + 1;
            leftmost = std::min(leftmost, left);
            rightmost = std::max(rightmost, right);
            if (! litPixelSpans.empty() && litPixelSpans.back().second == x)
                ++litPixelSpans.back().second;
            else
                litPixelSpans.emplace_back(x, x + 1);
        }
    }
    if (litEnd <= litFirst)
        return true;
    // Only the lit pixels the clip shows are stretched, from the columns
    // they read; the rest of the image is clipped out of the draw.
    stretchSpans.clear();
    long long shown = 0;
    for (auto const& [x0, x1] : highlightPixelSpans)
        for (auto const& [l0, l1] : litPixelSpans)
        {
            int const a = std::max(x0 - pixels.getX(), l0), b = std::min(x1 - pixels.getX(), l1);
            if (b > a)
            {
                stretchSpans.emplace_back(a, b);
                shown += b - a;
            }
        }

    juce::Image::BitmapData const in(highlightImage, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out(stretchedHighlights, juce::Image::BitmapData::writeOnly);
    auto& pool = ColumnPool::shared();
    int const tasks = ColumnPool::tasksFor(static_cast<long long>(height) * shown, kWorkPerTask,
                                           std::min(height, pool.threads() * 2));
    stretchBlend.resize(static_cast<std::size_t>(tasks * (kColumns + 1) * 4));
    pool.run(tasks, [&](int t) {
        float* V = stretchBlend.data() + static_cast<std::size_t>(t * (kColumns + 1) * 4);
        __m128i const zero = _mm_setzero_si128();
        __m128 const half = _mm_set1_ps(32768.0f);
        for (int y = height * t / tasks; y < height * (t + 1) / tasks; ++y)
        {
            int const hy = stretchRows[static_cast<std::size_t>(y)];
            int const loY = hy >> 8;
            bool const between = loY >= 0 && loY < maxY;
            auto const* top = in.getLinePointer(std::clamp(loY, 0, maxY));
            auto const* below = between ? top + in.lineStride : top;
            auto const subY = static_cast<float>(hy & 255);
            __m128 const wTop = _mm_set1_ps(256.0f - subY), wBelow = _mm_set1_ps(subY);
            auto bytes = [zero](juce::uint8 const* p) {
                int word = 0;
                std::memcpy(&word, p, 4);
                __m128i const v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
                return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
            };
            for (auto const& [c0, c1] : highlightColumnSpans)
                for (int c = std::max(c0, leftmost); c < std::min(c1, rightmost + 1); ++c)
                    _mm_storeu_ps(V + c * 4, _mm_add_ps(_mm_mul_ps(wTop, bytes(top + c * 4)),
                                                        _mm_mul_ps(wBelow, bytes(below + c * 4))));
            auto* dst = out.getLinePointer(y);
            for (auto const& [x0, x1] : stretchSpans)
                for (int x = x0; x < x1; ++x)
                {
                    auto const& tap = stretchTaps[static_cast<std::size_t>(x)];
                    __m128 const sum = _mm_add_ps(_mm_add_ps(half, _mm_mul_ps(_mm_set1_ps(tap.leftWeight), _mm_loadu_ps(V + tap.left * 4))),
                                                  _mm_mul_ps(_mm_set1_ps(tap.rightWeight), _mm_loadu_ps(V + tap.right * 4)));
                    __m128i const v = _mm_srli_epi32(_mm_cvttps_epi32(sum), 16);
                    __m128i const packed = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
                    int const word = _mm_cvtsi128_si32(packed);
                    std::memcpy(dst + static_cast<std::size_t>(x) * 4, &word, 4);
                }
        }
    });
    juce::Graphics::ScopedSaveState const lit(g);
    juce::RectangleList<int> drawn;
    for (auto const& [a, b] : stretchSpans)
        drawn.addWithoutMerging({ pixels.getX() + a, pixels.getY(), b - a, height });
    if (g.reduceClipRegion(drawn))
        g.drawImageAt(stretchedHighlights, pixels.getX(), pixels.getY());
    return true;
}

}
