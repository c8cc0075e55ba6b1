// Costs of the spectrogram on the message thread. A fill runs inside the
// engine's captured-bank read, so `prepare` and `extend` are how long the
// capture lock is held: a full "log" prepare of a real capture's 10 s stereo
// bank at 48 kHz has a goal of 30 ms, and "lin", "cqt" and 96 kHz are held
// against the same figure. `commit` (histogram and picture) runs after the
// lock is let go and is reported alone and with the prepare. The highlight
// pass of 128 grains over the whole bank with 128 band-passes at a pass
// height of 200 has a goal of 5 ms. The extensions are those of a refresh
// at 60 Hz while a 1 s or a 10 s capture is copied in real time. A paint of
// the frozen graph at 834 x 280 with 128 band-passed grains over the picture
// has a goal of 8 ms at the 95th percentile of 1000 paints; the repaint of
// a small cloud's strip is reported with its CPU time.
#include "bench/BenchGui.h"
#include "bench/CentreScene.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/centre/ColumnPool.h"
#include "plugin/ui/centre/SpectrogramRenderer.h"
#include "support/CentreFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A capture's bank: noise-like material under a slow envelope with a few
// steady tones, so every scale has structure to show.
qw::dsp::CapturedBankView captured(qw::test::FakeVisualSource& source, double rate, double seconds)
{
    int const n = static_cast<int>(rate * seconds);
    source.setBank(2, n, [rate](int c, int i) {
        auto x = static_cast<std::uint32_t>(i * 2 + c) * 2654435761u;
        x ^= x >> 13;
        float const noise = static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
        double const t = i / rate;
        float const tones = static_cast<float>(0.3 * std::sin(2.0 * 3.14159265 * 440.0 * t)
                                               + 0.1 * std::sin(2.0 * 3.14159265 * 3520.0 * (c + 1) * t));
        return 0.4f * noise * (0.2f + 0.6f * std::abs(std::sin(static_cast<float>(i) * 1e-5f))) + tones;
    }, rate);
    return source.bankView();
}

void addContext(benchmark::State& state)
{
    state.counters["threads"] = qw::ui::ColumnPool::shared().threads();
}

// CPU time of the whole process (the pool's threads too) in ms: on a loaded
// machine the wall time says more about the other processes than about the
// work.
double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Arguments: the mode (0 "lin", 1 "log", 2 "cqt") and the rate in Hz.
void spectrogramPrepare(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    auto const view = captured(source, static_cast<double>(state.range(1)), 10.0);
    qw::ui::SpectrogramRenderer renderer(qw::ui::spectrumModeFrom(static_cast<int>(state.range(0))));
    double cpu = 0.0;
    for (auto _ : state)
    {
        double const before = processCpuMs();
        renderer.prepare(qw::ui::detail::CapturedSource(view, 512));
        cpu += processCpuMs() - before;
        benchmark::DoNotOptimize(renderer.pendingLevels.data());
        state.PauseTiming();
        renderer.discardPending();
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramPrepare)
    ->Args({ 0, 48000 })->Args({ 1, 48000 })->Args({ 2, 48000 })
    ->Args({ 0, 96000 })->Args({ 1, 96000 })->Args({ 2, 96000 })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void spectrogramCommit(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    auto const view = captured(source, 48000.0, 10.0);
    qw::ui::SpectrogramRenderer renderer(qw::ui::SpectrumMode::log);
    renderer.prepare(qw::ui::detail::CapturedSource(view, 512));
    auto const levels = renderer.pendingLevels;
    for (auto _ : state)
    {
        state.PauseTiming();
        renderer.pendingLevels = levels;
        state.ResumeTiming();
        renderer.commit();
        benchmark::DoNotOptimize(renderer.image);
    }
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

void spectrogramPrepareAndCommit(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    auto const view = captured(source, 48000.0, 10.0);
    qw::ui::SpectrogramRenderer renderer(qw::ui::SpectrumMode::log);
    for (auto _ : state)
    {
        renderer.prepare(qw::ui::detail::CapturedSource(view, 512));
        renderer.commit();
        benchmark::DoNotOptimize(renderer.image);
    }
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramPrepareAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: the mode and the capture's length in seconds. Each refresh
// finds 512 / (60 x seconds) more columns copied (8.5 for 1 s, 0.85 for
// 10 s); a picture that is full starts again from its first column.
void spectrogramExtendPerRefresh(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    double const seconds = static_cast<double>(state.range(1));
    auto const view = captured(source, 48000.0, seconds);
    qw::ui::SpectrogramRenderer renderer(qw::ui::spectrumModeFrom(static_cast<int>(state.range(0))));
    double const perRefresh = 512.0 / (60.0 * seconds);
    double copied = 0.0;
    int shown = 0;
    renderer.prepare(qw::ui::detail::CapturedSource(view, 0));
    renderer.commit();
    for (auto _ : state)
    {
        copied += perRefresh;
        if (copied > 512.0)
        {
            state.PauseTiming();
            copied = perRefresh;
            shown = 0;
            renderer.prepare(qw::ui::detail::CapturedSource(view, 0));
            renderer.commit();
            state.ResumeTiming();
        }
        int const valid = static_cast<int>(copied);
        if (valid > shown)
        {
            renderer.extend(qw::ui::detail::CapturedSource(view, valid), shown);
            renderer.commit();
            shown = valid;
        }
        benchmark::DoNotOptimize(renderer.committedLevels.data());
    }
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramExtendPerRefresh)
    ->Args({ 0, 1 })->Args({ 1, 1 })->Args({ 2, 1 })
    ->Args({ 0, 10 })->Args({ 1, 10 })->Args({ 2, 10 })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The highlight passes' scene: a 10 s stereo bank at 48 kHz committed into a
// "log" renderer and painted once into the frozen graph's picture.
struct HighlightScene
{
    HighlightScene()
    {
        renderer.prepare(qw::ui::detail::CapturedSource(view, 512));
        renderer.commit();
        juce::Graphics g(image);
        renderer.paint(g, area);
    }

    qw::test::FakeVisualSource source;
    qw::dsp::CapturedBankView view = captured(source, 48000.0, 10.0);
    qw::ui::SpectrogramRenderer renderer { qw::ui::SpectrumMode::log };
    juce::Rectangle<float> area { 2.0f, 0.0f, 830.0f, 200.0f };
    juce::Image image { juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType() };
};

// 128 grains, each over the whole bank and each with its own band-pass,
// two calls per grain as the overlay makes them (left and right).
void highlightPass(benchmark::State& state)
{
    qw::bench::startGui();
    HighlightScene scene;
    auto& renderer = scene.renderer;
    auto const area = scene.area;
    juce::Graphics g(scene.image);
    for (auto _ : state)
    {
        renderer.beginGrainHighlights(area);
        for (int k = 0; k < 128; ++k)
            for (int side = 0; side < 2; ++side)
                renderer.paintGrainHighlight(g, area, area, 0.7f, juce::Colours::blue,
                                             200.0f + 60.0f * static_cast<float>(k), 1.5f, 1.0f, 128);
        renderer.endGrainHighlights(g, area, juce::Colours::blue);
    }
    qw::bench::endGuiAtExit();
}
BENCHMARK(highlightPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: the number of grains (4, the default cloud, or 128, the
// largest). The highlight pass as the grain overlay makes it in the editor's
// refresh: two windows per grain, each grain 180 ms of the 10 s bank with its
// own band-pass, the whole graph repainted, the grains' strengths changing
// from paint to paint while their windows stay (a grain's window is where it
// reads; each lives for a number of refreshes, and a new one takes its
// place). Four grains play around the read position; 128 cover the bank. Reports the process's CPU time per pass
// (the pool's threads too) beside the wall time.
void highlightCloud(benchmark::State& state)
{
    qw::bench::startGui();
    HighlightScene scene;
    auto& renderer = scene.renderer;
    auto const area = scene.area;
    int const grains = static_cast<int>(state.range(0));
    double cpu = 0.0;
    int paint = 0;
    for (auto _ : state)
    {
        double const before = processCpuMs();
        juce::Graphics g(scene.image);
        renderer.beginGrainHighlights(area);
        for (int k = 0; k < grains; ++k)
        {
            // Grain k is replaced every 11 paints, at its own time, by one
            // a little elsewhere with another band-pass.
            int const life = (paint + 3 * k) / 11;
            float const jitter = 0.004f * static_cast<float>((life * 7 + k) % 5 - 2);
            float const position = jitter + (grains > 4 ? (static_cast<float>(k) + 0.5f) / static_cast<float>(grains)
                                                        : 0.31f + 0.04f * static_cast<float>(k));
            float const frequency = 200.0f + 60.0f * static_cast<float>(k) + 11.0f * static_cast<float>(life % 13);
            float const level = 0.3f + 0.5f * std::abs(std::sin(0.3f * static_cast<float>(paint + 3 * k)));
            float const width = area.getWidth() * 0.018f;
            for (int side = 0; side < 2; ++side)
            {
                float const at = position + (side == 0 ? 0.0f : 0.01f);
                renderer.paintGrainHighlight(g, area, { area.getX() + area.getWidth() * at - width / 2.0f, 0.0f, width, 200.0f },
                                             level * (side == 0 ? 0.8f : 0.7f), juce::Colours::blue, frequency, 1.5f,
                                             1.0f, grains);
            }
        }
        renderer.endGrainHighlights(g, area, juce::Colours::blue);
        cpu += processCpuMs() - before;
        ++paint;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(highlightCloud)->Arg(4)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: the mode. One whole paint of the frozen graph in the spectrogram
// view: picture, grid, the highlight pass of 128 grains, their read
// pointers, the read line and the axis.
void spectrogramPaint(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    captured(source, 48000.0, 10.0);
    qw::bench::fillCloud(source, true);
    qw::ui::BufferGraph graph(source, qw::ui::Bank::frozen,
                              std::make_unique<qw::ui::SpectrogramRenderer>(qw::ui::spectrumModeFrom(static_cast<int>(state.range(0)))));
    graph.grainOverlay = std::make_unique<qw::ui::GrainOverlay>(qw::ui::VisualPalette {}, nullptr);
    graph.setBounds(0, 0, 834, 280);
    graph.refresh();
    qw::bench::timePaints(state, graph);
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramPaint)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

// Argument: the mode. The frozen graph's repaint while a small cloud plays:
// 16 grains around the read position, and only the strip they cover (a
// fifth of the width) repainted, as the graph repaints what changed. Reports
// the process's CPU time per paint (the pool's threads and their wake-ups
// too) beside the wall time.
void spectrogramPaintStrip(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    captured(source, 48000.0, 10.0);
    qw::bench::fillCloud(source, true);
    source.state.grainCount.store(16);
    source.state.activeVoices.store(16);
    for (std::size_t k = 0; k < 16; ++k)
        source.state.grainPosition[k].store(0.32f + 0.01f * static_cast<float>(k));
    qw::ui::BufferGraph graph(source, qw::ui::Bank::frozen,
                              std::make_unique<qw::ui::SpectrogramRenderer>(qw::ui::spectrumModeFrom(static_cast<int>(state.range(0)))));
    graph.grainOverlay = std::make_unique<qw::ui::GrainOverlay>(qw::ui::VisualPalette {}, nullptr);
    graph.setBounds(0, 0, 834, 280);
    graph.refresh();
    juce::Image image(juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true, juce::SoftwareImageType());
    std::vector<double> times;
    double cpu = 0.0;
    for (auto _ : state)
    {
        double const before = processCpuMs();
        auto const start = std::chrono::steady_clock::now();
        {
            juce::Graphics g(image);
            g.reduceClipRegion(250, 0, 170, 280);
            g.fillAll(juce::Colour(0xfff8f9fb));
            graph.paintEntireComponent(g, false);
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuMs() - before;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    state.counters["p95_ms"] = qw::bench::quantile(times, 0.95);
    state.counters["median_ms"] = qw::bench::quantile(times, 0.5);
    state.counters["cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    addContext(state);
    qw::bench::endGuiAtExit();
}
BENCHMARK(spectrogramPaintStrip)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

}
