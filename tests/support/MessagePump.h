#pragma once

#include <functional>

namespace qw::test {

// Runs the JUCE message loop on the calling (message) thread. Asynchronous
// JUCE calls (Button::triggerClick, MessageManager::callAsync, AsyncUpdater)
// only take effect when the loop runs, so tests pump it explicitly.
void pumpMessages(int milliseconds = 0);

// Pumps until the predicate holds or the timeout passes; returns the predicate.
bool pumpUntil(std::function<bool()> const& predicate, int timeoutMilliseconds = 30000);

}
