#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qw::ui {

// A few threads, made once per process, that share out the tasks of one call
// of `run` with the calling thread, which waits until every task is done.
// The spectrogram uses it while the engine's capture lock is held, so a fill
// takes a fraction of one core's time. Tasks never leave an exception on a
// worker: the first one thrown is carried to the caller and thrown there
// once every task has ended. One `run` at a time (the message thread).
class ColumnPool
{
public:
    // The pool of the process: up to three workers beside the caller, fewer
    // on machines with fewer cores.
    static ColumnPool& shared();

    explicit ColumnPool(int workerCount);
    ~ColumnPool();
    ColumnPool(ColumnPool const&) = delete;
    ColumnPool& operator=(ColumnPool const&) = delete;

    // Threads that work on a run, the caller included.
    int threads() const { return static_cast<int>(workers.size()) + 1; }
    // How many tasks to share `units` of work into: one per `unitsPerTask`,
    // at least one and at most `most`. Waking the workers costs the process
    // about as much as a few tens of microseconds of work, so small jobs stay
    // on the calling thread.
    static int tasksFor(long long units, long long unitsPerTask, int most);
    // Runs task(0) .. task(count - 1), each exactly once, on the pool and the
    // calling thread.
    void run(int count, std::function<void(int)> const& task);

private:
    void work();
    // Takes and runs tasks of the current run until none is left.
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::function<void(int)> const* job = nullptr;
    int nextTask = 0;
    int taskCount = 0;
    int running = 0;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> workers;
};

}
