// The composed runtime driven as the program drives it: a poll thread calling
// poll() once every few milliseconds and the socket server's thread handling
// plug-ins that change the mode, ask for snapshots and start checks with and
// without request ids. No network: every exchange fails at once.

#include "update/service/UpdaterComposition.h"
#include "update/service/UpdaterServer.h"

#include "support/RuntimeFixtures.h"
#include "update/protocol/testing/UpdateSigner.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdaterWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <stop_token>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdaterRuntimeThreads, PollThreadAndServerThreadShareTheRuntime)
{
    if (auto const problem = test::enterPrivateMountNamespace(CLONE_NEWNET); ! problem.empty())
        GTEST_SKIP() << problem;

    test::TempDir temp;
    auto const runtimeDir = temp / "run";
    std::filesystem::create_directories(runtimeDir);
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    test::RecordingInstaller installer;
    UpdaterRuntimeConfig config;
    config.dataDirectory = temp / "data" / "quarrow-works";
    config.deployment = test::testDeployment();
    config.installedProducts = {testing::product("aloft")};
    config.installationId = std::string(testing::testInstallationId);
    auto runtime = makeUpdaterRuntime(std::move(config), installer);
    ASSERT_NE(runtime, nullptr);
    runtime->pluginBecameActive();

    std::atomic<int> polls {0};
    std::jthread poller([&](std::stop_token stop) {
        while (! stop.stop_requested())
        {
            runtime->poll();
            ++polls;
            std::this_thread::sleep_for(2ms);
        }
    });

    auto dependencies = serverDependencies(*runtime);
    // As in the program, the server (and with it the controller copies of its
    // bound operations) goes before the poll thread and the runtime.
    auto server = std::make_unique<UpdaterServer>(runtimeDir, std::move(dependencies));
    ASSERT_EQ(server->start(), UpdaterServer::started);
    std::thread serving([&] { server->run(); });

    std::vector<std::thread> plugins;
    std::atomic<int> answers {0};
    for (int p = 0; p < 3; ++p)
        plugins.emplace_back([&, p] {
            test::PluginConnection connection(runtimeDir / "quarrow-works" / "updater.sock");
            connection.send(RegisterHost {{"aloft"}});
            for (int i = 0; i < 8; ++i)
            {
                std::optional<UpdaterSnapshot> answer;
                switch ((i + p) % 4)
                {
                case 0: answer = connection.ask(SetMode {i % 2 ? UpdateMode::manual : UpdateMode::notify}); break;
                case 1: answer = connection.ask(CheckCommand {}); break;
                case 2: answer = connection.ask(CheckCommand {"check-" + std::to_string(i)}, 10s); break;
                default: answer = connection.ask(SnapshotCommand {}); break;
                }
                if (answer)
                    ++answers;
            }
        });
    for (auto& t : plugins)
        t.join();

    server->requestStop();
    serving.join();
    server.reset();
    poller.request_stop();
    poller.join();
    runtime.reset();
    EXPECT_EQ(answers, 24);
    EXPECT_GT(polls, 0);
}

}
}
