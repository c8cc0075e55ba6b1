#include "plugin/ui/centre/AxisText.h"

#include <algorithm>

namespace qw::ui {

AxisText::AxisText(juce::String const& text, juce::Rectangle<float> b, juce::Justification justification, juce::Font const& f)
    : box(b), font(f), empty(text.isEmpty())
{
    if (empty)
        return;
    float const width = std::min(box.getWidth(), font.getStringWidthFloat(text) + 2.8f);
    float const height = std::min(box.getHeight(), font.getHeight());
    float const left = justification.testFlags(juce::Justification::right)  ? box.getRight() - width
                       : justification.testFlags(juce::Justification::left) ? box.getX()
                                                                             : box.getCentreX() - width / 2.0f;
    plate = { left, box.getCentreY() - height / 2.0f, width, height };
    // As Graphics::drawText lays a single line out.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, box.getWidth(), false);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification);
}

void AxisText::draw(juce::Graphics& g, juce::Colour ink, juce::Colour plateColour) const
{
    if (empty || ! g.clipRegionIntersects(box.getSmallestIntegerContainer()))
        return;
    g.setColour(plateColour.withAlpha(1.0f));
    g.fillRoundedRectangle(plate, 2.1f);
    g.setColour(ink);
    g.setFont(font);
    glyphs.draw(g);
}

}
