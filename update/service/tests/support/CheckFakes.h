#pragma once

// Substitutes for what the check coordinator and the update controller reach
// outside themselves: a check runtime whose clocks and job queue the test
// drives, settings kept in memory with a switch that makes writes fail, a
// transport that answers inside the call, later, or never, a latch for
// holding a call in place, and a recorder of the controller's ten operations.

#include "update/service/CheckCoordinator.h"
#include "update/service/UpdaterController.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qw::test {

// Opened once; every waiter then passes.
class Latch
{
public:
    void open();
    void wait();
    bool waitFor(std::chrono::milliseconds limit);
    bool isOpen() const;

private:
    mutable std::mutex mutex;
    std::condition_variable opened;
    bool state = false;
};

// Runs fn on its own thread; true when it returned within limit. A call that
// hangs is left behind on a detached thread, so the test fails instead of
// hanging with it.
bool returnsWithin(std::function<void()> fn, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

class FakeCheckRuntime : public update::CheckRuntime
{
public:
    std::int64_t monotonicNow() const override;
    std::int64_t wallUtcNow() const override;
    std::int64_t randomStartupDelay() override;
    std::shared_ptr<void> tryAcquireLease() override;
    void enqueue(std::function<void()> job) override;
    void cancellationPublished() override;

    void advance(std::int64_t seconds);
    void setDelay(std::int64_t seconds);
    void grantLeases(bool grant);
    // Runs queued jobs, and those they queue, until none is left; the count run.
    std::size_t runJobs();
    std::size_t queuedJobs() const;
    int cancellations() const;

    static constexpr std::int64_t wallStart = 1'700'000'000;

private:
    mutable std::mutex mutex;
    std::int64_t monotonic = 0;
    std::int64_t wall = wallStart;
    std::int64_t delay = 0;
    bool grant = true;
    std::deque<std::function<void()>> jobs;
    int cancelled = 0;
};

// updater.json in memory.
class MemorySettings
{
public:
    explicit MemorySettings(std::string text = {});
    update::SettingsDependencies dependencies();
    std::shared_ptr<update::UpdateSettings> make();
    void failWrites(bool fail);
    std::string text() const;

private:
    struct Shared
    {
        std::mutex mutex;
        std::string text; // empty: no file
        bool failWrites = false;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

class FakeTransport : public update::CheckTransport
{
public:
    enum class Answer { inside, later, never };

    void check(update::CheckReason reason, std::function<void(update::CheckResult)> done) override;

    void setAnswer(Answer answer);
    // Results of the coming checks in order; the last one repeats.
    void setResults(std::vector<bool> results);
    // Called inside check before it answers (a latch, for instance).
    void setDuring(std::function<void()> during);
    // Answers every check held back with Answer::later.
    void answerHeld(bool succeeded);
    std::vector<update::CheckReason> reasons() const;

private:
    mutable std::mutex mutex;
    Answer answer = Answer::inside;
    std::vector<bool> results { true };
    std::size_t used = 0;
    std::function<void()> during;
    std::vector<update::CheckReason> seen;
    std::vector<std::function<void(update::CheckResult)>> held;
};

update::StagedPackageToken token(std::uint8_t n);
update::SelectedUpdate selectedUpdate(std::string const& productId, update::InstallScope scope = update::InstallScope::user);
update::InstalledProduct installed(std::string const& productId);

// Records every operation the controller calls and answers from settable
// values. Safe to use from several threads.
class ControllerOperations
{
public:
    struct ApplyCall
    {
        bool selected = false; // through applySelected
        std::string transactionId;
        std::vector<update::StagedPackageToken> tokens; // applyPending only
        std::vector<std::string> productIds;
        update::InstallScope scope = update::InstallScope::user;
    };

    ControllerOperations();
    update::UpdaterControllerDependencies dependencies();

    std::mutex mutex;
    update::SettingsState settings;
    update::SettingsIssue decideIssue = update::SettingsIssue::none;
    update::SettingsIssue setModeIssue = update::SettingsIssue::none;
    std::vector<update::InstalledProduct> products;
    update::UpdateExchangeResponse response;
    bool answerInside = true; // else held in `pendingAnswer`
    std::function<void(update::UpdateExchangeResponse)> pendingAnswer;
    update::VerifiedUpdate verified;
    std::function<void()> duringVerify;
    int failStageAt = -1; // the index of the package that fails to stage, across checks
    std::uint8_t nextToken = 1;
    int staged = 0;
    // The kind an apply returns, by scope; `during` runs inside every apply.
    std::function<update::ApplyKind(ApplyCall const&)> applyKind = [](ApplyCall const&) { return update::ApplyKind::installed; };
    std::function<void(ApplyCall const&)> during;
    bool withApplySelected = true;

    std::vector<ApplyCall> applies;
    std::vector<update::StagedPackageToken> discarded;
    int discardCalls = 0;
    int exchanges = 0;
    int concurrentApplies = 0;
    int maxConcurrentApplies = 0;

    // Thread-safe copies.
    std::vector<ApplyCall> appliesCopy();
    std::vector<update::StagedPackageToken> discardedCopy();
    void answer(); // delivers the held exchange answer

private:
    update::ApplyResult recordApply(ApplyCall call);
};

}
