/*
 * Opens directories as descriptors by descending from "/" one component at a time, so no component
 * can be a symbolic link or a non-directory, and replaces a file inside such a descriptor through
 * an exclusive temporary file and a rename. Each step of the write calls the function pointer from
 * ReplaceFileCalls, or the system call when that pointer is null.
 */
#include "update/protocol/DirectoryFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

// O_DIRECTORY refuses anything but a directory and O_NOFOLLOW refuses a symbolic link, for the
// root and at every step of a walk.
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Keeps the errno of the openat that made the walk give up, since close may overwrite it.
void closeKeepingErrno(int fd)
{
    int const saved = errno;
    ::close(fd);
    errno = saved;
}

}

int openRootDirectory()
{
    return ::open("/", directoryFlags);
}

int openChildDirectory(int parentFd, std::string const& name, bool create)
{
    int fd = ::openat(parentFd, name.c_str(), directoryFlags);
    if (fd < 0 && create && errno == ENOENT)
    {
        // EEXIST means a racing creation won; the second openat still checks that the name is a
        // real directory.
        if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parentFd, name.c_str(), directoryFlags);
    }
    return fd;
}

int openDirectoryPath(std::filesystem::path const& directory, bool create)
{
    // Paths such as "/a/../b" or "/a//b" differ from their normal form and are refused; "/" alone
    // gives the root descriptor.
    if (! directory.has_root_directory() || directory.native() != directory.lexically_normal().native())
        return -1;
    int current = openRootDirectory();
    if (current < 0)
        return -1;
    for (auto const& part : directory.relative_path())
    {
        int const next = openChildDirectory(current, part.string(), create);
        closeKeepingErrno(current);
        if (next < 0)
            return -1;
        current = next;
    }
    return current;
}

ReplaceFileResult replaceFileAt(int directoryFd, std::string const& name, std::string const& temporaryName,
                                      std::span<const std::byte> bytes, ReplaceFileCalls calls)
{
    auto const write = calls.write != nullptr ? calls.write : &::write;
    auto const fchmod = calls.fchmod != nullptr ? calls.fchmod : &::fchmod;
    auto const fsync = calls.fsync != nullptr ? calls.fsync : &::fsync;
    auto const renameat = calls.renameat != nullptr ? calls.renameat : &::renameat;
    auto const fsyncDirectory = calls.fsyncDirectory != nullptr ? calls.fsyncDirectory : &::fsync;

    // O_EXCL makes an existing temporary fail here, before abandon could unlink it.
    int fd = ::openat(directoryFd, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return ReplaceFileResult::unchanged;

    auto abandon = [&] {
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(directoryFd, temporaryName.c_str(), 0);
        return ReplaceFileResult::unchanged;
    };

    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t const n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon();
        done += (std::size_t) n;
    }
    // The creation mode passes through the umask; fchmod sets 0600 exactly.
    if (fchmod(fd, 0600) != 0 || fsync(fd) != 0)
        return abandon();
    int const closing = fd;
    // fd is cleared first so that abandon never closes it a second time when close fails.
    fd = -1;
    if (::close(closing) != 0)
        return abandon();
    if (renameat(directoryFd, temporaryName.c_str(), directoryFd, name.c_str()) != 0)
        return abandon();
    return fsyncDirectory(directoryFd) == 0 ? ReplaceFileResult::replaced : ReplaceFileResult::replacedNotFlushed;
}

}
