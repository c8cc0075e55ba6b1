// The buffer graphs as controls: scrubbing, movement handles and goals, grain
// length and variation, the position-variation wheel (frozen graph), and the
// attack cooldown and threshold lines (input graph).
#include "plugin/ui/centre/BufferGraph.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {

namespace {

// 4.2 px either side of a line grabs it; the slack keeps a press 4.2 px away
// inside although 4.2 has no exact float and the line's x is a computed one.
constexpr float kLineGrab = 4.2f + 1e-3f;
// Pressing within 6 px of the read line on the frozen graph scrubs. This is wider than kLineGrab,
// and handles are hit-tested before it.
constexpr float kReadGrab = 6.0f;

// Grain parameters the graph drags besides its own id fields: length and its variation on a right
// drag, and position variation on the wheel.
juce::String const lengthId { qw::strata::aloft::grainLength.id };
juce::String const lengthVariationId { qw::strata::aloft::grainLengthVariation.id };
juce::String const positionVariationId { qw::strata::aloft::grainPositionVariation.id };

}

// Reads the threshold back through the gesture and shows it as a linear gain, for example -20 dB
// as 10^-1 = 0.1. Anything at or below -100 dB shows as 0. The overlay keeps showing it until
// mouseUp clears `dragging`.
void BufferGraph::setThresholdDisplay()
{
    float const v = parameterValue(thresholdId);
    attackOverlay->dragging = true;
    attackOverlay->dragGain = v <= -100.0f ? 0.0f : std::pow(10.0f, v / 20.0f);
    repaint();
}

// Maps x across the draw area to a read position, clamped to 0..1. For example, an area at x 100
// of width 400 pressed at 300 gives 0.5. A zero width gives 0 instead of dividing. `scrubbing`
// keeps later drags scrubbing until paneRelease.
void BufferGraph::scrub(juce::MouseEvent const& e)
{
    scrubbing = true;
    auto const area = drawArea();
    float const w = area.getWidth();
    source->setReadPosition(w <= 0.0f ? 0.0f : std::clamp((e.position.x - area.getX()) / w, 0.0f, 1.0f));
    repaint();
}

void BufferGraph::mouseDown(juce::MouseEvent const& e)
{
    auto const area = drawArea();
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    float const bottom = y + h;
    auto const p = e.position;

    // The cooldown line is tested before the threshold line, so a press near both grabs the
    // cooldown.
    if (bank == Bank::input)
    {
        if (attackOverlay == nullptr || gesture == nullptr)
            return;
        if (std::abs(p.x - cooldownX(area)) <= kLineGrab)
        {
            overlayDrag.begin(gesture, cooldownId);
            return;
        }
        if (std::abs(p.y - thresholdY(area)) <= kLineGrab)
        {
            overlayDrag.begin(gesture, thresholdId);
            // The threshold jumps to the pressed level at once rather than waiting for the first
            // drag.
            overlayDrag.update(levelOfY(area, p.y));
            setThresholdDisplay();
        }
        return;
    }

    // Any pane drag left from an earlier press ends before a new one can begin.
    paneRelease();
    if (e.mods.isRightButtonDown())
    {
        if (gesture != nullptr)
        {
            // Length and variation are kept as proportions at the press so mouseDrag can move them
            // relative to it.
            pressPosition = p;
            pressLength = gesture->proportion(lengthId);
            pressVariation = gesture->proportion(lengthVariationId);
            lengthDrag.begin(gesture, lengthId);
            variationDrag.begin(gesture, lengthVariationId);
        }
        repaint();
        return;
    }

    if (auto const hit = hitMovementMarker(area, p); hit.kind != MovementMarker::none)
    {
        // paneMode takes the marker's value, 1 (start) to 5 (widthHigh). mouseDrag skips the
        // continuation check for 1 and turns 4 and 5 into a width about the centre. dragValueMs
        // starts at the handle's own value.
        paneMode = static_cast<int>(hit.kind);
        pressPosition = p;
        dragValueMs = hit.valueMs;
        lastDragX = p.x;
        juce::String const* id = &widthId;
        if (hit.kind == MovementMarker::start)
            id = &startId;
        else if (hit.kind == MovementMarker::target)
            id = &targetId;
        else if (hit.kind == MovementMarker::centre)
            id = &centreId;
        paneDrag.begin(gesture, *id);
        return;
    }

    // A negative head is never grabbed, and a head past 1 is hit-tested at the right edge.
    float const head = source->playbackHeadPosition();
    if (head >= 0.0f && p.y >= y && p.y <= bottom && std::abs(p.x - (x + w * std::min(head, 1.0f))) <= kReadGrab)
    {
        scrub(e);
        return;
    }

    // The lower half sets the movement goal: the centre when the mode rounds to 1 (paneMode 3),
    // otherwise the target (paneMode 2). Its time is measured over the capture when one exists,
    // else over the window.
    if (p.y >= y + h / 2.0f)
    {
        auto const& state = *source->visualState();
        float const seconds = state.captureSeconds.load(std::memory_order_relaxed);
        float const L = seconds > 0.0f ? seconds : window.spanSeconds;
        float const O = seconds > 0.0f ? state.captureOriginSeconds.load(std::memory_order_relaxed) : window.originSeconds;
        if (gesture == nullptr)
            return;
        bool const oscillation = std::lround(parameterValue(modeId)) == 1;
        paneMode = oscillation ? 3 : 2;
        lastDragX = p.x;
        pressPosition = p;
        // For example, a capture of 4 s with origin 2 s, pressed a quarter of the way across,
        // gives (0.25 * 4 - 2) * 1000 = -1000 ms.
        dragValueMs = w <= 0.0f ? -1000.0f * O : (std::clamp((p.x - x) / w, 0.0f, 1.0f) * L - O) * 1000.0f;
        paneDrag.begin(gesture, oscillation ? centreId : targetId);
        paneDrag.update(dragValueMs);
        repaint();
        return;
    }
    scrub(e);
}

void BufferGraph::mouseDrag(juce::MouseEvent const& e)
{
    auto const area = drawArea();
    float const x = area.getX(), w = area.getWidth(), h = area.getHeight();
    auto const p = e.position;

    if (bank == Bank::input)
    {
        if (attackOverlay == nullptr || ! overlayDrag.active)
            return;
        if (overlayDrag.parameterId == cooldownId)
        {
            // The cooldown is measured leftwards from the right edge. For example, x at 30 % of a
            // 10 s span gives 7 s. Past the left edge, or at zero width, gives the full span, and
            // past the right edge gives 0.
            float const t = w > 0.0f ? (p.x - x) / w : -1.0f;
            float const f = (w <= 0.0f || t < 0.0f) ? 1.0f : (t > 1.0f ? 0.0f : 1.0f - t);
            overlayDrag.update(f * window.spanSeconds);
        }
        else
        {
            overlayDrag.update(levelOfY(area, p.y));
            setThresholdDisplay();
        }
        repaint();
        return;
    }

    if (paneDrag.active)
    {
        // Every movement drag except the start handle ends as soon as movementDragMayContinue
        // refuses.
        if (paneMode != 1 && ! movementDragMayContinue())
        {
            paneRelease();
            return;
        }
        float const seconds = source->visualState()->captureSeconds.load(std::memory_order_relaxed);
        float const L = seconds > 0.0f ? seconds : window.spanSeconds;
        // Only horizontal motion changes the value, as an offset from the press. For example, 100
        // px of a 400 px area over 4 s adds 1000 ms. Width markers take the distance from the
        // centre, so a centre of 500 and v = 200 gives a width of 300.
        if (p.x != lastDragX)
        {
            float const d = w > 1.0f ? (p.x - pressPosition.x) / w : p.x - pressPosition.x;
            float v = d * L * 1000.0f + dragValueMs;
            if (paneMode == 4 || paneMode == 5)
                v = std::abs(v - parameterValue(centreId));
            paneDrag.update(v);
        }
        lastDragX = p.x;
        if (scrubbing)
            scrub(e);
        repaint();
        return;
    }
    if (scrubbing)
    {
        scrub(e);
        return;
    }
    if (gesture != nullptr && lengthDrag.active)
    {
        // Length follows x and variation follows upward motion, both as proportions from the press
        // clamped to 0..1. For example, 100 px right in a 400 px area adds 0.25. The max with 1
        // avoids dividing by zero.
        float const length = std::clamp((p.x - pressPosition.x) / std::max(w, 1.0f) + pressLength, 0.0f, 1.0f);
        float const variation = std::clamp((pressPosition.y - p.y) / std::max(h, 1.0f) + pressVariation, 0.0f, 1.0f);
        lengthDrag.update(gesture->valueAtProportion(lengthId, length));
        variationDrag.update(gesture->valueAtProportion(lengthVariationId, variation));
        repaint();
    }
}

void BufferGraph::mouseUp(juce::MouseEvent const&)
{
    if (overlayDrag.active)
    {
        overlayDrag.end();
        // Clears the gain display that setThresholdDisplay turned on.
        if (bank == Bank::input && attackOverlay != nullptr)
        {
            attackOverlay->dragging = false;
            repaint();
        }
    }
    // Runs on every release, so each pane drag ends with its button.
    paneRelease();
}

void BufferGraph::paneRelease()
{
    // Clears the scrub flag and the mode so the next press starts from nothing.
    scrubbing = false;
    paneDrag.end();
    paneMode = 0;
    lengthDrag.end();
    variationDrag.end();
}

void BufferGraph::mouseMove(juce::MouseEvent const& e)
{
    auto const area = drawArea();
    auto const p = e.position;
    if (bank == Bank::input)
    {
        if (attackOverlay == nullptr)
            return;
        // The cursors follow mouseDown's hit order: cooldown before threshold on the input graph,
        // and a hand over a handle or the read line on the frozen one.
        if (gesture != nullptr && std::abs(p.x - cooldownX(area)) <= kLineGrab)
            setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
        else if (std::abs(p.y - thresholdY(area)) <= kLineGrab)
            setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        else
            setMouseCursor(juce::MouseCursor::NormalCursor);
        return;
    }
    float const head = source->playbackHeadPosition();
    bool const onHead = head >= 0.0f && p.y >= area.getY() && p.y <= area.getBottom()
                     && std::abs(p.x - (area.getX() + area.getWidth() * std::min(head, 1.0f))) <= kReadGrab;
    bool const onHandle = hitMovementMarker(area, p).kind != MovementMarker::none;
    setMouseCursor(onHandle || onHead ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::LeftRightResizeCursor);
}

void BufferGraph::mouseWheelMove(juce::MouseEvent const&, juce::MouseWheelDetails const& wheel)
{
    if (bank != Bank::frozen)
        return;
    // Each unit of deltaY moves position variation by 0.04 of its range, so 0.5 becomes 0.54. A
    // reversed wheel is flipped first.
    float const d = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    if (d == 0.0f || gesture == nullptr)
        return;
    float const p = std::clamp(gesture->proportion(positionVariationId) + 0.04f * d, 0.0f, 1.0f);
    // Each wheel step is its own complete begin, set and end gesture.
    gesture->begin(positionVariationId);
    gesture->setValue(positionVariationId, gesture->valueAtProportion(positionVariationId, p));
    gesture->end(positionVariationId);
    repaint();
}

}
