// The launcher against a real child: the stand-in agent reports what it was
// given. Tests that need the per-user agent path give root a temporary home
// through a copy of /etc/passwd in a private mount namespace.

#include "update/install/DescriptorPassing.h"
#include "update/install/InstallAgentLauncher.h"

#include "InstallTestSupport.h"

#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace qw::update;
using namespace qw::update::testing;

namespace {

// Points the stand-in agent's log at a fresh file for the test's lifetime.
struct AgentLog
{
    // The overwrite flag replaces any value left by an earlier AgentLog. Children forked or
    // spawned afterwards inherit the variable. The constructor body runs after every member is
    // built, so `dir` already exists here although it is declared below.
    AgentLog() { ::setenv("QW_AGENT_LOG", path().c_str(), 1); }
    // The destructor body runs before `dir` is destroyed, so the variable is gone before its
    // directory is removed and no later child logs into a deleted path.
    ~AgentLog() { ::unsetenv("QW_AGENT_LOG"); }
    std::filesystem::path path() const { return dir / "agent.log"; }
    std::vector<std::string> lines() const { return logLines(path()); }
    qw::test::TempDir dir {"qw-agent-log"};
};

LinuxProcessStatus runAgent(std::string const& program, std::string const& directive, bool withEvidence = true)
{
    std::vector<std::string> arguments {program, "generic-user"};
    std::vector<char*> argv {arguments[0].data(), arguments[1].data(), nullptr};
    // Neither descriptor is closed here: the descriptor-placement test below checks that
    // spawnFixed closes the caller's copies itself.
    int const package = sealedMemoryFileWith("qw-test-package", byteView(directive));
    int const evidence = withEvidence ? sealedMemoryFileWith("qw-test-evidence", byteView("evidence\n")) : -1;
    return spawnFixed(program.c_str(), argv.data(), package, evidence, true);
}

// The numbers of this process's open descriptors, read from /proc/self/fd. The "." and ".."
// entries are skipped, and so is the descriptor opendir holds while scanning, so two calls compare
// only the descriptors the code under test left open.
std::set<int> openDescriptors()
{
    std::set<int> fds;
    DIR* directory = ::opendir("/proc/self/fd");
    int const own = ::dirfd(directory);
    while (dirent const* entry = ::readdir(directory))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.insert(std::atoi(entry->d_name));
    ::closedir(directory);
    return fds;
}

// Each exit code or fate of the agent is mapped to a status: 0 installed; 65 and 75 failed; 76
// rolled back; 77 rollback failed; 126 and 127 not authorised; a killed agent or a program that
// cannot be started failed.
TEST(SpawnFixed, MapsTheAgentsExitStatus)
{
    AgentLog const log;
    struct Case
    {
        char const* what;
        std::string program;
        std::string directive;
        LinuxProcessStatus expected;
    } const cases[] = {
        {"exit 0", agentProgram, "exit 0", LinuxProcessStatus::installed},
        {"refused", agentProgram, "exit 65", LinuxProcessStatus::failed},
        {"failed", agentProgram, "exit 75", LinuxProcessStatus::failed},
        {"rolled back", agentProgram, "exit 76", LinuxProcessStatus::rolledBack},
        {"rollback failed", agentProgram, "exit 77", LinuxProcessStatus::rollbackFailed},
        {"not authorised 126", agentProgram, "exit 126", LinuxProcessStatus::notAuthorised},
        {"not authorised 127", agentProgram, "exit 127", LinuxProcessStatus::notAuthorised},
        {"killed", agentProgram, "kill", LinuxProcessStatus::failed},
        {"missing program", "/nonexistent/InstallAgent", "exit 0", LinuxProcessStatus::failed},
    };
    // Every case waits for the agent, so its start and end lines are in the log before the next
    // case runs.
    for (auto const& c : cases)
        EXPECT_EQ(runAgent(c.program, c.directive), c.expected) << c.what;
    // Nine cases, but "/nonexistent/InstallAgent" never starts an agent, so eight runs each log a
    // start and an end line: 8 × 2 = 16.
    EXPECT_EQ(log.lines().size(), 16u) << "eight runs, each started and ended";
}

// The caller's package and evidence sit on chosen numbers (overlapping the
// targets, or not); a stray inheritable descriptor is open too. The child
// gets the package on 3, the evidence on 4 or nothing, and nothing else above
// 2; the caller's copies are closed.
TEST(SpawnFixed, PutsPackageOn3AndEvidenceOn4WhateverTheirNumbers)
{
    // The directive begins with "exit 0", so every placement must end as installed. Any other
    // status exits the child with 14.
    std::string const package = "exit 0 package bytes";
    std::string const evidence = "evidence bytes\n";
    struct Case
    {
        int packageFd;
        int evidenceFd;
    } const cases[] = {{3, 4}, {4, 3}, {3, -1}, {7, 3}, {4, 5}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.packageFd) + "," + std::to_string(c.evidenceFd));
        AgentLog const log;
        // Each case runs in a forked child, so closing and moving descriptors never touches the
        // test process's own descriptors or gtest's.
        pid_t const child = ::fork();
        if (child == 0)
        {
            // Clear the numbers the case uses, then place the files there.
            ::close_range(3, ~0U, 0);
            Descriptor p = sealedFile(package);
            Descriptor e = sealedFile(evidence);
            // dup2 clears close-on-exec on its target, so 30 stays inheritable even though
            // /dev/null was opened with O_CLOEXEC. The agent's fds field must still show nothing
            // above 4, and the caller's 30 must survive the spawn.
            int const stray = 30; // inheritable on purpose
            if (::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), stray) != stray)
                ::_exit(9);
            // Both files are parked at 20 + n before moving down, so overlapping targets cannot
            // clobber each other. For {4, 3}, package goes to 24 and evidence to 23, then 24 moves
            // to 4 and 23 to 3. Moving directly could overwrite the other file, which first sat on
            // 3 or 4.
            int const packageFd = 20 + c.packageFd;
            if (::dup2(p.fd, packageFd) < 0)
                ::_exit(10);
            if (c.evidenceFd >= 0 && ::dup2(e.fd, 20 + c.evidenceFd) < 0)
                ::_exit(11);
            ::close(p.fd);
            ::close(e.fd);
            // The Descriptor objects stop naming numbers that the dup3 calls below may reuse for
            // the case's files.
            p.fd = e.fd = -1;
            // Move them down onto the numbers of the case (dup3 keeps close-on-exec, as the store's copies have).
            if (::dup3(packageFd, c.packageFd, O_CLOEXEC) < 0)
                ::_exit(12);
            ::close(packageFd);
            if (c.evidenceFd >= 0)
            {
                if (::dup3(20 + c.evidenceFd, c.evidenceFd, O_CLOEXEC) < 0)
                    ::_exit(13);
                ::close(20 + c.evidenceFd);
            }
            std::vector<std::string> arguments {agentProgram, "generic-user"};
            std::vector<char*> argv {arguments[0].data(), arguments[1].data(), nullptr};
            // The package and evidence sit on the case's numbers, not on 3 and 4, so spawnFixed
            // must itself arrange them on 3 and 4 in the child.
            auto const status = spawnFixed(agentProgram.c_str(), argv.data(), c.packageFd, c.evidenceFd, true);
            if (status != LinuxProcessStatus::installed)
                ::_exit(14);
            // F_GETFD fails on a closed descriptor, so success means a caller's copy of the
            // package or evidence was left open (exit 15).
            if (::fcntl(c.packageFd, F_GETFD) >= 0 || (c.evidenceFd >= 0 && ::fcntl(c.evidenceFd, F_GETFD) >= 0))
                ::_exit(15);
            ::_exit(::fcntl(stray, F_GETFD) >= 0 ? 0 : 16);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // A failed set-up dup exits with 10 to 13, and a wrongly installed package with 14. A
        // stray descriptor closed in the caller exits with 16 and a copy left open with 15.
        ASSERT_EQ(WEXITSTATUS(status), 0) << "10-13 set-up, 14 not installed, 15 a caller's copy left open";
        auto const lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // The agent lists its open descriptors: 3 and 4 must be there, but the caller's stray 30
        // must not be.
        EXPECT_EQ(field(lines[0], "fds"), c.evidenceFd >= 0 ? "0,1,2,3,4" : "0,1,2,3");
        // The hash of what the agent read on descriptor 3 must equal the package bytes, whichever
        // number the file had in the caller.
        EXPECT_EQ(field(lines[0], "sha3"), qw::test::sha256Hex(package));
        EXPECT_EQ(field(lines[0], "seals3"), "15");
        // "-" is what the agent logs when descriptor 4 was not given.
        EXPECT_EQ(field(lines[0], "sha4"), c.evidenceFd >= 0 ? qw::test::sha256Hex(evidence) : "-");
    }
}

// Without waiting, spawnFixed reports installed as soon as the agent starts, even though this
// directive sleeps 300 s and then exits 75.
TEST(SpawnFixed, WithoutWaitReportsAStartedAgentAsInstalled)
{
    AgentLog const log;
    std::vector<std::string> arguments {agentProgram, "generic-user"};
    std::vector<char*> argv {arguments[0].data(), arguments[1].data(), nullptr};
    auto const before = openDescriptors();
    int const package = sealedMemoryFileWith("qw-test-package", byteView("sleep 300 exit 75"));
    int const evidence = sealedMemoryFileWith("qw-test-evidence", byteView("evidence\n"));
    EXPECT_EQ(spawnFixed(agentProgram.c_str(), argv.data(), package, evidence, false), LinuxProcessStatus::installed);
    // The open set is unchanged, so the two sealed files were closed in the caller although
    // spawnFixed did not wait.
    EXPECT_EQ(openDescriptors(), before);
    ::waitpid(-1, nullptr, 0);
    auto const lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The agent still ran to its own end, exit 75, after the launcher had already reported it
    // installed.
    EXPECT_EQ(lines[1], "end exit=75");
}

// What arrives on descriptor 0 of the agent, and what receivePackageDescriptors
// makes of it. Each case runs in a child that puts the case's descriptor on 0.
TEST(ReceivePackageDescriptors, TakesExactlyOneByteWithTwoDescriptors)
{
    // Each case puts something on descriptor 0 of a forked child and checks that
    // receivePackageDescriptors accepts only one byte carrying exactly two descriptors.
    std::string const package = "package bytes";
    std::string const evidence = "evidence bytes\n";

    // Sends count descriptors (sealed files) with one byte, or several sends.
    auto const sendFiles = [&](int socket, std::vector<int> const& fds, bool credentials) {
        char byte = 'q';
        iovec io {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8) + CMSG_SPACE(sizeof(ucred))] {};
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        std::size_t length = 0;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (! fds.empty())
        {
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
            length += CMSG_SPACE(sizeof(int) * fds.size());
        }
        if (credentials)
        {
            // CMSG_NXTHDR checks the next header against msg_controllen, so the length must
            // already cover the credentials before the header is taken.
            message.msg_controllen = length + CMSG_SPACE(sizeof(ucred));
            // With no descriptors, the credentials take the first header instead.
            header = fds.empty() ? header : CMSG_NXTHDR(&message, header);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_CREDENTIALS;
            header->cmsg_len = CMSG_LEN(sizeof(ucred));
            ucred const own {::getpid(), ::getuid(), ::getgid()};
            std::memcpy(CMSG_DATA(header), &own, sizeof own);
            length += CMSG_SPACE(sizeof(ucred));
        }
        // Trims the control length to what was filled. With no message at all, msg_control is
        // dropped, so only the plain byte goes out.
        message.msg_controllen = length;
        if (length == 0)
            message.msg_control = nullptr;
        // True only when the one data byte was sent. MSG_NOSIGNAL turns a closed peer into a
        // failed call rather than SIGPIPE.
        return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
    };

    // Which kind of file the child puts on descriptor 0 before asking for the package.
    enum class Zero { pipe, devNull, socket };
    struct Case
    {
        char const* what;
        Zero zero;
        std::function<bool(int)> send; // writes the case onto the sender's end
        bool accepted;
        bool passCredentials = false;
    };
    // Makes n sealed files: the first holds the package bytes, every later one the evidence bytes.
    auto const files = [&](int n) {
        std::vector<int> fds;
        for (int i = 0; i < n; ++i)
            fds.push_back(sealedMemoryFileWith("qw-test", byteView(i == 0 ? package : evidence)));
        return fds;
    };
    std::vector<Case> const cases = {
        {"package and evidence", Zero::socket, [&](int s) { return sendPackageDescriptors(s, files(1)[0], files(2)[1]); }, true},
        {"a pipe", Zero::pipe, [](int) { return true; }, false},
        {"/dev/null", Zero::devNull, [](int) { return true; }, false},
        {"end of file", Zero::socket, [](int) { return true; }, false},
        {"a byte without descriptors", Zero::socket, [&](int s) { return sendFiles(s, {}, false); }, false},
        {"one descriptor", Zero::socket, [&](int s) { return sendFiles(s, files(1), false); }, false},
        {"three descriptors", Zero::socket, [&](int s) { return sendFiles(s, files(3), false); }, false},
        {"one and one in two sends", Zero::socket,
         [&](int s) { return sendFiles(s, files(1), false) && sendFiles(s, files(1), false); }, false},
        {"credentials beside the two", Zero::socket, [&](int s) { return sendFiles(s, files(2), true); }, false, true},
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Runs each case in a child, because the receiver works on the process's own descriptor 0
        // and places files on 3 and 4.
        pid_t const child = ::fork();
        if (child == 0)
        {
            ::close_range(3, ~0U, 0);
            int ends[2] {-1, -1};
            if (c.zero == Zero::socket)
            {
                // ends[0] sends and ends[1] receives; the receiving end becomes descriptor 0.
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                    ::_exit(10);
                int const on = 1;
                // SO_PASSCRED must be on at the receiving end for the credentials message to be
                // delivered beside the descriptors.
                if (c.passCredentials && ::setsockopt(ends[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
                    ::_exit(13);
                // The whole message is sent before the receiver runs, so the stream socket holds
                // it, together with any descriptors in flight, until it is read.
                if (! c.send(ends[0]))
                    ::_exit(11);
                ::close(ends[0]);
            }
            else if (c.zero == Zero::pipe)
            {
                // The pipe carries a byte but cannot carry descriptors. The swap makes ends[1] the
                // read end that goes to 0, and closes the write end.
                if (::pipe2(ends, O_CLOEXEC) != 0 || ::write(ends[1], "q", 1) != 1)
                    ::_exit(10);
                std::swap(ends[0], ends[1]);
                ::close(ends[0]);
            }
            else
                ends[1] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // From here on, descriptor 0 is the only link to whatever the case sent.
            if (::dup2(ends[1], 0) != 0)
                ::_exit(12);
            ::close(ends[1]);
            // Every descriptor the sender made is closed on this side now.
            ::close_range(3, ~0U, 0);

            // Only the first case, one byte with a package and an evidence descriptor, is to be
            // accepted.
            bool const received = receivePackageDescriptors();
            if (received != c.accepted)
                ::_exit(20);
            auto const open = openDescriptors();
            // On refusal, only 0, 1 and 2 may remain open: descriptors that arrived in a refused
            // message must not be left behind.
            if (! received)
                ::_exit(open == std::set<int> {0, 1, 2} ? 0 : 21);
            struct stat zero {};
            struct stat null {};
            ::fstat(0, &zero);
            ::stat("/dev/null", &null);
            // On success, descriptor 0 must be /dev/null (same device number), and 3 and 4 must be
            // open, fully sealed, close-on-exec, and hold exactly the package and evidence bytes.
            bool const placed = open == std::set<int> {0, 1, 2, 3, 4} && zero.st_rdev == null.st_rdev
                                && ::fcntl(3, F_GET_SEALS) == allFileSeals && ::fcntl(4, F_GET_SEALS) == allFileSeals
                                && (::fcntl(3, F_GETFD) & FD_CLOEXEC) != 0 && (::fcntl(4, F_GETFD) & FD_CLOEXEC) != 0
                                && hashDescriptor(3, package.size()) == qw::test::sha256Hex(package)
                                && hashDescriptor(4, evidence.size()) == qw::test::sha256Hex(evidence);
            ::_exit(placed ? 0 : 22);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1x set-up, 20 wrong answer, 21 a descriptor left open, 22 misplaced";
    }
}

// sealedMetadata gives a sealed memory file holding exactly the package's evidence. An empty
// evidence yields no descriptor.
TEST(SealedMetadata, HoldsExactlyTheEvidenceUnderAllSeals)
{
    auto package = directivePackage("aloft-linux", "exit 0", {"aloft"});
    auto const fd = sealedMetadata(package);
    ASSERT_TRUE(fd);
    // Takes ownership, so the descriptor is closed when the test ends.
    Descriptor const owner(*fd);
    EXPECT_EQ(::fcntl(*fd, F_GET_SEALS), allFileSeals);
    EXPECT_EQ(hashDescriptor(*fd, package.evidence.size()),
              qw::test::sha256Hex(std::string(reinterpret_cast<char const*>(package.evidence.data()),
                                              package.evidence.size())));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(*fd)).string(),
              "/memfd:qw-linux-installer-metadata (deleted)");
    package.evidence.clear();
    EXPECT_FALSE(sealedMetadata(package));
}

// A passwd copy in which root's home is a temporary directory (or root has
// no entry), bound over /etc/passwd inside the private namespace; the
// stand-in agent is installed at the per-user agent path of that home.
struct PerUserHome
{
    explicit PerUserHome(bool withEntry = true)
    {
        std::ifstream in("/etc/passwd");
        std::string copy;
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind("root:", 0) == 0)
            {
                if (! withEntry)
                    continue;
                std::vector<std::string> fields;
                std::stringstream split(line);
                for (std::string f; std::getline(split, f, ':');)
                    fields.push_back(f);
                // getline drops a trailing empty field, e.g. "a:b:" splits into 2 fields, not 3.
                // resize(7) brings back the seven passwd fields, so index 5, the home, always
                // exists.
                fields.resize(7);
                fields[5] = home.path().string();
                line.clear();
                for (std::size_t i = 0; i < fields.size(); ++i)
                    line += (i ? ":" : "") + fields[i];
            }
            copy += line + "\n";
        }
        qw::test::writeFile(home / "passwd", copy);
        auto const agent = home.path() / userInstallAgentInHome;
        std::filesystem::create_directories(agent.parent_path());
        std::filesystem::copy_file(agentProgram, agent);
    }
    // Binds the copy over /etc/passwd. An empty string means success, and callers return 201
    // otherwise. It only makes sense inside withPrivateMounts, so the real file is untouched.
    std::string enter() const { return qw::test::bindOver(home / "passwd", "/etc/passwd"); }
    // Built before the constructor body runs, although declared after it.
    qw::test::TempDir home {"qw-home"};
};

// Each package's bytes go into their own sealed memory file, tagged with the package's index in
// the list. Product ids are collected in list order.
LinuxProcessRequest requestOf(std::vector<std::pair<SelectedPackage, std::string>> const& packages)
{
    LinuxProcessRequest request;
    request.transactionId = "transaction-1";
    for (std::size_t i = 0; i < packages.size(); ++i)
    {
        auto const& [package, bytes] = packages[i];
        int const fd = sealedMemoryFileWith("qw-test-package", byteView(bytes));
        request.packages.push_back({StorePackageTransfer(fd), package, i});
        for (auto const& id : package.productIds)
            request.productIds.push_back(id);
    }
    return request;
}

// Besides listing the statuses, it checks that outcome i reports package index i, so outcomes come
// back in request order.
std::vector<LinuxProcessStatus> statuses(LinuxProcessResult const& result)
{
    std::vector<LinuxProcessStatus> list;
    for (std::size_t i = 0; i < result.outcomes.size(); ++i)
    {
        EXPECT_EQ(result.outcomes[i].packageIndex, i);
        list.push_back(result.outcomes[i].status);
    }
    return list;
}

using S = LinuxProcessStatus;

// Runs the per-user procedure in a private namespace with a temporary home;
// the check gets the result, the started agents' log lines and the package
// sha256 of each start line.
int perUserRun(PerUserHome const& home, std::vector<std::pair<SelectedPackage, std::string>> const& packages,
               std::function<bool(LinuxProcessResult const&, std::vector<std::string> const&)> const& check)
{
    // The lambda runs inside a private mount namespace and returns 201 if the passwd copy could
    // not be bound, 1 if the check failed, and 0 if it passed.
    return qw::test::withPrivateMounts([&] {
        if (! home.enter().empty())
            return 201;
        ::unsetenv("QW_AGENT_LOG");
        auto const log = (home.home.path() / userInstallAgentInHome).parent_path() / "agent.log";
        // Runs of a test share one home, so an earlier run's lines are removed first.
        std::filesystem::remove(log);
        FixedProcess process;
        auto const result = process.applyGeneric(requestOf(packages));
        // Reaps every child until none is left, so each started agent's end line is written before
        // the check reads the log.
        while (::waitpid(-1, nullptr, 0) > 0)
        {
        }
        return check(result, logLines(log)) ? 0 : 1;
    });
}

// The sha256 each started agent saw on descriptor 3, in start order, shows which packages ran and
// in what order.
std::vector<std::string> startedPackages(std::vector<std::string> const& lines)
{
    std::vector<std::string> started;
    for (auto const& line : lines)
        if (line.rfind("start", 0) == 0)
            started.push_back(field(line, "sha3"));
    return started;
}

// b exits 76 (rolled back), so c is reported not attempted and its agent never starts.
TEST(FixedProcess, RunsPackagesInOrderAndStopsAtTheFirstThatIsNotInstalled)
{
    PerUserHome const home;
    auto const a = directivePackage("aloft-linux", "exit 0 a", {"aloft"});
    auto const b = directivePackage("halide-linux", "exit 76 b", {"halide"});
    auto const c = directivePackage("vellum-linux", "exit 0 c", {"vellum"});
    EXPECT_EQ(perUserRun(home, {{a, "exit 0 a"}, {b, "exit 76 b"}, {c, "exit 0 c"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::installed, S::rolledBack, S::notAttempted}));
                             EXPECT_EQ(startedPackages(lines), (std::vector {a.sha256, b.sha256}));
                             return ! ::testing::Test::HasFailure();
                         }),
              0);
}

// Listed first, the common package still runs after the others. When an earlier package fails, it
// is not attempted at all.
TEST(FixedProcess, RunsTheCommonPackageLastAndNeverAfterAFailure)
{
    PerUserHome const home;
    auto const common = directivePackage(std::string(commonPackageId), "exit 0 common", {"strata"});
    auto const a = directivePackage("aloft-linux", "exit 0 a", {"aloft"});
    auto const failing = directivePackage("aloft-linux", "exit 75 a", {"aloft"});
    auto const b = directivePackage("halide-linux", "exit 0 b", {"halide"});
    EXPECT_EQ(perUserRun(home, {{common, "exit 0 common"}, {a, "exit 0 a"}, {b, "exit 0 b"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::installed, S::installed, S::installed}));
                             EXPECT_EQ(startedPackages(lines), (std::vector {a.sha256, b.sha256, common.sha256}));
                             return ! ::testing::Test::HasFailure();
                         }),
              0);
    EXPECT_EQ(perUserRun(home, {{common, "exit 0 common"}, {failing, "exit 75 a"}, {b, "exit 0 b"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::notAttempted, S::failed, S::notAttempted}));
                             EXPECT_EQ(startedPackages(lines), (std::vector {failing.sha256}));
                             return ! ::testing::Test::HasFailure();
                         }),
              0);
}

// Two common entries with the same bytes but other product ids and URL start one agent, and both
// report installed.
TEST(FixedProcess, RunsRepeatedCommonEntriesOnceAndRefusesDifferingOnes)
{
    PerUserHome const home;
    auto const first = directivePackage(std::string(commonPackageId), "exit 0 common", {"strata"});
    auto second = first;
    second.productIds = {"vellum"};
    second.url += "/mirror";
    EXPECT_EQ(perUserRun(home, {{first, "exit 0 common"}, {second, "exit 0 common"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::installed, S::installed}));
                             EXPECT_EQ(startedPackages(lines), (std::vector {first.sha256}));
                             return ! ::testing::Test::HasFailure();
                         }),
              0);

    // A common entry whose size differs from another's fails both, and nothing starts, not even
    // the earlier package a.
    auto larger = first;
    larger.size += 1;
    auto const a = directivePackage("aloft-linux", "exit 0 a", {"aloft"});
    EXPECT_EQ(perUserRun(home, {{a, "exit 0 a"}, {first, "exit 0 common"}, {larger, "exit 0 common"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::notAttempted, S::failed, S::failed}));
                             EXPECT_TRUE(lines.empty());
                             return ! ::testing::Test::HasFailure();
                         }),
              0);
}

// Empty evidence fails the package before any agent starts, and so does a root with no passwd
// entry, since no per-user agent path can be found.
TEST(FixedProcess, FailsWithoutEvidenceOrWithoutAHomeAndStartsNothing)
{
    PerUserHome const home;
    auto bare = directivePackage("aloft-linux", "exit 0 a", {"aloft"});
    bare.evidence.clear();
    EXPECT_EQ(perUserRun(home, {{bare, "exit 0 a"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::failed}));
                             EXPECT_TRUE(lines.empty());
                             return ! ::testing::Test::HasFailure();
                         }),
              0);

    PerUserHome const homeless(false);
    auto const a = directivePackage("aloft-linux", "exit 0 a", {"aloft"});
    EXPECT_EQ(perUserRun(homeless, {{a, "exit 0 a"}},
                         [&](auto const& result, auto const& lines) {
                             EXPECT_EQ(statuses(result), (std::vector {S::failed}));
                             EXPECT_TRUE(lines.empty());
                             return ! ::testing::Test::HasFailure();
                         }),
              0);
}

// The per-user common package replaces the running service, so it is not
// waited for: it counts as installed as soon as it started.
TEST(FixedProcess, ReportsAPerUserCommonPackageInstalledBeforeItsAgentEnds)
{
    // The agent sleeps 500 s and then exits 75, but the per-user common package counts as
    // installed at once.
    PerUserHome const home;
    auto const common = directivePackage(std::string(commonPackageId), "sleep 500 exit 75", {"strata"});
    EXPECT_EQ(qw::test::withPrivateMounts([&] {
                  if (! home.enter().empty())
                      return 201;
                  ::unsetenv("QW_AGENT_LOG");
                  auto const log = (home.home.path() / userInstallAgentInHome).parent_path() / "agent.log";
                  FixedProcess process;
                  auto const result = process.applyGeneric(requestOf({{common, "sleep 500 exit 75"}}));
                  auto const atReturn = logLines(log);
                  ::waitpid(-1, nullptr, 0);
                  auto const atEnd = logLines(log);
                  // At the time applyGeneric returned, the agent must not yet have logged its end
                  // line.
                  bool const ended = ! atReturn.empty() && atReturn.back().rfind("end", 0) == 0;
                  return statuses(result) == std::vector {S::installed} && ! ended && atEnd.size() == 2
                                 && atEnd[1] == "end exit=75"
                             ? 0
                             : 1;
              }),
              0);
}

// With the real programs in place, dpkg counts as available.
TEST(FixedAuthorisation, NeedsBothProgramsExecutable)
{
    EXPECT_EQ(FixedAuthorisation().dpkgAvailability(), DpkgAvailability::available);
    qw::test::TempDir const dir;
    // The file exists but has no execute bit.
    qw::test::writeFile(dir / "plain", "#!/bin/sh\n");
    ::chmod((dir / "plain").c_str(), 0644);
    for (char const* program : {elevationProgram, packageManagerProgram})
    {
        SCOPED_TRACE(program);
        // Each program in turn is covered by the plain file, inside its own private mount
        // namespace, so the bind vanishes when the lambda returns.
        EXPECT_EQ(qw::test::withPrivateMounts([&] {
                      if (! qw::test::bindOver(dir / "plain", program).empty())
                          return 201;
                      return static_cast<int>(FixedAuthorisation().dpkgAvailability());
                  }),
                  1);
    }
}

}
