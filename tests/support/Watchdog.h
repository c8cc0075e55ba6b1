#pragma once

// For calls that must never wait: a test proves that by the call returning at
// all, and these keep a broken build from hanging the suite instead of
// failing it. The limits are generous (a loaded machine never reaches them);
// no test reads how long the call took.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qw::test {

// Runs `work` on a thread of its own and waits at most `limit` for it; true
// when it finished. On a time-out the thread is left to end by itself, so
// `work` must own whatever it touches.
inline bool finishesWithin(std::chrono::milliseconds limit, std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work = std::move(work)] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Runs `rescue` once, on a thread of its own, unless the scope ends within
// `limit`: it frees a call that waits when it must not, so the test goes on
// to fail a check rather than hang. fired() tells whether it had to.
class Watchdog
{
public:
    Watchdog(std::chrono::milliseconds limit, std::function<void()> rescue)
        : thread([this, limit, rescue = std::move(rescue)] {
              std::unique_lock lock(mutex);
              if (changed.wait_for(lock, limit, [this] { return ended; }))
                  return;
              hasFired = true;
              lock.unlock();
              rescue();
          })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        thread.join();
    }

    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

    bool fired() const
    {
        std::lock_guard lock(mutex);
        return hasFired;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool hasFired = false;
    std::thread thread;
};

}
