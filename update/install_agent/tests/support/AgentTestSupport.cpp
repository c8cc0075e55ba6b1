/*
 * Starts the agent in a forked child, with its standard streams and its package and evidence
 * descriptors placed on fixed numbers, and returns its exit code and its combined output, read
 * from a memory file after it exits. Releases sign the package bytes and seal both the bytes and
 * the evidence into descriptors, which reseal renews. withSystemRoot runs a test body inside
 * private mounts, where dpkg's database and the cache, /opt, /var/log and /run are the test's own,
 * after it has put the agent copy at the system path. The remaining helpers read state back: the
 * cache listing, a file or "-", and dpkg's status line.
 */
#include "AgentTestSupport.h"

#include "update/install/DescriptorPassing.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateMounts.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qw::update::agenttest {
namespace {

// Reads with pread from offset 0, so the descriptor's own position, left at the end by the child's
// writes, does not matter. It stops at end of file or at the first error and returns what it has.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;)
    {
        ssize_t const n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// In the child: descriptors onto their numbers without one overwriting another.
void place(int fd, int target)
{
    // A negative fd leaves target as it is.
    if (fd >= 0)
        ::dup2(fd, target);
}

}

AgentRun runAgent(std::vector<std::string> const& argv, int package, int evidence, Delivery delivery, uid_t uid,
                  std::vector<std::string> const& prefix)
{
    // dup2 clears close-on-exec on the copies made on 1 and 2, so the agent keeps only those.
    int const output = ::memfd_create("qw-agent-output", MFD_CLOEXEC);
    int pair[2] {-1, -1};
    // Both socket modes give the agent one end on 0. The parent sends on pair[0] only for
    // overStandardInput, and then closes it, so the agent reads end of stream after the message,
    // or at once for nothingSent. If the pair cannot be made, the run returned has exitCode -1 and
    // empty output.
    if (delivery != Delivery::inherited)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return {};
        if (delivery == Delivery::overStandardInput)
            static_cast<void>(sendPackageDescriptors(pair[0], package, evidence)); // a failed send shows as the agent's refusal
        ::close(pair[0]);
    }

    // args[0] becomes the first prefix word when there is one, so execv starts, for example,
    // strace, with the agent path among its arguments.
    std::vector<std::string> words = prefix;
    words.insert(words.end(), argv.begin(), argv.end());
    pid_t const child = ::fork();
    if (child == 0)
    {
        // setgroups and setgid come before setuid, because after setuid has dropped root they
        // would fail. 250 reports that the switch failed.
        if (uid != 0)
        {
            passwd const* entry = ::getpwuid(uid);
            if (entry == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(entry->pw_gid) != 0
                || ::setuid(uid) != 0)
                ::_exit(250);
        }
        // Everything above 19 first, so that no source is also a target.
        int const p = package >= 0 && delivery == Delivery::inherited ? ::fcntl(package, F_DUPFD, 20) : -1;
        int const e = evidence >= 0 && delivery == Delivery::inherited ? ::fcntl(evidence, F_DUPFD, 20) : -1;
        // Without a socket pair, standard input is /dev/null.
        int const in = ::fcntl(pair[1] >= 0 ? pair[1] : ::open("/dev/null", O_RDONLY), F_DUPFD, 20);
        int const out = ::fcntl(output, F_DUPFD, 20);
        place(in, 0);
        place(out, 1);
        place(out, 2);
        ::close_range(3, 19, 0);
        place(p, 3);
        place(e, 4);
        ::close_range(5, ~0U, 0);
        std::vector<char*> args;
        for (auto& w : words)
            args.push_back(const_cast<char*>(w.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(253);
    }
    // The parent drops its copy of the agent's socket end, which from now on only the child holds.
    if (pair[1] >= 0)
        ::close(pair[1]);
    int status = 0;
    // Retries only when interrupted by a signal.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    AgentRun run;
    // A killed agent reports 128 plus the signal: SIGKILL gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = readAll(output);
    ::close(output);
    return run;
}

// Seals the stored bytes and the package's evidence into fresh descriptors.
void Release::reseal()
{
    packageFd = testing::sealedFile(bytes);
    evidenceFd = testing::Descriptor(sealedMemoryFileWith("qw-test-evidence", package.evidence));
}

namespace {

Release release(std::string bytes, testing::ReleaseSpec const& spec)
{
    Release r;
    r.bytes = std::move(bytes);
    r.package = testing::signedRelease(r.bytes, spec);
    r.reseal();
    return r;
}

}

// A system-scope Debian release, whose inventory digest covers the package's files.
Release signedDebian(qw::test::DebianPackage const& deb, std::string const& productId)
{
    testing::ReleaseSpec spec;
    spec.productId = productId;
    spec.packageId = deb.name;
    spec.type = PackageType::deb;
    spec.scope = InstallScope::system;
    spec.inventorySha256 = qw::test::inventoryDigest(deb.files, true);
    return release(deb.bytes(), spec);
}

// Type and scope keep the ReleaseSpec defaults.
Release signedArchive(std::vector<qw::test::TarEntry> const& files, std::string const& packageId,
                      std::string const& productId)
{
    testing::ReleaseSpec spec;
    spec.productId = productId;
    spec.packageId = packageId;
    spec.inventorySha256 = qw::test::inventoryDigest(files);
    return release(qw::test::tarArchive(files), spec);
}

qw::test::DebianPackage servicePackage(std::string const& id, std::string const& version,
                                       std::string const& healthBody, std::string const& preinst)
{
    using qw::test::TarEntry;
    qw::test::DebianPackage deb;
    deb.name = id;
    deb.version = version;
    deb.preinst = preinst;
    deb.files = {
        TarEntry::directory("opt/"),
        TarEntry::directory("opt/quarrow-works/"),
        TarEntry::directory("opt/quarrow-works/bin/"),
        TarEntry::file("opt/quarrow-works/bin/QuarrowWorksUpdater", "#!/bin/sh\n" + healthBody + "\n", 0755),
        TarEntry::directory("opt/quarrow-works/share/"),
        TarEntry::file("opt/quarrow-works/share/" + id + ".version", version + "\n"),
    };
    return deb;
}

int withSystemRoot(std::function<int()> const& body)
{
    // Made outside the namespace that mounts over it: inside, the directory is
    // still a mount point when it goes, and could not be removed.
    qw::test::TempDir database {"qw-dpkg-database"};
    // Returns 210 when the database tmpfs fails, 211 when copying or binding it fails, and 212
    // when one of the other tmpfs mounts fails. The copy is filled before the bind, while the real
    // /var/lib/dpkg is still visible.
    return qw::test::withPrivateMounts([&] {
        if (! qw::test::mountTmpfs(database.path()).empty())
            return 210;
        auto const copied = qw::test::runProcess({"/bin/cp", "-a", "/var/lib/dpkg/.", database.path().string()});
        if (copied.exitCode != 0 || ! qw::test::bindOver(database.path(), "/var/lib/dpkg").empty())
            return 211;
        for (char const* directory : {"/var/cache", "/opt", "/var/log", "/run"})
            if (! qw::test::mountTmpfs(directory).empty())
                return 212;
        std::filesystem::create_directories(std::filesystem::path(systemInstallAgent).parent_path());
        std::filesystem::copy_file(agentCopy, systemInstallAgent);
        ::chmod(systemInstallAgent, 0755);
        return body();
    });
}

// lstat reports a symlink as itself. The mode keeps the low twelve bits in octal, so a 0600 file
// shows as "600".
std::string cacheListing()
{
    std::error_code error;
    if (! std::filesystem::exists(agentCache, error))
        return "-";
    std::vector<std::string> entries;
    for (auto const& entry : std::filesystem::directory_iterator(agentCache))
    {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
        entries.push_back(entry.path().filename().string() + " " + std::to_string(status.st_size) + " " + mode);
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (auto const& e : entries)
        text += e + "\n";
    return text;
}

// An error from the existence check counts as absent.
std::string fileOrNothing(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) ? qw::test::readFile(path) : std::string("-");
}

// Any failing dpkg-query, for example for a package it does not know, gives "unknown".
std::string dpkgState(std::string const& package)
{
    auto const shown =
        qw::test::runProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}", package});
    return shown.exitCode == 0 ? shown.output : "unknown";
}

}
