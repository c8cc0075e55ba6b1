/*
 * Drives CheckCoordinator over a fake runtime, transport and settings file, stepping simulated
 * seconds, to pin down when automatic and manual checks start and how their outcomes reach
 * callers. Rig wires the fakes together and logs each transport call with its reason and monotonic
 * second, and the timeline table lists the expected attempts for each scenario. Other tests hold
 * the transport's answer to cover joining a running check, the cap of 64 waiting callers,
 * callbacks that throw, answers from another thread and closing mid-check. BlockedCheck runs jobs
 * on a thread of its own so that a blocking check call can be shown not to hold up callers.
 */
#include "update/service/CheckCoordinator.h"

#include "support/CheckFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::FakeCheckRuntime;
using qw::test::FakeTransport;
using qw::test::Latch;
using qw::test::MemorySettings;
using qw::test::returnsWithin;

// Settings text as the file would hold it, with the given mode and time and no issue, so a case
// can start from a known file.
std::string stored(UpdateMode mode, std::optional<std::int64_t> lastSuccess)
{
    return UpdateSettings::text(SettingsState { mode, lastSuccess, SettingsIssue::none });
}

// One transport call as the test sees it; attempts are compared whole, so a wrong reason and a
// wrong second both fail.
struct Attempt
{
    CheckReason reason;
    std::int64_t at; // monotonic seconds since pluginBecameActive

    bool operator==(Attempt const&) const = default;
};

// Lets gtest print a mismatched attempt as reason number @ second.
std::ostream& operator<<(std::ostream& out, Attempt const& a)
{
    return out << static_cast<int>(a.reason) << "@" << a.at;
}

// A coordinator over fakes, driven second by second as the runtime's poll
// thread drives the real one.
struct Rig
{
    std::shared_ptr<FakeCheckRuntime> runtime = std::make_shared<FakeCheckRuntime>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    MemorySettings file;
    std::unique_ptr<CheckCoordinator> coordinator;
    std::vector<Attempt> attempts;

    explicit Rig(std::string text = {})
        : file(std::move(text))
    {
        // Recorded inside the transport call, so only a check that reached the transport counts;
        // an attempt stopped before it, such as one whose lease was refused, leaves no entry.
        transport->setDuring([this] {
            attempts.push_back({ transport->reasons().back(), runtime->monotonicNow() });
        });
        coordinator = std::make_unique<CheckCoordinator>(file.make(), runtime, transport);
    }

    // One simulated second: poll decides and queues, runJobs runs what was queued, then time moves
    // on, so a check due at second t is recorded at t.
    void tick()
    {
        coordinator->poll();
        runtime->runJobs();
        runtime->advance(1);
    }
};

// horizon is the last second ticked, inclusive; manualAt requests a manual check just before that
// second's tick; leaseRefusedUntil refuses leases for every earlier second; activateAgain
// activates a second time at second 30 with a delay of 300.
struct TimelineCase
{
    char const* name;
    std::int64_t delay;
    std::string text; // updater.json; empty for none
    std::vector<bool> results;
    std::int64_t horizon;
    std::vector<Attempt> expected;
    std::optional<std::int64_t> manualAt = std::nullopt;
    std::optional<std::int64_t> leaseRefusedUntil = std::nullopt;
    bool writesFail = false;
    bool activateAgain = false;
};

TEST(CheckCoordinator, Timeline)
{
    using enum CheckReason;
    // wallStart is the fake wall time at second 0, so w + 60 - 86400 is a success exactly one day
    // before second 60.
    auto const w = FakeCheckRuntime::wallStart;
    // How to read the expected times: the first check comes 60 s after activation plus the delay
    // held to 0..300 (500 gives 360, -5 gives 60); a success puts the next one a day later (360 +
    // 86400 = 86760); failures retry after 900, 3600 and 21600 s (60, 960, 4560, 26160), and the
    // daily check then follows a day after the last retry.
    std::vector<TimelineCase> const cases {
        { "a delay of 500 is held to 300, then daily", 500, "", { true }, 86800, { { scheduled, 360 }, { scheduled, 86760 } } },
        { "a delay of -5 is held to 0; a second activation changes nothing", -5, "", { true }, 300, { { scheduled, 60 } },
          std::nullopt, std::nullopt, false, true },
        { "a success 86399 s old waits one more second", -5, stored(UpdateMode::notify, w + 60 - 86399), { true }, 300,
          { { scheduled, 61 } } },
        { "a success 86400 s old is due at once", -5, stored(UpdateMode::notify, w + 60 - 86400), { true }, 300,
          { { scheduled, 60 } } },
        { "failing checks retry after 900, 3600 and 21600 s, then daily again with new retries", -5, "", { false },
          26160 + 2 * 86400,
          { { scheduled, 60 }, { retry, 960 }, { retry, 4560 }, { retry, 26160 }, { scheduled, 26160 + 86400 },
            { retry, 26160 + 86400 + 900 }, { retry, 26160 + 86400 + 4500 }, { retry, 26160 + 86400 + 26100 } } },
        { "after the retries a manual success moves the daily check to a day after it", -5, "",
          { false, false, false, false, true }, 30000 + 2 * 86400,
          { { scheduled, 60 }, { retry, 960 }, { retry, 4560 }, { retry, 26160 }, { manual, 30000 },
            { scheduled, 30000 + 86400 }, { scheduled, 30000 + 2 * 86400 } }, 30000 },
        { "a recorded time in the future suppresses until passed by a day", -5, stored(UpdateMode::notify, w + 1000), { true },
          87500, { { scheduled, 87400 } } },
        { "manual mode runs manual checks only, and a failure schedules nothing", -5, stored(UpdateMode::manual, std::nullopt),
          { false }, 100000, { { manual, 500 } }, 500 },
        { "a settings issue stops automatic checks only", -5, "not json", { true }, 100000, { { manual, 500 } }, 500 },
        { "a refused lease counts as a failure", -5, "", { true }, 1000, { { retry, 960 } }, std::nullopt, 100 },
        { "a failed save counts as a failure", -5, "", { true }, 5000, { { scheduled, 60 }, { retry, 960 }, { retry, 4560 } },
          std::nullopt, std::nullopt, true },
        { "a manual success clears the retries and records the time", -5, "", { false, true }, 87000,
          { { scheduled, 60 }, { manual, 500 }, { scheduled, 86900 } }, 500 },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig(c.text);
        // Delay, results and write failure are all set before activation, which is when the first
        // check is scheduled.
        rig.runtime->setDelay(c.delay);
        rig.transport->setResults(c.results);
        rig.file.failWrites(c.writesFail);
        rig.coordinator->pluginBecameActive();
        for (std::int64_t t = 0; t <= c.horizon; ++t)
        {
            // A second activation after the first has scheduled its check; its 300 s delay must
            // not move the check from second 60.
            if (c.activateAgain && t == 30)
            {
                rig.runtime->setDelay(300);
                rig.coordinator->pluginBecameActive();
            }
            // Set each second before the tick: refused before leaseRefusedUntil, granted from then
            // on.
            if (c.leaseRefusedUntil)
                rig.runtime->grantLeases(t >= *c.leaseRefusedUntil);
            // Requested before the tick, so the manual check runs within that same second.
            if (c.manualAt && t == *c.manualAt)
                rig.coordinator->requestManualCheck({});
            rig.tick();
        }
        EXPECT_EQ(rig.attempts, c.expected);
    }
}

// The stored time w + 5000 is later than the wall time of a check run at second 0, so the text
// stays the same; after 6000 s the later time replaces it, and automatic mode survives both.
TEST(CheckCoordinator, SuccessRecordsTheLaterTimeAndKeepsTheMode)
{
    auto const w = FakeCheckRuntime::wallStart;
    Rig rig(stored(UpdateMode::automatic, w + 5000));
    std::optional<bool> outcome;
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcome = r.succeeded; });
    rig.runtime->runJobs();
    EXPECT_EQ(outcome, true);
    EXPECT_EQ(rig.file.text(), stored(UpdateMode::automatic, w + 5000));

    rig.runtime->advance(6000);
    rig.coordinator->requestManualCheck({});
    rig.runtime->runJobs();
    EXPECT_EQ(rig.file.text(), stored(UpdateMode::automatic, w + 6000));
}

// With a delay of 0 the automatic check is queued at second 60; a manual request then turns that
// queued job manual instead of adding a second one, and its callback gets that job's outcome.
TEST(CheckCoordinator, ManualRequestTurnsAQueuedJobManual)
{
    Rig rig;
    rig.runtime->setDelay(0);
    rig.coordinator->pluginBecameActive();
    rig.runtime->advance(60);
    rig.coordinator->poll();
    ASSERT_EQ(rig.runtime->queuedJobs(), 1u);
    std::optional<bool> outcome;
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcome = r.succeeded; });
    EXPECT_EQ(rig.runtime->queuedJobs(), 1u);
    rig.runtime->runJobs();
    EXPECT_EQ(rig.transport->reasons(), std::vector<CheckReason> { CheckReason::manual });
    EXPECT_EQ(outcome, true);
}

// Answer::later holds the transport's answer until answerHeld. The first request and 63 more fill
// the 64 places; the 65th callback gets false before its request returns. None of the 64 is
// answered until the held answer comes, and then all get true from the single transport call.
TEST(CheckCoordinator, SixtyFourWaitOnTheRunningCheckAndTheNextIsRefusedAtOnce)
{
    Rig rig;
    rig.transport->setAnswer(FakeTransport::Answer::later);
    std::vector<std::optional<bool>> outcomes(70);
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[0] = r.succeeded; });
    rig.runtime->runJobs();
    ASSERT_EQ(rig.transport->reasons().size(), 1u);

    for (std::size_t i = 1; i < 64; ++i)
        rig.coordinator->requestManualCheck([&, i](CheckResult r) { outcomes[i] = r.succeeded; });
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[64] = r.succeeded; });
    EXPECT_EQ(outcomes[64], false) << "the 65th is answered at once";
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_FALSE(outcomes[i].has_value());

    rig.transport->answerHeld(true);
    rig.runtime->runJobs();
    EXPECT_EQ(rig.transport->reasons().size(), 1u) << "every request joined the running check";
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(outcomes[i], true) << i;
}

// A transport that never answers leaves its check in flight: no time limit,
// no second check for days of polling, requests join it, closing answers them.
TEST(CheckCoordinator, ACheckNeverAnsweredStaysInFlightAndStartsNoOther)
{
    Rig rig;
    rig.transport->setAnswer(FakeTransport::Answer::never);
    rig.coordinator->pluginBecameActive();
    std::vector<std::optional<bool>> outcomes(2);
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[0] = r.succeeded; });
    rig.runtime->runJobs();
    ASSERT_EQ(rig.transport->reasons().size(), 1u);

    // Three days of one-minute polls, far past any daily or retry time, and still no second
    // transport call starts.
    for (int minute = 0; minute < 3 * 24 * 60; ++minute)
    {
        rig.coordinator->poll();
        rig.runtime->runJobs();
        rig.runtime->advance(60);
    }
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[1] = r.succeeded; });
    rig.runtime->runJobs();
    EXPECT_EQ(rig.transport->reasons().size(), 1u);
    EXPECT_FALSE(outcomes[0].has_value());
    EXPECT_FALSE(outcomes[1].has_value());

    // Destroying the coordinator answers both waiting callbacks with false.
    rig.coordinator.reset();
    EXPECT_EQ(outcomes[0], false);
    EXPECT_EQ(outcomes[1], false);
}

// The first callback counts 1 and then throws, the second is empty, and the third still gets true
// and adds 10, giving 11.
TEST(CheckCoordinator, ThrowingOrEmptyCallbacksStopNoOther)
{
    Rig rig;
    rig.transport->setAnswer(FakeTransport::Answer::later);
    int served = 0;
    rig.coordinator->requestManualCheck([&](CheckResult) { ++served; throw std::runtime_error("callback"); });
    rig.coordinator->requestManualCheck({});
    rig.coordinator->requestManualCheck([&](CheckResult r) { served += r.succeeded ? 10 : 100; });
    rig.runtime->runJobs();
    rig.transport->answerHeld(true);
    rig.runtime->runJobs();
    EXPECT_EQ(served, 11);
}

// The answer arrives on another thread, but the callback runs only when the queue is drained, on
// the thread that calls runJobs.
TEST(CheckCoordinator, AnswerFromAnotherThreadCompletesThroughTheQueue)
{
    Rig rig;
    rig.transport->setAnswer(FakeTransport::Answer::later);
    std::atomic<int> outcome { -1 };
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcome = r.succeeded ? 1 : 0; });
    rig.runtime->runJobs();
    std::thread([&] { rig.transport->answerHeld(true); }).join();
    EXPECT_EQ(outcome.load(), -1) << "completion runs as a job";
    rig.runtime->runJobs();
    EXPECT_EQ(outcome.load(), 1);
}

// Closing with a check held in flight answers both callbacks with false and cancels once by the
// fake's count; the answer that comes afterwards queues no job and writes no settings.
TEST(CheckCoordinator, ClosingAnswersWaitingCallbacksAndIgnoresLateWork)
{
    Rig rig;
    rig.transport->setAnswer(FakeTransport::Answer::later);
    std::vector<std::optional<bool>> outcomes(3);
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[0] = r.succeeded; });
    rig.runtime->runJobs();
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcomes[1] = r.succeeded; });
    rig.coordinator.reset();
    EXPECT_EQ(outcomes[0], false);
    EXPECT_EQ(outcomes[1], false);
    EXPECT_EQ(rig.runtime->cancellations(), 1);
    rig.transport->answerHeld(true);
    EXPECT_EQ(rig.runtime->runJobs(), 0u) << "a late answer posts nothing";
    EXPECT_EQ(rig.file.text(), "") << "and records nothing";
}

// Closing before the queued job runs: the callback already has false, and the job still runs once
// but makes no transport call.
TEST(CheckCoordinator, QueuedJobAfterClosingDoesNothing)
{
    Rig rig;
    std::optional<bool> outcome;
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcome = r.succeeded; });
    rig.coordinator.reset();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(rig.runtime->runJobs(), 1u);
    EXPECT_TRUE(rig.transport->reasons().empty());
}

// The transport's check holds the poll thread as long as a real check would;
// nobody else may wait for it.
struct BlockedCheck : ::testing::Test
{
    Rig rig;
    Latch entered;
    Latch release;
    std::atomic<bool> running { true };
    std::thread pollThread;

    // The hook blocks inside the transport call until release opens, standing in for a slow check
    // on the poll thread.
    void SetUp() override
    {
        rig.transport->setDuring([this] {
            entered.open();
            release.wait();
        });
        // Stands in for the runtime's poll thread, draining jobs about once a millisecond.
        pollThread = std::thread([this] {
            while (running.load())
            {
                rig.runtime->runJobs();
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    void TearDown() override
    {
        // Release comes first: a check still blocked in the hook would keep the thread from seeing
        // running turn false, and join would hang.
        release.open();
        running = false;
        pollThread.join();
    }
};

TEST_F(BlockedCheck, CallersReturnWhileACheckRuns)
{
    std::atomic<int> first { -1 };
    std::atomic<int> second { -1 };
    rig.coordinator->requestManualCheck([&](CheckResult r) { first = r.succeeded; });
    ASSERT_TRUE(entered.waitFor(5s));

    auto* coordinator = rig.coordinator.get();
    // Each entry point is called while the check is blocked; returnsWithin fails the test if any
    // of them waits for it.
    EXPECT_TRUE(returnsWithin([&] { coordinator->requestManualCheck([&](CheckResult r) { second = r.succeeded; }); }));
    EXPECT_TRUE(returnsWithin([&] { coordinator->poll(); }));
    EXPECT_TRUE(returnsWithin([&] { coordinator->pluginBecameActive(); }));

    release.open();
    // Polls for up to about 5 s for the second callback, which only comes after the released check
    // completes.
    for (int i = 0; i < 5000 && second.load() < 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1) << "the waiting request gets the running check's outcome";
    EXPECT_EQ(rig.transport->reasons().size(), 1u);
}

TEST_F(BlockedCheck, ABurstOfRequestsNeverWaits)
{
    std::atomic<int> succeeded { 0 };
    std::atomic<int> failed { 0 };
    auto const count = [&](CheckResult r) { ++(r.succeeded ? succeeded : failed); };
    rig.coordinator->requestManualCheck(count);
    ASSERT_TRUE(entered.waitFor(5s));
    auto* coordinator = rig.coordinator.get();
    EXPECT_TRUE(returnsWithin([&] {
        for (int i = 0; i < 99; ++i)
            coordinator->requestManualCheck(count);
    }));
    // One running request plus 99 more: 63 join to reach 64, and the remaining 36 are refused
    // before the loop returns.
    EXPECT_EQ(failed.load(), 36) << "beyond 64 waiting, refused at once";
    release.open();
    for (int i = 0; i < 5000 && succeeded.load() < 64; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(succeeded.load(), 64);
    EXPECT_EQ(rig.transport->reasons().size(), 1u);
}

TEST_F(BlockedCheck, ClosingWaitsForTheCheckCall)
{
    std::atomic<int> outcome { -1 };
    rig.coordinator->requestManualCheck([&](CheckResult r) { outcome = r.succeeded; });
    ASSERT_TRUE(entered.waitFor(5s));

    std::atomic<bool> closed { false };
    // Reset runs on another thread because it must block until the check call returns.
    std::thread closer([&] {
        rig.coordinator.reset();
        closed = true;
    });
    // 100 ms is the window in which closing must still be waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closed.load()) << "closing returned while check still ran";
    EXPECT_EQ(outcome.load(), -1);
    release.open();
    closer.join();
    // After release the outcome is false: closing answered the callback, not the transport's true.
    EXPECT_EQ(outcome.load(), 0);
    // FakeTransport answered true inside check after the release: too late.
    std::this_thread::sleep_for(20ms);
    // Even after the short wait, nothing was recorded in the settings.
    EXPECT_EQ(rig.file.text(), "");
}

}
}
