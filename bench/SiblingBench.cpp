// Costs of the sibling centres' panes on the message thread, each at its
// layout size and in its worst case: Vellum with nine layers of 96 bars, Halide
// with 24 regions over 1025-bin spectra, Lattice with all 78 routes shown, the
// strip with 600 samples. Goals (p95): Vellum, Lattice, strip and readout
// paints and one Vellum or Lattice tick <= 8 ms; Halide spectra and prism, the
// filter view's blit and one Halide tick <= 12 ms; the filter rebuild after a
// parameter change (transforms and image) <= 33 ms.
#include "plugin/processor/HalideVisualState.h"
#include "plugin/processor/LatticeVisualState.h"
#include "plugin/processor/VellumVisualState.h"
#include "plugin/ui/sibling/HalideGraph.h"
#include "plugin/ui/sibling/LatticeGraph.h"
#include "plugin/ui/sibling/StrataReadout.h"
#include "plugin/ui/sibling/StrataStrip.h"
#include "plugin/ui/sibling/VellumGraph.h"
#include "plugin/ui/tests/support/StubProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Sorts a copy and takes the sample at rank ceil(0.95 n) - 1, clamped to the last; with the 20
// repetitions used here that is ceil(19) - 1 = 18, the second-largest of the 20.
double p95(std::vector<double> const& v)
{
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[(size_t) std::min<double>((double) sorted.size() - 1, std::ceil(0.95 * (double) sorted.size()) - 1)];
}

// Just a parameter tree with Halide's three parameters.
struct HalideParameters : qw::test::StubProcessor
{
    // Each parameter starts at the top of its range (32, 32 and 2048). The tree is built on this
    // StubProcessor itself and has no undo manager.
    HalideParameters()
        : StubProcessor("bench"),
          tree(*this, nullptr, "BENCH",
               { std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.displacement.variation", 1 }, "Shift",
                                                             juce::NormalisableRange<float>(0.0f, 32.0f), 32.0f),
                 std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.structure.variation", 1 }, "Stretch",
                                                             juce::NormalisableRange<float>(0.0f, 32.0f), 32.0f),
                 std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.displacement.motion", 1 }, "Length",
                                                             juce::NormalisableRange<float>(0.0f, 2048.0f), 2048.0f) })
    {
    }

    // HalideGraph reads the three parameters through this tree, and halideFilterRebuild writes the
    // length's raw value in it.
    juce::AudioProcessorValueTreeState tree;
};

// Holds one set of visual states, filled once from a fixed seed so every run paints the same data:
// 96 Vellum bands, 32 pairs of 2048-tap kernels, 24 regions of eight rows, 1025-bin spectra, 12
// Lattice nodes and 144 routes.
struct Rig
{
    Rig()
    {
        // The initialiser is static because rig() keeps a single Rig for the whole process, so
        // JUCE's GUI side stays up across every benchmark that uses it.
        static juce::ScopedJuceInitialiser_GUI gui;
        juce::Random random(11);
        for (size_t j = 0; j < 96; ++j)
        {
            vellum.inputSpectrum[j].store(random.nextFloat());
            vellum.writingSpectrum[j].store(0.3f + 0.7f * random.nextFloat());
            vellum.erosionRates[j].store(0.2f);
        }
        vellum.memory.store(6.0f);
        for (size_t i = 0; i < 32; ++i)
            for (size_t k = 0; k < 2048; ++k)
            {
                halide.shiftKernels[i][k].store(random.nextFloat() - 0.5f);
                halide.stretchKernels[i][k].store(random.nextFloat() - 0.5f);
            }
        halide.filtersReady.store(true);
        halide.topFrequency.store(22050.0f);
        halide.regionCount.store(24);
        for (size_t j = 0; j < 24; ++j)
        {
            float const u = (float) j / 24.0f;
            // Each region's first six rows are small offsets from u = j / 24, and the last two are
            // fixed; for j = 12, u = 0.5 and the rows run 0.5, 0.53, 0.515, 0.51, 0.55, 0.53, 0.8,
            // 0.7.
            float const values[] = { u, u + 0.03f, u + 0.015f, u + 0.01f, u + 0.05f, u + 0.03f, 0.8f, 0.7f };
            for (size_t row = 0; row < 8; ++row)
                halide.regions[row][j].store(values[row]);
        }
        for (size_t k = 0; k < 1025; ++k)
        {
            halide.sourceSpectrum[k].store(random.nextFloat());
            halide.displacedSpectrum[k].store(random.nextFloat());
        }
        for (size_t n = 0; n < 12; ++n)
        {
            lattice.level[n].store(0.5f);
            lattice.input[n].store(0.5f);
            lattice.delay[n].store(0.3f);
        }
        for (size_t c = 0; c < 144; ++c)
        {
            lattice.routeAmplitude[c].store(0.5f);
            lattice.routeWeight[c].store(1.0f);
        }
    }

    qw::dsp::VellumVisualState vellum;
    qw::dsp::HalideVisualState halide;
    qw::dsp::LatticeVisualState lattice;
    HalideParameters parameters;
};

Rig& rig()
{
    // The Rig is built on the first call, before that benchmark's timed loop, so filling the
    // states never lands in a measured iteration.
    static Rig r;
    return r;
}

// The image is sized from the pane on entry, so the caller must size the pane first. `before` runs
// inside each timed iteration, which is how the tick benchmarks time a refresh together with its
// paint.
void paintLoop(benchmark::State& state, juce::Component& pane, std::function<void()> const& before = {})
{
    juce::Image image(juce::Image::ARGB, pane.getWidth(), pane.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        if (before)
            before();
        juce::Graphics g(image);
        // The true argument makes the paint ignore the component's alpha level.
        pane.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
}

void vellumGraph(benchmark::State& state)
{
    auto& r = rig();
    double now = 0.0;
    // The clock lambda returns `now` by reference, so each +300 below is seen by the graph's next
    // refresh.
    qw::ui::VellumGraph graph(r.vellum, [&] { return now; });
    graph.setSize(834, 204);
    for (std::uint32_t s = 1; s <= 9; ++s)
    {
        r.vellum.layerSerial.store(s);
        now += 300.0;
        graph.refresh();
    }
    // The argument (0 or 1) selects the graph's view; the nine layers above are shared by both.
    graph.view = (int) state.range(0);
    paintLoop(state, graph);
}

void vellumTick(benchmark::State& state)
{
    auto& r = rig();
    qw::ui::VellumGraph graph(r.vellum);
    graph.setSize(834, 204);
    // Counting up from 101 keeps every serial above the 1 to 9 that vellumGraph stores in the
    // shared rig, so each pass refreshes onto a serial it has not seen.
    std::uint32_t serial = 100;
    paintLoop(state, graph, [&] {
        r.vellum.layerSerial.store(++serial);
        graph.refresh();
    });
}

void latticeGraph(benchmark::State& state)
{
    auto& r = rig();
    qw::ui::LatticeGraph graph(r.lattice);
    graph.setSize(834, 204);
    double t = 0.0;
    // Sixty steps of 1/60 advance the shared time by one second before timing starts.
    for (int i = 0; i < 60; ++i)
    {
        r.lattice.time.store(t += 1.0 / 60.0);
        graph.refresh();
    }
    // Argument 1 also advances the time and refreshes inside every iteration; 0 paints the settled
    // graph.
    bool const tick = state.range(0) != 0;
    paintLoop(state, graph, [&] {
        if (tick)
        {
            r.lattice.time.store(t += 1.0 / 60.0);
            graph.refresh();
        }
    });
}

void strip(benchmark::State& state)
{
    juce::Random random(3);
    // Each refresh draws one sample from this seeded generator: an event about one time in 20 and
    // a highlight about one in 10.
    qw::ui::StrataStrip pane("input", [&] {
        qw::ui::StrataStrip::Sample s;
        s.level = random.nextFloat();
        s.trace = random.nextFloat();
        s.event = random.nextInt(20) == 0;
        s.highlight = random.nextInt(10) == 0;
        return s;
    });
    pane.setSize(698, 76);
    for (int i = 0; i < 600; ++i)
        pane.refresh();
    paintLoop(state, pane);
}

void readout(benchmark::State& state)
{
    qw::ui::StrataReadout pane([] {
        return qw::ui::StrataReadout::Lines { { "memory", "6.0 s" }, { "next layer", "0.25 s" }, { "layers", "9" },
                                              { "erosion", "+0.00" }, { "state", "writing" } };
    });
    pane.setSize(834, 30);
    paintLoop(state, pane);
}

void halideSpectra(benchmark::State& state)
{
    auto& r = rig();
    qw::ui::HalideGraph graph(r.halide, r.parameters.tree);
    graph.setSize(834, 204);
    graph.refresh();
    // Argument 1 refreshes before every paint; 0 repaints what the single refresh above computed.
    bool const tick = state.range(0) != 0;
    paintLoop(state, graph, [&] {
        if (tick)
            graph.refresh();
    });
}

// A Halide graph in the filter view, its curves computed.
std::unique_ptr<qw::ui::HalideGraph> filterGraph()
{
    auto& r = rig();
    auto graph = std::make_unique<qw::ui::HalideGraph>(r.halide, r.parameters.tree);
    graph->setSize(834, 204);
    graph->view = 2;
    graph->refresh();
    return graph;
}

void halideFilterBlit(benchmark::State& state)
{
    auto graph = filterGraph();
    paintLoop(state, *graph);
}

void halideFilterRebuild(benchmark::State& state)
{
    auto& r = rig();
    auto const graph = filterGraph();
    juce::Image image(juce::Image::ARGB, 834, 204, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        graph->paintEntireComponent(g, true);
    }
    // Every pass moves the length away from the one the graph last drew
    // (a repetition starts where the last one left it), so every pass rebuilds.
    auto* length = r.parameters.tree.getRawParameterValue("halide.displacement.motion");
    // The counter below reports only images built inside the loop, measured from this baseline.
    int const builds = graph->imageBuilds;
    for (auto _ : state)
    {
        // Toggles between 2048 and 2047, whichever value the previous pass or repetition left.
        length->store(length->load() == 2048.0f ? 2047.0f : 2048.0f);
        graph->refresh();
        benchmark::ClobberMemory();
    }
    // Averaged over iterations, a value of 1 means every pass built exactly one image.
    state.counters["images"] = benchmark::Counter((double) (graph->imageBuilds - builds), benchmark::Counter::kAvgIterations);
}

// All eight registrations share millisecond units, 20 repetitions and the p95 statistic.
#define SIBLING_BENCH(f) \
    BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", p95)

// Arguments 0 and 1 are the two views.
SIBLING_BENCH(vellumGraph)->Arg(0)->Arg(1);
SIBLING_BENCH(vellumTick);
SIBLING_BENCH(latticeGraph)->Arg(0)->Arg(1);
SIBLING_BENCH(strip);
SIBLING_BENCH(readout);
// Argument 0 paints the settled graph, and 1 refreshes before each paint.
SIBLING_BENCH(halideSpectra)->Arg(0)->Arg(1);
SIBLING_BENCH(halideFilterBlit);
SIBLING_BENCH(halideFilterRebuild);

}
