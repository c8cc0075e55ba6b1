// The plug-in's updater client through a real VST3 load: all instances of a
// host process share one connection to the service, and without a service
// the plug-in works exactly as with one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <mutex>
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
// instances that render are made. However many instances render, the process
// holds one connection at a time: each connection the server sees (each
// starts with a snapshot request) comes after the last one ended. How many
// there are in all depends on how long the render takes (the service ends a
// connection that stays silent, and the client joins again at once), so that
// is not what is counted.
TEST(UpdaterClientHost, EightInstancesShareOneConnectionAndRegistration)
{
    for (int const instances : { 1, 8 })
    {
        struct Tally
        {
            std::mutex mutex;
            std::size_t opened = 0;
            std::size_t mostOpenAtOnce = 0;
        } tally;
        qw::test::ServerHarness server([&tally](qw::update::UpdaterServerDependencies& d) {
            auto const* hosts = static_cast<qw::test::RecordingHostMonitor const*>(d.hosts);
            auto inner = d.handle;
            d.handle = [&tally, hosts, inner](qw::update::UpdaterCommand const& command) {
                if (std::holds_alternative<qw::update::SnapshotCommand>(command))
                {
                    // On the server's thread, which also records each end.
                    std::lock_guard lock(tally.mutex);
                    ++tally.opened;
                    tally.mostOpenAtOnce = std::max(tally.mostOpenAtOnce, tally.opened - hosts->count("connectionLost"));
                }
                return inner(command);
            };
        });
        ASSERT_EQ(server.startStatus(), 0);
        qw::test::TempDir dir("qw-host-updater");
        auto const runtime = runtimeDirectory(server.runtime.c_str());
        render(dir, "instances", { "--instances", std::to_string(instances) });

        auto const notices = server.hosts.notices();
        ASSERT_GE(notices.size(), 1u);
        EXPECT_EQ(server.hosts.count("connected"), 1u) << instances << " instances: one registration record";
        EXPECT_EQ(notices.front().productIds, std::vector<std::string> { "aloft" });
        std::lock_guard lock(tally.mutex);
        EXPECT_GE(tally.opened, 1u) << instances << " instances";
        EXPECT_EQ(tally.mostOpenAtOnce, 1u) << instances << " instances: one connection at a time";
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
