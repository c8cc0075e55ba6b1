/*
 * Worker threads sleep on `wake` until `generation` moves on or `stopping` is set. `run` publishes
 * a job under the mutex, wakes as many workers as there are other tasks, takes tasks itself
 * through `drain`, then waits on `finished`. `drain` hands out task indices under the lock and
 * runs each task with the lock released. `running` counts tasks in flight, so `run` returns only
 * after the last worker's task has ended, never while one still uses `task`. The destructor sets
 * `stopping` and joins every worker.
 */
#include "plugin/ui/centre/ColumnPool.h"

#include <algorithm>

namespace qw::ui {

ColumnPool& ColumnPool::shared()
{
    // hardware_concurrency may report 0, and 0 - 1 is clamped to 0, so the caller then does every
    // task alone; 8 cores give 7, clamped to 3 workers; 2 cores give 1.
    static ColumnPool pool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, 3));
    return pool;
}

int ColumnPool::tasksFor(long long units, long long unitsPerTask, int most)
{
    // For example, units 1000 at 300 per task gives 3, then clamped to [1, most]; a unitsPerTask
    // of zero or less asks for `most`, and a `most` below 1 counts as 1.
    long long const wanted = unitsPerTask > 0 ? units / unitsPerTask : most;
    return static_cast<int>(std::clamp<long long>(wanted, 1, std::max(most, 1)));
}

ColumnPool::ColumnPool(int workerCount)
{
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([this] { work(); });
}

ColumnPool::~ColumnPool()
{
    {
        std::lock_guard<std::mutex> const lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& w : workers)
        w.join();
}

void ColumnPool::drain(std::unique_lock<std::mutex>& lock)
{
    while (job != nullptr && nextTask < taskCount)
    {
        // The index is taken under the lock, so each task runs exactly once; `job` is copied
        // before unlocking.
        int const t = nextTask++;
        auto const* const f = job;
        ++running;
        lock.unlock();
        std::exception_ptr thrown;
        try
        {
            (*f)(t);
        }
        catch (...)
        {
            thrown = std::current_exception();
        }
        lock.lock();
        // Only the first exception is kept; later ones are dropped.
        if (thrown != nullptr && failure == nullptr)
            failure = thrown;
        if (--running == 0 && nextTask >= taskCount)
            finished.notify_all();
    }
}

void ColumnPool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    std::uint64_t seen = generation;
    for (;;)
    {
        // Waiting for a new generation keeps a worker from draining the same run twice.
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping)
            return;
        seen = generation;
        drain(lock);
    }
}

void ColumnPool::run(int count, std::function<void(int)> const& task)
{
    if (count <= 0)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    job = &task;
    nextTask = 0;
    taskCount = count;
    failure = nullptr;
    ++generation;
    // The caller takes a task itself: a worker more than the other tasks
    // would wake only to find nothing left.
    for (int w = 0; w < std::min(count - 1, static_cast<int>(workers.size())); ++w)
        wake.notify_one();
    drain(lock);
    finished.wait(lock, [&] { return running == 0 && nextTask >= taskCount; });
    // Cleared only after every task ended, so a worker that wakes late finds no job and goes back
    // to sleep.
    job = nullptr;
    taskCount = 0;
    nextTask = 0;
    auto const thrown = failure;
    failure = nullptr;
    lock.unlock();
    if (thrown != nullptr)
        std::rethrow_exception(thrown);
}

}
