/*
 * Resolves a layout node's inheritable sizes (font, padding, gap, knob, button, slider and combo)
 * through the tree below the document's root. A size counts as set on a node when it is zero or
 * more. A negative size takes the value carried down from the nearest ancestor that sets it, and
 * at the top the document's own value. Each per-size resolver walks the tree depth-first from the
 * root for a single node, while ResolvedSizeTable walks it once and keeps every reached node's
 * sizes by id. Both skip children already on the current path, and both take a node's first visit
 * as its answer.
 */
#include "plugin/spec/LayoutDocument.h"

#include <set>

namespace qw::spec
{
namespace
{

using Member = int LayoutNode::*;

// Depth-first from the root, carrying the inherited value; the first visit of
// the node's id gives the result. A node already on the current path is not
// entered again.
bool findInherited(const LayoutDocument& document,
                   const LayoutNode& at,
                   int carried,
                   Member member,
                   const juce::String& wanted,
                   std::set<juce::String>& path,
                   int& result)
{
    // Matching is by id, so the node given to resolved need not be the map's own object. carried
    // already includes the node's own value, applied by its parent's loop before recursing.
    if (at.id == wanted)
    {
        result = carried;
        return true;
    }
    // path holds only the current chain and is erased on return. A node shared by two branches is
    // therefore searched again on each, and only a child already on the chain is skipped.
    path.insert(at.id);
    for (const auto& childId : at.children)
    {
        const auto* child = document.find(childId);
        if (child == nullptr || path.count(child->id) != 0)
            continue;
        const int own = child->*member;
        // Example: document fontSize 11, root -1, child A 14, and A's child B -1. The root carries
        // 11, A carries 14, and B is found with 14.
        if (findInherited(document, *child, own >= 0 ? own : carried, member, wanted, path, result))
            return true;
    }
    path.erase(at.id);
    return false;
}

int resolved(const LayoutDocument& document, const LayoutNode& node, Member member, int documentValue)
{
    // This is the fallback when there is no root or the walk never reaches the node: its own
    // value, else the document's.
    const int own = node.*member >= 0 ? node.*member : documentValue;
    const auto* root = document.rootNode();
    if (root == nullptr)
        return own;

    std::set<juce::String> path;
    int result = own;
    const int rootValue = root->*member >= 0 ? root->*member : documentValue;
    if (findInherited(document, *root, rootValue, member, node.id, path, result))
        return result;
    return own;
}

ResolvedSizes ownSizes(const LayoutDocument& /*document*/, const LayoutNode& n, const ResolvedSizes& carried)
{
    auto pick = [](int own, int fallback) { return own >= 0 ? own : fallback; };
    return { pick(n.fontSize, carried.fontSize),       pick(n.padding, carried.padding),
             pick(n.gap, carried.gap),                 pick(n.knobSize, carried.knobSize),
             pick(n.buttonWidth, carried.buttonWidth), pick(n.buttonHeight, carried.buttonHeight),
             pick(n.sliderHeight, carried.sliderHeight), pick(n.comboHeight, carried.comboHeight) };
}

ResolvedSizes documentSizes(const LayoutDocument& d)
{
    return { d.fontSize, d.padding, d.gap, d.knobSize, d.buttonWidth, d.buttonHeight, d.sliderHeight, d.comboHeight };
}

// The same walk as findInherited, for every member and every node at once:
// the first visit of an id records the values carried to it.
void walkSizes(const LayoutDocument& document, const LayoutNode& at, const ResolvedSizes& carried,
               std::set<juce::String>& path, std::map<juce::String, ResolvedSizes>& out)
{
    // emplace leaves an existing entry alone, so a node reached along several branches keeps the
    // sizes of its first visit, as findInherited does.
    out.emplace(at.id, carried);
    path.insert(at.id);
    for (const auto& childId : at.children)
    {
        const auto* child = document.find(childId);
        if (child == nullptr || path.count(child->id) != 0)
            continue;
        walkSizes(document, *child, ownSizes(document, *child, carried), path, out);
    }
    path.erase(at.id);
}

} // namespace

// The table keeps a reference to the document, which must outlive it. With no root node, sizes
// stays empty and every lookup falls back.
ResolvedSizeTable::ResolvedSizeTable(const LayoutDocument& d)
    : document(d)
{
    if (const auto* root = d.rootNode())
    {
        std::set<juce::String> path;
        walkSizes(d, *root, ownSizes(d, *root, documentSizes(d)), path, sizes);
    }
}

ResolvedSizes ResolvedSizeTable::of(const LayoutNode& node) const
{
    if (const auto it = sizes.find(node.id); it != sizes.end())
        return it->second;
    return ownSizes(document, node, documentSizes(document));
}

// The pointer refers into the nodes map and stays valid until that node is erased or the map is
// destroyed.
const LayoutNode* LayoutDocument::find(const juce::String& nodeId) const
{
    const auto it = nodes.find(nodeId);
    return it == nodes.end() ? nullptr : &it->second;
}

// Each wrapper pairs one node member with the document's matching value.
int resolvedFontSize(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::fontSize, d.fontSize); }
int resolvedPadding(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::padding, d.padding); }
int resolvedGap(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::gap, d.gap); }
int resolvedKnobSize(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::knobSize, d.knobSize); }
int resolvedButtonWidth(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::buttonWidth, d.buttonWidth); }
int resolvedButtonHeight(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::buttonHeight, d.buttonHeight); }
int resolvedSliderHeight(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::sliderHeight, d.sliderHeight); }
int resolvedComboHeight(const LayoutDocument& d, const LayoutNode& n) { return resolved(d, n, &LayoutNode::comboHeight, d.comboHeight); }

LabelPlacement effectivePlacement(LabelPlacement placement)
{
    // Example: a stored 7 is out of range and gives above. 0 is above already, so only 1 to 4 need
    // keeping.
    const int value = (int) placement;
    return value >= 1 && value <= 4 ? placement : LabelPlacement::above;
}

Justify effectiveJustify(Justify justify)
{
    // Example: a stored -1 or 5 gives start, while 0 to 4 are kept as they are.
    const int value = (int) justify;
    return value >= 0 && value <= 4 ? justify : Justify::start;
}

} // namespace qw::spec
