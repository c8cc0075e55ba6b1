// One package id through the whole elevated road: "nobody" asks the
// shipping installer, which starts the agent's test copy through the real
// pkexec (private bus, polkitd and rule), and the agent installs with the
// real dpkg into a private copy of the machine's dpkg database. The packages
// ship the health program the agent runs after dpkg.

#include "support/AgentTestSupport.h"

#include "update/install/ShippingNativeInstaller.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qw::update;
using namespace qw::update::agenttest;
namespace qt = qw::update::testing;

namespace {

std::filesystem::path const health = "/opt/quarrow-works/bin/QuarrowWorksUpdater";
std::filesystem::path const marker = "/run/qw-preinst-started";
std::filesystem::path const hold = "/run/qw-preinst-hold";

// While the hold file exists: stops the agent (dpkg's parent), so that its
// limit cannot run out however long the test takes to act, writes dpkg's pid
// to the marker and waits until the hold file is gone. Without it, exits at
// once.
std::string const holdingPreinst = "#!/bin/sh\nif [ -e " + hold.string() + " ]; then\n"
                                   "read -r _ _ _ agent _ < /proc/$PPID/stat\nkill -STOP $agent\n"
                                   "echo $PPID > " + marker.string() + "\n"
                                   "while [ -e " + hold.string() + " ]; do sleep 0.05; done\nfi\nexit 0\n";

// Starts the install as nobody (umask 077) in a child that exits with the
// installer's NativeInstallStatus.
pid_t startInstall(Release const& release)
{
    pid_t const child = ::fork();
    if (child == 0)
    {
        int const code = qw::test::runAsUser(qw::test::nobodyUid, [&] {
            ::umask(077);
            ShippingNativeInstaller installer(qt::testKeyRing());
            qt::FakeSource source;
            auto const request = qt::requestOver(source, {{release.package, release.bytes}}, InstallScope::system, true);
            return static_cast<int>(installer.apply(request).status);
        });
        ::_exit(code);
    }
    return child;
}

NativeInstallStatus finish(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<NativeInstallStatus>(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
}

NativeInstallStatus install(Release const& release)
{
    return finish(startInstall(release));
}

// dpkg's pid once the preinst has started, or -1.
pid_t awaitPreinst()
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        auto const text = fileOrNothing(marker);
        if (text != "-" && ! text.empty() && text.back() == '\n')
            return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

pid_t parentOf(pid_t pid)
{
    auto const stat = fileOrNothing("/proc/" + std::to_string(pid) + "/stat");
    auto const close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

bool gone(pid_t pid)
{
    auto const stat = fileOrNothing("/proc/" + std::to_string(pid) + "/stat");
    auto const close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z';
}

void awaitGone(pid_t pid)
{
    for (int i = 0; i < 500 && ! gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string modeOf(std::filesystem::path const& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    char text[16];
    std::snprintf(text, sizeof text, "%o %u", status.st_mode & 07777, status.st_uid);
    return text;
}

std::string machineState()
{
    return fileOrNothing("/var/lib/dpkg/status") + fileOrNothing("/var/log/dpkg.log");
}

}

TEST(DebianSystemSequence, InstallsRollsBackAndSurvivesKillsForOnePackageId)
{
    auto const machineBefore = qw::test::sha256Hex(machineState());
    auto const v1Deb = servicePackage(fixturePackageName, "1.0.0");
    auto const v1 = signedDebian(v1Deb);
    auto const v2 = signedDebian(servicePackage(fixturePackageName, "2.0.0", "exit 1"));
    auto const v3 = signedDebian(servicePackage(fixturePackageName, "3.0.0", "exit 0", holdingPreinst));
    auto const fresh = signedDebian(servicePackage("quarrow-works-other", "1.0.0", "exit 0", "#!/bin/sh\nexit 1\n"),
                                    "halide");
    auto const deb = [](Release const& r) { return agentCache / (fixturePackageName + "-" + r.package.sha256 + ".deb"); };
    auto const candidate = [](Release const& r) { return agentCache / (fixturePackageName + "-" + r.package.sha256 + ".candidate"); };
    std::string const v1Health = v1Deb.files[3].data;

    EXPECT_EQ(withSystemRoot([&] {
                  qw::test::PrivatePolkit const polkit({systemInstallAgent});
                  if (! polkit.problem().empty())
                  {
                      std::fprintf(stderr, "private polkit: %s\n", polkit.problem().c_str());
                      return 202;
                  }
                  auto const started = std::chrono::steady_clock::now();

                  // 1. First install.
                  EXPECT_EQ(install(v1), NativeInstallStatus::installed);
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");
                  EXPECT_EQ(modeOf("/var/cache/quarrow-works"), "755 0");
                  EXPECT_EQ(modeOf(agentCache), "700 0");
                  EXPECT_EQ(modeOf(fixtureCurrentFile), "600 0");
                  EXPECT_EQ(modeOf(deb(v1)), "600 0");
                  EXPECT_EQ(fileOrNothing(deb(v1)), v1.bytes);
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  auto const afterFirst = cacheListing();
                  auto const runTime = std::chrono::steady_clock::now() - started;
                  std::fprintf(stderr, "one elevated agent run: %lld ms\n",
                               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count()));

                  // 2. The new version's health check fails: v1 again, from the cache.
                  EXPECT_EQ(install(v2), NativeInstallStatus::rolledBack);
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  EXPECT_EQ(fileOrNothing(health), v1Health);
                  EXPECT_EQ(fileOrNothing("/opt/quarrow-works/share/" + fixturePackageName + ".version"), "1.0.0\n");
                  EXPECT_EQ(cacheListing(), afterFirst) << "no v2 candidate or .deb, .current unchanged";
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");

                  // 3. dpkg killed in v3's preinst (the agent stopped by it): v1
                  // restored and healthy.
                  qw::test::writeFile(hold, "");
                  auto child = startInstall(v3);
                  pid_t dpkg = awaitPreinst();
                  EXPECT_GT(dpkg, 0);
                  pid_t const agent = dpkg > 0 ? parentOf(dpkg) : -1;
                  EXPECT_GT(agent, 1);
                  if (agent <= 1)
                  {
                      std::filesystem::remove(hold);
                      return 1;
                  }
                  ::kill(dpkg, SIGKILL);
                  awaitGone(dpkg);
                  std::filesystem::remove(hold);
                  std::fprintf(stderr, "dpkg killed in the preinst: %s\n", dpkgState(fixturePackageName).c_str());
                  ::kill(agent, SIGCONT);
                  EXPECT_EQ(finish(child), NativeInstallStatus::rolledBack);
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  EXPECT_EQ(fileOrNothing(health), v1Health);
                  EXPECT_EQ(cacheListing(), afterFirst);
                  std::filesystem::remove(marker);

                  // 4. Agent and dpkg killed together: nothing committed.
                  qw::test::writeFile(hold, "");
                  child = startInstall(v3);
                  dpkg = awaitPreinst();
                  EXPECT_GT(dpkg, 0);
                  pid_t const stopped = dpkg > 0 ? parentOf(dpkg) : -1;
                  EXPECT_GT(stopped, 1);
                  if (stopped <= 1)
                  {
                      std::filesystem::remove(hold);
                      return 1;
                  }
                  ::kill(stopped, SIGKILL);
                  ::kill(dpkg, SIGKILL);
                  awaitGone(dpkg);
                  std::filesystem::remove(hold);
                  EXPECT_EQ(finish(child), NativeInstallStatus::failed);
                  std::fprintf(stderr, "agent and dpkg killed: %s\n", dpkgState(fixturePackageName).c_str());
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");
                  auto const left = cacheListing();
                  EXPECT_TRUE(left == afterFirst || std::filesystem::exists(candidate(v3))) << left;
                  EXPECT_FALSE(std::filesystem::exists(deb(v3)));
                  std::filesystem::remove(marker);
                  EXPECT_EQ(install(v3), NativeInstallStatus::installed);
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 3.0.0");
                  EXPECT_FALSE(std::filesystem::exists(candidate(v3)));
                  EXPECT_EQ(fileOrNothing(deb(v1)), v1.bytes);
                  EXPECT_EQ(fileOrNothing(deb(v3)), v3.bytes);
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v3.package.sha256 + "\n");

                  // 5. v1's evidence and package replayed: dpkg downgrades.
                  EXPECT_EQ(install(v1), NativeInstallStatus::installed);
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");

                  // 6. The current package's .deb is gone: refused before dpkg.
                  std::filesystem::remove(deb(v1));
                  auto const listing = cacheListing();
                  auto const dpkgBefore = fileOrNothing("/var/lib/dpkg/status") + fileOrNothing("/var/log/dpkg.log");
                  EXPECT_EQ(install(v3), NativeInstallStatus::failed);
                  EXPECT_EQ(fileOrNothing("/var/lib/dpkg/status") + fileOrNothing("/var/log/dpkg.log"), dpkgBefore);
                  EXPECT_EQ(cacheListing(), listing);

                  // 7. A fresh id whose preinst fails: nothing to restore.
                  EXPECT_EQ(install(fresh), NativeInstallStatus::rollbackFailed);
                  EXPECT_FALSE(std::filesystem::exists(agentCache / "quarrow-works-other.current"));
                  return verdict();
              }),
              0);
    EXPECT_EQ(qw::test::sha256Hex(machineState()), machineBefore) << "the machine's dpkg status and log";
}

namespace {

std::filesystem::path const sleeper = "/run/qw-hanging-preinst";

// A maintainer script that never ends; the pid it leaves is the sleep's own.
std::string const hangingPreinst = "#!/bin/sh\necho $$ > " + sleeper.string() + "\nexec sleep 100000\n";
// The same, waiting for a child in a session (and so a process group) of its
// own, out of reach of a kill of dpkg's group; the pid left is the child's.
std::string const detachingPreinst =
    "#!/bin/sh\nsetsid -w sh -c 'echo $$ > " + sleeper.string() + "; exec sleep 4242'\n";

// The install's status, or (when the agent is still busy at the deadline)
// nothing: then the sleeping script is killed so that the run ends and
// nothing of it stays behind.
std::optional<NativeInstallStatus> installWithin(Release const& release, std::chrono::seconds limit)
{
    pid_t const child = startInstall(release);
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return static_cast<NativeInstallStatus>(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto const pid = fileOrNothing(sleeper);
    if (pid != "-" && ! pid.empty())
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    finish(child);
    return std::nullopt;
}

std::string audit()
{
    auto const run = qw::test::runProcess({"/usr/bin/dpkg", "--audit"});
    return run.output + run.errors;
}

// The script's sleep ended with the run (it may linger a moment as a zombie
// until the reaper of orphans collects it). One that outlived the run is
// killed here, so that nothing of the test stays behind either way.
bool sleeperGone()
{
    auto const text = fileOrNothing(sleeper);
    if (text == "-" || text.empty() || text.back() != '\n')
        return false;
    auto const pid = static_cast<pid_t>(std::stol(text));
    awaitGone(pid);
    if (gone(pid))
        return true;
    ::kill(pid, SIGKILL);
    return false;
}

}

TEST(DebianSystemSequence, AHangingMaintainerScriptIsStoppedAtTheLimit)
{
    auto const machineBefore = qw::test::sha256Hex(machineState());
    // Healthy only while nothing of a stopped run is left: the restore's
    // check fails when the hanging script's child still runs by then.
    auto const v1 = signedDebian(servicePackage(
        fixturePackageName, "1.0.0", "pid=$(cat " + sleeper.string() + " 2>/dev/null) && kill -0 \"$pid\" 2>/dev/null && exit 1\nexit 0"));
    auto const hanging = signedDebian(servicePackage(fixturePackageName, "2.0.0", "exit 0", detachingPreinst));
    auto const freshHanging =
        signedDebian(servicePackage("quarrow-works-other", "1.0.0", "exit 0", hangingPreinst), "halide");

    EXPECT_EQ(withSystemRoot([&] {
                  qw::test::PrivatePolkit const polkit({systemInstallAgent});
                  if (! polkit.problem().empty())
                  {
                      std::fprintf(stderr, "private polkit: %s\n", polkit.problem().c_str());
                      return 202;
                  }
                  EXPECT_EQ(install(v1), NativeInstallStatus::installed);
                  auto const afterFirst = cacheListing();

                  // Over a sound earlier version: killed at the limit, the
                  // script's detached child with it, 1.0.0 restored (and
                  // healthy, so the child was gone before the restore's check).
                  auto started = std::chrono::steady_clock::now();
                  EXPECT_EQ(installWithin(hanging, std::chrono::seconds(90)), NativeInstallStatus::rolledBack);
                  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                  std::fprintf(stderr, "hanging preinst over 1.0.0: %.1f s\n", took);
                  EXPECT_TRUE(sleeperGone()) << "the preinst's detached child outlived the agent";
                  EXPECT_EQ(audit(), "");
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");
                  EXPECT_EQ(cacheListing(), afterFirst);
                  std::filesystem::remove(sleeper);

                  // A first install: killed at the limit, nothing left installed.
                  started = std::chrono::steady_clock::now();
                  EXPECT_EQ(installWithin(freshHanging, std::chrono::seconds(90)), NativeInstallStatus::failed);
                  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                  std::fprintf(stderr, "hanging preinst as a first install: %.1f s\n", took);
                  EXPECT_TRUE(sleeperGone());
                  EXPECT_EQ(audit(), "");
                  EXPECT_EQ(dpkgState("quarrow-works-other"), "unknown") << "not installed, not half-installed";
                  EXPECT_FALSE(std::filesystem::exists(agentCache / "quarrow-works-other.current"));
                  return verdict();
              }),
              0);
    EXPECT_EQ(qw::test::sha256Hex(machineState()), machineBefore) << "the machine's dpkg status and log";
}
