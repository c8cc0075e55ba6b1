/*
 * Fills a ring with one sample per refresh and paints it with the oldest sample on the left.
 * Layers are drawn in order: highlight columns, the centre line, the mirrored level band, event
 * lines, the trace, then the title over its own backing box.
 */
#include "plugin/ui/sibling/StrataStrip.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {

StrataStrip::StrataStrip(juce::String stripTitle, std::function<Sample()> source)
    : sampleSource(std::move(source)), title(std::move(stripTitle))
{
}

void StrataStrip::refresh()
{
    if (sampleSource)
    {
        auto sample = sampleSource();
        sample.level = finiteOrZero(sample.level);
        // A non-finite level becomes 0, and a non-finite trace becomes -1, which draws nothing.
        sample.trace = std::isfinite(sample.trace) ? sample.trace : -1.0f;
        samples[(size_t) writeIndex] = sample;
        writeIndex = (writeIndex + 1) % capacity;
    }
    repaint();
}

void StrataStrip::paint(juce::Graphics& g)
{
    auto const area = getLocalBounds().toFloat().reduced(2.0f);
    float const x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 1.0f || h <= 1.0f)
        return;
    float const dx = w / (float) (capacity - 1);
    float const mid = y0 + h * 0.5f;
    // writeIndex is where the next write goes, so at(0) is the oldest sample and at(capacity − 1)
    // the newest.
    auto const at = [&](int i) -> Sample const& { return samples[(size_t) ((writeIndex + i) % capacity)]; };
    auto const xOf = [&](int i) { return x0 + (float) i * w / (float) (capacity - 1); };

    g.setColour(palette.computed.withAlpha(0.12f));
    for (int i = 0; i < capacity; ++i)
        if (at(i).highlight)
            g.fillRect(juce::Rectangle<float>(xOf(i) - dx * 0.5f, y0, dx, h));

    g.setColour(palette.grid);
    g.drawLine(x0, mid, x0 + w, mid, 0.6f);

    auto const amount = [&](int i) {
        float const level = at(i).level;
        // The square root lifts quiet levels: 0.25 draws at half the half-height, and anything
        // from 1 up fills it. The sign is kept.
        float const a = std::min(1.0f, std::sqrt(std::abs(level)));
        return level < 0.0f ? -a : a;
    };
    scratch.clear();
    scratch.preallocateSpace(3 * 2 * capacity + 8);
    // The upper edge runs left to right and the lower edge back right to left, closed into one
    // filled band.
    scratch.startNewSubPath(xOf(0), mid - amount(0) * h * 0.5f);
    for (int i = 1; i < capacity; ++i)
        scratch.lineTo(xOf(i), mid - amount(i) * h * 0.5f);
    for (int i = capacity - 1; i >= 0; --i)
        scratch.lineTo(xOf(i), mid + amount(i) * h * 0.5f);
    scratch.closeSubPath();
    g.setColour(palette.material.withAlpha(0.55f));
    g.fillPath(scratch);

    g.setColour(palette.event.withAlpha(0.9f));
    for (int i = 0; i < capacity; ++i)
        if (at(i).event)
            g.drawLine(xOf(i), y0, xOf(i), y0 + h, 1.3f);

    scratch.clear();
    bool open = false;
    for (int i = 0; i < capacity; ++i)
    {
        float const trace = at(i).trace;
        // A negative trace ends the current run, so gaps split the line into separate subpaths;
        // values above 1 sit at the top.
        if (trace < 0.0f)
        {
            open = false;
            continue;
        }
        juce::Point<float> const p(xOf(i), y0 + h - std::min(1.0f, trace) * h);
        if (open)
            scratch.lineTo(p);
        else
            scratch.startNewSubPath(p);
        open = true;
    }
    if (! scratch.isEmpty())
    {
        g.setColour(palette.computed);
        g.strokePath(scratch, juce::PathStrokeType(1.6f));
    }

    auto const font = scaledAxisFont();
    juce::Rectangle<float> const text(x0 + 4.0f, y0 + 2.0f, std::max(0.0f, w - 8.0f), std::max(0.0f, h - 4.0f));
    float const fh = font.getHeight();
    // The backing box is the title's width plus 6 px, behind its bottom-left line of text.
    juce::Rectangle<float> const box(x0 + 1.0f, text.getBottom() - fh - 2.0f, font.getStringWidthFloat(title) + 6.0f, fh + 4.0f);
    g.setColour(background.withAlpha(0.85f));
    g.fillRoundedRectangle(box, 3.0f);
    g.setColour(palette.axisLabel);
    g.setFont(font);
    g.drawText(title, text, juce::Justification::bottomLeft, false);
}

}
