/*
 * Paints the readout's label and value pairs side by side, and limits its repaints to one every
 * sixth tick.
 */
#include "plugin/ui/sibling/StrataReadout.h"
#include "plugin/ui/ReadoutFonts.h"

namespace qw::ui {

StrataReadout::StrataReadout(std::function<Lines()> source) : lineSource(std::move(source)) {}

void StrataReadout::refresh()
{
    // At a 16 ms tick this repaints about every 96 ms.
    if (++tickCounter > 5)
    {
        tickCounter = 0;
        repaint();
    }
}

void StrataReadout::paint(juce::Graphics& g)
{
    auto const area = getLocalBounds().toFloat().reduced(4.0f);
    float const x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 1.0f || h <= 1.0f || ! lineSource)
        return;
    auto const lines = lineSource();
    if (lines.empty())
        return;

    auto const fonts = readoutFonts(lines);

    float const n = (float) lines.size();
    // Equal columns: five lines in a 300 px area get 60 px each, with the label in the top 45 % of
    // the height and the value below it.
    float const column = w / n;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        float const x = x0 + (float) i * w / n;
        g.setColour(palette.axisLabel);
        g.setFont(fonts.name);
        g.drawText(lines[i].first, juce::Rectangle<float>(x, y0, column, 0.45f * h), juce::Justification::centredBottom, true);
        g.setColour(palette.material.withAlpha(0.85f));
        g.setFont(fonts.value);
        g.drawText(lines[i].second, juce::Rectangle<float>(x, y0 + 0.45f * h, column, 0.55f * h),
                   juce::Justification::centredTop, true);
    }
}

}
