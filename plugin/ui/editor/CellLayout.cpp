/*
 * Places the editor's controls and views. layoutFrame splits the editor into a header, two side
 * columns and a centre that overlaps both, sizing each column from how many visible cells its slot
 * holds, and layoutColumn stacks those cells. layoutFromTree instead walks the placed nodes of a
 * layout document: it records stage and image bounds, queues centre and sibling pane views, and
 * arranges each node's cells in a grid. Captions first get their text and node font, then are
 * fitted per caption group, so a group ends at one size. Each Cell then splits its own bounds into
 * caption and widget.
 */
#include "plugin/ui/editor/QWEditor.h"

#include "plugin/processor/PluginBase.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/editor/QWEditorGeometry.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/StringsStage.h"
#include "plugin/ui/TextReadout.h"
#include "plugin/ui/centre/AloftCentre.h"
#include "plugin/ui/sibling/MicrophoneStage.h"
#include "plugin/ui/sibling/StrataCentre.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qw::ui {
namespace {

using qw::spec::Slot;
using qw::spec::Widget;

// Matches layoutColumn's 21-pixel margins and 6-pixel column gap, and makes each column as wide as
// a row's height less 11, so a widget below an 11-pixel caption comes out square. For example, a
// body of 400 with n = 3 gives r = 358 and a width of 42 + 108 = 150. With n = 6 (three rows) the
// width is 48 + 2 × 108 = 264.
int columnWidthFor(int n, int bodyHeight)
{
    int const r = std::max(1, bodyHeight - 42);
    if (n == 0)
        return 42;
    if (n <= 4)
        return std::max(112, 42 + std::max(1, r / n - 11));
    int const m = (n + 1) / 2;
    return std::max(188, 48 + 2 * std::max(1, r / m - 11));
}

// A view is "family.pane". Both halves must be in the lists, so "vellum.graph" matches, while
// "aloft.graph" and a bare "vellum" (empty pane) do not.
bool isSiblingPaneView(juce::String const& view)
{
    auto const family = view.upToFirstOccurrenceOf(".", false, false);
    auto const pane = view.fromFirstOccurrenceOf(".", false, false);
    return (family == "vellum" || family == "halide" || family == "lattice")
           && (pane == "graph" || pane == "readout" || pane == "strip");
}

// The returned index selects the pane in aloftCentre->subgraphs in placeCentreViews. -1 marks a
// view that is not a centre pane.
int centreChildIndex(juce::String const& view)
{
    if (view == "aloft.frozen")
        return 0;
    if (view == "aloft.input")
        return 1;
    if (view == "aloft.readout")
        return 2;
    return -1;
}

// The caption group of each node, by node id: the nearest node at or above
// it that has a group title or sets its own caption size, else the root.
// No node between a group and its leaves sets a size, so every caption of a
// group starts from one inherited size. A node reached along several paths
// keeps the group of the first path from the root, as the sizes it inherits.
std::map<juce::String, juce::String> captionGroupsOf(qw::spec::LayoutDocument const& document)
{
    std::map<juce::String, juce::String> groups;
    auto const* root = document.rootNode();
    if (root == nullptr)
        return groups;
    // A depth-first walk on an explicit stack. Each entry carries the group its parent resolved
    // to, so a node without its own title or size inherits that group.
    std::vector<std::pair<qw::spec::LayoutNode const*, juce::String>> pending { { root, root->id } };
    while (! pending.empty())
    {
        auto const [node, above] = pending.back();
        pending.pop_back();
        // A node can be pushed by two parents before it is visited. Only its first visit assigns
        // its group.
        if (groups.count(node->id) != 0)
            continue;
        // The root never forms a group of its own, even with a title, so nodes with no grouping
        // ancestor share the root's id.
        auto const group = node != root && (node->title.isNotEmpty() || node->fontSize >= 0) ? node->id : above;
        groups.emplace(node->id, group);
        // Children are pushed in reverse so they pop in document order, which makes the first path
        // the leftmost one.
        for (int i = node->children.size(); --i >= 0;)
            if (auto const* child = document.find(node->children[i]); child != nullptr && groups.count(child->id) == 0)
                pending.emplace_back(child, group);
    }
    return groups;
}

// Gives the captions of each group one size: the largest, up to their own,
// at which every one of them fits its place on one line, but not below the
// smallest text the editor draws (a caption that does not fit even then is
// cut short as the label cuts it).
void fitCaptionGroups(std::vector<std::pair<juce::String, juce::Label*>> const& captions)
{
    // Holds the smallest fitted height per group. For example, captions that fit at 12 and at 10
    // both end at 10.
    std::map<juce::String, float> sizes;
    for (auto const& [group, label] : captions)
    {
        // Fits against the text area inside the label's border, the width the label actually draws
        // into.
        auto const area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
        float const fitted = Theme::fittedFont(label->getFont(), label->getText(), (float) area.getWidth()).getHeight();
        auto const [it, added] = sizes.emplace(group, fitted);
        if (! added)
            it->second = std::min(it->second, fitted);
    }
    // A second pass is needed because a group's size is known only after all its captions have
    // been measured.
    for (auto const& [group, label] : captions)
        label->setFont(label->getFont().withHeight(sizes.at(group)));
}

} // namespace

// Finds the bounding box of inked pixels: those with alpha above 24 and at least one channel at
// 235 or below. An image with no such pixel comes back unchanged.
juce::Image trimmedToContent(juce::Image const& image)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            auto const c = data.getPixelColour(x, y);
            if (c.getAlpha() <= 24 || std::min({ c.getRed(), c.getGreen(), c.getBlue() }) > 235)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0)
        return image;
    // For example, ink spanning x 10 to 189 and y 5 to 94 gives a 180 by 90 clip.
    return image.getClippedImage({ left, top, right - left + 1, bottom - top + 1 });
}

juce::Rectangle<int> layoutTreeArea(juce::Rectangle<int> area, Theme::ThreeColumnLayout const& frame)
{
    float lift = 0.0f;
    auto const& shared = Theme::sharedTokens();
    if (auto const it = shared.scalars.find("tree.lift"); it != shared.scalars.end())
        lift = (float) std::lround(it->second);
    // Starts the tree 21 pixels below the left column's top, raised by 0.7 of the rounded
    // "tree.lift" token. For example, top 89 and lift 10 give 103. The trim never exceeds the
    // area's height.
    int const top = clampPositive(frame.leftArea.getY() + 21 - (int) (lift * 0.7f + 0.5f));
    return area.withTrimmedTop(std::min(top, area.getHeight()));
}

juce::Rectangle<int> actionButtonBounds(juce::Rectangle<int> cell)
{
    // The button is 80% by 62% of the smaller of the width and the height less 11, centred. For
    // example, a 100×60 cell gives m = 49 and a 39×30 button at offset (30, 15).
    int const m = std::min(cell.getWidth(), clampPositive(cell.getHeight() - 11));
    int const w = (int) std::lround(0.8 * m);
    int const h = (int) std::lround(0.62 * m);
    return { cell.getX() + (cell.getWidth() - w) / 2, cell.getY() + (cell.getHeight() - h) / 2, w, h };
}

// Joins the last tokenCount dot-separated tokens, clamped to at least 1 and at most the number of
// tokens. Each token is split before every capital and title-cased, so "aloft.attackThreshold"
// with 2 gives "Aloft Attack Threshold" and "LFO" gives "L F O". An id of only dots comes back as
// given.
juce::String automaticCaption(juce::String const& id, int tokenCount)
{
    juce::StringArray tokens;
    tokens.addTokens(id, ".", "");
    tokens.removeEmptyStrings();
    if (tokens.isEmpty())
        return id;
    int const n = juce::jlimit(1, tokens.size(), tokenCount);
    juce::StringArray parts;
    for (int t = tokens.size() - n; t < tokens.size(); ++t)
    {
        juce::StringArray words;
        juce::String word;
        for (auto c : tokens[t])
        {
            if (juce::CharacterFunctions::isUpperCase(c) && word.isNotEmpty())
            {
                words.add(word);
                word = {};
            }
            word += c;
        }
        if (word.isNotEmpty())
            words.add(word);
        for (auto& w : words)
            w = w.substring(0, 1).toUpperCase() + w.substring(1);
        parts.add(words.joinIntoString(" "));
    }
    return parts.joinIntoString(" ");
}

Theme::ThreeColumnLayout QWEditor::layoutFrame()
{
    auto const b = getLocalBounds();
    int const x = b.getX(), y = b.getY();
    // There is a 14-pixel margin on every side, a header at most 53 tall, a gap of up to 8, and
    // the rest is the body. For example, 800×600 gives body top 75 and body height 511.
    int const innerW = clampPositive(b.getWidth() - 28);
    int const innerH = clampPositive(b.getHeight() - 28);
    Theme::ThreeColumnLayout frame;
    frame.headerArea = { x + 14, y + 14, innerW, std::min(innerH, 53) };
    int const headerH = frame.headerArea.getHeight();
    int const g = std::min(innerH - headerH, 8);
    int const top = y + 14 + headerH + g;
    int const body = innerH - headerH - g;
    int const leftWidth = columnWidthFor((int) cellsInSlot(Slot::leftColumn).size(), body);
    int const rightWidth = columnWidthFor((int) cellsInSlot(Slot::rightColumn).size(), body);
    frame.leftArea = { x + 14, top, leftWidth, body };
    frame.rightArea = { x + 14 + innerW - rightWidth, top, rightWidth, body };
    // The centre overlaps each side column by 15 pixels. Taking the minimum keeps its left edge
    // from passing its right edge when the columns crowd together.
    int const centreLeft = std::min(frame.leftArea.getX() + leftWidth - 15, frame.rightArea.getX() + 15);
    int const centreRight = frame.rightArea.getX() + 15;
    // Centre kind 1 gives up 11 pixels at the bottom of the centre.
    int const centreHeight = spec.centreKind == 1 ? clampPositive(body - 11) : body;
    frame.centreArea = { centreLeft, top, centreRight - centreLeft, centreHeight };
    return frame;
}

std::vector<QWEditor::Cell*> QWEditor::cellsInSlot(qw::spec::Slot slot)
{
    // Slot 7 joins the odd slot asked for, never the headerTrailing slot that
    // a header query gathers (else the output controls would move into the
    // header).
    std::vector<Cell*> result;
    for (auto* cell : cells)
    {
        // Hidden cells take no place, so they do not count toward column widths or rows.
        if (! cell->visible)
            continue;
        auto const own = cell->control->slot;
        bool const match = own == slot || (slot == Slot::header && own == Slot::headerTrailing)
                           || (own == Slot::outputSection && ((int) slot % 2) == 1);
        if (match)
            result.push_back(cell);
    }
    // The sort is stable, so cells with equal order keep their order in cells.
    std::stable_sort(result.begin(), result.end(), [](Cell* a, Cell* b) { return a->control->order < b->control->order; });
    return result;
}

void QWEditor::layoutColumn(juce::Rectangle<int> area, qw::spec::Slot slot)
{
    auto const slotCells = cellsInSlot(slot);
    if (slotCells.empty())
        return;
    int const n = (int) slotCells.size();
    // Up to four cells make one column. More make two, with the first column taking the odd one.
    int const columns = n <= 4 ? 1 : 2;
    int const fuller = columns == 1 ? n : (n + 1) / 2;
    juce::Rectangle<int> inner(area.getX() + 21, area.getY() + 21, clampPositive(area.getWidth() - 42),
                               clampPositive(area.getHeight() - 42));
    int const columnWidth = (inner.getWidth() - 6 * (columns - 1)) / columns;
    // Row height comes from the fuller column, so both columns share it. The shorter column is
    // centred vertically: with n = 5 and an inner height of 300, rows are 100 tall and column 1
    // starts 50 lower.
    int const rowHeight = inner.getHeight() / fuller;
    int index = 0;
    for (int c = 0; c < columns; ++c)
    {
        int const count = columns == 1 ? n : (c == 0 ? (n + 1) / 2 : n / 2);
        int const x = inner.getX() + c * (columnWidth + 6);
        int const top = inner.getY() + (inner.getHeight() - count * rowHeight) / 2;
        for (int r = 0; r < count; ++r, ++index)
            slotCells[(size_t) index]->setBounds(x, top + r * rowHeight, columnWidth, rowHeight);
    }
}

juce::StringArray QWEditor::parameterIdsForNode(qw::spec::LayoutNode const& node) const
{
    // The sources take precedence in this order: an explicit list, then every spec control under
    // the prefix (in spec order), then the processor's primary set, else nothing.
    if (! node.parameters.isEmpty())
        return node.parameters;
    juce::StringArray ids;
    if (node.parameterPrefix.isNotEmpty())
    {
        // The dot is appended so that prefix "a.b" takes "a.b.c" but not "a.bc".
        auto const prefix = node.parameterPrefix + ".";
        for (auto const& control : spec.controls)
            if (control.id.startsWith(prefix))
                ids.add(control.id);
        return ids;
    }
    if (node.parameterSet == "primary")
        if (auto* base = dynamic_cast<qw::core::PluginBase*>(&processor))
            return base->getPrimaryParameterIds();
    return ids;
}

std::vector<QWEditor::Cell*> QWEditor::cellsForNode(qw::spec::LayoutNode const& node)
{
    std::vector<Cell*> result;
    // Cells follow the order of the ids. Each id takes the first visible cell with it, and an id
    // with no visible cell adds nothing.
    for (auto const& id : parameterIdsForNode(node))
        for (auto* cell : cells)
            if (cell->visible && cell->control->id == id)
            {
                result.push_back(cell);
                break;
            }
    return result;
}

std::map<juce::String, std::vector<qw::spec::Widget>> QWEditor::controlCountsForTree()
{
    std::map<juce::String, std::vector<qw::spec::Widget>> counts;
    if (layout == nullptr)
        return counts;
    for (auto const& [id, node] : layout->nodes)
    {
        // Every node gets an entry, even an empty one, listing the widget kinds that layoutTree
        // sizes the node for.
        auto& kinds = counts[id];
        for (auto* cell : cellsForNode(node))
            kinds.push_back(cell->control->widget);
    }
    return counts;
}

void QWEditor::applyCellThemeNode(Cell& cell, juce::String const& nodeId)
{
    // Tags a component with the node id so the theme can look up that node's tokens. The parts are
    // then laid out again, since new tokens can change their sizes.
    auto tag = [&nodeId](juce::Component& c) { c.getProperties().set(property::themeNode, nodeId); };
    // Only the first branch that matches runs: a knob cell goes before a slider, a selector or
    // another widget.
    if (auto* knob = cell.knob.get())
    {
        tag(*knob);
        tag(knob->valueSlider);
        tag(knob->variationSlider);
        tag(knob->valueReadout);
        tag(knob->variationReadout);
        knob->resized();
        knob->valueReadout.refresh();
        knob->variationReadout.refresh();
        knob->repaint();
        cell.resized();
    }
    else if (auto* slider = cell.slider.get())
    {
        tag(*slider);
        slider->resized();
    }
    else if (auto* selector = cell.segmentedButton.get())
    {
        tag(*selector);
        bool const vertical = selector->isVertical();
        int const length = vertical ? selector->getHeight() : selector->getWidth();
        for (size_t i = 0; i < selector->buttons.size(); ++i)
        {
            // Segment edges are fractions of the selector's length. For example, edges 0, 0.5 and
            // 1 over a width of 120 place the buttons at 0 to 60 and 60 to 120.
            int const from = (int) std::lround(selector->segmentEdge((int) i) * (float) length);
            int const to = (int) std::lround(selector->segmentEdge((int) i + 1) * (float) length);
            if (vertical)
                selector->buttons[i]->setBounds(0, from, selector->getWidth(), to - from);
            else
                selector->buttons[i]->setBounds(from, 0, to - from, selector->getHeight());
        }
    }
    else if (auto* w = cell.widget())
    {
        tag(*w);
    }
}

void QWEditor::layoutFromTree(juce::Rectangle<int> area)
{
    if (layout == nullptr)
        return;
    auto const& document = *layout;
    // Stores the placement in placed, sized from the widget kinds each node will hold.
    placed = qw::spec::layoutTree(document, area, controlCountsForTree());
    auto const& table = resolvedSizes();

    std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> centreNodes, siblingNodes;
    auto const groups = captionGroupsOf(document);
    std::vector<std::pair<juce::String, juce::Label*>> captions;

    for (auto const& item : placed)
    {
        auto const& node = *item.node;
        auto const resolved = table.of(node);
        int const padding = resolved.padding;
        int const fontSize = resolved.fontSize;
        int const gap = resolved.gap;
        // The inner area is the node less its padding on each side, and less the title's band when
        // the node has a title.
        juce::Rectangle<int> inner(item.bounds.getX() + padding, item.bounds.getY() + padding,
                                   clampPositive(item.bounds.getWidth() - 2 * padding),
                                   clampPositive(item.bounds.getHeight() - 2 * padding));
        if (node.title.isNotEmpty())
            inner = qw::spec::labelBandFor(inner, node.labelPlacement, fontSize, gap).content;

        auto const& view = node.view;
        // A node with a view only records bounds or queues a pane. It never places cells, even if
        // it lists parameters.
        if (view.isNotEmpty())
        {
            if (view == "strings.stage")
                stringsStageBounds = inner;
            else if (view == "microphone.stage")
                microphoneStageBounds = inner;
            else if (view == "product.image" || view == "product.image.turned")
            {
                productImageBounds = inner;
                productImageTurned = view == "product.image.turned";
                // The product image is trimmed once; later layouts reuse the trimmed copy.
                if (! trimmedProductImage.isValid() && productImage.isValid())
                    trimmedProductImage = trimmedToContent(productImage);
            }
            else if (centreChildIndex(view) >= 0)
                centreNodes.emplace_back(item, inner);
            else if (isSiblingPaneView(view))
                siblingNodes.emplace_back(item, inner);
            else if (view == "text.readout" && textReadoutSource != nullptr)
                textReadoutFor(node.id).setBounds(inner);
            continue;
        }

        auto const nodeCells = cellsForNode(node);
        if (nodeCells.empty())
            continue;

        std::vector<qw::spec::Size> sizes;
        for (auto* cell : nodeCells)
        {
            auto size = qw::spec::widgetCellSize(document, node, cell->control->widget);
            // A knob cell is at least an equal share of the inner width. For example, 300 wide
            // with 3 cells gives 100.
            if (cell->knob != nullptr)
                size.width = std::max(size.width, inner.getWidth() / (int) nodeCells.size());
            sizes.push_back(size);
        }
        auto const grid = qw::spec::computeCellGrid(node.direction, node.gridRows, node.gridColumns, sizes);
        auto const columnEdges = qw::spec::distributeVariableCells(grid.columnWidths, inner.getWidth(), node.justify);
        auto const rowEdges = qw::spec::distributeVariableCells(grid.rowHeights, inner.getHeight(), node.justify);

        for (size_t k = 0; k < nodeCells.size(); ++k)
        {
            auto* cell = nodeCells[k];
            int const kk = (int) k;
            // Cells fill by column unless the direction is row. For example, with 2 rows, k = 3
            // lands at column 1, row 1; in row direction with 3 columns, k = 4 lands at column 1,
            // row 1.
            int const column = node.direction != qw::spec::Direction::row ? kk / std::max(1, grid.rows)
                                                                           : kk % std::max(1, grid.columns);
            int const row = node.direction != qw::spec::Direction::row ? kk % std::max(1, grid.rows)
                                                                        : kk / std::max(1, grid.columns);
            // A cell beyond the grid is skipped and keeps its previous bounds.
            if (column >= grid.columns || row >= grid.rows)
                continue;
            // A cell gets the smaller of its grid track and its distributed span, and is centred
            // within it.
            int const availableW = std::min(grid.columnWidths[(size_t) column],
                                            columnEdges[(size_t) column + 1] - columnEdges[(size_t) column]);
            int const availableH = std::min(grid.rowHeights[(size_t) row], rowEdges[(size_t) row + 1] - rowEdges[(size_t) row]);
            int const w = std::min(sizes[k].width, availableW);
            int const h = std::min(sizes[k].height, availableH);
            int const x = inner.getX() + columnEdges[(size_t) column] + (availableW - w) / 2;
            int const y = inner.getY() + rowEdges[(size_t) row] + (availableH - h) / 2;

            // The label fields are set before setBounds, whose resize reads them.
            cell->placedByLayout = true;
            cell->labelFontSize = fontSize;
            cell->labelGap = gap;
            cell->labelPlacement = node.labelPlacement;
            cell->setBounds(x, y, clampPositive(w), clampPositive(h));
            cell->getProperties().set(property::themeNode, node.id);
            applyCellThemeNode(*cell, node.id);

            if (cell->label != nullptr)
            {
                // The node font is set here and may be reduced by fitCaptionGroups once every
                // caption is known.
                cell->label->setFont(Theme::sansOptions((float) fontSize));
                auto const& control = *cell->control;
                juce::String name;
                if (controlActivity != nullptr)
                    name = controlActivity->controlDisplayName(control.id);
                // The activity's display name, translated, wins. An automatic caption is used only
                // when the spec gives no label; otherwise the label keeps its text.
                if (name.isNotEmpty())
                    cell->label->setText(juce::translate(name), juce::dontSendNotification);
                else if (control.label.isEmpty())
                    if (auto const automatic = automaticCaption(control.id, node.captionTokenCount); automatic.isNotEmpty())
                        cell->label->setText(automatic, juce::dontSendNotification);
                auto const group = groups.find(node.id);
                // A node missing from the group map forms a group under its own id.
                captions.emplace_back(group != groups.end() ? group->second : node.id, cell->label.get());
            }
        }
    }
    // Fitting runs after the loop so a group whose captions span several nodes ends at one size.
    fitCaptionGroups(captions);

    if (stringsStage != nullptr)
        stringsStage->setBounds(stringsStageBounds);
    if (microphoneStage != nullptr)
        microphoneStage->setBounds(microphoneStageBounds);
    placeCentreViews(centreNodes);
    placeSiblingPanes(siblingNodes);
}

namespace {

juce::Rectangle<int> unionOf(std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> const& kept)
{
    // Empty inner rectangles are ignored. If every one is empty, the union stays empty.
    juce::Rectangle<int> all;
    for (auto const& [item, inner] : kept)
        if (! inner.isEmpty())
            all = all.isEmpty() ? inner : all.getUnion(inner);
    return all;
}

} // namespace

qw::spec::ThemeTokens const& QWEditor::tokensOfNode(juce::String const& id) const
{
    // An empty id, or one with no tokens of its own, uses the base tokens.
    if (id.isNotEmpty())
        if (auto const it = theme.nodeTokens.find(id); it != theme.nodeTokens.end())
            return it->second;
    return theme.baseTokens;
}

void QWEditor::placeCentreViews(std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> const& kept)
{
    if (aloftCentre == nullptr || kept.empty())
        return;
    // The centre spans the union of its panes' areas. Each pane is placed relative to the union's
    // origin: a union at (300, 80) and an inner area at (320, 100) put the pane at (20, 20).
    auto const all = unionOf(kept);
    aloftCentre->setBounds(all);
    auto& panes = aloftCentre->subgraphs;
    // Every pane is hidden first, so a pane that no node names stays hidden.
    for (auto& pane : panes)
        pane->setVisible(false);
    for (auto const& [item, inner] : kept)
    {
        int const index = centreChildIndex(item.node->view);
        if (index < 0 || index >= (int) panes.size())
            continue;
        auto& pane = *panes[(size_t) index];
        pane.setVisible(true);
        pane.setBounds(inner - all.getPosition());
        auto const& tokens = tokensOfNode(item.node->id);
        pane.palette = Theme::visualPaletteFrom(tokens);
        auto const fill = tokens.colours.find("fill");
        // Uses the node's "fill" colour, else the gallery background.
        pane.background = fill != tokens.colours.end() ? fill->second : Theme::galleryBackground();
        pane.visualThemeChanged();
        pane.repaint();
    }
}

void QWEditor::placeSiblingPanes(std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> const& kept)
{
    if (strataCentre == nullptr || kept.empty())
        return;
    auto const all = unionOf(kept);
    strataCentre->setBounds(all);
    // Unlike the centre panes, sibling panes are not hidden first, and views that pane() does not
    // return are skipped.
    for (auto const& [item, inner] : kept)
        if (auto* pane = strataCentre->pane(item.node->view))
        {
            pane->setBounds(inner - all.getPosition());
            auto const& tokens = tokensOfNode(item.node->id);
            pane->palette = Theme::visualPaletteFrom(tokens);
            auto const fill = tokens.colours.find("fill");
            pane->background = fill != tokens.colours.end() ? fill->second : Theme::galleryBackground();
            pane->repaint();
        }
}

void QWEditor::Cell::resized()
{
    auto const bounds = getLocalBounds();
    juce::Rectangle<int> captionArea, widgetArea;
    // Without a layout font size, the caption is an 11-pixel strip at the top; otherwise
    // labelBandFor splits the bounds.
    if (labelFontSize < 0)
    {
        captionArea = bounds.withHeight(std::min(bounds.getHeight(), 11));
        widgetArea = bounds.withTrimmedTop(captionArea.getHeight());
    }
    else
    {
        auto const bands = qw::spec::labelBandFor(bounds, labelPlacement, labelFontSize, labelGap);
        captionArea = bands.band;
        widgetArea = bands.content;
    }
    // A cell without a label gives all of its bounds to the widget.
    if (label == nullptr)
        widgetArea = bounds;

    if (knob != nullptr)
    {
        qw::spec::ThemeTokens tokens;
        if (auto* knobTheme = dynamic_cast<Theme*>(&knob->getLookAndFeel()))
            tokens = knobTheme->stateTokens(knobTheme->styleForWidget(*knob), false, false, knob->isEnabled());
        auto scalar = [&tokens](char const* name) -> std::optional<float> {
            auto const it = tokens.scalars.find(name);
            return it != tokens.scalars.end() ? std::optional<float>(it->second) : std::nullopt;
        };
        // The knob scale is clamped to 0.5–1.5 and defaults to 1.12.
        float const scale = juce::jlimit(0.5f, 1.5f, scalar("knob.pairedSizeScale").value_or(1.12f));
        if (label != nullptr)
        {
            auto const liftToken = scalar("knob.pairedLabelLift");
            // The label is raised by 0.7 of the lift token, or by 4 pixels without one.
            int const lift = liftToken ? (int) std::lround(0.7f * *liftToken) : 4;
            label->setBounds(captionArea.translated(0, -lift));
        }
        float readout = 11.2f;
        if (auto const r = scalar("knob.pairedReadoutHeight"))
            readout = *r > 1.0f ? 0.7f * *r : 0.7f;
        // For example, a 100×80 widget area gives d = 64.6, a diameter of 72.4 and a height of 84,
        // centred at 2 pixels above the area's top.
        float const d = (float) std::min(widgetArea.getWidth(), widgetArea.getHeight()) - 11.2f - 4.2f;
        float const diameter = d > 1.0f ? d * scale : scale;
        int const height = (int) std::lround(diameter + readout);
        int const top = widgetArea.getY() + (widgetArea.getHeight() - height) / 2 + (int) std::lround((readout - 11.2f) * 0.5f);
        knob->setBounds(widgetArea.getX(), top, widgetArea.getWidth(), height);
        return;
    }

    if (slider != nullptr)
    {
        // A slider that is not a knob widget takes the whole cell and places no caption.
        if (control->widget != qw::spec::Widget::knob)
        {
            slider->setBounds(bounds);
            return;
        }
        if (label != nullptr)
            label->setBounds(captionArea);
        int const h = std::min(widgetArea.getWidth(), widgetArea.getHeight());
        slider->setBounds(widgetArea.getX(), widgetArea.getY() + (widgetArea.getHeight() - h) / 2, widgetArea.getWidth(), h);
        return;
    }

    if (comboBox != nullptr)
    {
        if (label != nullptr)
            label->setBounds(captionArea);
        // The combo box is at most 20 tall, centred in the widget area.
        int const h = std::min(widgetArea.getHeight(), 20);
        comboBox->setBounds(widgetArea.getX(), widgetArea.getY() + (widgetArea.getHeight() - h) / 2, widgetArea.getWidth(), h);
        return;
    }

    if (auto* w = widget())
        w->setBounds(placedByLayout ? bounds : actionButtonBounds(bounds));
}

}
