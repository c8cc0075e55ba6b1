#pragma once

#include "plugin/spec/LayoutDocument.h"
#include "plugin/spec/ThemeTokens.h"

#include <functional>
#include <map>
#include <vector>

namespace qw::spec
{

// Base tokens plus a library of named alterations that layout nodes use as
// style classes.
struct ThemeDocument
{
    int version = 1;
    juce::String name;
    ThemeTokens base;
    std::map<juce::String, Alteration> alterations;
};

using CascadeWarning = std::function<void(const juce::String& node,
                                          const juce::String& alteration,
                                          const std::vector<juce::String>& clampedColours)>;

// Gives every layout node its tokens: the parent's tokens with the node's style
// classes applied in order, starting from the base resolved with `style`. The
// root tokens are the reference of every alteration, so reference-origin moves
// do not compound down the tree. A node reached twice keeps its first tokens;
// nodes unreachable from the root hang directly under it, in key order.
std::map<juce::String, ThemeTokens> composeTree(const ThemeDocument& document,
                                                const LayoutDocument& layout,
                                                const CascadeWarning& warning,
                                                const juce::String& style);

} // namespace qw::spec
