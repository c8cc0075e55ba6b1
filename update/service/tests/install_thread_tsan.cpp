// Install passes on the install thread as the service runs them: the socket
// server's thread sends Respond and Retry and reads snapshots while a pass
// installs, the poll thread runs checks and resumes, and the controller is
// destroyed while a pass may still be running, before the install thread
// joins it. ThreadSanitizer reports any unsynchronised access.

#include "support/CheckFakes.h"
#include "update/service/InstallThread.h"
#include "update/service/UpdaterController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::ControllerOperations;
using qw::test::selectedUpdate;

TEST(InstallThreadThreads, ServerAndPollThreadsWhilePassesInstall)
{
    ControllerOperations ops;
    ops.verified = { { selectedUpdate("aloft"), selectedUpdate("halide", InstallScope::system) }, true };
    std::atomic<int> applyCount { 0 };
    ops.applyKind = [&](auto const&) {
        int const n = applyCount++;
        return n % 4 == 0 ? ApplyKind::deferred : (n % 4 == 1 ? ApplyKind::elevationRequired : (n % 4 == 2 ? ApplyKind::failed : ApplyKind::installed));
    };
    ops.during = [](auto const&) { std::this_thread::sleep_for(2ms); };

    auto installThread = std::make_unique<InstallThread>();
    auto dependencies = ops.dependencies();
    dependencies.runApply = [thread = installThread.get()](std::function<void()> pass) { thread->run(std::move(pass)); };
    auto controller = std::make_shared<UpdaterController>(std::move(dependencies));

    std::atomic<bool> running { true };
    std::atomic<int> snapshots { 0 };
    std::thread server([&] {
        UpdaterCommand const cycle[] = { Respond { UpdateDecision::updateOnce }, Retry {}, SnapshotCommand {},
                                         Retry {}, Respond { UpdateDecision::notNow } };
        for (std::size_t i = 0; running; ++i)
        {
            static_cast<void>(controller->handle(cycle[i % std::size(cycle)])); // any answer will do here
            if (controller->snapshot())
                ++snapshots;
        }
    });
    std::thread poll([&] {
        for (int i = 0; running; ++i)
        {
            if (i % 8 == 0)
                controller->check(CheckReason::manual, [](CheckResult) {});
            static_cast<void>(controller->resumeDeferred()); // any answer will do here
            std::this_thread::sleep_for(1ms);
        }
    });

    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (applyCount < 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    running = false;
    server.join();
    poll.join();
    EXPECT_GE(applyCount.load(), 200);
    EXPECT_GT(snapshots.load(), 0);

    // A last pass still installing when the controller goes; the install
    // thread joins it afterwards, as the runtime's members go.
    controller->check(CheckReason::manual, [](CheckResult) {});
    static_cast<void>(controller->handle(Retry {})); // any answer will do here
    controller.reset();
    installThread.reset();
    EXPECT_EQ(ops.maxConcurrentApplies, 1) << "one pass at a time";
}

}
}
