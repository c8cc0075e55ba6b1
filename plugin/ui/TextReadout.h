#pragma once

#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui
{

// A few lines of text that a processor supplies by name: a line with a tab is
// a row (label left, value right), any other line a wrapped paragraph. Lines
// that do not fit whole are left out rather than clipped half-way.
class TextReadout : public juce::Component
{
public:
    TextReadout(juce::String name, qw::spec::TextReadoutSource* source);
    ~TextReadout() override;

    // Asks the source again; repaints only when the lines changed.
    void refresh();
    void paint(juce::Graphics& g) override;

    qw::spec::TextReadoutSource* source;
    juce::String name;
    juce::StringArray lines;
    juce::Colour labelColour{ 0xff6b7580 };
    juce::Colour textColour{ 0xff202429 };
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TextReadout)
};

} // namespace qw::ui
