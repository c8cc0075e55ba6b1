/*
 * Runs each pass on one owned thread, joining the previous thread under the mutex before starting
 * the next, and again on destruction.
 */
#include "update/service/InstallThread.h"

#include <utility>

namespace qw::update {

InstallThread::~InstallThread()
{
    std::lock_guard lock(mutex);
    if (thread.joinable())
        thread.join();
}

void InstallThread::run(std::function<void()> pass)
{
    std::lock_guard lock(mutex);
    if (thread.joinable())
        thread.join();
    thread = std::thread([pass = std::move(pass)] {
        try
        {
            pass();
        }
        catch (...)
        {
        }
    });
}

}
