// Costs of the editor shell on the message thread: one full paint of the
// 840 x 770 editor by the software renderer, one refresh tick when nothing
// changed, one paint of the output knob, one layout pass over the built-in
// layout with the product's cells, and one resized(). Goals: paint p95 <= 8
// ms, tick <= 0.5 ms, layout pass <= 1 ms. The centre's graphs hold no capture
// here but in the centre's repaint; their cost with grains is measured in
// CentreBench.
#include "bench/BenchGui.h"
#include "bench/SideBySide.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/LayoutPass.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/centre/BufferGraph.h"
#include "plugin/ui/editor/QWEditor.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct EditorRig
{
    EditorRig()
    {
        qw::bench::startGui();
        processor = std::make_unique<qw::strata::AloftProcessor>();
        editor.reset(dynamic_cast<qw::ui::QWEditor*>(processor->createEditor()));
        qw::bench::endGuiAtExit();
        editor->stopTimer();
        holder.setSize(editor->getWidth(), editor->getHeight());
        holder.addAndMakeVisible(*editor);
    }
    ~EditorRig() { holder.removeChildComponent(editor.get()); }

    std::unique_ptr<qw::strata::AloftProcessor> processor;
    std::unique_ptr<qw::ui::QWEditor> editor;
    juce::Component holder;
};

void fullPaint(benchmark::State& state)
{
    EditorRig rig;
    juce::Image image(juce::Image::ARGB, 840, 770, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        rig.editor->paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fullPaint)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(false)
    ->ComputeStatistics("p95", [](std::vector<double> const& v) {
        auto sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return sorted[(size_t) std::min<double>((double) sorted.size() - 1, std::ceil(0.95 * (double) sorted.size()) - 1)];
    });

// A tick that changes nothing. It writes no property and invalidates nothing
// (the editor refresh tests check that the picture after ticks equals a full
// repaint while only changed widgets repaint), so it causes no paint.
void idleTick(benchmark::State& state)
{
    EditorRig rig;
    for (auto _ : state)
        rig.editor->timerCallback();
}
BENCHMARK(idleTick)->Unit(benchmark::kMicrosecond);

// One paint of the output knob alone, as each move of its meter's live arc
// repaints it (up to the tick rate while sound plays).
void outputKnobPaint(benchmark::State& state)
{
    EditorRig rig;
    rig.editor->timerCallback();
    auto* cell = rig.editor->cellFor("common.output");
    if (cell == nullptr || cell->slider == nullptr)
    {
        state.SkipWithError("no output knob");
        return;
    }
    auto& slider = *cell->slider;
    juce::Image image(juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        slider.paintEntireComponent(g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(outputKnobPaint)->Unit(benchmark::kMicrosecond);

void layoutPass(benchmark::State& state)
{
    EditorRig rig;
    auto const counts = rig.editor->controlCountsForTree();
    auto const& document = *rig.editor->layoutDocument();
    juce::Rectangle<int> const area(0, 61, 840, 709);
    for (auto _ : state)
        benchmark::DoNotOptimize(qw::spec::layoutTree(document, area, counts));
}
BENCHMARK(layoutPass)->Unit(benchmark::kMicrosecond);

// A stereo bank whose extent swells and shrinks along it.
class SwellingColumns final : public qw::ui::BufferSource
{
public:
    int columnCount() const override { return 512; }
    std::pair<float, float> column(int i) const override { return channelColumn(0, i); }
    std::pair<float, float> channelColumn(int channel, int i) const override
    {
        float const a = 0.1f + 0.8f * std::abs(std::sin(0.02f * static_cast<float>(i + 40 * channel)));
        return { -a, a };
    }
    bool hasRawSamples() const override { return false; }
    int rawSampleCount() const override { return 0; }
    float sampleAt(float) const override { return 0.0f; }
};

// The editor's repaint of its whole centre, both graphs holding an envelope
// (no grains: the moving layers cost the same either way, see CentreBench's
// centreOverSurface), with the graphs' plates and without them (what the
// editor keeps under the centre copied everywhere, every layer painted),
// timed side by side; ratio = with / without.
void centreRepaint(benchmark::State& state)
{
    EditorRig rig;
    auto& centre = *rig.editor->centre();
    for (auto* graph : { centre.frozenGraph, centre.inputGraph })
    {
        graph->renderer->prepare(SwellingColumns {});
        graph->renderer->commit();
        graph->hasCapture = true;
        graph->showRenderer = true;
    }
    juce::Image image(juce::Image::RGB, 840, 770, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        rig.editor->paintEntireComponent(g, true);
    }
    auto const area = centre.getBounds();
    auto const repaint = [&] {
        juce::Graphics g(image);
        g.reduceClipRegion(area);
        rig.editor->paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    };
    auto const lent = centre.lentUnderlay();
    for (int k = 0; k < 3; ++k)
        repaint();
    state.counters["ratio"] = qw::bench::platedOverUnplated(state, centre, lent, repaint);
}
BENCHMARK(centreRepaint)->UseManualTime()->Iterations(400)->Repetitions(5)->Unit(benchmark::kMillisecond);

void oneResized(benchmark::State& state)
{
    EditorRig rig;
    for (auto _ : state)
        rig.editor->resized();
}
BENCHMARK(oneResized)->Unit(benchmark::kMicrosecond);

}
