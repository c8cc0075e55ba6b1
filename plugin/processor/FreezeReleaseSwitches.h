#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qw::strata {

// The Freeze and Release switches as the processor's parameter listener and
// the audio thread share them: the one place where a switch becomes a
// request for a block. The listener (any thread) only sets atomic flags; the
// audio thread takes them with atomic exchanges once a block, at its start,
// and keeps what Freeze was. Neither side locks or allocates, so a host or
// editor thread never waits on the audio thread nor touches the engine.
class FreezeReleaseSwitches
{
public:
    // The listener's side.
    // A gesture on Freeze starts or ends on the calling thread.
    void freezeGestureChanged(bool starting) noexcept;
    // Freeze moved to `value` (0..1). Switched off from inside a gesture on
    // the gesture's own thread, it asks for a re-capture once Freeze is on
    // again; automation, another thread or a switch to on ask nothing.
    void freezeChanged(float value) noexcept;
    // Release moved to `value` (0..1): its rising edge is a request.
    void releaseChanged(float value) noexcept;

    // As after a fresh preparation: no re-capture asked for, Freeze taken as
    // off in the last block, and a Release held now counts as pressed.
    void restart(bool releaseHeld) noexcept;

    // What a block does with the switches.
    struct Block
    {
        bool freezeOn = false; // Freeze above one half at the block's start
        bool capture = false;  // Freeze switched on, or off and on again inside a gesture
        bool release = false;  // Release pressed since the last block
    };
    // The audio thread, at a block's start. `cloudSounding`: a capture
    // settles or plays; while it does, a re-capture asked for with Freeze off
    // waits for Freeze to come on again (the engine shows the cloud as Freeze
    // on), otherwise it is dropped.
    // (Inline, as the engine's block calls them: an idle engine's block is
    // short enough for a call to show.)
    Block beginBlock(bool freezeOn, bool cloudSounding) noexcept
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
    // The audio thread, at a block's end: the block switched Freeze on for
    // the host (a capture sounds while Freeze was off).
    void endBlock(bool freezeSwitchedOn) noexcept
    {
        if (freezeSwitchedOn)
            lastFreezeState = true;
    }

private:
    std::atomic<juce::Thread::ThreadID> freezeGestureThread { nullptr };
    std::atomic<bool> freezeOffDuringGesture { false };
    bool lastFreezeState = false; // audio thread only
    std::atomic<bool> releaseHeld { false };
    std::atomic<bool> releaseRequested { false };
};

}
