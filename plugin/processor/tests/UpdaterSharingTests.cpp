// Processors of one process share one updater connection, which lives as long
// as the last of them.
#include "plugin/processor/AloftProcessor.h"
#include "tests/support/ScopedEnvironment.h"
#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(UpdaterSharing, OnlyTheLastOfEightProcessorsEndsTheConnection)
{
    // Wraps the server's command handler to count snapshot requests, which shows how many
    // connections asked for one.
    std::atomic<int> snapshotRequests { 0 };
    qw::test::ServerHarness server([&](qw::update::UpdaterServerDependencies& d) {
        auto inner = d.handle;
        d.handle = [&snapshotRequests, inner](qw::update::UpdaterCommand const& command) {
            snapshotRequests += std::holds_alternative<qw::update::SnapshotCommand>(command) ? 1 : 0;
            return inner(command);
        };
    });
    ASSERT_EQ(server.startStatus(), 0);
    std::optional<qw::test::ScopedEnvironment> runtime;
    // XDG_RUNTIME_DIR points at the harness only while the eight processors are made; resetting
    // the optional restores the environment.
    runtime.emplace("XDG_RUNTIME_DIR", server.runtime.c_str());
    std::vector<std::unique_ptr<qw::strata::AloftProcessor>> processors;
    for (int i = 0; i < 8; ++i)
        processors.push_back(std::make_unique<qw::strata::AloftProcessor>());
    runtime.reset();

    ASSERT_TRUE(server.hosts.waitFor("connected", 1, 3s));
    // Polls for up to 600 × 5 ms until the first snapshot arrives.
    for (int i = 0; i < 600 && processors.front()->updaterSession()->snapshot().message != "handled 1"; ++i)
        std::this_thread::sleep_for(5ms);
    // The last processor reports the same message, because all eight read the one shared session.
    EXPECT_EQ(processors.back()->updaterSession()->snapshot().message, "handled 1");

    while (processors.size() > 1)
        processors.pop_back();
    server.waitPasses(1);
    EXPECT_EQ(server.hosts.count("connectionLost"), 0u) << "seven gone, one left";
    // A single snapshot request across eight processors shows one connection was shared.
    EXPECT_EQ(snapshotRequests.load(), 1) << "one connection all along";

    processors.clear();
    // Only destroying the last processor closes the connection, and only one connection was ever
    // made.
    EXPECT_TRUE(server.hosts.waitFor("connectionLost", 1, 30s)) << "the last one ends it";
    EXPECT_EQ(server.hosts.count("connected"), 1u);
}

}
