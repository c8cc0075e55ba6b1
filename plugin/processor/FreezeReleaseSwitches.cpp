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
    bool const wasHeld = releaseHeld.exchange(on);
    if (! wasHeld && on)
        releaseRequested.store(true);
}

void FreezeReleaseSwitches::restart(bool held) noexcept
{
    freezeOffDuringGesture.store(false);
    lastFreezeState = false;
    releaseHeld.store(held);
    releaseRequested.store(held);
}

FreezeReleaseSwitches::Block FreezeReleaseSwitches::beginBlock(bool freezeOn, bool cloudSounding) noexcept
{
    Block block;
    block.freezeOn = freezeOn;
    block.release = releaseRequested.exchange(false);
    if (freezeOn)
    {
        bool const reCapture = freezeOffDuringGesture.exchange(false);
        block.capture = reCapture || ! lastFreezeState;
    }
    else if (! cloudSounding)
        freezeOffDuringGesture.store(false);
    lastFreezeState = freezeOn;
    return block;
}

void FreezeReleaseSwitches::endBlock(bool freezeSwitchedOn) noexcept
{
    if (freezeSwitchedOn)
        lastFreezeState = true;
}

}
