/*
 * Implements the parameter-driven buttons and a listener that keeps a toggle from being clicked
 * off. SetResetButton and MomentaryButton write boolean parameters through pressParameter and
 * releaseParameter, and their `holding` and `pressed` flags make sure each opened gesture is
 * closed once, including from their destructors. LatchButton instead writes through a
 * ParameterAttachment whose callback keeps `latched` in step with the parameter. The latch and
 * momentary faces share paintButtonFace, while the set/reset face has its own paint with a glow
 * and a reset icon.
 */
#include "plugin/ui/ControlButtons.h"

#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

namespace qw::ui
{
namespace
{

// Pulses of a boolean parameter: a press opens a change gesture at 1, a
// release goes back to 0 and closes it. A missing parameter is skipped.
void pressParameter(juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    // An unknown id gives no parameter, so nothing is written here, and releaseParameter skips the
    // same id, which keeps begin and end gestures paired.
    if (auto* parameter = tree.getParameter(id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(1.0f);
    }
}

void releaseParameter(juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    if (auto* parameter = tree.getParameter(id))
    {
        // The value returns to 0 before the gesture closes, so the host sees both writes inside
        // the same gesture.
        parameter->setValueNotifyingHost(0.0f);
        parameter->endChangeGesture();
    }
}

bool isPressKey(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Modified presses return false, so keyPressed passes them on unconsumed.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    return key.getKeyCode() == juce::KeyPress::spaceKey || key.getKeyCode() == juce::KeyPress::returnKey;
}

juce::Rectangle<float> faceOf(const juce::Component& component)
{
    // Inset 0.7 px on each side so a 1 px outline centred on the face edge stays inside the
    // bounds; a 40×20 component gives a face at (0.7, 0.7) sized 38.6×18.6, and a size under 1.4
    // px clamps to 0.
    return { 0.7f, 0.7f, std::max(0.0f, (float) component.getWidth() - 1.4f),
             std::max(0.0f, (float) component.getHeight() - 1.4f) };
}

bool isInside(const juce::Component& component, juce::Point<int> p)
{
    // Half-open bounds: a mouse-up at x == width counts as outside, so a drag off the right edge
    // cancels the click.
    return p.x >= 0 && p.y >= 0 && p.x < component.getWidth() && p.y < component.getHeight();
}

} // namespace

void paintButtonFace(juce::Graphics& g, const juce::Component& component, const juce::String& label, bool engaged,
                     EngagedLook look)
{
    const auto tokens = widgetStateTokens(component, component.isMouseOver(true), component.isMouseButtonDown(true));
    const auto face = faceOf(component);
    // 70% of the theme's frame radius, so the default 3 gives 2.1.
    const float radius = 0.7f * scalarIn(tokens, "frame.radius").value_or(3.0f);
    const auto fill = roleColour(tokens, "fill", juce::Colours::white);
    const auto ink = legibleInk(roleColour(tokens, "fg", juce::Colours::black), fill);
    // Inverted only when engaged: fill and ink swap for the face and the label, and the outline
    // takes the ink.
    const bool inverted = engaged && look == EngagedLook::inverted;

    g.setColour(inverted ? ink : fill);
    g.fillRoundedRectangle(face, radius);

    const float x = face.getX(), y = face.getY(), w = face.getWidth(), h = face.getHeight();
    if (engaged && look == EngagedLook::hatched)
    {
        // Restores the clip when the block ends, so the label and outline drawn after are not
        // clipped to the hatch area.
        juce::Graphics::ScopedSaveState saved(g);
        const auto inner = juce::Rectangle<float>(x + 1.0f, y + 1.0f, std::max(0.0f, w - 2.0f), std::max(0.0f, h - 2.0f));
        juce::Path clip;
        clip.addRoundedRectangle(inner, radius);
        g.reduceClipRegion(clip);
        g.setColour(juce::Colours::black.withAlpha(0.13f));
        const float hh = inner.getHeight();
        // Diagonals 4.2 px apart, each rising hh to the right; starting hh left of the inner area
        // lets the first lines already cross its bottom-left corner.
        for (float q = inner.getX() - hh; q < inner.getRight(); q += 4.2f)
            g.drawLine(q, inner.getY() + hh, q + hh, inner.getY(), 1.0f);
    }

    g.setColour(inverted ? fill : ink);
    g.setFont(Theme::sansOptions(13.0f));
    g.drawFittedText(label,
                     juce::Rectangle<float>(x + 4.0f, y + 2.0f, std::max(0.0f, w - 8.0f), std::max(0.0f, h - 4.0f))
                         .toNearestInt(),
                     juce::Justification::centred, 1);

    // The outline uses the theme's draw colour unless inverted.
    g.setColour(inverted ? ink : roleColour(tokens, "draw", juce::Colours::black));
    g.drawRoundedRectangle(face, radius, 1.0f);
}

// Set/reset ------------------------------------------------------------------

SetResetButton::SetResetButton(juce::AudioProcessorValueTreeState& t, juce::String s, juce::String r, juce::String l,
                               juce::String st, juce::String rt)
    : tree(t), setId(std::move(s)), resetId(std::move(r)), label(std::move(l)), setTooltip(std::move(st)),
      resetTooltip(std::move(rt))
{
}

SetResetButton::~SetResetButton()
{
    // Closes any gesture a press left open when the button goes away mid-press.
    releaseHeld();
}

int SetResetButton::resetZoneWidth(int width)
{
    // Width 40 gives 16, 60 gives 20, and 120 is capped at 30; width 10 gives 16, clamped to 10
    // below, so the whole button becomes the reset zone.
    const int zone = width < 48 ? 16 : std::min(width / 3, 30);
    return std::max(0, std::min(zone, width));
}

bool SetResetButton::isLit() const
{
    // Without a source the lit state is `setPressed`, which stays true after release until a
    // reset-zone press clears it.
    return engagedSource ? engagedSource() : setPressed;
}

void SetResetButton::refresh()
{
    // Only a source-driven button is refreshed; `engaged` is just a cache for change detection,
    // while paint asks isLit itself.
    if (! engagedSource)
        return;
    bool const lit = engagedSource();
    if (lit == engaged)
        return;
    engaged = lit;
    repaint();
}

void SetResetButton::mouseDown(const juce::MouseEvent& e)
{
    // Closes any earlier press still held before a new gesture opens.
    releaseHeld();
    const int w = getWidth();
    // Width 60 has a 20 px zone, so x below 40 is the set zone and 40 or more is reset.
    if (e.x < w - resetZoneWidth(w))
    {
        pressParameter(tree, setId);
        pressInResetZone = false;
        setPressed = true;
    }
    else
    {
        pressParameter(tree, resetId);
        pressInResetZone = true;
        setPressed = false;
    }
    holding = true;
    repaint();
}

void SetResetButton::mouseUp(const juce::MouseEvent&)
{
    releaseHeld();
    repaint();
}

void SetResetButton::releaseHeld()
{
    if (! holding)
        return;
    holding = false;
    // `pressInResetZone` records which parameter the press opened, so the release ends that same
    // gesture.
    releaseParameter(tree, pressInResetZone ? resetId : setId);
}

juce::String SetResetButton::getTooltip()
{
    const int w = getWidth();
    const auto mouse = getMouseXYRelative();
    // Uses the same boundary as mouseDown, so the tooltip names the zone a press there would hit.
    return mouse.x >= w - resetZoneWidth(w) ? resetTooltip : setTooltip;
}

void SetResetButton::paint(juce::Graphics& g)
{
    const auto tokens = widgetStateTokens(*this, isMouseOver(true), isMouseButtonDown(true));
    const auto face = faceOf(*this);
    const auto fill = roleColour(tokens, "fill", juce::Colours::white);
    auto text = legibleInk(roleColour(tokens, "fg", juce::Colours::black), fill);

    g.setColour(fill);
    g.fillRoundedRectangle(face, 3.0f);

    if (isLit())
    {
        const auto glow = Theme::visualPaletteFrom(Theme::sharedTokens()).event;
        // Two faint halos grown 3 and 1.6 px, then a near-opaque fill over the face itself, in the
        // shared palette's event colour.
        for (auto [m, a] : { std::pair { 3.0f, 0.14f }, { 1.6f, 0.26f }, { 0.0f, 0.9f } })
        {
            g.setColour(glow.withAlpha(a));
            g.fillRoundedRectangle(face.expanded(m), 3.0f + m);
        }
        // The label ink is rechecked against the glow, since the face is now mostly glow.
        text = legibleInk(text, glow);
    }

    const float x = face.getX(), y = face.getY(), w = face.getWidth(), h = face.getHeight();
    const int zone = resetZoneWidth(getWidth());
    const auto style = Theme::textStyle("title", tokens);
    auto font = Theme::fontFor(style, label, 13.0f);
    font.setExtraKerningFactor(style.tracking);
    g.setColour(text);
    g.setFont(font);
    // The label area stops short of the reset zone, so it never runs under the icon.
    g.drawFittedText(label,
                     juce::Rectangle<float>(x + 4.0f, y + 2.0f, std::max(0.0f, w - (float) zone - 8.0f),
                                            std::max(0.0f, h - 4.0f))
                         .toNearestInt(),
                     juce::Justification::centred, 1);

    const float zoneLeft = (float) (getWidth() - zone);
    const float cx = zoneLeft + (float) zone / 2.0f;
    const float cy = y + h / 2.0f;
    juce::Path arc;
    // A circle of radius 6 at the zone's centre, drawn from 30° to 320° and leaving a gap near the
    // top where the triangle below sits.
    arc.addCentredArc(cx, cy, 6.0f, 6.0f, 0.0f, juce::degreesToRadians(30.0f), juce::degreesToRadians(320.0f), true);
    g.strokePath(arc, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    juce::Path head;
    head.addTriangle(cx - 3.0f, cy - 5.5f, cx + 3.0f, cy - 5.5f, cx, cy - 9.5f);
    g.fillPath(head);
}

// Latch ------------------------------------------------------------------------

LatchButton::LatchButton(juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId, juce::String l,
                         juce::String t)
    : label(std::move(l)), tooltip(std::move(t))
{
    // Focus is needed for Space and Return to reach keyPressed.
    setWantsKeyboardFocus(true);
    // With an unknown id there is no attachment: the button stays unlatched and flip does nothing.
    if (auto* parameter = tree.getParameter(parameterId))
    {
        attachment = std::make_unique<juce::ParameterAttachment>(
            *parameter,
            [this](float value) {
                // Any value of 0.5 or more counts as latched.
                latched = value >= 0.5f;
                repaint();
            },
            nullptr);
        // Runs the callback with the current value, so `latched` is right before the first paint.
        attachment->sendInitialUpdate();
    }
}

LatchButton::~LatchButton() = default;

void LatchButton::mouseDown(const juce::MouseEvent&)
{
    // The press only takes focus and repaints; the flip waits for mouseUp, so a press dragged away
    // changes nothing.
    grabKeyboardFocus();
    repaint();
}

void LatchButton::mouseUp(const juce::MouseEvent& e)
{
    if (isInside(*this, e.getPosition()))
        flip();
    repaint();
}

bool LatchButton::keyPressed(const juce::KeyPress& key)
{
    if (! isPressKey(key))
        return false;
    flip();
    return true;
}

void LatchButton::flip()
{
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture(latched ? 0.0f : 1.0f);
}

void LatchButton::paint(juce::Graphics& g)
{
    paintButtonFace(g, *this, label, latched, EngagedLook::inverted);
}

// Momentary ------------------------------------------------------------------

MomentaryButton::MomentaryButton(juce::AudioProcessorValueTreeState& t, juce::String id, juce::String l,
                                 juce::String tt)
    : tree(t), parameterId(std::move(id)), label(std::move(l)), tooltip(std::move(tt))
{
    setWantsKeyboardFocus(true);
}

MomentaryButton::~MomentaryButton()
{
    // Ends an open gesture if the editor closes mid-press.
    if (pressed)
    {
        pressed = false;
        releaseParameter(tree, parameterId);
    }
}

void MomentaryButton::press()
{
    // Key auto-repeat and a mouse press during a key press call press again; the guard keeps it to
    // one gesture.
    if (pressed)
        return;
    pressed = true;
    pressParameter(tree, parameterId);
    repaint();
}

void MomentaryButton::release()
{
    if (! pressed)
        return;
    pressed = false;
    releaseParameter(tree, parameterId);
    repaint();
}

void MomentaryButton::mouseDown(const juce::MouseEvent&)
{
    grabKeyboardFocus();
    press();
}

void MomentaryButton::mouseUp(const juce::MouseEvent&)
{
    release();
}

bool MomentaryButton::keyPressed(const juce::KeyPress& key)
{
    if (! isPressKey(key))
        return false;
    // Marks that the release must come from keyStateChanged, not mouseUp.
    keyHeld = true;
    press();
    return true;
}

bool MomentaryButton::keyStateChanged(bool isKeyDown)
{
    // Only key-up events while a key press is held matter here.
    if (isKeyDown || ! keyHeld)
        return false;
    // If either press key is still down, for example Return is released while Space is held, the
    // button stays pressed.
    if (keyIsDown(juce::KeyPress::spaceKey) || keyIsDown(juce::KeyPress::returnKey))
        return false;
    keyHeld = false;
    release();
    return true;
}

bool MomentaryButton::keyIsDown(int keyCode) const
{
    return juce::KeyPress::isKeyCurrentlyDown(keyCode);
}

void MomentaryButton::focusLost(FocusChangeType)
{
    // With focus gone, the key-up may never arrive, so the press is released now.
    keyHeld = false;
    release();
}

void MomentaryButton::paint(juce::Graphics& g)
{
    paintButtonFace(g, *this, label, pressed, EngagedLook::hatched);
}

// Engage-only --------------------------------------------------------------------

EngageOnlyClick::EngageOnlyClick(juce::Button& b) : button(b)
{
    // Listens to the button's own mouse events only, not its children's.
    button.addMouseListener(this, false);
}

EngageOnlyClick::~EngageOnlyClick()
{
    // Detaches so the button never calls back into a destroyed listener.
    button.removeMouseListener(this);
}

void EngageOnlyClick::mouseUp(const juce::MouseEvent&)
{
    // An "off" state after the release is turned back on with synchronous notification; an "on"
    // state is left alone.
    if (! button.getToggleState())
        button.setToggleState(true, juce::sendNotificationSync);
}

} // namespace qw::ui
