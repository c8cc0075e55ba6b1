#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/UnixSocketClient.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "update/service/HostMonitor.h"
#include "update/service/UpdaterServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qw::test {

// A steady clock that a test can move forward, so deadlines pass at once.
class FakeClock
{
public:
    std::chrono::steady_clock::time_point now() const
    {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset.load());
    }
    void advance(std::chrono::nanoseconds by) { offset += by.count(); }

private:
    std::atomic<std::int64_t> offset { 0 };
};

// The real host monitor (platform identity) with every notice recorded.
class RecordingHostMonitor : public update::HostMonitor
{
public:
    struct Notice
    {
        std::string kind; // connected, connectionLost, disconnected, processExited
        std::uint64_t id = 0;
        std::vector<std::string> productIds;
    };

    using update::HostMonitor::HostMonitor;

    std::optional<std::uint64_t> connected(int fd, std::vector<std::string> productIds) override;
    void connectionLost(std::uint64_t id) override;
    void disconnected(std::uint64_t id) override;
    void processExited(std::uint64_t id) override;

    std::vector<Notice> notices() const;
    std::size_t count(std::string const& kind) const;
    // Waits until a notice of this kind has been recorded `times` times.
    bool waitFor(std::string const& kind, std::size_t times, std::chrono::milliseconds timeout) const;

    std::atomic<bool> refuseRegistrations { false };

private:
    void record(Notice notice);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Notice> log;
};

// A runtime directory, a started server running on its own thread, and the
// records of what it was asked to do.
class ServerHarness
{
public:
    explicit ServerHarness(std::function<void(update::UpdaterServerDependencies&)> adjust = {});
    ~ServerHarness();

    int startStatus() const { return status; }
    std::filesystem::path socket() const { return runtime / "quarrow-works" / "updater.sock"; }

    void advance(std::chrono::nanoseconds by) { clock.advance(by); }
    // Waits for at least `passes` further passes of the loop (each at most 250 ms).
    void waitPasses(int passes) const;

    std::size_t handled() const { return handledCount.load(); }
    // Answers every deferred check started so far; returns how many.
    std::size_t answerChecks(bool succeeded);
    // Answers the deferred check at `index` in the order they were started.
    void answerCheck(std::size_t index, bool succeeded);
    std::size_t pendingChecks() const;

    void stop();
    // A new server on the same runtime directory and with the same operations,
    // after stop(); returns its start status.
    int restart();

    TempDir temp;
    std::filesystem::path runtime;
    FakeClock clock;
    RecordingHostMonitor hosts;
    std::atomic<bool> acceptRegistrations { true };

private:
    int start();

    update::UpdaterServerDependencies dependencies;
    std::unique_ptr<update::UpdaterServer> server;
    std::thread loop;
    int status = -1;
    std::atomic<std::size_t> handledCount { 0 };
    mutable std::mutex checkMutex;
    std::vector<std::function<void(update::UpdaterSnapshot, bool)>> checkReplies;
};

// One framed command, or a frame of raw text.
std::vector<std::byte> commandFrame(update::UpdaterCommand const& command);
std::vector<std::byte> textFrame(std::string const& text);

}
