// Costs of the input graph's pieces on the message thread, each against a
// yardstick timed side by side in the same run (ratio = ours / yardstick):
// the attack overlay's paint over the 522 x 76 graph with no attack marks,
// which is its level traces', the traces rasterised against the renderer's
// strokes of the same paths; and the graph's labels on their plates drawn from their kept
// pictures against drawing each plate and its glyphs.
#include "bench/BenchGui.h"
#include "bench/SideBySide.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/centre/AxisText.h"
#include "plugin/ui/centre/GraphOverlays.h"
#include "support/CentreFixture.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Live input's levels as the demo's plucks give them: a jump every 35
// entries (350 ms) decaying to the next, with a little ripple. No attack
// marks and the threshold off (its dashes are two kept pictures): the paint
// is the level traces'.
void fillLevels(qw::test::FakeVisualSource& source)
{
    std::uint32_t seed = 12345u;
    for (int k = 0; k < 1000; ++k)
    {
        seed = seed * 1664525u + 1013904223u;
        float const ripple = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        float const pluck = 0.14f * std::pow(0.97f, static_cast<float>(k % 35));
        source.gate[static_cast<std::size_t>(3 * k)] = pluck * (1.0f + 0.1f * ripple);
        source.gate[static_cast<std::size_t>(3 * k + 1)] = 0.4f * pluck + 0.03f;
        source.gate[static_cast<std::size_t>(3 * k + 2)] = 0.0f;
    }
    source.threshold = 1.0f;
}

// The rasterised traces against the renderer's strokes.
void attackOverlay(benchmark::State& state)
{
    qw::bench::startGui();
    qw::test::FakeVisualSource source;
    fillLevels(source);
    juce::Rectangle<float> const area { 2.0f, 2.0f, 518.0f, 72.0f };
    juce::Image target(juce::Image::RGB, 522, 76, true, juce::SoftwareImageType());
    qw::ui::AttackOverlay ours({}), yardstick({});
    yardstick.rasteriseTraces = false;
    auto const paint = [&](qw::ui::AttackOverlay& overlay) {
        return [&] {
            juce::Graphics g(target);
            overlay.paint(g, area, source);
        };
    };
    auto const clear = [&] { target.clear(target.getBounds(), qw::ui::Theme::galleryBackground()); };
    auto const [oursSeconds, yardstickSeconds] = qw::bench::timeSideBySide(state, paint(ours), paint(yardstick), clear);
    state.counters["yardstick_us"] = yardstickSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursSeconds / yardstickSeconds;
    qw::bench::endGuiAtExit();
}
BENCHMARK(attackOverlay)->UseManualTime()->Iterations(2000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// The input graph's labels: five level labels at its right edge and six
// time labels along its bottom. Argument: the target's format (0 RGB as a
// window's, 1 ARGB as a component's cached picture).
void axisLabels(benchmark::State& state)
{
    qw::bench::startGui();
    auto const font = qw::ui::scaledAxisFont();
    std::vector<qw::ui::AxisText> texts;
    float const fh = font.getHeight();
    for (int k = 0; k < 5; ++k)
        texts.emplace_back(juce::String(-6 * (k + 1)) + " dB", juce::Rectangle<float> { 478.4f, 8.3f + 12.7f * static_cast<float>(k), 39.2f, fh + 1.4f },
                           juce::Justification::centredRight, font);
    for (int k = 0; k < 6; ++k)
        texts.emplace_back(juce::String(-10 + 2 * k) + " s", juce::Rectangle<float> { 2.0f + 94.7f * static_cast<float>(k), 61.2f, 44.8f, 9.3f },
                           juce::Justification::centred, font);
    juce::Image target(state.range(0) == 0 ? juce::Image::RGB : juce::Image::ARGB, 522, 76, true, juce::SoftwareImageType());
    juce::Colour const ink(0xff9aa4b8), plate = qw::ui::Theme::galleryBackground();
    auto const ours = [&] {
        juce::Graphics g(target);
        for (auto const& text : texts)
            text.draw(g, ink, plate);
    };
    auto const yardstick = [&] {
        juce::Graphics g(target);
        for (auto const& text : texts)
            text.drawDirect(g, ink, plate);
    };
    auto const [oursSeconds, yardstickSeconds] = qw::bench::timeSideBySide(state, ours, yardstick);
    state.counters["yardstick_us"] = yardstickSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursSeconds / yardstickSeconds;
    qw::bench::endGuiAtExit();
}
BENCHMARK(axisLabels)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}
