#include "update/install_agent/DebianRecovery.h"

#include "update/install/SealedMemoryFile.h"
#include "update/install_agent/HelperRequest.h"
#include "update/protocol/UpdaterDeployment.h"
#include "update/protocol/socket/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qw::update {
namespace {

constexpr char currentSuffix[] = ".current";
constexpr std::size_t currentBytes = 65;

int openForReading(std::filesystem::path const& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int createExclusive(std::filesystem::path const& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void removeFile(std::filesystem::path const& path)
{
    ::unlink(path.c_str());
}

// Created if missing; then, by lstat, a directory (not a link) owned by root
// and not writable by group or others.
bool soundDirectory(char const* path, mode_t mode)
{
    if (::mkdir(path, mode) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return ::lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0
           && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool flushDirectory(char const* path)
{
    int const fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

// Reads up to wanted bytes, continuing after short reads; -1 on an error.
ssize_t readUpTo(int fd, char* into, std::size_t wanted)
{
    std::size_t got = 0;
    while (got < wanted)
    {
        ssize_t const n = ::read(fd, into + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

enum class CurrentRecord { valid, missing, invalid };

CurrentRecord readCurrent(std::filesystem::path const& path, std::string& sha256)
{
    UniqueFd fd(openForReading(path));
    if (! fd.valid())
    {
        struct stat status {};
        return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT ? CurrentRecord::missing
                                                                       : CurrentRecord::invalid;
    }
    char text[currentBytes + 1] {};
    ssize_t const first = readUpTo(fd.get(), text, currentBytes);
    ssize_t const more = first == static_cast<ssize_t>(currentBytes) ? readUpTo(fd.get(), text + currentBytes, 1) : -1;
    fd.reset();
    std::string_view const digits(text, 64);
    if (first != static_cast<ssize_t>(currentBytes) || more != 0 || text[64] != '\n' || ! lowerHex(digits))
        return CurrentRecord::invalid;
    sha256 = digits;
    return CurrentRecord::valid;
}

bool fileHolds(std::filesystem::path const& path, std::string const& sha256)
{
    UniqueFd const fd(openForReading(path));
    if (! fd.valid())
        return false;
    auto const digest = descriptorDigest(fd.get());
    return digest && *digest == sha256;
}

// The agent's children, from every process's parent field in /proc: a
// listing that may miss a child born meanwhile, which the next look finds.
std::vector<pid_t> childrenOfSelf()
{
    std::vector<pid_t> children;
    pid_t const self = ::getpid();
    DIR* const proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent const* entry = ::readdir(proc))
    {
        char* end = nullptr;
        long const pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        UniqueFd const fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (! fd.valid())
            continue;
        char text[512] {};
        ssize_t const n = readUpTo(fd.get(), text, sizeof text - 1);
        if (n <= 0)
            continue;
        // "pid (name) state parent ...": the name may hold blanks and
        // parentheses, so the fields are read after its last ')'.
        std::string_view const stat(text, static_cast<std::size_t>(n));
        auto const close = stat.rfind(')');
        if (close == std::string_view::npos || close + 4 >= stat.size())
            continue;
        long const parent = std::strtol(text + close + 4, nullptr, 10);
        if (parent == self)
            children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

// Descriptors given to a bounded run are moved here first, so that a source
// that is already 3 is never closed by its own placement.
constexpr int lowestMovedDescriptor = 11;

enum class RunEnd { exitedZero, failed, cutOff };

// Starts program in a process group of its own, with the package (when not
// negative) on descriptor 3 and, when quiet, standard output and error on
// /dev/null; the package descriptor is closed here. The agent has one thread:
// it polls the child's state until the limit, and past it kills the whole
// group (maintainer scripts included) and reaps the child. However the run
// ended, what it left running ends with it (see endDescendants).
RunEnd runBounded(char const* program, char* const* argv, int packageFd, bool quiet,
                  std::chrono::milliseconds limit)
{
    int const moved = packageFd >= 0 ? ::fcntl(packageFd, F_DUPFD_CLOEXEC, lowestMovedDescriptor) : -1;
    if (packageFd >= 0)
        ::close(packageFd);
    if (packageFd >= 0 && moved < 0)
        return RunEnd::failed;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool const actionsMade = ::posix_spawn_file_actions_init(&actions) == 0;
    bool const attributesMade = ::posix_spawnattr_init(&attributes) == 0;
    bool prepared = actionsMade && attributesMade
                    && ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0
                    && ::posix_spawnattr_setpgroup(&attributes, 0) == 0;
    if (prepared && moved >= 0)
        prepared = ::posix_spawn_file_actions_adddup2(&actions, moved, 3) == 0
                   && ::posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0;
    if (prepared && quiet)
        prepared = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
                   && ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    pid_t child = -1;
    int const spawned = prepared ? ::posix_spawn(&child, program, &actions, &attributes, argv, environ) : -1;
    if (actionsMade)
        ::posix_spawn_file_actions_destroy(&actions);
    if (attributesMade)
        ::posix_spawnattr_destroy(&attributes);
    if (moved >= 0)
        ::close(moved);
    if (spawned != 0)
        return RunEnd::failed;

    auto const deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;)
    {
        pid_t const waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child)
        {
            endDescendants();
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RunEnd::exitedZero : RunEnd::failed;
        }
        if (waited < 0 && errno != EINTR)
        {
            endDescendants();
            return RunEnd::failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-child, SIGKILL);
    pid_t waited = -1;
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    endDescendants();
    return RunEnd::cutOff;
}

std::chrono::milliseconds packageManagerLimit()
{
    return std::chrono::seconds(build_config::packageManagerSeconds);
}

// dpkg --install from descriptor 3 (closed here), its text discarded.
RunEnd dpkgInstall(int fd)
{
    char install[] = "--install";
    char source[] = "/proc/self/fd/3";
    char* const program = const_cast<char*>(packageManagerProgram);
    char* argv[] = {program, install, source, nullptr};
    return runBounded(program, argv, fd, true, packageManagerLimit());
}

}

bool collectDescendants()
{
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

void endDescendants()
{
    int collecting = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &collecting, 0, 0, 0) != 0 || collecting == 0)
        return;
    // Every child is killed and reaped, and so is every orphan that a
    // killed child hands on to the agent, until none is left. A pid cannot
    // be reused meanwhile: only this loop reaps the agent's children.
    for (;;)
    {
        int status = 0;
        pid_t const reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped > 0 || (reaped < 0 && errno == EINTR))
            continue;
        if (reaped < 0)
            return;
        for (pid_t const child : childrenOfSelf())
            ::kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LinuxProcessStatus applyVerifiedDebianUpdate(LinuxDebianRecoveryAdapter& adapter)
{
    if (! adapter.prepareCandidate())
    {
        adapter.discardCandidate();
        return LinuxProcessStatus::failed;
    }
    if (adapter.installCandidate() && adapter.candidateHealthy() && adapter.commitCandidate())
        return LinuxProcessStatus::installed;
    adapter.discardCandidate();
    if (adapter.abandonFirstInstall())
        return LinuxProcessStatus::failed;
    if (! adapter.restorePreceding())
        return LinuxProcessStatus::rollbackFailed;
    return adapter.restoredHealthy() ? LinuxProcessStatus::rolledBack : LinuxProcessStatus::rollbackFailed;
}

bool copyDescriptor(int fd, std::filesystem::path const& target)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || ! S_ISREG(status.st_mode))
        return false;
    int const out = createExclusive(target);
    if (out < 0)
        return false;
    bool const copied = copyDescriptor(fd, out, static_cast<std::uint64_t>(status.st_size));
    bool const closed = ::close(out) == 0;
    if (! copied || ! closed)
        removeFile(target);
    return copied && closed;
}

bool serviceHealthy(std::chrono::milliseconds limit)
{
    char check[] = "--health-check";
    char* const program = const_cast<char*>(installedServiceProgram);
    char* argv[] = {program, check, nullptr};
    return runBounded(program, argv, -1, false, limit) == RunEnd::exitedZero;
}

FixedDebianRecovery::FixedDebianRecovery(std::string id, std::string sha256, int fd)
    : packageId(std::move(id)), candidateSha256(std::move(sha256)), packageFd(fd)
{
    currentPath = cached(packageId + currentSuffix);
    candidatePath = cached(packageId + "-" + candidateSha256 + ".candidate");
    debPath = cached(packageId + "-" + candidateSha256 + ".deb");
}

FixedDebianRecovery::~FixedDebianRecovery()
{
    discardCandidate();
    if (packageFd >= 0)
        ::close(packageFd);
}

std::filesystem::path FixedDebianRecovery::cached(std::string const& name) const
{
    return std::filesystem::path(agentCacheDirectory) / name;
}

bool FixedDebianRecovery::prepareCandidate()
{
    if (! soundDirectory(agentCacheParent, 0755) || ! soundDirectory(agentCacheDirectory, 0700))
        return false;

    switch (readCurrent(currentPath, precedingSha256))
    {
    case CurrentRecord::invalid: return false;
    case CurrentRecord::missing: precedingSha256.clear(); break;
    case CurrentRecord::valid:
        precedingPath = cached(packageId + "-" + precedingSha256 + ".deb");
        if (! fileHolds(precedingPath, precedingSha256))
            return false;
        break;
    }

    removeFile(candidatePath);
    if (UniqueFd deb(openForReading(debPath)); deb.valid())
    {
        auto const digest = descriptorDigest(deb.get());
        deb.reset();
        if (! digest || *digest != candidateSha256)
            return false;
        debInPlace = true;
        return true;
    }
    if (! copyDescriptor(packageFd, candidatePath))
        return false;
    candidateWritten = fileHolds(candidatePath, candidateSha256);
    return candidateWritten;
}

bool FixedDebianRecovery::installCandidate()
{
    auto const end = dpkgInstall(std::exchange(packageFd, -1));
    installCutOff = end == RunEnd::cutOff;
    return end == RunEnd::exitedZero;
}

bool FixedDebianRecovery::abandonFirstInstall()
{
    if (! installCutOff || ! precedingSha256.empty())
        return false;
    // A dpkg killed in a first install leaves the package half-installed and
    // needing a reinstall; with nothing to restore, the sound state is the
    // one before the run: the package not installed at all.
    std::string purge = "--purge";
    std::string force = "--force-remove-reinstreq";
    std::string name = packageId;
    char* const program = const_cast<char*>(packageManagerProgram);
    char* argv[] = {program, purge.data(), force.data(), name.data(), nullptr};
    return runBounded(program, argv, -1, true, packageManagerLimit()) == RunEnd::exitedZero;
}

bool FixedDebianRecovery::candidateHealthy()
{
    return serviceHealthy(std::chrono::seconds(build_config::healthCheckSeconds));
}

bool FixedDebianRecovery::restoredHealthy()
{
    return candidateHealthy();
}

bool FixedDebianRecovery::commitCandidate()
{
    if (candidateWritten)
    {
        if (::rename(candidatePath.c_str(), debPath.c_str()) != 0)
            return false;
        debInPlace = true;
        // Nothing names the new file yet; until the directory is flushed a
        // crash could lose it while "<id>.current" already named it.
        if (! flushDirectory(agentCacheDirectory))
            return false;
    }
    debInPlace = true;

    auto const temporary = cached(packageId + currentSuffix + ".tmp");
    removeFile(temporary);
    int const fd = createExclusive(temporary);
    if (fd < 0)
        return false;
    std::string const record = candidateSha256 + "\n";
    bool const written = writeAll(fd, std::as_bytes(std::span(record))) && ::fsync(fd) == 0;
    bool const closed = ::close(fd) == 0;
    if (! written || ! closed || ::rename(temporary.c_str(), currentPath.c_str()) != 0)
    {
        removeFile(temporary);
        return false;
    }
    committed = true;
    // The record now names this package whatever the flush says: a false
    // answer here would have discardCandidate delete the file it names.
    flushDirectory(agentCacheDirectory);
    return true;
}

bool FixedDebianRecovery::restorePreceding()
{
    if (precedingSha256.empty())
        return false;
    int const fd = openForReading(precedingPath);
    return fd >= 0 && dpkgInstall(fd) == RunEnd::exitedZero;
}

void FixedDebianRecovery::discardCandidate()
{
    removeFile(candidatePath);
    if (! committed && debInPlace && candidateSha256 != precedingSha256)
        removeFile(debPath);
}

}
