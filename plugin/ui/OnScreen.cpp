/*
 * Tells whether a component can be seen and whether its window is minimised, keeping each window's
 * minimised state in a small shared table. Both public functions go through minimised, which
 * reuses an answer younger than 250 ms and asks the window again otherwise.
 */
#include "plugin/ui/OnScreen.h"

#include <array>

namespace qw::ui
{

namespace
{

constexpr juce::uint32 keptMilliseconds = 250;

struct KeptAnswer
{
    juce::uint32 peerId = 0;
    juce::uint32 askedAt = 0;
    bool minimised = false;
};

// The table has eight slots, filled in turn. A window not yet in the table takes the next slot and
// evicts whatever answer it held, while a stale answer is refreshed in its own slot. Unsigned
// subtraction keeps the age correct when the millisecond counter wraps.
bool minimised(juce::ComponentPeer& peer)
{
    // A few windows at most are open at once (an editor, a dialog, a menu).
    static std::array<KeptAnswer, 8> kept;
    static std::size_t nextSlot = 0;

    auto const id = peer.getUniqueID();
    auto const now = juce::Time::getMillisecondCounter();
    KeptAnswer* slot = nullptr;
    for (auto& answer : kept)
        if (answer.peerId == id)
        {
            if (now - answer.askedAt < keptMilliseconds)
                return answer.minimised;
            slot = &answer;
            break;
        }
    if (slot == nullptr)
    {
        slot = &kept[nextSlot];
        nextSlot = (nextSlot + 1) % kept.size();
    }
    *slot = { id, now, peer.isMinimised() };
    return slot->minimised;
}

} // namespace

bool isWindowMinimised(juce::Component const& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr && minimised(*peer);
}

bool isOnScreen(juce::Component const& component)
{
    auto const* top = &component;
    // The walk stops at the first component that is not visible. Otherwise top ends at the
    // outermost ancestor, whose window is then asked.
    for (auto const* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        top = c;
    }
    auto* peer = top->getPeer();
    return peer != nullptr && ! minimised(*peer);
}

} // namespace qw::ui
