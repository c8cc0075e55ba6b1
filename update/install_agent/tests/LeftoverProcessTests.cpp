// What a maintainer script leaves running when it exits: the agent ends all of
// it before it exits, and still reports the install. The script below leaves
// a tree seven levels deep whose processes leave the script's session
// (setsid), its process group (setpgid) or their parent (a double fork, and a
// daemon started by start-stop-daemon --background). Each kill of a parent
// hands its children on to the agent, so only collecting until nothing is
// left ends the lower levels. Every process records its pid, and runs with
// the tree's folder in its command line, so that whatever is left (when a
// check fails) is found and ended by the test.

#include "support/AgentTestSupport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/types.h>

using namespace qw::update;
using namespace qw::update::agenttest;

namespace {

// node.sh <depth>: records its pid, starts the next level below (in a session
// of its own at odd depths, in a process group of its own at even ones), at
// depth 4 and above also one through a double fork, and then sleeps for ever.
std::string treeNodeScript(std::filesystem::path const& tree)
{
    std::string const dir = tree.string();
    return "d=$1\n"
           ": > " + dir + "/pids/$$\n"
           "if [ \"$d\" -gt 0 ]; then\n"
           "  next=$((d - 1))\n"
           "  if [ $((d % 2)) -eq 1 ]; then\n"
           "    /usr/bin/setsid /bin/sh " + dir + "/node.sh $next &\n"
           "  else\n"
           "    /usr/bin/perl -e 'setpgrp(0, 0) or exit 1; exec @ARGV' /bin/sh " + dir + "/node.sh $next &\n"
           "  fi\n"
           "  if [ \"$d\" -ge 4 ]; then\n"
           "    ( /bin/sh " + dir + "/node.sh $next & )\n"
           "  fi\n"
           "fi\n"
           "exec /usr/bin/perl -e 'sleep' " + dir + "\n";
}

// The tree from depth 6 (1 + 2 * 19 processes) and the daemon (a node of depth 0).
constexpr std::size_t treeProcesses = 40;

// Starts the tree and the daemon, waits (for at most 7 s, within dpkg's
// limit) until every process has recorded its pid, and exits 0.
std::string treePreinst(std::filesystem::path const& tree)
{
    std::string const dir = tree.string();
    return "#!/bin/sh\n"
           "/bin/sh " + dir + "/node.sh 6 &\n"
           "/sbin/start-stop-daemon --start --background --pidfile " + dir + "/daemon.pid --make-pidfile"
           " --startas /bin/sh -- " + dir + "/node.sh 0\n"
           "end=$(( $(/usr/bin/date +%s) + 7 ))\n"
           "while [ \"$(/usr/bin/ls " + dir + "/pids | /usr/bin/wc -l)\" -lt " + std::to_string(treeProcesses) + " ]"
           " && [ \"$(/usr/bin/date +%s)\" -lt $end ]; do /usr/bin/sleep 0.05; done\n"
           "exit 0\n";
}

std::vector<pid_t> recordedPids(std::filesystem::path const& tree)
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(tree / "pids", error))
        pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    std::sort(pids.begin(), pids.end());
    return pids;
}

// A process of the tree that has not ended: its command line names the tree
// (a zombie's is empty), so a pid used again by another process never counts.
bool treeProcessRuns(std::filesystem::path const& tree, pid_t pid)
{
    auto const line = fileOrNothing("/proc/" + std::to_string(pid) + "/cmdline");
    return line.find(tree.string()) != std::string::npos;
}

std::vector<pid_t> runningTreeProcesses(std::filesystem::path const& tree)
{
    std::vector<pid_t> running;
    for (pid_t const pid : recordedPids(tree))
        if (treeProcessRuns(tree, pid))
            running.push_back(pid);
    return running;
}

// Waits until no process of the tree runs; those that still run at the
// deadline.
std::vector<pid_t> treeProcessesLeftAfter(std::filesystem::path const& tree, std::chrono::seconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    auto running = runningTreeProcesses(tree);
    while (! running.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = runningTreeProcesses(tree);
    }
    return running;
}

// Kills, by pid, every process of the tree that still runs, until a look
// finds none running and no pid recorded since the look before (a process
// being started records its pid before it starts any other).
void endTreeProcesses(std::filesystem::path const& tree)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t recorded = 0;
    for (;;)
    {
        auto const running = runningTreeProcesses(tree);
        for (pid_t const pid : running)
            ::kill(pid, SIGKILL);
        auto const now = recordedPids(tree).size();
        if ((running.empty() && now == recorded) || std::chrono::steady_clock::now() >= deadline)
            return;
        recorded = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string pidList(std::vector<pid_t> const& pids)
{
    std::string text;
    for (pid_t const pid : pids)
        text += " " + std::to_string(pid);
    return text;
}

}

TEST(LeftoverProcesses, NothingAMaintainerScriptLeavesRunningOutlivesTheAgent)
{
    // Outside the private root's mounts, so that the test sees the pids
    // whatever happens inside.
    qw::test::TempDir const tree {"qw-leftover-tree"};
    std::filesystem::create_directory(tree / "pids");
    qw::test::writeFile(tree / "node.sh", treeNodeScript(tree.path()));
    auto release = signedDebian(servicePackage(fixturePackageName, "1.0.0", "exit 0", treePreinst(tree.path())));

    int const code = withSystemRoot([&] {
        auto const run = runAgent({systemInstallAgent, systemModeWord}, release.packageFd.fd, release.evidenceFd.fd,
                                  Delivery::overStandardInput);
        EXPECT_EQ(run.exitCode, 0) << "the install is done whatever its script left running\n" << run.output;
        EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
        EXPECT_EQ(recordedPids(tree.path()).size(), treeProcesses) << "the script's whole tree was running";
        auto const left = treeProcessesLeftAfter(tree.path(), std::chrono::seconds(20));
        EXPECT_TRUE(left.empty()) << left.size() << " processes the script left outlived the agent:" << pidList(left);
        return verdict();
    });
    endTreeProcesses(tree.path());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(runningTreeProcesses(tree.path()).empty()) << "the test's own clean-up";
}
