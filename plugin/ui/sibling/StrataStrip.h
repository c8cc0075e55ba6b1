#pragma once

#include "plugin/ui/sibling/StrataPane.h"

#include <array>
#include <functional>

namespace qw::ui {

// A scrolling strip of the last 600 samples a source gave, one per centre
// tick: a level drawn mirrored around the centre line, an optional trace,
// event lines and shaded columns, under a small title. The ring is fixed, so
// a tick allocates nothing.
class StrataStrip : public StrataPane
{
public:
    struct Sample
    {
        float level = 0.0f;
        float trace = -1.0f;
        bool event = false;
        bool highlight = false;
    };

    static constexpr int capacity = 600;

    StrataStrip(juce::String title, std::function<Sample()> source);

    void refresh() override;
    void paint(juce::Graphics& g) override;

    std::function<Sample()> sampleSource;
    juce::String title;
    std::array<Sample, capacity> samples {};
    int writeIndex = 0;

private:
    juce::Path scratch;
};

}
