#pragma once

// Descriptor-relative file operations for the updater's own data: directory
// walks that never follow a symbolic link, and the atomic replacement of a
// file inside a directory already opened that way (exclusive temporary file,
// 0600, full write, fsync, rename, fsync of the directory). Working from a
// directory descriptor means a link swapped into the path after the walk
// cannot redirect the write; a failed directory flush is reported, since a
// caller may need to know the rename is not yet durable. Every failure is a
// value; nothing here throws or logs.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include <sys/types.h>

namespace qw::update {

// "/" as a directory descriptor (read-only, no-follow, close-on-exec), or -1.
[[nodiscard]] int openRootDirectory();

// `name` below `parentFd` as a directory descriptor, never following a link.
// With `create`, a missing directory is first made with mode 0700 (a racing
// creation that finds it existing is fine). -1 on failure, with errno set.
[[nodiscard]] int openChildDirectory(int parentFd, std::string const& name, bool create);

// Walks an absolute path from "/" one component at a time with
// openChildDirectory, closing each parent once its child is open. The path
// must be absolute and in lexically normal form. -1 on failure.
[[nodiscard]] int openDirectoryPath(std::filesystem::path const& directory, bool create);

// The system calls of the atomic write, replaceable so that tests can make
// one step fail.
struct ReplaceFileCalls
{
    ssize_t (*write)(int, void const*, std::size_t) = nullptr;
    int (*fchmod)(int, mode_t) = nullptr;
    int (*fsync)(int) = nullptr;
    int (*renameat)(int, char const*, int, char const*) = nullptr;
    int (*fsyncDirectory)(int) = nullptr;
};

enum class ReplaceFileResult
{
    replaced,           // the new file is in place and its directory flushed
    unchanged,          // nothing changed: the previous file is whole, no temporary file remains
    replacedNotFlushed, // the new file is in place, but flushing the directory failed
};

// Replaces `name` in the directory `directoryFd` by `bytes`, through the
// temporary file `temporaryName` in the same directory (created exclusively,
// never reused or removed when it already exists).
[[nodiscard]] ReplaceFileResult replaceFileAt(int directoryFd, std::string const& name, std::string const& temporaryName,
                                      std::span<const std::byte> bytes, ReplaceFileCalls calls = {});

}
