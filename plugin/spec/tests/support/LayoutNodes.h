#pragma once

#include "plugin/spec/LayoutDocument.h"

#include <utility>

namespace qw::test {

// Puts node `id` into the document with the given children and style
// classes, and returns it for the caller to set the rest.
inline qw::spec::LayoutNode& addNode(qw::spec::LayoutDocument& d, const juce::String& id,
                                     juce::StringArray children = {}, juce::StringArray styles = {})
{
    auto& n = d.nodes[id];
    n.id = id;
    n.children = std::move(children);
    n.styleClasses = std::move(styles);
    return n;
}

} // namespace qw::test
