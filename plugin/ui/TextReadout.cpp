/*
 * Polls a source for the lines stored under its name and paints them from the top down. Lines
 * containing a tab become one-line label/value rows; all other lines become word-wrapped
 * paragraphs laid out at the component's width. refresh repaints only when the lines change. paint
 * stops at the first line that does not fit in the remaining height, so every later line is
 * dropped too, even a shorter one.
 */
#include "plugin/ui/TextReadout.h"

#include "plugin/ui/Theme.h"

namespace qw::ui
{

TextReadout::TextReadout(juce::String n, qw::spec::TextReadoutSource* s)
    : source(s), name(std::move(n)), font(Theme::sansOptions(14.0f))
{
    // Display only: clicks pass through.
    setInterceptsMouseClicks(false, false);
}

TextReadout::~TextReadout() = default;

void TextReadout::refresh()
{
    if (source == nullptr)
        return;
    auto fresh = source->readoutLines(name);
    if (fresh == lines)
        return;
    lines = std::move(fresh);
    repaint();
}

void TextReadout::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const float height = font.getHeight();
    // At height 14, rows are 20 pixels tall and paragraphs are followed by a 6-pixel gap.
    const int rowHeight = juce::roundToInt(1.45f * height);
    const int spacing = juce::roundToInt(0.45f * height);
    int rowTop = bounds.getY();
    int remaining = bounds.getHeight();
    g.setFont(font);

    for (const auto& line : lines)
    {
        // Only the first tab splits the line; any further tabs stay in the value text.
        const int tab = line.indexOfChar('\t');
        if (tab >= 0)
        {
            if (remaining < rowHeight)
                return;
            const juce::Rectangle<int> band(bounds.getX(), rowTop, bounds.getWidth(), rowHeight);
            g.setColour(labelColour);
            g.drawText(line.substring(0, tab), band, juce::Justification::centredLeft, true);
            g.setColour(textColour);
            g.drawText(line.substring(tab + 1), band, juce::Justification::centredRight, true);
            rowTop += rowHeight;
            remaining -= rowHeight;
            continue;
        }

        juce::AttributedString text;
        text.append(line, font, textColour);
        text.setJustification(juce::Justification::left);
        text.setWordWrap(juce::AttributedString::byWord);
        text.setLineSpacing(0.45f * height);
        juce::TextLayout layout;
        // The paragraph's band is its wrapped height plus the spacing gap.
        layout.createLayout(text, (float) bounds.getWidth());
        const int band = juce::roundToInt(layout.getHeight()) + spacing;
        if (band > remaining)
            return;
        layout.draw(g, juce::Rectangle<int>(bounds.getX(), rowTop, bounds.getWidth(), band).toFloat());
        rowTop += band;
        remaining -= band;
    }
}

} // namespace qw::ui
