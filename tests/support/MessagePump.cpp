/*
 * Runs the JUCE message loop on the calling thread in short slices, for a set time or until a
 * condition holds.
 */
#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

namespace qw::test {

void pumpMessages(int milliseconds)
{
    auto* manager = juce::MessageManager::getInstance();
    auto const end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, milliseconds);
    // The do-while always runs at least one slice, so zero, and a negative time clamped to zero,
    // still deliver pending messages.
    do
    {
        manager->runDispatchLoopUntil(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

bool pumpUntil(std::function<bool()> const& predicate, int timeoutMilliseconds)
{
    auto* manager = juce::MessageManager::getInstance();
    auto const end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, timeoutMilliseconds);
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        manager->runDispatchLoopUntil(5);
    }
    return true;
}

}
