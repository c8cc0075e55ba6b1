// The plug-in's updater client through a real VST3 load: all instances of a
// host process share one connection to the service, and without a service
// the plug-in works exactly as with one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tests/support/HostRunner.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "update/service/testing/ServerHarness.h"

namespace {

qw::test::HostRunner const host = qw::test::builtAloftHost();

// XDG_RUNTIME_DIR for the host processes a test starts (null: unset).
qw::test::ScopedEnvironment runtimeDirectory(char const* dir)
{
    return { "XDG_RUNTIME_DIR", dir };
}

std::string render(qw::test::TempDir const& dir, std::string const& name, std::vector<std::string> extra = {})
{
    auto const out = dir / (name + ".wav");
    std::vector<std::string> options { "--output", out.string(), "--demo", "2", "--freeze-at", "0.5" };
    options.insert(options.end(), extra.begin(), extra.end());
    auto const result = host.run("process", options);
    EXPECT_TRUE(result.ok()) << name << ": " << result.describe();
    return qw::test::readFile(out);
}

// The host tool, like a DAW's scan, first makes a short-lived instance to read
// the plug-in's description; that one connects and is gone before the
// instances that render are made. So a render with 8 instances, like one with
// a single instance, makes at most two connections: the scan's and one more.
TEST(UpdaterClientHost, EightInstancesShareOneConnectionAndRegistration)
{
    std::map<int, int> connections;
    for (int const instances : { 1, 8 })
    {
        std::atomic<int> snapshotRequests { 0 };
        qw::test::ServerHarness server([&](qw::update::UpdaterServerDependencies& d) {
            auto inner = d.handle;
            d.handle = [&snapshotRequests, inner](qw::update::UpdaterCommand const& command) {
                snapshotRequests += std::holds_alternative<qw::update::SnapshotCommand>(command) ? 1 : 0;
                return inner(command);
            };
        });
        ASSERT_EQ(server.startStatus(), 0);
        qw::test::TempDir dir("qw-host-updater");
        auto const runtime = runtimeDirectory(server.runtime.c_str());
        render(dir, "instances", { "--instances", std::to_string(instances) });

        connections[instances] = snapshotRequests.load();
        auto const notices = server.hosts.notices();
        ASSERT_GE(notices.size(), 1u);
        EXPECT_EQ(server.hosts.count("connected"), 1u) << instances << " instances: one registration record";
        EXPECT_EQ(notices.front().productIds, std::vector<std::string> { "aloft" });
    }
    // The scan's instance may be gone before its worker connected.
    for (int const instances : { 1, 8 })
    {
        EXPECT_GE(connections[instances], 1) << instances << " instances";
        EXPECT_LE(connections[instances], 2) << instances << " instances: the scan's and one more at most";
    }
}

TEST(UpdaterClientHost, WithoutAServiceTheHostRunsAsWithOne)
{
    qw::test::TempDir dir("qw-host-noservice");
    qw::test::TempDir empty("qw-host-empty-runtime");
    std::string served;
    {
        qw::test::ServerHarness server;
        ASSERT_EQ(server.startStatus(), 0);
        auto const runtime = runtimeDirectory(server.runtime.c_str());
        served = render(dir, "served");
    }
    ASSERT_FALSE(served.empty());
    for (char const* runtimeDir : { empty.path().c_str(), static_cast<char const*>(nullptr) })
    {
        auto const runtime = runtimeDirectory(runtimeDir);
        auto const name = runtimeDir ? std::string("empty") : std::string("unset");
        EXPECT_EQ(render(dir, name), served) << name << ": the same bits";
        auto const state = host.run("state", { "--save", (dir / (name + ".state")).string() });
        EXPECT_TRUE(state.ok()) << name << ": " << state.describe();
    }
}

}
