#pragma once

#include "plugin/ui/Theme.h"

#include <algorithm>

// Geometry helpers shared by the editor's source files.
namespace qw::ui {

// A length that cannot go below zero.
inline int clampPositive(int v)
{
    return std::max(0, v);
}

// The area given to the layout document: the editor's area below the body
// top, lifted by the theme's "tree.lift".
juce::Rectangle<int> layoutTreeArea(juce::Rectangle<int> area, Theme::ThreeColumnLayout const& frame);

// The button area inside a cell that no layout node placed.
juce::Rectangle<int> actionButtonBounds(juce::Rectangle<int> cell);

}
