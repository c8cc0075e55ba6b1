/*
 * The figures are read from the engine's visual state with relaxed loads. `refresh` looks at them
 * on every sixth call and bumps the data generation and repaints only when some text differs.
 * `resized` bumps the size generation instead. `paint` reads the figures afresh rather than using
 * `shownFigures`, so a paint may show values newer than the last look.
 */
#include "plugin/ui/centre/EngineReadout.h"
#include "plugin/ui/ReadoutFonts.h"

#include <algorithm>

namespace qw::ui {

EngineReadout::EngineReadout(qw::dsp::AloftVisualSource const& engine) : AloftSubgraph(engine)
{
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
}

void EngineReadout::refresh()
{
    // The count runs 1 to 5 over five calls; the sixth call finds 5 + 1 > 5, resets it and looks.
    if (refreshCount + 1 > 5)
    {
        refreshCount = 0;
        // Figures that read as before draw the same picture.
        auto texts = figures();
        // `looked` makes the first look repaint even if the figures equal the default empty pairs.
        if (! looked || texts != shownFigures)
        {
            ++generations.data;
            shownFigures = std::move(texts);
            looked = true;
            repaint();
        }
    }
    else
    {
        ++refreshCount;
    }
}

std::array<std::pair<juce::String, juce::String>, 5> EngineReadout::figures() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    auto const& state = *source->visualState();
    double const rate = state.grainsPerSecond.load(relaxed);
    int const pool = source->voicePoolSize();
    // Overlap is grain length times grains per second over 1000: 200 ms at 100 gr/s gives 20.0,
    // and with a pool of 16 the text reads "20.0 > 16".
    double const overlap = static_cast<double>(state.grainLengthMs.load(relaxed)) * rate * 0.001;
    juce::String overlapText(overlap, 1);
    if (overlap > pool)
        overlapText << " > " << pool;
    return { {
        { "rate", juce::String(rate, 1) + " gr/s" },
        { "overlap", overlapText },
        { "voices", juce::String(state.activeVoices.load(relaxed)) + "/" + juce::String(pool) },
        { "frozen", juce::String(static_cast<double>(state.captureSeconds.load(relaxed)), 2) + " s" },
        { "live", juce::String(static_cast<double>(state.liveSeconds.load(relaxed)), 2) + " s" },
    } };
}

void EngineReadout::resized()
{
    ++generations.size;
    repaint();
}

void EngineReadout::paint(juce::Graphics& g)
{
    auto const inner = getLocalBounds().toFloat().reduced(4.0f);
    if (inner.getWidth() <= 1.0f || inner.getHeight() <= 1.0f)
        return;
    auto const pairs = figures();
    auto const fonts = readoutFonts(pairs);

    float const cw = inner.getWidth() / 5.0f;
    // Names sit bottom-aligned in the top 45% of the area, values top-aligned in the rest.
    float const nh = std::min(inner.getHeight(), 0.45f * inner.getHeight());
    for (int k = 0; k < 5; ++k)
    {
        float const x = inner.getX() + static_cast<float>(k) * cw;
        g.setColour(palette.axisLabel);
        g.setFont(fonts.name);
        g.drawText(pairs[static_cast<std::size_t>(k)].first, juce::Rectangle<float>(x, inner.getY(), cw, nh),
                   juce::Justification::centredBottom, false);
        g.setColour(palette.material.withAlpha(0.85f));
        g.setFont(fonts.value);
        g.drawText(pairs[static_cast<std::size_t>(k)].second,
                   juce::Rectangle<float>(x, inner.getY() + nh, cw, inner.getHeight() - nh),
                   juce::Justification::centredTop, false);
    }
}

}
