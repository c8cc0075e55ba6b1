/*
 * Replaces a file so that it holds either its old content or all of the new: the bytes go into a
 * newly created temporary file, which is fsynced and renamed over the target, and the directory is
 * then fsynced so that the rename lasts. createPrivateDirectories makes each missing component
 * with mode 0700 and then checks that the result is a directory.
 */
#include "update/protocol/AtomicFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

// Loops over short writes and retries on EINTR. A zero-byte write or any other error gives false,
// and an empty span gives true without writing.
bool writeAll(int fd, std::span<std::byte const> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        auto const n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncDirectory(std::filesystem::path const& directory)
{
    auto const fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}

AtomicWriteResult writeFileAtomically(std::filesystem::path const& target,
                                      std::filesystem::path const& temporary,
                                      std::span<std::byte const> bytes)
{
    // O_EXCL and O_NOFOLLOW make this fail when anything, a symlink included, already has the
    // temporary's name. Nothing is removed on that failure.
    auto const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return AtomicWriteResult::temporaryNotCreated;

    bool const stored = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (! stored)
    {
        ::unlink(temporary.c_str());
        return AtomicWriteResult::writeFailed;
    }
    // On failure the temporary is removed and the target is left unchanged.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return AtomicWriteResult::renameFailed;
    }
    // A bare name such as "state.json" syncs ".". A failed directory sync is ignored.
    syncDirectory(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    return AtomicWriteResult::written;
}

bool createPrivateDirectories(std::filesystem::path const& directory)
{
    std::filesystem::path prefix;
    for (auto const& component : directory)
    {
        prefix /= component;
        // Skips the root and the empty last component of a trailing slash: "/a/b" makes "/a", then
        // "/a/b". Components that already exist keep their modes.
        if (component.empty() || component == prefix.root_path())
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}
