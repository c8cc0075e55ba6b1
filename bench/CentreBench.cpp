// Costs of the centre view on the message thread: one full paint of the
// centre (834 x 280, both graphs) over a 10 s stereo bank with 128 grains of
// 180 ms spread over it, or with the demo's densest cloud (128 grains stacked
// on one strip of a 5 s capture), in the envelope view and in the "log"
// spectrogram view with a band-pass per grain, reported as the 95th
// percentile of 1000 paints (goal <= 8 ms); the envelope view's grain windows
// of either cloud against a floor that blends each window's box once at one
// level (ratio = ours / floor, timed side by side); one envelope fill of the
// bank, which is how long the engine's capture lock is held; and one
// extension of the envelope by the columns a refresh finds newly copied
// while a capture is being copied.
#include "bench/BenchGui.h"
#include "bench/CentreScene.h"
#include "bench/SideBySide.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "plugin/ui/centre/GrainWindowLayer.h"
#include "plugin/ui/PixelBlends.h"
#include "support/CentreFixture.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include <emmintrin.h>

namespace {

constexpr int kRate = 48000;
constexpr int kBank = 10 * kRate;

// A 10 s stereo bank of noise-like material under a slow envelope.
void fillBank(qw::test::FakeVisualSource& source)
{
    source.setBank(2, kBank, [](int c, int i) {
        auto x = static_cast<std::uint32_t>(i * 2 + c) * 2654435761u;
        x ^= x >> 13;
        float const noise = static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
        return noise * (0.2f + 0.6f * std::abs(std::sin(static_cast<float>(i) * 1e-5f)));
    });
}

// The bank as the engine hands it to a reader.
qw::dsp::CapturedBankView bankView(qw::test::FakeVisualSource& source)
{
    fillBank(source);
    return source.bankView();
}

// Arguments: the view (0 envelope, 1 spectrogram), the spectrum mode and the
// cloud (0 spread over the bank, 1 stacked as the demo's).
void centrePaint(benchmark::State& state)
{
    qw::bench::startGui();
    qw::strata::AloftProcessor processor;
    qw::test::FakeVisualSource source;
    fillBank(source);
    int const view = static_cast<int>(state.range(0));
    int const mode = static_cast<int>(state.range(1));
    if (state.range(2) == 0)
        qw::bench::fillCloud(source, view == 1);
    else
        qw::bench::fillStackedCloud(source);
    qw::test::setPlainValue(processor.parameterState, "aloft.grain.position.var", 300.0f);
    qw::ui::AloftCentre centre(source, &processor.parameterState, [view] { return view; }, [mode] { return mode; });
    centre.setBounds(0, 0, 834, 280);
    centre.subgraphs[0]->setBounds(0, 0, 834, 204);
    centre.subgraphs[1]->setBounds(136, 204, 522, 76);
    centre.subgraphs[2]->setVisible(false);
    centre.inputGraph->showRenderer = true;
    centre.refreshVisibleGraphs();
    for (auto& pane : centre.subgraphs)
        pane->refresh();
    qw::bench::timePaints(state, centre);
    qw::bench::endGuiAtExit();
}
BENCHMARK(centrePaint)->Args({ 0, 0, 0 })->Args({ 1, 1, 0 })->Args({ 0, 0, 1 })->Args({ 1, 1, 1 })->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

// The centre's whole repaint in the editor, in the envelope view with 128
// grains spread over the bank and the input's levels shown: the editor's
// kept surface copied under the centre and the centre painted over it, with
// the graphs' plates (their still layers kept over the surface, the copy
// left out under them) and without (the surface copied everywhere and every
// layer painted), timed side by side; ratio = with / without.
void centreOverSurface(benchmark::State& state)
{
    qw::bench::startGui();
    qw::strata::AloftProcessor processor;
    qw::test::FakeVisualSource source;
    fillBank(source);
    qw::bench::fillCloud(source, false);
    qw::test::setPlainValue(processor.parameterState, "aloft.grain.position.var", 300.0f);
    qw::ui::AloftCentre centre(source, &processor.parameterState, [] { return 0; }, [] { return 0; });
    centre.setBounds(0, 0, 834, 280);
    centre.subgraphs[0]->setBounds(0, 0, 834, 204);
    centre.subgraphs[1]->setBounds(136, 204, 522, 76);
    centre.subgraphs[2]->setVisible(false);
    centre.inputGraph->showRenderer = true;
    juce::Image surface(juce::Image::RGB, 834, 280, false, juce::SoftwareImageType());
    {
        juce::Graphics g(surface);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff4f1ea), 0.0f, 0.0f, juce::Colour(0xffe6e0d4), 834.0f, 280.0f, false));
        g.fillAll();
    }
    qw::ui::KeptUnderlay const kept { [&surface](juce::Rectangle<int> area) {
                                         return surface.getBounds().contains(area) ? surface.getClippedImage(area) : juce::Image();
                                     },
                                      [] { return std::uint64_t { 1 }; } };
    centre.setUnderlay(kept);
    centre.refreshVisibleGraphs();
    for (auto& pane : centre.subgraphs)
        pane->refresh();
    juce::Image frame(juce::Image::RGB, 834, 280, false, juce::SoftwareImageType());
    auto const paint = [&] {
        juce::Graphics g(frame);
        {
            juce::Graphics::ScopedSaveState const save(g);
            for (auto const& solid : centre.opaqueAreas())
                g.excludeClipRegion(solid);
            g.drawImageAt(surface, 0, 0);
        }
        centre.paintEntireComponent(g, false);
    };
    paint();
    state.counters["ratio"] = qw::bench::platedOverUnplated(state, centre, kept, paint);
    qw::bench::endGuiAtExit();
}
BENCHMARK(centreOverSurface)->UseManualTime()->Iterations(400)->Repetitions(5)->Unit(benchmark::kMillisecond);

// One grain window as the grain overlay adds it to the layer.
struct Window
{
    float left, width, mid, height, direction;
    juce::Colour colour;
    std::array<qw::ui::GrainWindowLayer::Hump, 3> humps;
    bool mirrored; // with its mirror image below the line
};

// The windows of a cloud's grains in an 830 x 200 area, as the grain overlay
// places and colours them: both channels, the three humps at their alphas, a
// grain in the middle of the stereo field as one mirrored window.
std::vector<Window> cloudWindows(qw::test::FakeVisualSource const& source)
{
    auto const& s = source.state;
    float const x = 2.0f, w = 830.0f, mid = 102.0f, h = 200.0f;
    int const n = s.grainCount.load();
    float const a = 1.0f / std::sqrt(static_cast<float>(std::max(n, 1)));
    std::vector<Window> windows;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
    {
        float const p = s.grainPosition[k].load(), level = s.grainLevel[k].load();
        float const gw = std::max(1.0f, w * std::min(s.grainSpan[k].load(), 1.0f));
        float const second = std::clamp(p + s.grainOffset[k].load(), 0.0f, 1.0f);
        bool const centred = second == p && s.grainGainLeft[k].load() == s.grainGainRight[k].load();
        for (auto const& [q, gain, d] : { std::tuple { p, s.grainGainLeft[k].load(), 1.0f },
                                          std::tuple { second, s.grainGainRight[k].load(), -1.0f } })
        {
            if (centred && d < 0.0f)
                continue;
            float const b = std::clamp(gain * level, 0.0f, 1.0f);
            auto const colour = juce::Colour(0xffe0a040).interpolatedWith(juce::Colours::white, std::clamp((b - 0.6f) / 0.3f, 0.0f, 1.0f));
            auto const alpha = [&](float share) { return colour.withAlpha(0.6f * b * a * share).getFloatAlpha(); };
            windows.push_back({ x + w * q - gw / 2.0f, gw, mid, 0.5f * h * b, d, colour,
                                { { { 1.1f, alpha(0.22f) }, { 1.05f, alpha(0.3f) }, { 1.0f, alpha(0.48f) } } }, centred });
        }
    }
    return windows;
}

// The floor: each window's box, its columns by the rows its tallest hump
// reaches, blended at one level in runs along the rows, four pixels at a
// time, into a layer drawn once.
void floorWindows(std::vector<Window> const& windows, juce::Image& layer, juce::Graphics& g)
{
    juce::Image::BitmapData bits(layer, juce::Image::BitmapData::readWrite);
    __m128i const low = _mm_set1_epi32(0x00ff00ff);
    for (auto const& window : windows)
    {
        int const left = std::max(0, static_cast<int>(window.left)), right = std::min(bits.width, static_cast<int>(std::ceil(window.left + window.width)));
        float const reach = 1.1f * window.height;
        int const top = std::max(0, static_cast<int>(window.direction > 0.0f ? window.mid - reach : window.mid));
        int const bottom = std::min(bits.height, static_cast<int>(std::ceil(window.direction > 0.0f && ! window.mirrored ? window.mid
                                                                                                                       : window.mid + reach)));
        auto const argb = window.colour.withAlpha(window.humps[2].alpha).getPixelARGB();
        auto premultiplied = argb;
        premultiplied.premultiply();
        std::uint32_t const native = premultiplied.getNativeARGB();
        __m128i const even = _mm_set1_epi32(static_cast<int>(native & 0x00ff00ffu)), odd = _mm_set1_epi32(static_cast<int>((native >> 8) & 0x00ff00ffu));
        __m128i const keep = _mm_set1_epi16(static_cast<short>(0x100u - (native >> 24)));
        for (int y = top; y < bottom; ++y)
        {
            auto* const line = reinterpret_cast<std::uint32_t*>(bits.getLinePointer(y));
            int c = left;
            for (; c + 4 <= right; c += 4)
            {
                auto* const at = reinterpret_cast<__m128i*>(line + c);
                __m128i const pixel = _mm_loadu_si128(at);
                __m128i const rb = _mm_add_epi16(even, _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(pixel, low), keep), 8));
                __m128i const ag = _mm_add_epi16(odd, _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(pixel, 8), keep), 8));
                _mm_storeu_si128(at, _mm_or_si128(rb, _mm_slli_epi16(ag, 8)));
            }
            for (; c < right; ++c)
                line[c] = qw::ui::blendPremultiplied(line[c], native & 0x00ff00ffu, (native >> 8) & 0x00ff00ffu);
        }
    }
    g.drawImageAt(layer, 0, 0);
    layer.clear(layer.getBounds());
}

// Argument: the cloud (0 spread, 1 stacked). Ours and the floor paint onto
// the same picture in turn, in alternating order.
void grainWindows(benchmark::State& state)
{
    qw::test::FakeVisualSource source;
    if (state.range(0) == 0)
        qw::bench::fillCloud(source, false);
    else
        qw::bench::fillStackedCloud(source);
    auto const windows = cloudWindows(source);
    juce::Image target(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
    target.clear(target.getBounds(), juce::Colour(0xff1b2030));
    juce::Image floorLayer(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
    qw::ui::GrainWindowLayer layer;
    auto const ours = [&] {
        juce::Graphics g(target);
        layer.begin(target.getBounds());
        for (auto const& window : windows)
            layer.addWindow(window.left, window.width, window.mid, window.height, window.direction, window.colour, window.humps,
                            window.mirrored);
        layer.end(g);
    };
    auto const floor = [&] {
        juce::Graphics g(target);
        floorWindows(windows, floorLayer, g);
    };
    auto const [oursSeconds, floorSeconds] = qw::bench::timeSideBySide(state, ours, floor);
    state.counters["floor_ms"] = floorSeconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursSeconds / floorSeconds;
}
BENCHMARK(grainWindows)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300)->Repetitions(5)->Unit(benchmark::kMillisecond);

// One whole fill of the 10 s bank: the time the capture lock is held.
void envelopeFill(benchmark::State& state)
{
    qw::test::FakeVisualSource source;
    auto const view = bankView(source);
    qw::ui::EnvelopeRenderer renderer(qw::ui::EnvelopeScale::linear, true);
    for (auto _ : state)
    {
        renderer.prepare(qw::ui::detail::CapturedSource(view, 512));
        renderer.commit();
        benchmark::DoNotOptimize(renderer.shownFirst.data());
    }
}
BENCHMARK(envelopeFill)->Unit(benchmark::kMicrosecond);

// A refresh while the capture's second half is copied in real time: 256
// columns over 5 s give about two new columns per 60 Hz refresh.
void envelopeExtend(benchmark::State& state)
{
    qw::test::FakeVisualSource source;
    auto const view = bankView(source);
    qw::ui::EnvelopeRenderer renderer(qw::ui::EnvelopeScale::linear, true);
    renderer.prepare(qw::ui::detail::CapturedSource(view, 256));
    renderer.commit();
    int columns = 256;
    for (auto _ : state)
    {
        int const next = columns >= 512 ? 258 : columns + 2;
        int const from = columns >= 512 ? 256 : columns;
        renderer.extend(qw::ui::detail::CapturedSource(view, next), from);
        renderer.commit();
        columns = next;
        benchmark::DoNotOptimize(renderer.shownFirst.data());
    }
}
BENCHMARK(envelopeExtend)->Unit(benchmark::kMicrosecond);

}
