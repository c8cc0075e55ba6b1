#include "support/CheckFakes.h"

#include <future>
#include <thread>

namespace qw::test {

using namespace update;

// Sets the flag under the lock but notifies after releasing it; a waiter that arrives later sees
// `state` through its predicate and never blocks.
void Latch::open()
{
    {
        std::lock_guard lock(mutex);
        state = true;
    }
    opened.notify_all();
}

void Latch::wait()
{
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and an open that happened before the wait began.
    opened.wait(lock, [&] { return state; });
}

bool Latch::waitFor(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    // Returns the predicate's value: true when opened within `limit`, false on timeout.
    return opened.wait_for(lock, limit, [&] { return state; });
}

bool Latch::isOpen() const
{
    std::lock_guard lock(mutex);
    return state;
}

bool returnsWithin(std::function<void()> fn, std::chrono::milliseconds limit)
{
    // The promise is held by a shared_ptr that the detached thread also owns, so it stays alive
    // after this function returns on a timeout.
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread([fn = std::move(fn), finished] {
        fn();
        finished->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

std::int64_t FakeCheckRuntime::monotonicNow() const
{
    std::lock_guard lock(mutex);
    return monotonic;
}

std::int64_t FakeCheckRuntime::wallUtcNow() const
{
    std::lock_guard lock(mutex);
    return wall;
}

std::int64_t FakeCheckRuntime::randomStartupDelay()
{
    std::lock_guard lock(mutex);
    return delay;
}

std::shared_ptr<void> FakeCheckRuntime::tryAcquireLease()
{
    std::lock_guard lock(mutex);
    // Any non-null pointer serves as the lease; null means refused.
    return grant ? std::make_shared<int>(0) : nullptr;
}

void FakeCheckRuntime::enqueue(std::function<void()> job)
{
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
}

void FakeCheckRuntime::cancellationPublished()
{
    std::lock_guard lock(mutex);
    ++cancelled;
}

// Both clocks move together, so their difference stays `wallStart`: advance(60) gives monotonic 60
// and wall wallStart + 60.
void FakeCheckRuntime::advance(std::int64_t seconds)
{
    std::lock_guard lock(mutex);
    monotonic += seconds;
    wall += seconds;
}

void FakeCheckRuntime::setDelay(std::int64_t seconds)
{
    std::lock_guard lock(mutex);
    delay = seconds;
}

void FakeCheckRuntime::grantLeases(bool g)
{
    std::lock_guard lock(mutex);
    grant = g;
}

// Takes one job at a time under the lock and runs it unlocked, so a job that enqueues another does
// not deadlock, and the new job runs in the same call.
std::size_t FakeCheckRuntime::runJobs()
{
    std::size_t count = 0;
    for (;;)
    {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex);
            if (jobs.empty())
                return count;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
        ++count;
    }
}

std::size_t FakeCheckRuntime::queuedJobs() const
{
    std::lock_guard lock(mutex);
    return jobs.size();
}

int FakeCheckRuntime::cancellations() const
{
    std::lock_guard lock(mutex);
    return cancelled;
}

MemorySettings::MemorySettings(std::string text)
{
    shared->text = std::move(text);
}

SettingsDependencies MemorySettings::dependencies()
{
    // The lambdas own `shared`, so the dependencies keep working after this MemorySettings is
    // gone, and `text()` sees what they wrote.
    auto s = shared;
    SettingsDependencies d;
    d.read = [s] {
        std::lock_guard lock(s->mutex);
        if (s->text.empty())
            return SettingsReadResult { SettingsReadStatus::missing, {} };
        auto const* bytes = reinterpret_cast<std::byte const*>(s->text.data());
        return SettingsReadResult { SettingsReadStatus::ok, { bytes, bytes + s->text.size() } };
    };
    d.write = [s](std::span<std::byte const> bytes) {
        std::lock_guard lock(s->mutex);
        // A failed write leaves the stored text unchanged.
        if (s->failWrites)
            return false;
        s->text.assign(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return true;
    };
    return d;
}

std::shared_ptr<UpdateSettings> MemorySettings::make()
{
    return std::make_shared<UpdateSettings>(dependencies());
}

void MemorySettings::failWrites(bool fail)
{
    std::lock_guard lock(shared->mutex);
    shared->failWrites = fail;
}

std::string MemorySettings::text() const
{
    std::lock_guard lock(shared->mutex);
    return shared->text;
}

void FakeTransport::check(CheckReason reason, std::function<void(CheckResult)> done)
{
    // Copies the hook, mode and result under the lock, then calls them unlocked so a blocking hook
    // or a `done` that re-enters does not hold the mutex.
    std::function<void()> hook;
    Answer how;
    bool result = false;
    {
        std::lock_guard lock(mutex);
        seen.push_back(reason);
        hook = during;
        how = answer;
        // Clamping the index makes the last result repeat: with {true, false}, checks 0, 1 and 2
        // get true, false and false.
        result = results[std::min(used, results.size() - 1)];
        ++used;
    }
    if (hook)
        hook();
    if (how == Answer::inside)
    {
        done(CheckResult { result });
        return;
    }
    // With Answer::never, `done` is neither called nor kept.
    if (how == Answer::later)
    {
        std::lock_guard lock(mutex);
        held.push_back(std::move(done));
    }
}

void FakeTransport::setAnswer(Answer a)
{
    std::lock_guard lock(mutex);
    answer = a;
}

void FakeTransport::setResults(std::vector<bool> r)
{
    std::lock_guard lock(mutex);
    results = std::move(r);
    used = 0;
}

void FakeTransport::setDuring(std::function<void()> d)
{
    std::lock_guard lock(mutex);
    during = std::move(d);
}

void FakeTransport::answerHeld(bool succeeded)
{
    // Swaps the held callbacks out first, so checks made inside a callback are held for the next
    // call instead of being answered by this one.
    std::vector<std::function<void(CheckResult)>> answers;
    {
        std::lock_guard lock(mutex);
        answers.swap(held);
    }
    for (auto& done : answers)
        done(CheckResult { succeeded });
}

std::vector<CheckReason> FakeTransport::reasons() const
{
    std::lock_guard lock(mutex);
    return seen;
}

// Zero-filled apart from the first byte, so each distinct `n` gives a distinct token.
StagedPackageToken token(std::uint8_t n)
{
    StagedPackageToken t;
    t.bytes.fill(std::byte { 0 });
    t.bytes[0] = std::byte { n };
    return t;
}

SelectedUpdate selectedUpdate(std::string const& productId, InstallScope scope)
{
    SelectedUpdate update;
    update.productId = productId;
    update.installedVersion = "1.0.0";
    update.availableVersion = "1.1.0";
    update.package.id = "pkg-" + productId;
    update.package.url = "https://updates.invalid/" + productId;
    update.package.sha256 = std::string(64, 'a');
    update.package.size = 1;
    update.package.installScope = scope;
    update.package.productIds = { productId };
    return update;
}

InstalledProduct installed(std::string const& productId)
{
    InstalledProduct product;
    product.productId = productId;
    product.version = "1.0.0";
    return product;
}

ControllerOperations::ControllerOperations()
{
    // Defaults: aloft installed, an exchange that succeeds with the body "batch", and a
    // verification that passes.
    products = { installed("aloft") };
    response.status = ExchangeStatus::succeeded;
    std::string const body = "batch";
    for (char c : body)
        response.body.push_back(static_cast<std::byte>(c));
    verified.verified = true;
}

// Counts applies in flight around the hook and kind; the hook runs unlocked so two overlapping
// applies really overlap, and `maxConcurrentApplies` then exceeds 1.
ApplyResult ControllerOperations::recordApply(ApplyCall call)
{
    std::function<void(ApplyCall const&)> hook;
    std::function<ApplyKind(ApplyCall const&)> kind;
    {
        std::lock_guard lock(mutex);
        applies.push_back(call);
        ++concurrentApplies;
        maxConcurrentApplies = std::max(maxConcurrentApplies, concurrentApplies);
        hook = during;
        kind = applyKind;
    }
    if (hook)
        hook(call);
    ApplyResult result;
    result.kind = kind(call);
    std::lock_guard lock(mutex);
    --concurrentApplies;
    return result;
}

UpdaterControllerDependencies ControllerOperations::dependencies()
{
    UpdaterControllerDependencies d;
    d.settings = [this] {
        std::lock_guard lock(mutex);
        return settings;
    };
    d.decide = [this](UpdateDecision decision) {
        std::lock_guard lock(mutex);
        // An issue makes decide report manual mode with no last check and leave `settings`
        // untouched.
        if (decideIssue != SettingsIssue::none)
            return SettingsState { UpdateMode::manual, std::nullopt, decideIssue };
        // Only these two decisions change the mode; any other returns the settings as they are.
        if (decision == UpdateDecision::updateAndAutomatic)
            settings.mode = UpdateMode::automatic;
        if (decision == UpdateDecision::dismissAndManual)
            settings.mode = UpdateMode::manual;
        return settings;
    };
    d.setMode = [this](UpdateMode mode) {
        std::lock_guard lock(mutex);
        // On an issue the current mode and last check are reported and nothing is changed.
        if (setModeIssue != SettingsIssue::none)
            return SettingsState { settings.mode, settings.lastSuccessfulCheckUtc, setModeIssue };
        settings.mode = mode;
        return settings;
    };
    d.installedProducts = [this] {
        std::lock_guard lock(mutex);
        return products;
    };
    d.exchange = [this](UpdateExchangeRequest, std::function<void(UpdateExchangeResponse)> handler) {
        UpdateExchangeResponse r;
        {
            std::lock_guard lock(mutex);
            ++exchanges;
            r = response;
            // A held handler replaces any earlier one; `answer()` delivers it later.
            if (!answerInside)
            {
                pendingAnswer = std::move(handler);
                return;
            }
        }
        handler(r);
    };
    d.verify = [this](std::span<std::byte const>, std::span<InstalledProduct const>) {
        std::function<void()> hook;
        VerifiedUpdate v;
        {
            std::lock_guard lock(mutex);
            hook = duringVerify;
            v = verified;
        }
        if (hook)
            hook();
        return v;
    };
    d.stage = [this](SelectedPackage const& package) -> std::optional<PendingPackage> {
        std::lock_guard lock(mutex);
        // Compares the count before incrementing, across all checks: failStageAt = 1 fails the
        // second package staged, and a failed stage uses no token. The default -1 never matches.
        if (staged++ == failStageAt)
            return std::nullopt;
        return PendingPackage { token(nextToken++), package };
    };
    d.applyPending = [this](std::string id, std::vector<PendingPackage> const& packages, std::vector<std::string> productIds, InstallScope scope) {
        ApplyCall call { false, std::move(id), {}, std::move(productIds), scope };
        for (auto const& p : packages)
            call.tokens.push_back(p.token);
        return recordApply(std::move(call));
    };
    // Without it, applySelected stays empty.
    if (withApplySelected)
    {
        d.applySelected = [this](std::string id, std::vector<SelectedPackage> const&, std::vector<std::string> productIds, InstallScope scope) {
            return recordApply(ApplyCall { true, std::move(id), {}, std::move(productIds), scope });
        };
    }
    d.discard = [this](std::vector<PendingPackage> const& packages) {
        std::lock_guard lock(mutex);
        ++discardCalls;
        for (auto const& p : packages)
            discarded.push_back(p.token);
    };
    return d;
}

std::vector<ControllerOperations::ApplyCall> ControllerOperations::appliesCopy()
{
    std::lock_guard lock(mutex);
    return applies;
}

std::vector<StagedPackageToken> ControllerOperations::discardedCopy()
{
    std::lock_guard lock(mutex);
    return discarded;
}

void ControllerOperations::answer()
{
    std::function<void(UpdateExchangeResponse)> handler;
    UpdateExchangeResponse r;
    {
        std::lock_guard lock(mutex);
        handler = std::move(pendingAnswer);
        // A moved-from std::function is left in an unspecified state, so it is cleared explicitly;
        // a second `answer()` then does nothing until another exchange is held.
        pendingAnswer = nullptr;
        r = response;
    }
    if (handler)
        handler(r);
}

}
