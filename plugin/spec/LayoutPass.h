#pragma once

#include "plugin/spec/LayoutDocument.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <vector>

namespace qw::spec
{

struct Size
{
    int width = 0;
    int height = 0;

    bool operator==(const Size&) const = default;
};

// One node's rectangle; `node` points into the document that was laid out.
struct PlacedNode
{
    const LayoutNode* node = nullptr;
    juce::Rectangle<int> bounds;
};

struct CellGrid
{
    int rows = 0;
    int columns = 0;
    std::vector<int> columnWidths;
    std::vector<int> rowHeights;
};

struct LabelBand
{
    juce::Rectangle<int> band;
    juce::Rectangle<int> content;
};

// Widget kinds of the cells each leaf will show, in cell order, by node id.
using CellWidgets = std::map<juce::String, std::vector<Widget>>;

// The layout pass: natural sizes measured bottom-up from the cells' widgets,
// rectangles placed top-down. All geometry is integer pixels; spare or missing
// space is shared by cumulative rounding of running sums so the parts always
// add up to the whole. A node already on the current path is not entered again,
// so a cyclic document cannot hang the pass. Stateless.
std::vector<PlacedNode> layoutTree(const LayoutDocument& document,
                                   juce::Rectangle<int> area,
                                   const CellWidgets& cellWidgets);

void layoutRecursive(const LayoutDocument& document,
                     const LayoutNode& node,
                     juce::Rectangle<int> rect,
                     const CellWidgets& cellWidgets,
                     std::vector<PlacedNode>& out);

Size naturalSize(const LayoutDocument& document, const LayoutNode& node, const CellWidgets& cellWidgets);

Size widgetCellSize(const LayoutDocument& document, const LayoutNode& node, Widget widget);

CellGrid computeCellGrid(Direction direction, int gridRows, int gridColumns, const std::vector<Size>& sizes);

// count + 1 edges of a line of cells within `available`: cells shrink in
// proportion when they do not fit, else spare length is placed by `justify`.
std::vector<int> distributeVariableCells(const std::vector<int>& sizes, int available, Justify justify);

// Places `slack` by `justify`: the offset before the first item and the gap
// before each item (gaps[0] is always 0).
void distributeJustifySlack(Justify justify, int slack, int count, int& offset, std::vector<int>& gaps);

LabelBand labelBandFor(juce::Rectangle<int> rect, LabelPlacement placement, int fontSize, int gap);

juce::Rectangle<int> groupTitleBandFor(const LayoutDocument& document,
                                       const LayoutNode& node,
                                       juce::Rectangle<int> rect,
                                       bool inset);

// The same with the document's sizes already resolved, for callers that place
// many titles.
juce::Rectangle<int> groupTitleBandFor(const LayoutDocument& document,
                                       const ResolvedSizeTable& sizes,
                                       const LayoutNode& node,
                                       juce::Rectangle<int> rect,
                                       bool inset);

} // namespace qw::spec
