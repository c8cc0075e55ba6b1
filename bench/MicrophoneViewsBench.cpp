// Costs of the microphone views on the message thread: one paint of the
// compact stage (834 × 204, four microphones) and one of the workspace
// panel's views (840 × 703), both by the software renderer, and one slider
// step of the panel (copy, validation, hand-over and the re-read that
// follows). Goals: each paint p95 <= 8 ms; the slider step is reported.
#include "bench/BenchGui.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "plugin/ui/sibling/tests/support/SceneSourceLog.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double percentile95(std::vector<double> const& samples)
{
    auto sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    auto const rank = (size_t) std::max(0.0, std::ceil(0.95 * (double) sorted.size()) - 1.0);
    return sorted[std::min(rank, sorted.size() - 1)];
}

qw::spec::MicrophoneScene fourMicrophones()
{
    auto scene = qw::test::sampleScene(4);
    for (auto& m : scene.microphones)
        qw::spec::aimAtTarget(m, scene);
    return scene;
}

// One software paint of a view of the given size, with the pictures the
// tests use (the panel: one picture and one fallback grid), per iteration.
template <typename View>
void paintView(benchmark::State& state, int width, int height, char const* first, char const* second)
{
    qw::bench::startGui();
    qw::test::SceneSourceLog source(fourMicrophones());
    View view(source, {}, qw::ui::loadNamedImage(first), qw::ui::loadNamedImage(second));
    view.setBounds(0, 0, width, height);
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        view.paint(g);
        benchmark::ClobberMemory();
    }
    qw::bench::endGuiAtExit();
}

void stagePaint(benchmark::State& state) { paintView<qw::ui::MicrophoneStage>(state, 834, 204, "qw_aloft_png", "button_resin_soft_square_png"); }
BENCHMARK(stagePaint)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", percentile95);

void panelViews(benchmark::State& state) { paintView<qw::ui::MicrophonePanel>(state, 840, 703, "knob_base_png", ""); }
BENCHMARK(panelViews)->Unit(benchmark::kMillisecond)->Repetitions(20)->ComputeStatistics("p95", percentile95);

void panelSliderStep(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::SceneSourceLog source(fourMicrophones());
    qw::ui::MicrophonePanel panel(source, {}, juce::Image(), juce::Image());
    panel.setBounds(0, 0, 840, 703);
    double level = -10.0;
    for (auto _ : state)
    {
        level = level > 0.0 ? -10.0 : level + 0.1;
        panel.strips[0].level.setValue(level, juce::sendNotificationSync);
        source.log.clear();
    }
    qw::bench::endGuiAtExit();
}
BENCHMARK(panelSliderStep)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("p95", percentile95);

}
