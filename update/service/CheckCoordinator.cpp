#include "update/service/CheckCoordinator.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qw::update {

using CheckCallback = std::function<void(CheckResult)>;

// Lock order: runMutex, then lifecycleMutex, then mutex. `mutex` covers only
// short member updates. `runMutex` serialises the job steps (the settings load
// of a run, the whole of a completion). `lifecycleMutex` covers posting a job
// and recording a success, so that closing waits for both and nothing is
// posted once the runtime has been told of the cancellation. The transport's
// check runs with none of them held; closing waits for it through
// `transportCalls` and `transportReturned` instead.
struct CheckCoordinator::State
{
    std::shared_ptr<UpdateSettings> updateSettings;
    std::shared_ptr<CheckRuntime> runtime;
    std::shared_ptr<CheckTransport> transport;

    std::recursive_mutex lifecycleMutex;
    std::mutex runMutex;
    std::mutex mutex;
    std::condition_variable transportReturned;

    std::optional<std::int64_t> automaticFrom;
    std::optional<std::int64_t> retryAt;
    std::shared_ptr<void> lease;
    SettingsState settings;
    bool inFlight = false;
    bool queued = false;
    bool closed = false;
    bool manualRequested = false;
    std::vector<CheckCallback> callbacks;
    std::int32_t failures = 0;
    std::uint64_t ticket = 0;
    std::uint64_t transportCalls = 0; // calls of transport->check that have not returned

    bool stale(std::uint64_t t) const { return closed || t != ticket; }
};

namespace {

using CoordinatorState = CheckCoordinator::State;

// Callbacks taken out of the state with the result they are to get. They run
// when this goes out of scope, after every lock has been released; an empty
// callback or one that throws stops none of the others.
struct Completions
{
    std::vector<CheckCallback> callbacks;
    CheckResult result;

    Completions() = default;
    Completions(Completions const&) = delete;
    Completions& operator=(Completions const&) = delete;

    ~Completions()
    {
        for (auto& callback : callbacks)
        {
            if (!callback)
                continue;
            try
            {
                callback(result);
            }
            catch (...)
            {
            }
        }
    }
};

bool successBoundaryDue(CoordinatorState const& state, SettingsState const& settings)
{
    if (!settings.lastSuccessfulCheckUtc)
        return true;
    auto const now = state.runtime->wallUtcNow();
    auto const recorded = *settings.lastSuccessfulCheckUtc;
    if (recorded > now)
        return false;
    return now - recorded >= checkInterval;
}

bool automaticAllowed(CoordinatorState const& state, SettingsState const& settings)
{
    return settings.issue == SettingsIssue::none && settings.mode != UpdateMode::manual
        && successBoundaryDue(state, settings);
}

void run(std::shared_ptr<CoordinatorState> const& state, std::uint64_t ticket, CheckReason reason);

void enqueue(std::shared_ptr<CoordinatorState> const& state, CheckReason reason, CheckCallback done)
{
    Completions refused;
    std::lock_guard life(state->lifecycleMutex);
    std::unique_lock lock(state->mutex);
    if (state->closed)
    {
        if (done)
            refused.callbacks.push_back(std::move(done));
        return;
    }
    if (done)
    {
        if (state->callbacks.size() >= maxWaitingChecks)
        {
            refused.callbacks.push_back(std::move(done));
            return;
        }
        state->callbacks.push_back(std::move(done));
    }
    if (state->inFlight)
        return;
    if (reason == CheckReason::manual)
        state->manualRequested = true;
    if (state->queued)
        return;
    state->queued = true;
    auto const ticket = ++state->ticket;
    lock.unlock();
    state->runtime->enqueue([state, ticket, reason] { run(state, ticket, reason); });
}

void complete(std::shared_ptr<CoordinatorState> const& state, std::uint64_t ticket, CheckReason reason, CheckResult result)
{
    Completions completions;
    std::lock_guard runLock(state->runMutex);
    std::shared_ptr<void> lease;
    {
        std::lock_guard lock(state->mutex);
        if (state->stale(ticket))
            return;
        state->inFlight = false;
        lease = std::move(state->lease);
        completions.callbacks = std::move(state->callbacks);
        state->callbacks.clear();
    }

    if (result.succeeded)
    {
        RecordedCheck recorded;
        {
            std::lock_guard life(state->lifecycleMutex);
            {
                std::lock_guard lock(state->mutex);
                if (state->stale(ticket))
                    return;
            }
            recorded = state->updateSettings->recordSuccessfulCheck(state->runtime->wallUtcNow());
        }
        if (recorded.saved)
        {
            std::lock_guard lock(state->mutex);
            if (state->stale(ticket))
                return;
            state->settings = recorded.state;
            state->retryAt.reset();
            state->failures = 0;
            completions.result.succeeded = true;
            return;
        }
    }

    if (reason == CheckReason::manual)
        return;
    std::lock_guard lock(state->mutex);
    if (state->stale(ticket))
        return;
    if (state->failures < static_cast<std::int32_t>(retryDelays.size()))
    {
        state->retryAt = state->runtime->monotonicNow() + retryDelays[static_cast<std::size_t>(state->failures)];
        ++state->failures;
    }
    else
    {
        // The retries are spent: back to the daily schedule, a day after
        // this last attempt, and a new series of retries if that one fails.
        // The service has no idle exit, so stopping here would end automatic
        // checks until it is restarted.
        state->retryAt.reset();
        state->failures = 0;
        state->automaticFrom = state->runtime->monotonicNow() + checkInterval;
    }
}

void done(std::weak_ptr<CoordinatorState> const& weak, std::uint64_t ticket, CheckReason reason, CheckResult result)
{
    auto state = weak.lock();
    if (!state)
        return;
    std::lock_guard life(state->lifecycleMutex);
    {
        std::lock_guard lock(state->mutex);
        if (state->stale(ticket))
            return;
    }
    state->runtime->enqueue([state, ticket, reason, result] { complete(state, ticket, reason, result); });
}

// Lowers the count of running transport calls however the call ends.
struct TransportCall
{
    CoordinatorState& state;

    ~TransportCall()
    {
        {
            std::lock_guard lock(state.mutex);
            --state.transportCalls;
        }
        state.transportReturned.notify_all();
    }
};

void run(std::shared_ptr<CoordinatorState> const& state, std::uint64_t ticket, CheckReason posted)
{
    std::unique_lock runLock(state->runMutex);
    CheckReason reason = posted;
    {
        std::lock_guard lock(state->mutex);
        if (state->stale(ticket))
            return;
        if (state->manualRequested)
            reason = CheckReason::manual;
        state->queued = false;
        state->manualRequested = false;
    }

    auto const loaded = state->updateSettings->load();
    {
        std::lock_guard lock(state->mutex);
        if (state->stale(ticket))
            return;
        state->settings = loaded;
        if (reason != CheckReason::manual && !automaticAllowed(*state, loaded))
            return;
    }

    auto lease = state->runtime->tryAcquireLease();
    if (!lease)
    {
        runLock.unlock();
        complete(state, ticket, reason, CheckResult { false });
        return;
    }

    {
        std::lock_guard life(state->lifecycleMutex);
        std::lock_guard lock(state->mutex);
        if (state->stale(ticket))
            return; // the lease is dropped on the way out
        state->lease = std::move(lease);
        state->inFlight = true;
        ++state->transportCalls;
    }
    runLock.unlock();

    TransportCall call { *state };
    std::weak_ptr<CoordinatorState> weak = state;
    state->transport->check(reason, [weak, ticket, reason](CheckResult result) { done(weak, ticket, reason, result); });
}

}

CheckCoordinator::CheckCoordinator(std::shared_ptr<UpdateSettings> settings,
                                   std::shared_ptr<CheckRuntime> runtime,
                                   std::shared_ptr<CheckTransport> transport)
    : state(std::make_shared<State>())
{
    state->updateSettings = std::move(settings);
    state->runtime = std::move(runtime);
    state->transport = std::move(transport);
}

CheckCoordinator::~CheckCoordinator()
{
    Completions closing;
    std::shared_ptr<void> lease;
    {
        std::lock_guard life(state->lifecycleMutex);
        {
            std::lock_guard lock(state->mutex);
            ++state->ticket;
            state->closed = true;
            lease = std::move(state->lease);
            closing.callbacks = std::move(state->callbacks);
            state->callbacks.clear();
        }
        state->runtime->cancellationPublished();
    }
    {
        std::unique_lock lock(state->mutex);
        state->transportReturned.wait(lock, [&] { return state->transportCalls == 0; });
    }
    {
        std::lock_guard runLock(state->runMutex);
    }
    lease.reset();
    // The callbacks run as `closing` goes out of scope; then the state is
    // released (queued jobs may keep it a little longer).
}

void CheckCoordinator::pluginBecameActive()
{
    std::lock_guard lock(state->mutex);
    if (state->automaticFrom)
        return;
    auto const delay = std::clamp<std::int64_t>(state->runtime->randomStartupDelay(), 0, 300);
    state->automaticFrom = state->runtime->monotonicNow() + 60 + delay;
}

void CheckCoordinator::poll()
{
    std::optional<CheckReason> due;
    {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->inFlight || state->queued)
            return;
        auto const now = state->runtime->monotonicNow();
        if (state->retryAt)
        {
            if (automaticAllowed(*state, state->settings) && *state->retryAt <= now)
                due = CheckReason::retry;
        }
        else if (state->automaticFrom && *state->automaticFrom <= now && automaticAllowed(*state, state->settings))
        {
            due = CheckReason::scheduled;
        }
    }
    if (due)
        enqueue(state, *due, {});
}

void CheckCoordinator::requestManualCheck(std::function<void(CheckResult)> done)
{
    enqueue(state, CheckReason::manual, std::move(done));
}

}
