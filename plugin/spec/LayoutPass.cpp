/*
 * Computes a node tree's layout in two linked recursions. naturalSizeOn measures each node
 * bottom-up from its children, from its cells' widget sizes or from a fixed view size. layoutOn
 * walks top-down: it appends each node's rectangle to the output, then shares the node's main axis
 * among its children by their natural sizes. Both share a Pass holding the resolved sizes, whether
 * the document is acyclic and, only then, a memo of natural sizes. A path set of the ids on the
 * current descent keeps both recursions from re-entering a node. The cell-grid, slack and
 * label-band helpers are used by the pass and are also declared in the header.
 */
#include "plugin/spec/LayoutPass.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qw::spec
{
namespace
{

using Path = std::set<juce::String>;

// What one pass computes once: every node's resolved sizes and, for a
// document without cycles, every node's natural size (with a cycle a natural
// size depends on the path it is measured along, so nothing is kept).
struct Pass
{
    const LayoutDocument& document;
    // Per-node font size, padding, gap and widget sizes, resolved once and read by both
    // recursions.
    ResolvedSizeTable sizes;
    // Set once from isAcyclic; it gates both reading and filling of natural.
    bool acyclic;
    // Keyed by node address and filled by naturalSizeOn only when acyclic is true.
    std::map<const LayoutNode*, Size> natural;
};

// Depth-first search that returns true as soon as a child id is already on path, meaning the
// descent loops back. Nodes explored without finding a cycle go into done and are skipped by later
// searches sharing done, so each node is fully explored at most once. Child ids the document
// cannot find are ignored.
bool reachesCycle(const LayoutDocument& document, const LayoutNode& node, Path& path, std::set<juce::String>& done)
{
    if (done.count(node.id) != 0)
        return false;
    path.insert(node.id);
    for (const auto& childId : node.children)
    {
        const auto* child = document.find(childId);
        if (child == nullptr)
            continue;
        if (path.count(child->id) != 0 || reachesCycle(document, *child, path, done))
            return true;
    }
    path.erase(node.id);
    done.insert(node.id);
    return false;
}

// Starts a search from every node in map order, sharing done so later starts skip subtrees already
// cleared; a cycle anywhere in the document makes it cyclic, even one the root cannot reach.
bool isAcyclic(const LayoutDocument& document)
{
    Path path;
    std::set<juce::String> done;
    for (const auto& [key, node] : document.nodes)
    {
        if (reachesCycle(document, node, path, done))
            return false;
        path.clear();
    }
    return true;
}

Size widgetCellSizeWith(const ResolvedSizes& r, const LayoutNode& node, Widget widget);

bool isLeafWithControls(const LayoutNode& node)
{
    return ! node.parameters.isEmpty() || node.parameterPrefix.isNotEmpty() || node.parameterSet.isNotEmpty();
}

// Rounds to nearest with halves away from zero, so 7/2 gives 4 and -7/2 gives -4. The cumulative
// splits below take differences of rounded running sums, so the parts add up exactly to the
// rounded total.
long lroundQuotient(double numerator, double divisor)
{
    return std::lround(numerator / divisor);
}

// Natural size is padding plus content plus title band on each axis, unless a fixed width or
// height of at least 1 replaces that axis outright, padding included. path holds the ancestors
// being measured, so a child already on it is skipped instead of recursed into.
Size naturalSizeOn(Pass& pass, const LayoutNode& node, const CellWidgets& cellWidgets, Path& path)
{
    // Only an acyclic document may reuse a cached size: with a cycle, which children are skipped,
    // and so the size, depends on path.
    if (pass.acyclic)
        if (const auto it = pass.natural.find(&node); it != pass.natural.end())
            return it->second;
    const auto& document = pass.document;
    const auto r = pass.sizes.of(node);
    const int f = r.fontSize;
    const int p = r.padding;
    const int g = r.gap;
    Size content;

    if (! node.children.isEmpty())
    {
        path.insert(node.id);
        int measured = 0;
        for (const auto& childId : node.children)
        {
            const auto* child = document.find(childId);
            // Title-band children sit in the parent's title band rather than its content, so they
            // add nothing here. Missing and cyclic children are skipped and are not counted for
            // gaps.
            if (child == nullptr || child->inTitleBand || path.count(child->id) != 0)
                continue;
            const auto s = naturalSizeOn(pass, *child, cellWidgets, path);
            ++measured;
            switch (node.direction)
            {
                case Direction::row:
                    content.width += s.width;
                    content.height = std::max(content.height, s.height);
                    break;
                case Direction::column:
                    content.width = std::max(content.width, s.width);
                    content.height += s.height;
                    break;
                case Direction::stack:
                default: // a direction read from a document may be out of range
                    content.width = std::max(content.width, s.width);
                    content.height = std::max(content.height, s.height);
                    break;
            }
        }
        path.erase(node.id);
        // Gaps go only between measured children on the main axis, and a stack adds none. A row
        // with widths 50 and 70, gap 4 and padding 8 gets content 124 and width 140.
        if (measured >= 2 && node.direction != Direction::stack)
        {
            if (node.direction == Direction::row)
                content.width += g * (measured - 1);
            else
                content.height += g * (measured - 1);
        }
    }
    else if (isLeafWithControls(node))
    {
        // Widget kinds come from cellWidgets when the caller gave them for this id. Otherwise
        // there is one knob per listed parameter, and at least one, which covers leaves with only
        // a prefix or set.
        std::vector<Widget> widgets;
        if (const auto it = cellWidgets.find(node.id); it != cellWidgets.end())
            widgets = it->second;
        else
            widgets.assign((size_t) std::max(1, node.parameters.size()), Widget::knob);

        std::vector<Size> sizes;
        sizes.reserve(widgets.size());
        for (auto widget : widgets)
            sizes.push_back(widgetCellSizeWith(r, node, widget));
        // Content is the sum of the grid's column widths and row heights, so every cell in a
        // column is as wide as the widest of them.
        const auto grid = computeCellGrid(node.direction, node.gridRows, node.gridColumns, sizes);
        for (int w : grid.columnWidths)
            content.width += w;
        for (int h : grid.rowHeights)
            content.height += h;
    }
    else if (node.view.isNotEmpty())
    {
        // A view leaf with no children and no controls gets a fixed 160 by 120 content; any other
        // empty node has zero content.
        content = { 160, 120 };
    }

    if (node.title.isNotEmpty())
    {
        // The title matches labelBandFor's band. Beside the content it costs gap plus four font
        // sizes of width; above or below it costs a font size plus gap of height.
        switch (effectivePlacement(node.labelPlacement))
        {
            case LabelPlacement::left:
            case LabelPlacement::right: content.width += g + 4 * f; break;
            case LabelPlacement::none: break;
            case LabelPlacement::above:
            case LabelPlacement::below:
            default: content.height += f + g; break;
        }
    }

    const Size result { node.fixedWidth >= 1 ? node.fixedWidth : content.width + 2 * p,
                        node.fixedHeight >= 1 ? node.fixedHeight : content.height + 2 * p };
    if (pass.acyclic)
        pass.natural.emplace(&node, result);
    return result;
}

Size naturalSizeFresh(Pass& pass, const LayoutNode& node, const CellWidgets& cellWidgets)
{
    Path path;
    return naturalSizeOn(pass, node, cellWidgets, path);
}


// Places node in rect and recurses, appending in pre-order: the node, then each title-band child's
// subtree, then the flow children's subtrees in child order. path holds the ancestors, so a child
// already on it is neither placed nor entered.
void layoutOn(Pass& pass,
              const LayoutNode& node,
              juce::Rectangle<int> rect,
              const CellWidgets& cellWidgets,
              std::vector<PlacedNode>& out,
              Path& path)
{
    out.push_back({ &node, rect });
    path.insert(node.id);

    const auto& document = pass.document;
    const int x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    const auto r = pass.sizes.of(node);
    const int f = r.fontSize;
    const int p = r.padding;
    const int g = r.gap;

    std::vector<const LayoutNode*> flow;
    for (const auto& childId : node.children)
    {
        const auto* child = document.find(childId);
        if (child == nullptr || path.count(child->id) != 0)
            continue;
        if (! child->inTitleBand)
        {
            flow.push_back(child);
            continue;
        }
        // A title-band child is right-aligned in the group's title band, at most its natural size,
        // and centred vertically on the band's first font line. With font 12, band top 10 and
        // height 20, centreY is 6 + 10 - 10 = 6.
        const auto band = groupTitleBandFor(pass.document, pass.sizes, node, rect, true);
        const auto s = naturalSizeFresh(pass, *child, cellWidgets);
        const int cw = std::min(s.width, band.getWidth());
        const int ch = std::min(s.height, h);
        const int cx = x + w - cw;
        const float centreY = (float) std::max(0, f) * 0.5f + (float) band.getY() - (float) ch * 0.5f;
        const int cy = (int) std::nearbyint(centreY); // default rounding mode: ties to even
        layoutOn(pass, *child, { cx, cy, cw, ch }, cellWidgets, out, path);
    }

    // A node with no flow children needs no content rectangle, but path must still be popped.
    if (flow.empty())
    {
        path.erase(node.id);
        return;
    }

    // Content is the rect less padding on every side, floored at zero, and less the title's label
    // band when there is a title.
    juce::Rectangle<int> content(x + p, y + p, std::max(0, w - 2 * p), std::max(0, h - 2 * p));
    if (node.title.isNotEmpty())
        content = labelBandFor(content, node.labelPlacement, f, g).content;

    std::vector<juce::Rectangle<int>> placed;
    placed.reserve(flow.size());

    // A stack overlays every child at the content's top edge. Each child fills the content unless
    // it is fixed on an axis, and justify moves narrower children horizontally only.
    if (node.direction == Direction::stack)
    {
        for (const auto* child : flow)
        {
            const int cw = child->fixedWidth > 0 ? std::min(child->fixedWidth, content.getWidth()) : content.getWidth();
            const int ch = child->fixedHeight > 0 ? std::min(child->fixedHeight, content.getHeight()) : content.getHeight();
            const int slack = content.getWidth() - cw;
            int cx = content.getX();
            if (node.justify == Justify::end)
                cx += slack;
            else if (node.justify == Justify::centre)
                cx += slack / 2;
            placed.push_back({ cx, content.getY(), cw, ch });
        }
    }
    else
    {
        const bool isRow = node.direction == Direction::row;
        const int n = (int) flow.size();
        const int mainLength = isRow ? content.getWidth() : content.getHeight();
        // Length left for the children once the n - 1 gaps are taken out, floored at 0.
        const int available = std::max(0, mainLength - g * (n - 1));

        std::vector<int> natural, lengths;
        std::vector<bool> fixedOnMain;
        long total = 0;
        for (const auto* child : flow)
        {
            const auto s = naturalSizeFresh(pass, *child, cellWidgets);
            natural.push_back(isRow ? s.width : s.height);
            fixedOnMain.push_back(isRow ? child->fixedWidth > 0 : child->fixedHeight > 0);
            total += natural.back();
        }
        lengths = natural;

        int offset = 0;
        std::vector<int> gaps((size_t) n, 0);

        // Shrinking: fixed children take their natural length in child order, each clamped to what
        // is still left. The non-fixed children then share the rest in proportion to their natural
        // lengths. With 100 left and naturals 60 and 90, the cumulative rounds are 40 and 100,
        // giving 40 and 60.
        if (available < total)
        {
            int remaining = available;
            for (int i = 0; i < n; ++i)
            {
                if (! fixedOnMain[(size_t) i])
                    continue;
                lengths[(size_t) i] = std::clamp(natural[(size_t) i], 0, std::max(0, remaining));
                remaining -= lengths[(size_t) i];
            }
            double shareTotal = 0.0;
            for (int i = 0; i < n; ++i)
                if (! fixedOnMain[(size_t) i])
                    shareTotal += natural[(size_t) i];
            double running = 0.0;
            long previous = 0;
            for (int i = 0; i < n; ++i)
            {
                if (fixedOnMain[(size_t) i])
                    continue;
                running += natural[(size_t) i];
                // If every non-fixed child has zero natural length there is nothing to scale by,
                // so each gets 0.
                const long cumulative = shareTotal <= 0.0 ? 0 : lroundQuotient((double) remaining * running, shareTotal);
                lengths[(size_t) i] = (int) (cumulative - previous);
                previous = cumulative;
            }
        }
        else
        {
            // Growing: children with positive weights share the slack in proportion, by cumulative
            // rounding, and zero-weight children keep their natural length. Slack 10 over three
            // weights of 1 gives cumulative 3, 7 and 10, so extras of 3, 4 and 3.
            const int slack = (int) (available - total);
            double weightTotal = 0.0;
            for (const auto* child : flow)
                if (child->weight > 0.0f)
                    weightTotal += (double) child->weight;

            if (weightTotal > 0.0)
            {
                double running = 0.0;
                long previous = 0;
                for (int i = 0; i < n; ++i)
                {
                    if (flow[(size_t) i]->weight <= 0.0f)
                        continue;
                    running += (double) flow[(size_t) i]->weight;
                    const long cumulative = lroundQuotient((double) slack * running, weightTotal);
                    lengths[(size_t) i] = natural[(size_t) i] + (int) (cumulative - previous);
                    previous = cumulative;
                }
            }
            else
            {
                // With no weights, the node's own distribution overrides the document's default.
                const auto distribution = node.distribution.value_or(document.distribution);
                if (distribution == Distribution::equalShares)
                {
                    // Extras are differences of rounded running shares, so slack 10 over 3
                    // children gives 3, 4 and 3, and the lengths still total the available length.
                    for (int i = 0; i < n; ++i)
                        lengths[(size_t) i] = natural[(size_t) i]
                                              + (int) (lroundQuotient((double) (i + 1) * slack, n)
                                                       - lroundQuotient((double) i * slack, n));
                }
                else if (distribution == Distribution::spaceBetween)
                {
                    // Lengths stay natural here; the slack becomes gaps between children instead.
                    distributeJustifySlack(Justify::spaceBetween, slack, n, offset, gaps);
                }
                else
                {
                    // Lengths stay natural; node.justify turns the slack into a leading offset and
                    // gaps.
                    distributeJustifySlack(node.justify, slack, n, offset, gaps);
                }
            }
        }

        // Children follow each other from the content start plus offset. Each child after the
        // first is preceded by the fixed gap and its justify gap. On the cross axis a child fills
        // the content unless it is fixed, and it is pinned to the content's start.
        int position = (isRow ? content.getX() : content.getY()) + offset;
        for (int i = 0; i < n; ++i)
        {
            const auto* child = flow[(size_t) i];
            if (i > 0)
                position += g + gaps[(size_t) i];
            const int length = lengths[(size_t) i];
            if (isRow)
            {
                const int cross = child->fixedHeight > 0 ? std::min(child->fixedHeight, content.getHeight()) : content.getHeight();
                placed.push_back({ position, content.getY(), length, cross });
            }
            else
            {
                const int cross = child->fixedWidth > 0 ? std::min(child->fixedWidth, content.getWidth()) : content.getWidth();
                placed.push_back({ content.getX(), position, cross, length });
            }
            position += length;
        }
    }

    // Each flow child's subtree is appended in child order, after all sibling rectangles are
    // known.
    for (size_t i = 0; i < flow.size(); ++i)
        layoutOn(pass, *flow[i], placed[i], cellWidgets, out, path);

    // Popping path on every exit lets a node shared by another branch still be laid out there.
    path.erase(node.id);
}

} // namespace

// Lays out the document's root in area; a document without a root yields an empty list.
std::vector<PlacedNode> layoutTree(const LayoutDocument& document, juce::Rectangle<int> area, const CellWidgets& cellWidgets)
{
    std::vector<PlacedNode> out;
    if (const auto* root = document.rootNode())
        layoutRecursive(document, *root, area, cellWidgets, out);
    return out;
}

// Each call builds its own Pass, resolving sizes and checking for cycles anew, so nothing is
// cached between calls. out is appended to, not cleared.
void layoutRecursive(const LayoutDocument& document,
                     const LayoutNode& node,
                     juce::Rectangle<int> rect,
                     const CellWidgets& cellWidgets,
                     std::vector<PlacedNode>& out)
{
    Pass pass { document, ResolvedSizeTable(document), isAcyclic(document), {} };
    Path path;
    layoutOn(pass, node, rect, cellWidgets, out, path);
}

// Builds a fresh Pass, as layoutRecursive does, to measure a single node.
Size naturalSize(const LayoutDocument& document, const LayoutNode& node, const CellWidgets& cellWidgets)
{
    Pass pass { document, ResolvedSizeTable(document), isAcyclic(document), {} };
    return naturalSizeFresh(pass, node, cellWidgets);
}

Size widgetCellSize(const LayoutDocument& document, const LayoutNode& node, Widget widget)
{
    return widgetCellSizeWith(ResolvedSizeTable(document).of(node), node, widget);
}

namespace
{

// Cell size of one widget from the node's resolved sizes. A knob adds a label band as a titled
// node does: knob 48, font 12 and gap 4 with the label above give 48 by 64. The switch is on the
// integer value, so an out-of-range widget falls to the square default.
Size widgetCellSizeWith(const ResolvedSizes& r, const LayoutNode& node, Widget widget)
{
    const int k = r.knobSize;
    switch ((int) widget)
    {
        case (int) Widget::knob:
        {
            const int f = r.fontSize;
            const int g = r.gap;
            switch (effectivePlacement(node.labelPlacement))
            {
                case LabelPlacement::left:
                case LabelPlacement::right: return { k + g + 4 * f, k };
                case LabelPlacement::none: return { k, k };
                case LabelPlacement::above:
                case LabelPlacement::below:
                default: return { k, k + f + g };
            }
        }
        case (int) Widget::horizontalSlider: return { k, r.sliderHeight };
        case (int) Widget::verticalBar: return { k, k };
        case (int) Widget::comboBox: return { k, r.comboHeight };
        case (int) Widget::pulseButton:
        case (int) Widget::textButton:
        case (int) Widget::cyclingButton:
        case (int) Widget::setResetButton:
        case (int) Widget::momentaryButton:
        case (int) Widget::latchButton:
            return { r.buttonWidth, r.buttonHeight };
        case (int) Widget::segmented:
        case (int) Widget::segmentedSwitch:
            // Segmented controls are at least one button in size, but grow to the node's fixed
            // width or height.
            return { std::max(r.buttonWidth, node.fixedWidth), std::max(r.buttonHeight, node.fixedHeight) };
        default: return { k, k };
    }
}

} // namespace

// Explicit columns win over explicit rows, and the other count is the ceiling of cells divided by
// it. Without either, a row direction gives one line and any other direction one column. Rows fill
// row-major and others column-major; each column takes its widest cell and each row its tallest.
// With 5 cells and 2 columns there are 3 rows, and in a row cell 4 lands in column 0, row 2.
CellGrid computeCellGrid(Direction direction, int gridRows, int gridColumns, const std::vector<Size>& sizes)
{
    // An empty list still yields a one-by-one grid, whose sizes stay zero.
    const int n = std::max(1, (int) sizes.size());
    CellGrid grid;
    if (gridColumns >= 1)
    {
        grid.columns = gridColumns;
        grid.rows = (n + gridColumns - 1) / gridColumns;
    }
    else if (gridRows >= 1)
    {
        grid.rows = gridRows;
        grid.columns = (n + gridRows - 1) / gridRows;
    }
    else if (direction == Direction::row)
    {
        grid.rows = 1;
        grid.columns = n;
    }
    else
    {
        grid.rows = n;
        grid.columns = 1;
    }

    grid.columnWidths.assign((size_t) grid.columns, 0);
    grid.rowHeights.assign((size_t) grid.rows, 0);
    for (int i = 0; i < (int) sizes.size(); ++i)
    {
        const int column = direction == Direction::row ? i % grid.columns : i / grid.rows;
        const int row = direction == Direction::row ? i / grid.columns : i % grid.rows;
        if (column >= grid.columns || row >= grid.rows)
            continue; // an explicit grid too small for its cells
        auto& width = grid.columnWidths[(size_t) column];
        auto& height = grid.rowHeights[(size_t) row];
        width = std::max(width, sizes[(size_t) i].width);
        height = std::max(height, sizes[(size_t) i].height);
    }
    return grid;
}

std::vector<int> distributeVariableCells(const std::vector<int>& sizes, int available, Justify justify)
{
    const int count = (int) sizes.size();
    long sum = 0;
    for (int s : sizes)
        sum += s;

    std::vector<int> edges((size_t) count + 1, 0);
    // Shrinking: edges are running sums scaled by available over sum and rounded, so the first
    // edge is 0 and the last is available. Sizes 30 and 50 in 40 give edges 0, 15 and 40.
    if (available < sum)
    {
        // available is below a non-positive sum only when it is negative; every edge then stays 0.
        if (sum <= 0)
            return edges;
        long running = 0;
        for (int k = 0; k <= count; ++k)
        {
            edges[(size_t) k] = (int) lroundQuotient((double) running * available, (double) sum);
            if (k < count)
                running += sizes[(size_t) k];
        }
        return edges;
    }

    // Growing: cells keep their sizes and justify places the spare, so the last edge is the end of
    // the last cell, not necessarily available.
    int offset = 0;
    std::vector<int> gaps;
    distributeJustifySlack(justify, (int) (available - sum), count, offset, gaps);
    edges[0] = offset;
    if (count == 0)
        return edges;
    for (int j = 1; j < count; ++j)
        edges[(size_t) j] = edges[(size_t) j - 1] + sizes[(size_t) j - 1] + gaps[(size_t) j];
    edges[(size_t) count] = edges[(size_t) count - 1] + sizes[(size_t) count - 1];
    return edges;
}

void distributeJustifySlack(Justify justify, int slack, int count, int& offset, std::vector<int>& gaps)
{
    gaps.assign((size_t) std::max(0, count), 0);
    offset = 0;
    switch ((int) justify)
    {
        // Half the slack, rounded down, goes before the first item, so 7 gives 3.
        case (int) Justify::centre: offset = slack >> 1; break;
        case (int) Justify::end: offset = slack; break;
        // Gaps are differences of rounded multiples of slack over count - 1, so they sum to the
        // slack. With one item or none there are no gaps and no offset.
        case (int) Justify::spaceBetween:
        {
            long previous = 0;
            for (int j = 1; j < count; ++j)
            {
                const long c = lroundQuotient((double) j * slack, (double) (count - 1));
                gaps[(size_t) j] = (int) (c - previous);
                previous = c;
            }
            break;
        }
        // Points sit at odd multiples of slack over 2·count. The offset is half a share, each gap
        // a full share, and half a share is left after the last item. Slack 12 over 3 items gives
        // offset 2 and gaps of 4 and 4.
        case (int) Justify::spaceAround:
        {
            if (count <= 0)
                break;
            auto point = [&](int j) { return lroundQuotient((double) j * slack, 2.0 * count); };
            offset = (int) point(1);
            for (int k = 1; k < count; ++k)
                gaps[(size_t) k] = (int) (point(2 * k + 1) - point(2 * k - 1));
            break;
        }
        // Start, and any other value, leaves all the slack after the last item.
        default: break;
    }
}

// Splits rect into a label band and the rest. Above or below, the band is a font size plus gap
// tall; left or right, it is gap plus four font sizes wide. Each is capped at the rect's extent,
// so the content is never negative.
LabelBand labelBandFor(juce::Rectangle<int> rect, LabelPlacement placement, int f, int g)
{
    const int x = rect.getX(), y = rect.getY(), w = rect.getWidth(), h = rect.getHeight();
    const int t = std::min(h, f + g);
    const int s = std::min(w, g + 4 * f);
    switch (effectivePlacement(placement))
    {
        case LabelPlacement::below: return { { x, y + h - t, w, t }, { x, y, w, h - t } };
        case LabelPlacement::left: return { { x, y, s, h }, { x + s, y, w - s, h } };
        case LabelPlacement::right: return { { x + w - s, y, s, h }, { x, y, w - s, h } };
        case LabelPlacement::none:
        {
            const int m = std::min(h, 0);
            return { { x, y, w, m }, { x, y + m, w, h - m } };
        }
        case LabelPlacement::above:
        default: return { { x, y, w, t }, { x, y + t, w, h - t } };
    }
}

// Resolves the document's sizes for this one call.
juce::Rectangle<int> groupTitleBandFor(const LayoutDocument& document,
                                       const LayoutNode& node,
                                       juce::Rectangle<int> rect,
                                       bool inset)
{
    return groupTitleBandFor(document, ResolvedSizeTable(document), node, rect, inset);
}

// Title band of a group frame. Any title-band child forces the inset, which shrinks the rect by
// the padding on the left and right and by half the padding at the top. A node whose placement is
// none still gets a band above. The result is pulled in 2 pixels on each side.
juce::Rectangle<int> groupTitleBandFor(const LayoutDocument& document,
                                       const ResolvedSizeTable& sizes,
                                       const LayoutNode& node,
                                       juce::Rectangle<int> rect,
                                       bool inset)
{
    for (const auto& childId : node.children)
        if (const auto* child = document.find(childId); child != nullptr && child->inTitleBand)
            inset = true;

    const auto r = sizes.of(node);
    const int p = r.padding;
    if (inset)
    {
        const int halfP = p / 2;
        rect = { rect.getX() + p,
                 rect.getY() + halfP,
                 std::max(0, rect.getWidth() - 2 * p),
                 std::max(0, std::max(0, rect.getHeight()) - halfP) };
    }

    auto placement = node.labelPlacement;
    if (effectivePlacement(placement) == LabelPlacement::none)
        placement = LabelPlacement::above;
    const auto b = labelBandFor(rect, placement, r.fontSize, r.gap).band;
    return { b.getX() + 2, b.getY(), std::max(0, b.getWidth() - 4), std::max(0, b.getHeight()) };
}

} // namespace qw::spec
