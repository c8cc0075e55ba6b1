// Costs of the centre view on the message thread: one full paint of the
// centre (834 x 280, both graphs, 128 grains of 180 ms over a 10 s stereo
// bank) in the envelope view and in the "log" spectrogram view with a
// band-pass per grain, reported as the 95th percentile of 1000 paints (goal
// <= 8 ms); one envelope fill of that bank, which is how long the
// engine's capture lock is held; and one extension of the envelope by the
// columns a refresh finds newly copied while a capture is being copied.
#include "bench/BenchGui.h"
#include "bench/CentreScene.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/centre/EnvelopeRenderer.h"
#include "support/CentreFixture.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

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

// Arguments: the view (0 envelope, 1 spectrogram) and the spectrum mode.
void centrePaint(benchmark::State& state)
{
    qw::bench::startGui();
    qw::strata::AloftProcessor processor;
    qw::test::FakeVisualSource source;
    fillBank(source);
    int const view = static_cast<int>(state.range(0));
    int const mode = static_cast<int>(state.range(1));
    qw::bench::fillCloud(source, view == 1);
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
BENCHMARK(centrePaint)->Args({ 0, 0 })->Args({ 1, 1 })->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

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
