#pragma once

#include "plugin/spec/EditorSpec.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace qw::spec
{

enum class Direction : int
{
    row = 0,   // children left to right
    column = 1, // top to bottom
    stack = 2   // all children in the same area
};

// Values other than 1 to 4 act as `above`.
enum class LabelPlacement : int
{
    above = 0,
    below = 1,
    left = 2,
    right = 3,
    none = 4
};

// Values above 4 (or below 0) act as `start`.
enum class Justify : int
{
    start = 0,
    centre = 1,
    end = 2,
    spaceBetween = 3,
    spaceAround = 4
};

enum class Distribution : int
{
    spaceBetween = 0, // spare space between the children, whatever `justify` says
    byJustify = 1,    // spare space placed by the node's `justify`
    equalShares = 2   // every child grows by an equal share
};

// One node of the editor's arrangement. Inner nodes arrange children; leaves
// name the controls or the view they show. Inheritable sizes hold a negative
// value when the node leaves them to its ancestors.
struct LayoutNode
{
    juce::String id;
    Direction direction = Direction::row;
    float weight = 0.0f;
    int fixedWidth = 0;
    int fixedHeight = 0;
    int gridRows = -1;
    int gridColumns = -1;
    juce::String title;
    int fontSize = -1;
    int padding = -1;
    int gap = -1;
    int knobSize = -1;
    int buttonWidth = -1;
    int buttonHeight = -1;
    int sliderHeight = -1;
    int comboHeight = -1;
    int captionTokenCount = 1;
    LabelPlacement labelPlacement = LabelPlacement::above;
    Justify justify = Justify::centre;
    std::optional<Distribution> distribution;
    juce::StringArray children;
    juce::StringArray parameters;
    juce::String parameterPrefix;
    juce::String parameterSet;
    juce::String view;
    juce::String spareText;
    juce::StringArray styleClasses;
    std::optional<Widget> widgetOverride;
    bool inTitleBand = false;
};

// The editor's arrangement as data: a tree of named nodes below `root`, with the
// document's own values of every inheritable size. Sizes are editor pixels.
struct LayoutDocument
{
    int version = 1;
    juce::String documentName;
    juce::String root;
    int knobSize = 50;
    int fontSize = 11;
    int padding = 4;
    int gap = 6;
    bool documentFlag1 = true; // outline every placed node when painting
    int buttonWidth = 64;
    int buttonHeight = 32;
    int sliderHeight = 24;
    int comboHeight = 28;
    Distribution distribution = Distribution::spaceBetween;
    bool documentFlag2 = false;
    std::map<juce::String, LayoutNode> nodes;

    const LayoutNode* find(const juce::String& nodeId) const;
    const LayoutNode* rootNode() const { return find(root); }
};

// Effective sizes of a node: its own value when set (0 counts as set), else the
// value of its nearest ancestor that sets it on the first path from the root,
// else the document's.
int resolvedFontSize(const LayoutDocument& document, const LayoutNode& node);
int resolvedPadding(const LayoutDocument& document, const LayoutNode& node);
int resolvedGap(const LayoutDocument& document, const LayoutNode& node);
int resolvedKnobSize(const LayoutDocument& document, const LayoutNode& node);
int resolvedButtonWidth(const LayoutDocument& document, const LayoutNode& node);
int resolvedButtonHeight(const LayoutDocument& document, const LayoutNode& node);
int resolvedSliderHeight(const LayoutDocument& document, const LayoutNode& node);
int resolvedComboHeight(const LayoutDocument& document, const LayoutNode& node);

// Every inheritable size of one node, resolved as the functions above do.
struct ResolvedSizes
{
    int fontSize = 0;
    int padding = 0;
    int gap = 0;
    int knobSize = 0;
    int buttonWidth = 0;
    int buttonHeight = 0;
    int sliderHeight = 0;
    int comboHeight = 0;
};

// The resolved sizes of every node, by node id, from one walk of the tree:
// each resolver above walks the whole tree on its own, so code that asks for
// many nodes builds this table once instead.
class ResolvedSizeTable
{
public:
    explicit ResolvedSizeTable(const LayoutDocument& document);

    // The node's sizes; a node the walk did not reach gets its own values,
    // else the document's.
    ResolvedSizes of(const LayoutNode& node) const;

private:
    const LayoutDocument& document;
    std::map<juce::String, ResolvedSizes> sizes;
};

// The placement and justification actually in force for stored values that lie
// outside the named ones.
LabelPlacement effectivePlacement(LabelPlacement placement);
Justify effectiveJustify(Justify justify);

} // namespace qw::spec
