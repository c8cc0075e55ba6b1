/*
 * Turns Freeze and Release parameter changes into atomic request flags on the listener's thread,
 * which the audio thread's beginBlock later takes.
 */
#include "plugin/processor/FreezeReleaseSwitches.h"

namespace qw::strata {

void FreezeReleaseSwitches::freezeGestureChanged(bool starting) noexcept
{
    freezeGestureThread.store(starting ? juce::Thread::getCurrentThreadId() : nullptr, std::memory_order_relaxed);
}

void FreezeReleaseSwitches::freezeChanged(float value) noexcept
{
    if (value <= 0.5f && freezeGestureThread.load(std::memory_order_relaxed) == juce::Thread::getCurrentThreadId())
        freezeOffDuringGesture.store(true);
}

void FreezeReleaseSwitches::releaseChanged(float value) noexcept
{
    bool const on = value > 0.5f;
    // The exchange stores the new state and returns the old one in one step, so two concurrent
    // calls cannot both see the same rising edge.
    bool const wasHeld = releaseHeld.exchange(on);
    if (! wasHeld && on)
        releaseRequested.store(true);
}

void FreezeReleaseSwitches::restart(bool held) noexcept
{
    freezeOffDuringGesture.store(false);
    lastFreezeState = false;
    releaseHeld.store(held);
    // A Release held at restart becomes a pending request, so the next block acts on it.
    releaseRequested.store(held);
}

}
