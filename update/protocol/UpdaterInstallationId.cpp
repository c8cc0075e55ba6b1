#include "update/protocol/UpdaterInstallationId.h"

#include "update/protocol/AtomicFile.h"
#include "update/protocol/UpdateExchange.h"

#include <sodium.h>

#include <array>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t idLength = 43;

bool hasSymlinkComponent(fs::path const& p)
{
    fs::path prefix = p.root_path();
    for (auto const& component : p.relative_path())
    {
        prefix /= component;
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return true;
    }
    return false;
}

bool acceptablePath(fs::path const& p)
{
    if (! p.has_root_directory())
        return false;
    // Lexically normal means no "." or ".." component; a doubled separator
    // compares equal component by component, a trailing one leaves an empty
    // last component.
    auto const normal = p.lexically_normal();
    if (! std::equal(p.begin(), p.end(), normal.begin(), normal.end()))
        return false;
    if (p.filename().empty())
        return false;
    return ! hasSymlinkComponent(p);
}

bool acceptableFile(struct stat const& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0
           && info.st_size == static_cast<off_t>(idLength);
}

std::string readStoredId(fs::path const& p)
{
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0 || ! acceptableFile(info))
        return {};

    auto const fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::array<char, idLength> buffer {};
    ssize_t n = -1;
    if (::fstat(fd, &info) == 0 && acceptableFile(info))
        n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(idLength))
        return {};
    std::string id(buffer.data(), idLength);
    return isToken(id) ? id : std::string();
}

}

std::string loadOrCreateUpdaterInstallationId(std::string const& path, std::function<std::string()> const& generator)
{
    fs::path const file(path);
    if (! acceptablePath(file))
        return {};

    auto const directory = file.parent_path();
    if (! createPrivateDirectories(directory) || hasSymlinkComponent(directory))
        return {};

    if (auto stored = readStoredId(file); ! stored.empty())
        return stored;

    auto const id = generator ? generator() : std::string();
    if (! isToken(id))
        return {};

    auto const temporary = fs::path(path + ".tmp-" + std::to_string(::getpid()));
    auto const written = writeFileAtomically(file, temporary, std::as_bytes(std::span(id.data(), id.size())));
    if (written == AtomicWriteResult::written)
        return id;
    return readStoredId(file);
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
