#pragma once

#include "plugin/ui/sibling/StrataPane.h"

#include <functional>
#include <utility>
#include <vector>

namespace qw::ui {

// A row of labelled values (label above, value below, one column each) from
// a line source. It repaints on every sixth centre tick only: figures that
// change every 16 ms cannot be read anyway.
class StrataReadout : public StrataPane
{
public:
    using Lines = std::vector<std::pair<juce::String, juce::String>>;

    explicit StrataReadout(std::function<Lines()> source);

    void refresh() override;
    void paint(juce::Graphics& g) override;

    std::function<Lines()> lineSource;
    int tickCounter = 0;
};

}
