/*
 * Walks the layout tree depth first from its root and gives each node the tokens of the node that
 * first reached it, with its own style classes applied. Cascade holds the walk state. The base,
 * resolved with the style, is both the starting tokens of top-level nodes and the reference of
 * every alteration. The in-progress set stops cycles in the children lists.
 */
#include "plugin/spec/ThemeDocument.h"

#include <set>

namespace qw::spec
{
namespace
{

struct Cascade
{
    const ThemeDocument& document;
    const LayoutDocument& layout;
    const CascadeWarning& warning;
    ThemeTokens rootTokens;
    std::map<juce::String, ThemeTokens> result;
    std::set<juce::String> inProgress;

    // A name that is already finished, or is still on the current path, returns at once, so a
    // repeated child or a cycle keeps its first tokens.
    void visit(const juce::String& name, const ThemeTokens& parent)
    {
        if (result.count(name) != 0 || inProgress.count(name) != 0)
            return;
        inProgress.insert(name);

        ThemeTokens tokens = parent;
        const auto* node = layout.find(name);
        if (node != nullptr)
        {
            for (const auto& styleClass : node->styleClasses)
            {
                const auto found = document.alterations.find(styleClass);
                if (found == document.alterations.end())
                    continue;
                std::vector<juce::String> clamped;
                // Clamped names are gathered only when a warning callback is set, and it is then
                // called once per applied class, even with an empty list.
                tokens = applyAlterationImpl(tokens, found->second, rootTokens, warning ? &clamped : nullptr);
                if (warning)
                    warning(name, styleClass, clamped);
            }
        }

        // Stored before the children are visited, so each child starts from this node's final
        // tokens.
        const auto stored = result.emplace(name, std::move(tokens)).first;
        if (node != nullptr)
            for (const auto& child : node->children)
                visit(child, stored->second);

        inProgress.erase(name);
    }
};

} // namespace

std::map<juce::String, ThemeTokens> composeTree(const ThemeDocument& document,
                                                const LayoutDocument& layout,
                                                const CascadeWarning& warning,
                                                const juce::String& style)
{
    Cascade cascade { document, layout, warning, resolveStyle(document.base, style), {}, {} };

    if (layout.find(layout.root) != nullptr)
        cascade.visit(layout.root, cascade.rootTokens);
    // Nodes not reached from the root, or all nodes when the root name is absent, start from the
    // root tokens in key order.
    for (const auto& entry : layout.nodes)
        if (cascade.result.count(entry.first) == 0)
            cascade.visit(entry.first, cascade.rootTokens);

    return std::move(cascade.result);
}

} // namespace qw::spec
