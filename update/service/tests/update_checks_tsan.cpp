// The check coordinator and the update controller as the service runs them: a
// poll thread running jobs, scheduling and resumes; a server thread asking for
// checks, sending commands and reading snapshots; and exchange answers coming
// from a third thread, which keep arriving while both are destroyed.
// ThreadSanitizer reports any unsynchronised access.

#include "support/CheckFakes.h"
#include "update/service/CheckCoordinator.h"
#include "update/service/UpdaterController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::ControllerOperations;
using qw::test::FakeCheckRuntime;
using qw::test::MemorySettings;
using qw::test::selectedUpdate;

// Three threads (answerer, poller, server) share one coordinator and controller, then both objects
// are destroyed while jobs still run and answers still arrive. The checks at the end need every
// manual check answered exactly once, applies never overlapping, and at least one exchange and one
// apply.
TEST(UpdateChecksThreads, PollServerAndAnswerThreadsThenDestructionWhileAnswersArrive)
{
    MemorySettings file;
    auto settings = file.make();
    auto runtime = std::make_shared<FakeCheckRuntime>();
    runtime->setDelay(-5);

    ControllerOperations ops;
    ops.answerInside = false;
    ops.verified.updates = { selectedUpdate("aloft"), selectedUpdate("halide", InstallScope::system) };
    std::atomic<int> applyCount { 0 };
    // The shared counter cycles apply outcomes by call order: n=0 gives deferred, n=1
    // elevationRequired, n=2 installed, n=3 deferred again. It is atomic because applies may be
    // asked for from more than one thread.
    ops.applyKind = [&](auto const&) {
        int const n = applyCount++;
        return n % 3 == 0 ? ApplyKind::deferred : (n % 3 == 1 ? ApplyKind::elevationRequired : ApplyKind::installed);
    };
    auto dependencies = ops.dependencies();
    dependencies.settings = [settings] { return settings->load(); };
    dependencies.decide = [settings](UpdateDecision d) { return settings->apply(d); };
    // The state is loaded before the write so that a failed write still reports the previous
    // settings, flagged with ioError. A successful write is reloaded so the returned state carries
    // the new mode.
    dependencies.setMode = [settings](UpdateMode m) {
        auto state = settings->load();
        if (!settings->setMode(m))
            state.issue = SettingsIssue::ioError;
        else
            state = settings->load();
        return state;
    };
    auto controller = std::make_shared<UpdaterController>(std::move(dependencies));
    // The coordinator gets the shared controller, so resetting the coordinator alone does not
    // destroy the controller.
    auto coordinator = std::make_unique<CheckCoordinator>(settings, runtime, controller);
    coordinator->pluginBecameActive();

    std::atomic<int> requested { 0 };
    std::atomic<int> answered { 0 };
    std::atomic<bool> serving { true };
    std::atomic<bool> polling { true };
    std::atomic<bool> answering { true };

    // While answering is set, this thread delivers exchange answers every 200 microseconds,
    // outside the poll and server threads.
    std::thread answerer([&] {
        while (answering.load())
        {
            ops.answer();
            std::this_thread::sleep_for(200us);
        }
    });
    // Each pass runs due jobs, polls, resumes any deferred apply and then moves the fake runtime's
    // clock on by 300.
    std::thread poller([&] {
        while (polling.load())
        {
            runtime->runJobs();
            coordinator->poll();
            static_cast<void>(controller->resumeDeferred()); // any answer will do here
            runtime->advance(300);
            std::this_thread::sleep_for(200us);
        }
    });
    std::thread server([&] {
        std::vector<UpdaterCommand> const commands {
            Respond { UpdateDecision::updateOnce }, Retry {}, SetMode { UpdateMode::automatic }, SnapshotCommand {},
            Respond { UpdateDecision::notNow }, SetMode { UpdateMode::notify }, Retry {},
            Respond { UpdateDecision::updateAndAutomatic },
        };
        std::vector<std::string> const ids { "aloft" };
        // At most 600 rounds; each round adds one to requested before asking, so the final
        // comparison counts every request made.
        for (int i = 0; serving.load() && i < 600; ++i)
        {
            ++requested;
            coordinator->requestManualCheck([&](CheckResult) { ++answered; });
            // Commands are taken in turn by index: for example i=9 gives 9 % 8 = 1, which is
            // Retry.
            static_cast<void>(controller->handle(commands[static_cast<std::size_t>(i) % commands.size()])); // any answer will do here
            auto const snapshot = controller->snapshot();
            // Only two updates were verified, so a snapshot should never list more than two
            // products.
            EXPECT_LE(snapshot->products.size(), 2u);
            static_cast<void>(controller->validateInstalledProducts(ids)); // any answer will do here
            std::this_thread::sleep_for(100us);
        }
    });

    // The server thread is joined before polling stops, so requests never outlive the poll thread
    // while it is still running.
    server.join();
    serving = false;
    polling = false;
    poller.join();

    // Jobs still run and answers still arrive while both go away.
    std::atomic<bool> running { true };
    std::thread jobs([&] {
        while (running.load())
        {
            runtime->runJobs();
            std::this_thread::sleep_for(100us);
        }
    });
    // The coordinator goes before the controller while the jobs thread keeps running jobs and the
    // answerer keeps answering.
    coordinator.reset();
    controller.reset();
    std::this_thread::sleep_for(5ms);
    running = false;
    jobs.join();
    answering = false;
    answerer.join();
    // With every thread stopped, one last run drains leftover jobs so that pending callbacks have
    // fired before answered is compared.
    runtime->runJobs();

    EXPECT_EQ(answered.load(), requested.load()) << "every request is answered exactly once";
    EXPECT_EQ(ops.maxConcurrentApplies, 1);
    EXPECT_GT(ops.exchanges, 0);
    EXPECT_GT(applyCount.load(), 0);
}

}
}
