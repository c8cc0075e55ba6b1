/*
 * Runs a private system bus and polkitd so that pkexec can be tested against one generated rule.
 * The constructor stores start's result in failure. start checks for root, makes this process a
 * subreaper and lays tmpfs over /run and the rules directory. It then writes the rule, starts
 * dbus-daemon, spawns polkitd and polls the bus until polkitd owns its name. The destructor ends
 * polkitd and then the bus through end. runAsUser forks a child that takes another identity before
 * running the test body.
 */
#include "tests/support/PrivatePolkit.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qw::test {
namespace {

// The generated rule returns NOT_HANDLED for every other action or program, so only pkexec runs of
// rule.program are decided here. For that program "nobody" gets YES, "daemon" gets NO, and anyone
// else falls through. With slow, a 2 s sleep is spawned before the user checks. rule.program is
// inserted between quotes as given.
std::string ruleText(PrivatePolkit::Rule const& rule)
{
    std::string const delay = rule.slow ? "        polkit.spawn([\"/bin/sleep\", \"2\"]);\n" : "";
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id != \"org.freedesktop.policykit.exec\" || action.lookup(\"program\") != \""
           + rule.program + "\")\n"
           "        return polkit.Result.NOT_HANDLED;\n"
           + delay
           + "    if (subject.user == \"nobody\")\n"
             "        return polkit.Result.YES;\n"
             "    if (subject.user == \"daemon\")\n"
             "        return polkit.Result.NO;\n"
             "    return polkit.Result.NOT_HANDLED;\n"
             "});\n";
}

// Both daemons end up as children of this process (a subreaper), so both
// are reaped here and nothing is left behind as a zombie.
void end(pid_t pid)
{
    // -1 means never started or already reaped, so there is nothing to signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // After SIGTERM the pid is polled every 10 ms for up to 5 s, and only then is it killed and
    // waited for.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}

PrivatePolkit::PrivatePolkit(Rule rule)
{
    failure = start(rule);
}

std::string PrivatePolkit::start(Rule const& rule)
{
    if (::geteuid() != 0)
        return "needs root";
    // dbus-daemon --fork leaves its real daemon as an orphan. As a subreaper this process becomes
    // its parent, so end can waitpid it.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return "cannot become a subreaper";
    for (char const* directory : {"/run", "/etc/polkit-1/rules.d"})
        if (auto const problem = mountTmpfs(directory); ! problem.empty())
            return problem;
    // The new tmpfs /run is empty, and the system bus keeps its socket and pid file under
    // /run/dbus.
    std::filesystem::create_directories("/run/dbus");
    writeFile("/etc/polkit-1/rules.d/10-qw-test.rules", ruleText(rule));

    // The stock configuration: a copy would break its relative includedir.
    auto const daemon = runProcess({"/usr/bin/dbus-daemon", "--system", "--fork", "--print-pid"});
    if (daemon.exitCode != 0)
        return "dbus-daemon failed: " + daemon.errors;
    // --print-pid writes the forked daemon's pid; stol stops at the trailing newline and throws on
    // output that is not a number.
    bus = static_cast<pid_t>(std::stol(daemon.output));

    char const* argv[] = {"/usr/lib/polkit-1/polkitd", "--no-debug", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // polkitd's standard streams go to /dev/null so its output stays out of the test's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int const spawned = ::posix_spawn(&polkit, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        // Reset so the destructor's end skips a process that never existed.
        polkit = -1;
        return "polkitd did not start";
    }

    // NameHasOwner is asked every 20 ms for up to 20 s. The WNOHANG check catches a polkitd that
    // exits early, and marks it -1 because it has already been reaped.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        auto const owner = runProcess({"/usr/bin/dbus-send", "--system", "--print-reply",
                                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.PolicyKit1"});
        if (owner.exitCode == 0 && owner.output.find("boolean true") != std::string::npos)
            return {};
        if (::waitpid(polkit, nullptr, WNOHANG) == polkit)
        {
            polkit = -1;
            return "polkitd ended";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "polkitd did not take its bus name";
}

PrivatePolkit::~PrivatePolkit()
{
    // polkitd is a bus client, so it is ended before the bus.
    end(polkit);
    end(bus);
}

int runAsUser(uid_t uid, std::function<int()> const& body)
{
    return inChildProcess([&] {
        // The entry is looked up while still root. Supplementary groups are cleared and the gid
        // set before setuid, because neither is permitted once root is given up. Any failure exits
        // with 250.
        passwd const* entry = ::getpwuid(uid);
        if (entry == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(entry->pw_gid) != 0 || ::setuid(uid) != 0)
            return 250;
        return body();
    });
}

}
