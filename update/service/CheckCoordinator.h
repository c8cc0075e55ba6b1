#pragma once

// Decides when the service checks for updates: a first check 60 to 360 s after
// a plug-in became active, then one whenever a day has passed since the last
// success, up to three retries after a failed automatic check (then the
// daily schedule again, a day after the last retry), and manual checks at any
// time. One check runs at a time; up to 64 callers wait for the
// check that serves them.
//
// Every piece of work runs as a job on the runtime's queue, and the transport's
// check is called with no coordinator lock held, so no caller (the socket
// server asking for a manual check, the poll thread scheduling) ever waits for
// the length of a check. The price is that closing must wait for a check call
// that is still running before it can report every waiting caller as failed.

#include "update/service/UpdateSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qw::update {

enum class CheckReason : std::int32_t
{
    scheduled = 0, // the first check after a plug-in became active, and every daily one
    retry = 1,     // a retry after a failed automatic check
    manual = 2,    // a user's request
};

struct CheckResult
{
    bool succeeded = false;
};

// Runs one check. `done` is called at most once, from any thread, possibly
// before `check` returns.
class CheckTransport
{
public:
    virtual ~CheckTransport() = default;
    virtual void check(CheckReason reason, std::function<void(CheckResult)> done) = 0;
};

// Clocks, the start delay, a lease and the job queue the coordinator runs on.
// `enqueue` runs each job later, exactly once, on one thread, in posting
// order; jobs may be posted from any thread, from inside a job too.
class CheckRuntime
{
public:
    virtual ~CheckRuntime() = default;
    virtual std::int64_t monotonicNow() const = 0; // whole seconds
    virtual std::int64_t wallUtcNow() const = 0;   // whole seconds since the Unix epoch
    virtual std::int64_t randomStartupDelay() = 0; // seconds; clamped to 0..300 by the coordinator
    virtual std::shared_ptr<void> tryAcquireLease() = 0; // null when not granted
    virtual void enqueue(std::function<void()> job) = 0;
    virtual void cancellationPublished() = 0;
};

// Seconds after the first, second and third failed automatic check.
inline constexpr std::array<std::int64_t, 3> retryDelays { 900, 3600, 21600 };
inline constexpr std::int64_t checkInterval = 86400;
inline constexpr std::size_t maxWaitingChecks = 64;

class CheckCoordinator
{
public:
    CheckCoordinator(std::shared_ptr<UpdateSettings> settings,
                     std::shared_ptr<CheckRuntime> runtime,
                     std::shared_ptr<CheckTransport> transport);
    ~CheckCoordinator();

    CheckCoordinator(CheckCoordinator const&) = delete;
    CheckCoordinator& operator=(CheckCoordinator const&) = delete;

    // Arms scheduled checks once; later calls change nothing.
    void pluginBecameActive();
    // Queues a scheduled or retry check when one is due.
    void poll();
    // Queues a manual check. `done` (may be empty) gets the outcome of the
    // check that serves the request, or false at once when the coordinator is
    // closed or 64 callers already wait.
    void requestManualCheck(std::function<void(CheckResult)> done);

    struct State;

private:
    std::shared_ptr<State> state;
};

}
