/*
 * Claims a private service directory inside the runtime directory and takes an exclusive lock on a
 * file in it, checking ownership, type and mode at each step. The walk goes by directory
 * descriptors from root. The returned claim owns both the directory and the locked file, so the
 * lock lasts as long as the claim keeps that file open.
 */
#include "update/service/RuntimeDirectoryClaim.h"

#include "update/protocol/DirectoryFiles.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

constexpr char const* lockName = "updater.lock";
constexpr int serviceDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

RuntimeDirectoryClaim failed(RuntimeDirectoryStatus status)
{
    RuntimeDirectoryClaim claim;
    claim.status = status;
    return claim;
}

}

RuntimeDirectoryClaim claimRuntimeDirectory(std::filesystem::path const& runtimeDirectory)
{
    auto const& path = runtimeDirectory;
    // Requires an absolute, already normalised path other than root: "/run/user/../x" normalises
    // to something different and is refused.
    if (! path.has_root_directory() || path.native() != path.lexically_normal().native() || path.native() == path.root_path().native())
        return failed(RuntimeDirectoryStatus::badPath);

    UniqueFd current(openRootDirectory());
    if (! current.valid())
        return failed(RuntimeDirectoryStatus::systemCallFailed);
    for (auto const& part : path.relative_path())
    {
        current.reset(openChildDirectory(current.get(), part.string(), false));
        if (! current.valid())
            return failed(RuntimeDirectoryStatus::unsafeDirectory);
    }

    struct stat runtimeInfo {};
    // The runtime directory must be owned by the caller with mode exactly 0700; any group or other
    // bit fails.
    if (::fstat(current.get(), &runtimeInfo) != 0 || runtimeInfo.st_uid != ::getuid()
        || (runtimeInfo.st_mode & 0777) != 0700)
        return failed(RuntimeDirectoryStatus::unsafeDirectory);
    // An existing directory is accepted here; its type, owner and mode are settled after it is
    // opened.
    if (::mkdirat(current.get(), serviceDirectoryName, 0700) != 0 && errno != EEXIST)
        return failed(RuntimeDirectoryStatus::systemCallFailed);

    UniqueFd directory(::openat(current.get(), serviceDirectoryName, serviceDirectoryFlags));
    current.reset();
    struct stat info {};
    if (! directory.valid() || ::fstat(directory.get(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return failed(RuntimeDirectoryStatus::unsafeDirectory);
    // Resets a reused directory's mode through the descriptor, so the directory checked is the one
    // changed.
    if (::fchmod(directory.get(), 0700) != 0)
        return failed(RuntimeDirectoryStatus::systemCallFailed);

    UniqueFd lock(::openat(directory.get(), lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A lock with another link is a file planted under the name: its mode
    // is not ours to change.
    if (! lock.valid() || ::fstat(lock.get(), &info) != 0 || ! S_ISREG(info.st_mode) || info.st_uid != ::getuid()
        || info.st_nlink != 1)
        return failed(RuntimeDirectoryStatus::unsafeDirectory);
    if (::fchmod(lock.get(), 0600) != 0)
        return failed(RuntimeDirectoryStatus::systemCallFailed);
    // Non-blocking, so a second service finds the lock held and gets locked at once instead of
    // waiting.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return failed(RuntimeDirectoryStatus::locked);

    RuntimeDirectoryClaim claim;
    claim.status = RuntimeDirectoryStatus::claimed;
    claim.directory = std::move(directory);
    claim.lock = std::move(lock);
    return claim;
}

}
