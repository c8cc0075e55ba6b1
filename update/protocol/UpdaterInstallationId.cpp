#include "update/protocol/UpdaterInstallationId.h"

#include "update/protocol/DirectoryFiles.h"
#include "update/protocol/UpdateExchange.h"
#include "update/protocol/socket/UniqueFd.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t idLength = 43;

// Absolute, no "." or ".." component and a file name. Compared component by
// component, so a doubled separator passes while a trailing one leaves an
// empty last component.
bool acceptablePath(fs::path const& p)
{
    if (! p.has_root_directory() || p.filename().empty())
        return false;
    auto const normal = p.lexically_normal();
    return std::equal(p.begin(), p.end(), normal.begin(), normal.end());
}

bool acceptableFile(struct stat const& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0
           && info.st_size == static_cast<off_t>(idLength);
}

// The id stored under name in the directory, or empty. The entry is judged
// before the open and again on the descriptor; the open never blocks (a FIFO
// swapped in between is not waited on) and never follows a link.
std::string readStoredId(int directoryFd, std::string const& name)
{
    struct stat info {};
    if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || ! acceptableFile(info))
        return {};

    UniqueFd const fd(::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (! fd.valid())
        return {};
    std::array<char, idLength> buffer {};
    ssize_t n = -1;
    if (::fstat(fd.get(), &info) == 0 && acceptableFile(info))
        n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n != static_cast<ssize_t>(idLength))
        return {};
    std::string id(buffer.data(), idLength);
    return isToken(id) ? id : std::string();
}

std::string loadOrCreateAt(int directoryFd, std::string const& name, std::function<std::string()> const& generator,
                           ReplaceFileCalls calls)
{
    struct stat info {};
    if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return {};

    if (auto stored = readStoredId(directoryFd, name); ! stored.empty())
        return stored;

    auto const id = generator ? generator() : std::string();
    if (! isToken(id))
        return {};

    // Once renamed the new id is the stored one; a failed directory flush
    // changes nothing about which id is in use.
    auto const temporary = name + ".tmp-" + std::to_string(::getpid());
    auto const result = replaceFileAt(directoryFd, name, temporary, std::as_bytes(std::span(id.data(), id.size())), calls);
    if (result != ReplaceFileResult::unchanged)
        return id;
    return readStoredId(directoryFd, name);
}

}

std::string loadOrCreateUpdaterInstallationId(std::string const& path, std::function<std::string()> const& generator,
                                              ReplaceFileCalls calls)
{
    fs::path const file(path);
    if (! acceptablePath(file))
        return {};

    auto const normal = file.lexically_normal();
    UniqueFd const directory(openDirectoryPath(normal.parent_path(), true));
    if (! directory.valid())
        return {};
    return loadOrCreateAt(directory.get(), normal.filename().string(), generator, calls);
}

std::string makeRandomToken()
{
    if (sodium_init() < 0)
        return {};
    std::array<unsigned char, 32> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    for (std::size_t block = 0; block < 2; ++block)
    {
        auto* uuid = bytes.data() + block * 16;
        uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
        uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
    }
    std::array<char, 65> hex {};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(hex.data(), idLength);
}

}
