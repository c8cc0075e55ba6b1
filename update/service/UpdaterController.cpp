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

// A kind outside the enumeration (an apply operation that answers nonsense)
// shows as a failure.
UpdaterState stateForKind(ApplyKind kind)
{
    switch (kind)
    {
    case ApplyKind::deferred: return UpdaterState::readyToRestart;
    case ApplyKind::downloading: return UpdaterState::downloading;
    case ApplyKind::elevationRequired: return UpdaterState::elevationRequired;
    case ApplyKind::failed: return UpdaterState::retryableError;
    case ApplyKind::installed: return UpdaterState::current;
    }
    return UpdaterState::retryableError;
}

}

std::string transactionId()
{
    return "update-" + std::to_string(++sequence);
}

struct UpdaterController::State
{
    // What a batch offered for one staged package. A later check offers the
    // same update when all of it is equal: another version, or other bytes
    // under the same version, is a new offer.
    struct Offered
    {
        std::string productId;
        std::string availableVersion;
        std::string packageId;
        std::string sha256;

        bool operator==(Offered const&) const = default;
    };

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
        ApplyKind lastKind = ApplyKind::deferred; // what its last attempt returned
        bool retryApproved = false; // a retry the user asked for was deferred by a host
        bool approved = false; // a user's Respond or Try again sent it to install
        std::vector<Offered> offered; // index for index with pending
    };

    // A user's approval that waits for hosts to go (the last pass over the
    // groups was deferred), as a check finds it when it starts: a check that
    // offers the same updates again carries it over to the groups it forms.
    struct Approval
    {
        std::vector<Group> groups;
        bool responding = false;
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

    // One pass over the groups, in three steps: `beginPass` claims the
    // groups (the `applying` guard) on the calling thread, `runPass` calls
    // the installers and `endPass` stores the outcome and publishes it.
    struct Pass
    {
        std::vector<Group> groups;
        std::uint64_t tag = 0;
        bool resume = false;
        ApplyKind kind = ApplyKind::installed;
    };

    // `approved`: the user asked for this pass (Respond, Try again).
    std::optional<Pass> beginPass(bool resume, bool approved = false)
    {
        std::lock_guard lock(mutex);
        if (groups.empty() || applying || stopping || !dependencies.applyPending)
            return std::nullopt;
        if (resume && (!deferred || checkInFlight))
            return std::nullopt;
        if (approved)
            for (auto& group : groups)
                group.approved = true;
        applying = true;
        applyTag = groupsTag;
        return Pass { groups, groupsTag, resume };
    }

    // A resume runs only deferred groups again: a group that needs another
    // route (retry set) is not called and counts with its last kind, unless
    // a user's Try again sent it down that route and only a host's use of
    // its products deferred it; then the user approved the install, and the
    // resume installs it through the retry route once the products are free.
    // A deferred retry keeps the group on the retry route with its last kind.
    void runPass(Pass& pass)
    {
        for (auto& group : pass.groups)
        {
            if (group.installed)
                continue;
            ApplyKind result = group.lastKind;
            bool const skipped = pass.resume && group.retry && !group.retryApproved;
            if (!skipped)
            {
                if (group.retry && dependencies.applySelected)
                {
                    result = dependencies.applySelected(group.transactionId, group.selected, group.productIds, group.scope).kind;
                    group.retryApproved = result == ApplyKind::deferred;
                    if (result != ApplyKind::deferred)
                    {
                        group.installed = result == ApplyKind::installed;
                        group.retry = result != ApplyKind::installed;
                        group.lastKind = result;
                    }
                }
                else
                {
                    result = dependencies.applyPending(group.transactionId, group.pending, group.productIds, group.scope).kind;
                    group.installed = result == ApplyKind::installed;
                    group.retry = result != ApplyKind::deferred && result != ApplyKind::installed;
                    group.lastKind = result;
                }
            }
            if (pass.kind == ApplyKind::installed && result != ApplyKind::installed)
                pass.kind = result;
        }
    }

    void endPass(Pass& pass, bool failed)
    {
        std::vector<PendingPackage> held;
        std::vector<PendingPackage> installed;
        bool owned = false;
        {
            std::lock_guard lock(mutex);
            applying = false;
            held.swap(heldForApply);
            owned = groupsTag == pass.tag && !failed;
            if (owned)
            {
                groups = std::move(pass.groups);
                deferred = pass.kind == ApplyKind::deferred;
                if (pass.kind == ApplyKind::installed)
                {
                    for (auto const& group : groups)
                        installed.insert(installed.end(), group.pending.begin(), group.pending.end());
                    groups.clear();
                    ++groupsTag;
                }
            }
        }

        if (failed)
        {
            auto snapshot = read();
            snapshot.state = UpdaterState::retryableError;
            snapshot.message.clear();
            publish(std::move(snapshot));
        }
        else if (owned && !(pass.resume && pass.kind == ApplyKind::deferred))
        {
            auto snapshot = read();
            snapshot.state = stateForKind(pass.kind);
            snapshot.message = snapshot.state == UpdaterState::readyToRestart ? readyToRestartMessage : "";
            publish(std::move(snapshot));
        }
        if (owned && pass.kind == ApplyKind::installed)
            discard(installed);
        if (!held.empty())
            discard(held);
    }

    // The approval a starting check may carry over; none while a pass runs
    // (its outcome is not known yet).
    std::optional<Approval> waitingApproval() const
    {
        std::lock_guard lock(mutex);
        if (applying || !deferred || groups.empty()
            || !std::all_of(groups.begin(), groups.end(), [](auto const& g) { return g.approved; }))
            return std::nullopt;
        return Approval { groups, responding };
    }

    // The whole pass on the calling thread (checks and resumes, on the poll thread).
    bool applyPending(bool resume)
    {
        auto pass = beginPass(resume);
        if (!pass)
            return false;
        runPass(*pass);
        endPass(*pass, false);
        return true;
    }

    // A pass asked for by a plug-in: claimed here, on the socket server's
    // thread, and run by `runApply` (in the service: on the install thread),
    // so that the server keeps serving while an installer runs (an elevation
    // prompt, a long maintainer script). Its outcome is published like any
    // other; until then snapshots show the state published last, and the
    // `applying` guard refuses another pass.
    bool startPass(std::shared_ptr<State> const& self)
    {
        auto pass = beginPass(false, true);
        if (!pass)
            return false;
        auto const tag = pass->tag;
        auto job = [self, pass = std::move(*pass)]() mutable {
            bool failed = false;
            try
            {
                self->runPass(pass);
            }
            catch (...)
            {
                failed = true;
            }
            self->endPass(pass, failed);
        };
        if (!dependencies.runApply)
        {
            job();
            return true;
        }
        try
        {
            dependencies.runApply(std::move(job));
        }
        catch (...)
        {
            Pass unstarted { {}, tag };
            endPass(unstarted, true);
        }
        return true;
    }
};

namespace {

using State = UpdaterController::State;

// When every group the check formed offers what a group of the approval
// offered (same scope, same updates), the new groups take over the
// approval's transactions with their routes and outcomes, and the packages
// this check staged; true then. Otherwise nothing changes: a new offer.
bool carryApproval(std::vector<State::Group>& groups, State::Approval const& approval)
{
    std::vector<State::Group const*> matches;
    for (auto const& group : groups)
    {
        auto const match = std::find_if(approval.groups.begin(), approval.groups.end(), [&](auto const& old) {
            return old.scope == group.scope && old.offered == group.offered;
        });
        if (match == approval.groups.end())
            return false;
        matches.push_back(&*match);
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        auto& group = groups[i];
        auto const& old = *matches[i];
        group.transactionId = old.transactionId;
        group.retry = old.retry;
        group.installed = old.installed;
        group.lastKind = old.lastKind;
        group.retryApproved = old.retryApproved;
        group.approved = true;
    }
    return true;
}

void handleResponse(std::weak_ptr<State> const& weak, std::uint64_t generation,
                    std::vector<InstalledProduct> const& products,
                    std::optional<State::Approval> const& approval,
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
    if (response.status != ExchangeStatus::succeeded)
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
            auto const& update = verified.updates[i];
            group->pending.push_back(staged[i]);
            group->selected.push_back(selected[i]);
            group->offered.push_back({ update.productId, update.availableVersion, update.package.id, update.package.sha256 });
            group->productIds.insert(group->productIds.end(), selected[i].productIds.begin(), selected[i].productIds.end());
        }
        // The same updates again keep a waiting approval: it goes on waiting
        // for its hosts, and the user is not asked again.
        bool const kept = approval && carryApproval(groups, *approval);
        if (kept)
            copy.state = UpdaterState::readyToRestart;
        std::lock_guard lock(state->mutex);
        if (!cancelledLocked())
        {
            // The groups now own the staged packages.
            state->groups = std::move(groups);
            ++state->groupsTag;
            state->deferred = kept;
            state->responding = kept && approval->responding;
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

    auto approval = state->waitingApproval();
    state->clearPending();
    auto snapshot = state->read();
    snapshot.mode = settings.mode;
    snapshot.state = UpdaterState::checking;
    state->publish(std::move(snapshot));

    UpdateExchangeRequest request { reason, products };
    std::weak_ptr<State> weak = state;
    state->dependencies.exchange(std::move(request),
        [weak, generation, products = std::move(products), approval = std::move(approval),
         done = std::move(done)](UpdateExchangeResponse response) {
            handleResponse(weak, generation, products, approval, done, response);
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
                return state->startPass(state);
            }
            return false;
        }
        else if constexpr (std::is_same_v<Command, Retry>)
        {
            return state->startPass(state);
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
