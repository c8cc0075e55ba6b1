#include "update/service/UpdaterController.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace qw::update {

namespace {

std::atomic<std::uint64_t> sequence { 0 };

// Apply result kinds.
constexpr std::int32_t deferredKind = 0;
constexpr std::int32_t installedKind = 4;

UpdaterState stateForKind(std::int32_t kind)
{
    switch (kind)
    {
    case 0: return UpdaterState::readyToRestart;
    case 1: return UpdaterState::downloading;
    case 2: return UpdaterState::elevationRequired;
    case 3: return UpdaterState::retryableError;
    case 4: return UpdaterState::current;
    default: return UpdaterState::retryableError;
    }
}

}

std::string transactionId()
{
    return "update-" + std::to_string(++sequence);
}

struct UpdaterController::State
{
    // One install transaction: the staged packages of one install scope.
    struct Group
    {
        std::vector<PendingPackage> pending;
        std::vector<SelectedPackage> selected; // index for index with pending
        std::vector<std::string> productIds;
        InstallScope scope = InstallScope::user;
        std::string transactionId;
        bool retry = false;     // the last attempt ended neither deferred nor installed
        bool installed = false; // installed; later passes skip it
        std::int32_t lastKind = deferredKind; // what its last attempt returned
    };

    UpdaterControllerDependencies dependencies;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<UpdaterSnapshot const> current;
    std::vector<Group> groups;
    bool checkInFlight = false;
    bool responding = false;
    bool applying = false;
    bool stopping = false;
    std::uint64_t activeCallbacks = 0;
    std::uint64_t checkGeneration = 0;

    // Raised whenever `groups` is replaced or dropped. A running apply
    // remembers the tag it started with: while it still matches, the apply
    // owns the outcome; once it differs, the apply's groups are gone and their
    // packages wait in `heldForApply` until the apply returns.
    std::uint64_t groupsTag = 0;
    std::uint64_t applyTag = 0;
    std::vector<PendingPackage> heldForApply;
    // The last pass over the current groups ended deferred: resumeDeferred
    // runs them again.
    bool deferred = false;

    void publish(UpdaterSnapshot snapshot)
    {
        auto next = std::make_shared<UpdaterSnapshot const>(std::move(snapshot));
        std::lock_guard lock(mutex);
        current.swap(next);
    }

    UpdaterSnapshot read() const
    {
        std::lock_guard lock(mutex);
        return *current;
    }

    void discard(std::vector<PendingPackage> const& packages) const
    {
        if (dependencies.discard)
            dependencies.discard(packages);
    }

    void clearPending()
    {
        std::vector<PendingPackage> gathered;
        {
            std::lock_guard lock(mutex);
            for (auto const& group : groups)
                gathered.insert(gathered.end(), group.pending.begin(), group.pending.end());
            bool const inUse = applying && groupsTag == applyTag;
            groups.clear();
            ++groupsTag;
            deferred = false;
            if (inUse)
            {
                heldForApply.insert(heldForApply.end(), gathered.begin(), gathered.end());
                gathered.clear();
            }
        }
        discard(gathered);
    }

    // One pass over the groups. A resume runs only deferred groups again:
    // a group that needs another route (retry set) is not called and counts
    // with its last kind, and a pass that is still deferred publishes nothing.
    bool applyPending(bool resume)
    {
        std::vector<Group> copy;
        std::uint64_t tag = 0;
        {
            std::lock_guard lock(mutex);
            if (groups.empty() || applying || !dependencies.applyPending)
                return false;
            if (resume && (!deferred || checkInFlight))
                return false;
            applying = true;
            copy = groups;
            tag = groupsTag;
            applyTag = tag;
        }

        std::int32_t kind = installedKind;
        for (auto& group : copy)
        {
            if (group.installed)
                continue;
            std::int32_t result = group.lastKind;
            if (!(resume && group.retry))
            {
                if (group.retry && dependencies.applySelected)
                    result = dependencies.applySelected(group.transactionId, group.selected, group.productIds, group.scope).kind;
                else
                    result = dependencies.applyPending(group.transactionId, group.pending, group.productIds, group.scope).kind;
                group.installed = result == installedKind;
                group.retry = result != deferredKind && result != installedKind;
                group.lastKind = result;
            }
            if (kind == installedKind && result != installedKind)
                kind = result;
        }

        std::vector<PendingPackage> held;
        std::vector<PendingPackage> installed;
        bool owned = false;
        {
            std::lock_guard lock(mutex);
            applying = false;
            held.swap(heldForApply);
            owned = groupsTag == tag;
            if (owned)
            {
                groups = std::move(copy);
                deferred = kind == deferredKind;
                if (kind == installedKind)
                {
                    for (auto const& group : groups)
                        installed.insert(installed.end(), group.pending.begin(), group.pending.end());
                    groups.clear();
                    ++groupsTag;
                }
            }
        }

        if (owned && !(resume && kind == deferredKind))
        {
            auto snapshot = read();
            snapshot.state = stateForKind(kind);
            snapshot.message = snapshot.state == UpdaterState::readyToRestart ? readyToRestartMessage : "";
            publish(std::move(snapshot));
        }
        if (owned && kind == installedKind)
            discard(installed);
        if (!held.empty())
            discard(held);
        return true;
    }
};

namespace {

using State = UpdaterController::State;

void handleResponse(std::weak_ptr<State> const& weak, std::uint64_t generation,
                    std::vector<InstalledProduct> const& products,
                    std::function<void(CheckResult)> const& done,
                    UpdateExchangeResponse const& response)
{
    auto state = weak.lock();
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (state->stopping || state->checkGeneration != generation)
            return;
        ++state->activeCallbacks;
    }

    auto cancelledLocked = [&] { return state->stopping || state->checkGeneration != generation; };
    auto cancelled = [&] {
        std::lock_guard lock(state->mutex);
        return cancelledLocked();
    };
    auto finish = [&](bool succeeded) {
        bool latest = false;
        {
            std::lock_guard lock(state->mutex);
            state->checkInFlight = false;
            --state->activeCallbacks;
            latest = !state->stopping && state->checkGeneration == generation;
        }
        state->changed.notify_all();
        if (latest)
            done(CheckResult { succeeded });
    };

    auto copy = state->read();
    if (response.status != 0)
    {
        copy.state = UpdaterState::retryableError;
        copy.updateOutcome = UpdateOutcome::transportFailure;
        state->publish(std::move(copy));
        finish(false);
        return;
    }
    if (cancelled())
    {
        finish(false);
        return;
    }

    auto const verified = state->dependencies.verify(response.body, products);
    if (cancelled())
    {
        finish(false);
        return;
    }
    copy.updateOutcome = verified.verified ? UpdateOutcome::accepted : UpdateOutcome::rejected;
    copy.products.clear();

    std::vector<PendingPackage> staged;
    std::vector<SelectedPackage> selected;
    bool const hasUpdates = verified.verified && !verified.updates.empty();
    bool stagingFailed = false;
    bool stopped = false;
    if (hasUpdates)
    {
        for (auto const& update : verified.updates)
        {
            if (cancelled())
            {
                stopped = true;
                break;
            }
            copy.products.push_back({ update.productId, update.installedVersion, update.availableVersion });
            auto package = state->dependencies.stage(update.package);
            if (!package)
            {
                stagingFailed = true;
                break;
            }
            staged.push_back(std::move(*package));
            selected.push_back(update.package);
            if (cancelled())
            {
                stopped = true;
                break;
            }
        }
    }
    if (stopped)
    {
        state->discard(staged);
        finish(false);
        return;
    }

    if (stagingFailed)
    {
        copy.state = UpdaterState::retryableError;
        state->discard(staged);
        staged.clear();
    }
    else if (hasUpdates)
    {
        copy.state = UpdaterState::available;
        std::vector<State::Group> groups;
        for (std::size_t i = 0; i < staged.size(); ++i)
        {
            auto const scope = selected[i].installScope;
            auto group = std::find_if(groups.begin(), groups.end(), [&](auto const& g) { return g.scope == scope; });
            if (group == groups.end())
            {
                groups.push_back({});
                group = std::prev(groups.end());
                group->scope = scope;
                group->transactionId = transactionId();
            }
            group->pending.push_back(staged[i]);
            group->selected.push_back(selected[i]);
            group->productIds.insert(group->productIds.end(), selected[i].productIds.begin(), selected[i].productIds.end());
        }
        std::lock_guard lock(state->mutex);
        if (!cancelledLocked())
        {
            // The groups now own the staged packages.
            state->groups = std::move(groups);
            ++state->groupsTag;
            state->deferred = false;
            state->responding = false;
            staged.clear();
        }
    }
    else
    {
        copy.state = verified.verified ? UpdaterState::current : UpdaterState::retryableError;
    }

    if (cancelled())
    {
        state->discard(staged);
        finish(false);
        return;
    }
    bool const automatic = copy.mode == UpdateMode::automatic && copy.state == UpdaterState::available;
    state->publish(std::move(copy));
    if (automatic)
        state->applyPending(false);
    finish(verified.verified && !stagingFailed);
}

}

UpdaterController::UpdaterController(UpdaterControllerDependencies dependencies)
    : state(std::make_shared<State>())
{
    state->dependencies = std::move(dependencies);
    UpdaterSnapshot initial;
    initial.mode = state->dependencies.settings ? state->dependencies.settings().mode : UpdateMode::notify;
    state->current = std::make_shared<UpdaterSnapshot const>(std::move(initial));
}

UpdaterController::~UpdaterController()
{
    {
        std::unique_lock lock(state->mutex);
        ++state->checkGeneration;
        state->stopping = true;
        state->changed.wait(lock, [&] { return state->activeCallbacks == 0; });
    }
    state->clearPending();
}

void UpdaterController::check(CheckReason reason, std::function<void(CheckResult)> done)
{
    auto const settings = state->dependencies.settings();
    if (reason != CheckReason::manual && settings.mode == UpdateMode::manual)
    {
        done(CheckResult { false });
        return;
    }
    auto products = state->dependencies.installedProducts();
    if (products.empty() || products.size() > maxSnapshotProducts)
    {
        done(CheckResult { false });
        return;
    }
    std::uint64_t generation = 0;
    {
        std::unique_lock lock(state->mutex);
        if (state->stopping || state->checkInFlight)
        {
            lock.unlock();
            done(CheckResult { false });
            return;
        }
        state->checkInFlight = true;
        generation = ++state->checkGeneration;
    }

    state->clearPending();
    auto snapshot = state->read();
    snapshot.mode = settings.mode;
    snapshot.state = UpdaterState::checking;
    state->publish(std::move(snapshot));

    UpdateExchangeRequest request { reason, products };
    std::weak_ptr<State> weak = state;
    state->dependencies.exchange(std::move(request),
        [weak, generation, products = std::move(products), done = std::move(done)](UpdateExchangeResponse response) {
            handleResponse(weak, generation, products, done, response);
        });
}

bool UpdaterController::handle(UpdaterCommand const& command)
{
    return std::visit([&](auto const& c) -> bool {
        using Command = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<Command, SnapshotCommand> || std::is_same_v<Command, Heartbeat>)
        {
            return true;
        }
        else if constexpr (std::is_same_v<Command, SetMode>)
        {
            auto const result = state->dependencies.setMode(c.mode);
            if (result.issue != SettingsIssue::none)
                return false;
            auto snapshot = state->read();
            snapshot.mode = result.mode;
            state->publish(std::move(snapshot));
            return true;
        }
        else if constexpr (std::is_same_v<Command, Respond>)
        {
            {
                std::lock_guard lock(state->mutex);
                if (state->responding)
                    return false;
                state->responding = true;
            }
            auto const result = state->dependencies.decide(c.decision);
            if (result.issue != SettingsIssue::none)
            {
                auto snapshot = state->read();
                snapshot.state = UpdaterState::retryableError;
                state->publish(std::move(snapshot));
                std::lock_guard lock(state->mutex);
                state->responding = false;
                return false;
            }
            auto snapshot = state->read();
            snapshot.mode = result.mode;
            state->publish(std::move(snapshot));
            switch (c.decision)
            {
            case UpdateDecision::notNow:
            {
                std::lock_guard lock(state->mutex);
                state->responding = false;
                return true;
            }
            case UpdateDecision::dismissAndManual:
            {
                state->clearPending();
                auto idle = state->read();
                idle.state = UpdaterState::idle;
                idle.message.clear();
                idle.products.clear();
                state->publish(std::move(idle));
                return true;
            }
            case UpdateDecision::updateOnce:
            case UpdateDecision::updateAndAutomatic:
                return state->applyPending(false);
            }
            return false;
        }
        else if constexpr (std::is_same_v<Command, Retry>)
        {
            return state->applyPending(false);
        }
        else
        {
            // RegisterHost is the server's own business; check commands reach
            // the check coordinator instead.
            return false;
        }
    }, command);
}

std::shared_ptr<UpdaterSnapshot const> UpdaterController::snapshot() const
{
    std::lock_guard lock(state->mutex);
    return state->current;
}

bool UpdaterController::validateInstalledProducts(std::span<std::string const> productIds) const
{
    if (productIds.empty() || productIds.size() > maxSnapshotProducts)
        return false;
    auto const installed = state->dependencies.installedProducts();
    for (std::size_t i = 0; i < productIds.size(); ++i)
    {
        auto const& id = productIds[i];
        if (std::find(productIds.begin(), productIds.begin() + static_cast<std::ptrdiff_t>(i), id)
            != productIds.begin() + static_cast<std::ptrdiff_t>(i))
            return false;
        if (std::none_of(installed.begin(), installed.end(), [&](auto const& p) { return p.productId == id; }))
            return false;
    }
    return true;
}

bool UpdaterController::resumeDeferred()
{
    return state->applyPending(true);
}

}
