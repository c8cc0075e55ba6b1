/*
 * Gives tests a dpkg root inside a temporary directory and drives the system dpkg against it. The
 * constructor lays out an empty database before anything runs. install copies the package into a
 * sealed memory file, spawns dpkg with it on descriptor 3 and its output in dpkg.out, and waits.
 * installed asks dpkg-query about the same database.
 */
#include "tests/support/DebianRoot.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qw::test {

int sealedMemoryFile(std::string const& bytes, char const* name)
{
    int const fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    // pwrite may write fewer bytes than asked, so the loop resumes from the offset reached; a zero
    // return also counts as failure, so it cannot spin.
    std::size_t done = 0;
    while (done < bytes.size())
    {
        auto const n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, (off_t) done);
        if (n <= 0)
        {
            ::close(fd);
            throw std::runtime_error("memfd write failed");
        }
        done += (std::size_t) n;
    }
    // Once sealed, the contents can no longer be written, grown or shrunk, and no seal can be
    // removed, so dpkg reads exactly these bytes.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
    {
        ::close(fd);
        throw std::runtime_error("sealing failed");
    }
    return fd;
}

DebianRoot::DebianRoot()
{
    auto const admin = root() / "var/lib/dpkg";
    for (auto const* sub : {"updates", "info", "triggers", "alternatives"})
        std::filesystem::create_directories(admin / sub);
    writeFile(admin / "status", "");
    writeFile(admin / "available", "");
    writeFile(log(), "");
}

ProcessResult DebianRoot::install(std::string const& package) const
{
    int const fd = sealedMemoryFile(package);
    if (fd == 3)
        ::fcntl(fd, F_SETFD, 0); // a dup2 onto itself would keep close-on-exec
    auto const outFile = directory / "dpkg.out";
    std::string const rootArg = "--root=" + root().string();
    std::string const logArg = "--log=" + log().string();
    char const* argv[] = {"/usr/bin/dpkg", rootArg.c_str(), logArg.c_str(), "--install", "/proc/self/fd/3", nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so standard error copies the dpkg.out descriptor opened just
    // before; both streams land in one file and result.errors stays empty.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    pid_t pid = 0;
    int const spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (spawned != 0)
        throw std::runtime_error("could not start dpkg");

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    ProcessResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(outFile);
    return result;
}

bool DebianRoot::installed(std::string const& name) const
{
    auto const result = runProcess({"/usr/bin/dpkg-query", "--admindir=" + (root() / "var/lib/dpkg").string(),
                                    "--show", "--showformat=${Status}", name});
    // The format has no newline, so the output must equal the status text exactly; an unknown
    // package makes dpkg-query exit non-zero.
    return result.exitCode == 0 && result.output == "install ok installed";
}

}
