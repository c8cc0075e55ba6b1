#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qw::test {

// Polls `done` every 5 ms until it holds or the time runs out.
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A call made with a try-lock is refused while the worker holds the lock for a
// moment; callers that expect it to be taken give it a few goes.
inline bool queued(std::function<bool()> const& call)
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (call())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}
