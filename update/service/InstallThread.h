#pragma once

// The thread that runs the install passes plug-in commands start (Respond,
// Retry), so that the socket server keeps serving while an installer waits
// for an elevation prompt or a maintainer script. One pass runs at a time:
// the controller's `applying` guard starts a pass only after the last one
// has given up its groups, so a new pass first joins the thread of the last,
// which by then has nothing left to wait for. The destructor waits for a
// running pass: the service never abandons an install half-way.

#include <functional>
#include <mutex>
#include <thread>

namespace qw::update {

class InstallThread
{
public:
    InstallThread() = default;
    ~InstallThread();

    InstallThread(InstallThread const&) = delete;
    InstallThread& operator=(InstallThread const&) = delete;

    // Starts the pass on a new thread; an exception the pass throws ends it
    // and goes no further. Throws std::system_error when no thread can start.
    void run(std::function<void()> pass);

private:
    std::mutex mutex;
    std::thread thread;
};

}
