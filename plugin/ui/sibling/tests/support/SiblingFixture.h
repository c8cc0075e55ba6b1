#pragma once

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <limits>

namespace qw::test {

// The values a graph must survive in any field of its visual state.
inline float const nan = std::numeric_limits<float>::quiet_NaN();
inline float const inf = std::numeric_limits<float>::infinity();

// Every sibling test runs with its own runtime directory, so the processors'
// updater sessions find no service of the machine's.
class SiblingFixture : public ::testing::Test
{
protected:
    TempDir runtime { "qw-sibling" };
    ScopedEnvironment runtimeVariable { "XDG_RUNTIME_DIR", runtime.path().c_str() };
};

// A component painted into a software image of its size (white behind it,
// so that empty pixels read as white).
juce::Image render(juce::Component& component, juce::Colour behind = juce::Colours::white);

// The largest difference of one channel between two same-size images.
int largestDifference(juce::Image const& a, juce::Image const& b);

// Whether the pixel differs from `behind` by more than `tolerance` in a channel.
bool isMarked(juce::Image const& image, int x, int y, juce::Colour behind = juce::Colours::white, int tolerance = 8);

// Whether any pixel inside the area is marked.
bool anyMarked(juce::Image const& image, juce::Rectangle<int> area, juce::Colour behind = juce::Colours::white,
               int tolerance = 8);

}
