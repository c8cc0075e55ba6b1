/*
 * Draws a choice selector as one rounded bar split into segments, with a child OptionButton over
 * each segment. The selection is held outside the bar: the getter reads the chosen index and the
 * setter writes it, and select always reads the index back through the getter, so the bar shows
 * what the getter then reports. The children take clicks, focus and keys, and pass arrow keys on
 * to the owner. Each state change repaints the owner, whose paint draws the fills, dividers,
 * symbols or labels, and focus rings. Theme tokens can override the orientation, the first of two
 * segments' width, the labels and the selected colour.
 */
#include "plugin/ui/SegmentedButton.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

#include <cmath>

namespace qw::ui
{
namespace
{

using qw::spec::ChoiceSymbol;

bool isPrevious(const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::leftKey || key.getKeyCode() == juce::KeyPress::upKey;
}

bool isNext(const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::rightKey || key.getKeyCode() == juce::KeyPress::downKey;
}

} // namespace

// Segments ---------------------------------------------------------------------

SegmentedButton::OptionButton::OptionButton(const juce::String& choice, SegmentedButton& o, int i)
    : juce::Button(choice), owner(&o), index(i)
{
}

void SegmentedButton::OptionButton::mouseEnter(const juce::MouseEvent& e)
{
    owner->setHovered(index);
    juce::Button::mouseEnter(e);
}

void SegmentedButton::OptionButton::mouseExit(const juce::MouseEvent& e)
{
    owner->setHovered(-1);
    juce::Button::mouseExit(e);
}

// A mouse press hides the focus ring, and a key or keyboard focus shows it again; the owner
// repaints because it draws the ring.
void SegmentedButton::OptionButton::mouseDown(const juce::MouseEvent& e)
{
    showFocusRing = false;
    owner->repaint();
    juce::Button::mouseDown(e);
}

bool SegmentedButton::OptionButton::keyPressed(const juce::KeyPress& key)
{
    showFocusRing = true;
    owner->repaint();
    // Arrow keys go to the owner first; Return on an enabled segment clicks it, and its onClick
    // selects it.
    if (owner->handleKey(key))
        return true;
    if (key.getKeyCode() == juce::KeyPress::returnKey && isEnabled())
    {
        triggerClick();
        return true;
    }
    return false;
}

// Focus that comes from a click leaves the ring hidden.
void SegmentedButton::OptionButton::focusGained(FocusChangeType cause)
{
    if (cause != focusChangedByMouseClick)
        showFocusRing = true;
    owner->repaint();
}

void SegmentedButton::OptionButton::focusLost(FocusChangeType)
{
    showFocusRing = false;
    owner->repaint();
}

void SegmentedButton::OptionButton::buttonStateChanged()
{
    owner->repaint();
}

// Selector ---------------------------------------------------------------------

SegmentedButton::SegmentedButton(juce::StringArray c, std::function<int()> g, std::function<void(int)> s,
                                 juce::String t, bool v, std::vector<ChoiceSymbol> sy)
    : choices(std::move(c)), getter(std::move(g)), setter(std::move(s)), tooltip(std::move(t)), vertical(v),
      symbols(std::move(sy))
{
    getProperties().set(property::themeStyle, "button");
    for (int i = 0; i < choices.size(); ++i)
    {
        auto button = std::make_unique<OptionButton>(choices[i], *this, i);
        button->setTitle(choices[i]);
        button->setDescription(tooltip);
        button->setHelpText(tooltip);
        button->setTooltip(choices[i] + ": " + tooltip);
        button->setRadioGroupId(1);
        button->setClickingTogglesState(true);
        auto* raw = button.get();
        // A click that leaves the segment on selects it through the setter. One that leaves it off
        // puts its toggle back to whether it is the current choice, so it matches the getter
        // again.
        button->onClick = [this, raw] {
            if (raw->getToggleState())
            {
                if (raw->index < choices.size())
                    select(raw->index);
            }
            else
            {
                raw->setToggleState(raw->index == currentIndex(), juce::dontSendNotification);
            }
        };
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }
    refreshSelection();
}

// Children are detached before the unique_ptrs destroy them, so the component holds no pointer to
// a deleted child.
SegmentedButton::~SegmentedButton()
{
    for (auto& button : buttons)
        removeChildComponent(button.get());
    buttons.clear();
}

// A button.orientation token of "vertical" or "horizontal" overrides the constructor's flag; any
// other value, or no token, leaves the flag in force.
bool SegmentedButton::isVertical() const
{
    const auto orientation = resolvedStateTokens(false, false).strings;
    if (const auto it = orientation.find("button.orientation"); it != orientation.end())
    {
        if (it->second == "vertical")
            return true;
        if (it->second == "horizontal")
            return false;
    }
    return vertical;
}

// Where segment i starts along the bar, as a share of its length, with edge count at 1. Shares are
// equal (three choices put edge 1 at 0.333). A horizontal pair with a positive
// button.firstSegmentWidth token instead puts the middle edge at 0.7 × that width / the component
// width, clamped to 0.05..0.95: a width of 60 on a 100 px bar gives 0.42.
float SegmentedButton::segmentEdge(int i) const
{
    const int count = choices.size();
    if (! isVertical() && count == 2 && i == 1)
    {
        const int width = getWidth();
        if (width <= 0)
            return 0.5f;
        const auto tokens = resolvedStateTokens(false, false);
        if (const auto first = scalarIn(tokens, "button.firstSegmentWidth"); first && *first > 0.0f)
            return juce::jlimit(0.05f, 0.95f, 0.7f * *first / (float) width);
    }
    return count > 0 ? (float) i / (float) count : 0.0f;
}

qw::spec::ThemeTokens SegmentedButton::resolvedStateTokens(bool hovered, bool pressed) const
{
    return widgetStateTokens(*this, hovered, pressed);
}

// The getter's index is clamped to the choices: with three choices, 5 reads as 2 and -1 as 0. With
// no getter the index is 0.
int SegmentedButton::currentIndex() const
{
    if (! getter)
        return 0;
    return juce::jlimit(0, std::max(0, choices.size() - 1), getter());
}

// selectedIndex caches the index the toggles last showed, so an unchanged getter costs no toggle
// updates and no repaint.
void SegmentedButton::refreshSelection()
{
    const int current = currentIndex();
    if (current == selectedIndex)
        return;
    selectedIndex = current;
    for (auto& button : buttons)
        button->setToggleState(button->index == current, juce::dontSendNotification);
    repaint();
}

// Clearing the cache makes refreshSelection reread the getter and reset every toggle, even when
// the setter left the index as it was.
void SegmentedButton::select(int target)
{
    if (setter)
        setter(target);
    selectedIndex = -1;
    refreshSelection();
}

// Steps once with the arrow keys and stops at either end without wrapping. With three choices at
// 2, next stays at 2 and previous gives 1. With no getter or a negative index, next gives 1 (0
// with one choice) and previous gives 0. Any other key, no choices or a disabled bar return false,
// so the key passes on.
bool SegmentedButton::handleKey(const juce::KeyPress& key)
{
    const bool next = isNext(key);
    if (! isEnabled() || choices.isEmpty() || ! (next || isPrevious(key)))
        return false;

    const int count = choices.size();
    int target = next ? std::min(1, count - 1) : 0;
    if (getter)
    {
        const int raw = getter();
        if (raw >= 0)
        {
            const int c = juce::jlimit(0, count - 1, raw);
            target = next ? std::min(c + 1, count - 1) : std::max(0, c - 1);
        }
    }
    select(target);

    // Keyboard focus follows the selection to the segment the getter now reports, but only while
    // the bar is showing.
    if (isShowing())
    {
        const int current = currentIndex();
        if (current < (int) buttons.size())
            buttons[(size_t) current]->grabKeyboardFocus();
    }
    return true;
}

// Finds the segment under a point by its share of the bar's length. On a 300 px bar with three
// equal segments, x = 150 gives 0.5, which is past edge 1 (0.333) but not past edge 2 (0.667), so
// the result is segment 1. Points past the end give the last segment, and no choices or no length
// give -1.
int SegmentedButton::segmentAt(juce::Point<float> position) const
{
    const int count = choices.size();
    const bool isVert = isVertical();
    const float length = (float) (isVert ? getHeight() : getWidth());
    if (count == 0 || length <= 0.0f)
        return -1;
    const float p = (isVert ? position.y : position.x) / length;
    for (int i = 0; i < count - 1; ++i)
        if (segmentEdge(i + 1) > p)
            return i;
    return count - 1;
}

void SegmentedButton::setHovered(int index)
{
    if (index == hoveredIndex)
        return;
    hoveredIndex = index;
    repaint();
}

void SegmentedButton::mouseMove(const juce::MouseEvent& e)
{
    setHovered(segmentAt(e.position));
}

void SegmentedButton::mouseExit(const juce::MouseEvent&)
{
    setHovered(-1);
}

// Presses that reach the bar itself select the segment under them at once, on the press.
void SegmentedButton::mouseDown(const juce::MouseEvent& e)
{
    const int target = segmentAt(e.position);
    if (target >= 0)
        select(target);
}

// Dragging moves only the hover; the selection stays where the press put it.
void SegmentedButton::mouseDrag(const juce::MouseEvent& e)
{
    mouseMove(e);
}

void SegmentedButton::mouseUp(const juce::MouseEvent&)
{
    repaint();
}

// A new look may change the tokens for orientation and first-segment width, so the segments are
// laid out again.
void SegmentedButton::lookAndFeelChanged()
{
    resized();
    repaint();
}

bool SegmentedButton::keyPressed(const juce::KeyPress& key)
{
    return handleKey(key);
}

// Each child spans from its own rounded edge to the next one, rounded the same way, so
// neighbouring segments meet with no gap or overlap.
void SegmentedButton::resized()
{
    const bool isVert = isVertical();
    const float length = (float) (isVert ? getHeight() : getWidth());
    for (auto& button : buttons)
    {
        const int start = juce::roundToInt(segmentEdge(button->index) * length);
        const int size = juce::roundToInt(segmentEdge(button->index + 1) * length) - start;
        if (isVert)
            button->setBounds(0, start, getWidth(), size);
        else
            button->setBounds(start, 0, size, getHeight());
    }
}

// Symbol outlines in a unit square, with y growing downwards, which paint scales into a segment.
// Sine and verticalSine are one cycle in 32 steps. Triangle peaks at 0.25 and bottoms at 0.75.
// RandomSteps is a fixed staircase of four levels. Approach decays from 0.9 to about 0.185 beside
// a flat line at 0.18.
juce::Path SegmentedButton::symbolPath(ChoiceSymbol symbol)
{
    constexpr float turn = juce::MathConstants<float>::twoPi;
    juce::Path path;
    switch (symbol)
    {
    case ChoiceSymbol::sine:
        path.startNewSubPath(0.0f, 0.5f);
        for (int k = 1; k <= 32; ++k)
            path.lineTo((float) k / 32.0f, 0.5f - 0.5f * std::sin(turn * (float) k / 32.0f));
        break;
    case ChoiceSymbol::triangle:
        path.startNewSubPath(0.0f, 0.5f);
        path.lineTo(0.25f, 0.0f);
        path.lineTo(0.75f, 1.0f);
        path.lineTo(1.0f, 0.5f);
        break;
    case ChoiceSymbol::saw:
        path.startNewSubPath(0.0f, 1.0f);
        path.lineTo(1.0f, 0.0f);
        path.lineTo(1.0f, 1.0f);
        break;
    case ChoiceSymbol::randomSteps:
    {
        static constexpr float points[][2] = { { 0.0f, 0.65f }, { 0.2f, 0.65f }, { 0.2f, 0.2f },  { 0.45f, 0.2f },
                                               { 0.45f, 0.8f }, { 0.68f, 0.8f }, { 0.68f, 0.4f }, { 1.0f, 0.4f } };
        path.startNewSubPath(points[0][0], points[0][1]);
        for (size_t k = 1; k < std::size(points); ++k)
            path.lineTo(points[k][0], points[k][1]);
        break;
    }
    case ChoiceSymbol::approach:
        path.startNewSubPath(0.0f, 0.9f);
        for (int k = 1; k <= 24; ++k)
            path.lineTo((float) k / 24.0f, 0.72f * std::exp(-5.0f * (float) k / 24.0f) + 0.18f);
        path.startNewSubPath(0.65f, 0.18f);
        path.lineTo(1.0f, 0.18f);
        break;
    case ChoiceSymbol::verticalSine:
        path.startNewSubPath(0.5f, 0.0f);
        for (int k = 1; k <= 32; ++k)
            path.lineTo(0.5f + 0.5f * std::sin(turn * (float) k / 32.0f), (float) k / 32.0f);
        break;
    }
    return path;
}

void SegmentedButton::paint(juce::Graphics& g)
{
    // These are the tokens of the bar at rest, so hovering or pressing a segment does not change
    // the colours drawn here.
    const auto tokens = resolvedStateTokens(false, false);
    const auto fill = roleColour(tokens, "fill", juce::Colours::white);
    const auto draw = roleColour(tokens, "draw", juce::Colours::black);
    const auto ink = legibleInk(roleColour(tokens, "fg", juce::Colours::black), fill);
    const auto selectedInk = roleColour(tokens, "button.selected", ink);

    // The bar is inset by 0.7 on each side, so the 0.7-wide outline stroked at the end stays
    // within the bounds.
    const juce::Rectangle<float> outer(0.7f, 0.7f, std::max(0.0f, (float) getWidth() - 1.4f),
                                       std::max(0.0f, (float) getHeight() - 1.4f));
    juce::Path outline;
    outline.addRoundedRectangle(outer, 2.8f);
    // Each colour channel of the background is the fill's times 10/11, with alpha kept: 220
    // becomes 200.
    const auto darker = [](juce::uint8 c) { return (juce::uint8) (c * 10 / 11); };
    g.setColour(juce::Colour(darker(fill.getRed()), darker(fill.getGreen()), darker(fill.getBlue()), fill.getAlpha()));
    g.fillPath(outline);

    const int count = choices.size();
    // With no choices only the background is drawn, and no outline.
    if (count == 0)
        return;

    const bool isVert = isVertical();
    const float length = isVert ? outer.getHeight() : outer.getWidth();
    const int current = currentIndex();
    const auto trailingInset = scalarIn(tokens, "button.trailingInset");
    {
        juce::Graphics::ScopedSaveState saved(g);
        // Clipping to the rounded outline stops the selected fills and the dividers at the
        // corners.
        g.reduceClipRegion(outline);

        for (int i = 0; i < count; ++i)
        {
            const float start = segmentEdge(i) * length;
            const float size = std::max(0.0f, (segmentEdge(i + 1) - segmentEdge(i)) * length);
            const auto segment = isVert ? juce::Rectangle<float>(outer.getX(), outer.getY() + start, outer.getWidth(), size)
                                        : juce::Rectangle<float>(outer.getX() + start, outer.getY(), size, outer.getHeight());
            const bool selected = i == current;

            if (selected)
            {
                const auto inner = juce::Rectangle<float>(segment.getX() + 1.5f, segment.getY() + 1.5f,
                                                          std::max(0.0f, segment.getWidth() - 3.0f),
                                                          std::max(0.0f, segment.getHeight() - 3.0f));
                g.setColour(fill.brighter(0.1f));
                g.fillRoundedRectangle(inner, 2.8f);
                g.setColour(draw.withAlpha(0.55f));
                g.drawRoundedRectangle(inner, 2.8f, 0.7f);
            }

            if (i > 0)
            {
                g.setColour(draw.withAlpha(0.3f));
                if (isVert)
                    g.drawLine(outer.getX(), segment.getY(), outer.getRight(), segment.getY(), 1.0f);
                else
                    g.drawLine(segment.getX(), outer.getY(), segment.getX(), outer.getBottom(), 1.0f);
            }

            // Unselected content is drawn in the ink at 45% alpha; the selected segment uses the
            // button.selected colour, or the ink when that token is absent.
            const auto content = selected ? selectedInk : ink.withAlpha(0.45f);
            g.setColour(content);
            // Segments with a symbol draw the symbol instead of a label, and segments past the end
            // of the symbol list fall back to text.
            if ((size_t) i < symbols.size())
            {
                const auto area = isVert ? juce::Rectangle<float>(segment.getX() + 3.5f, segment.getY() + 2.1f,
                                                                  std::max(1.0f, segment.getWidth() - 7.0f),
                                                                  std::max(1.0f, segment.getHeight() - 4.2f))
                                         : juce::Rectangle<float>(segment.getX() + 3.5f, segment.getY() + 3.5f,
                                                                  std::max(1.0f, segment.getWidth() - 7.0f),
                                                                  std::max(1.0f, segment.getHeight() - 7.0f));
                auto path = symbolPath(symbols[(size_t) i]);
                path.applyTransform(juce::AffineTransform::scale(area.getWidth(), area.getHeight())
                                        .translated(area.getX(), area.getY()));
                g.strokePath(path, juce::PathStrokeType(selected ? 1.26f : 0.84f, juce::PathStrokeType::mitered,
                                                        juce::PathStrokeType::butt));
            }
            else
            {
                auto font = Theme::sansOptions(10.5f);
                if (selected)
                    font = Theme::boldOf(font);
                const int sx = juce::roundToInt(segment.getX()), sy = juce::roundToInt(segment.getY());
                const int sw = juce::roundToInt(segment.getWidth()), sh = juce::roundToInt(segment.getHeight());
                juce::Rectangle<int> area(sx + 3, sy + 1, std::max(0, sw - 6), std::max(0, sh - 2));
                // button.trailingInset narrows the last horizontal segment's text area from the
                // right, down to no less than zero width.
                if (! isVert && i == count - 1 && trailingInset)
                    area.setWidth(area.getWidth() - std::min(area.getWidth(), juce::roundToInt(*trailingInset)));
                const auto labelToken = "button.label." + juce::String(i);
                // A button.label.<index> token changes only the text drawn; the title and tooltip
                // keep the choice's own text.
                const auto text = Theme::stringOrIn(tokens, labelToken, choices[i]);
                g.setFont(font);
                g.drawFittedText(text, area, juce::Justification::centred, 1, 0.7f);
            }

            if ((size_t) i < buttons.size() && buttons[(size_t) i]->showFocusRing)
            {
                g.setColour(ink.withAlpha(0.85f));
                g.drawRoundedRectangle(segment.getX() + 2.5f, segment.getY() + 2.5f,
                                       std::max(0.0f, segment.getWidth() - 5.0f),
                                       std::max(0.0f, segment.getHeight() - 5.0f), 2.8f, 1.05f);
            }
        }
    }

    // The outline is stroked after the clip is restored, so the stroke is drawn at its full width.
    g.setColour(draw.withAlpha(0.45f));
    g.strokePath(outline, juce::PathStrokeType(0.7f));
}

} // namespace qw::ui
