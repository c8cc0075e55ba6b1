#include "update/install/SealedMemoryFile.h"

#include "update/install/PackageInventoryVerifier.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <sodium.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qw::update {

int createSealableMemoryFile(char const* name)
{
    return ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool addAllSeals(int fd)
{
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0;
}

bool hasAllSeals(int fd)
{
    int const seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & allFileSeals) == allFileSeals;
}

int sealedMemoryFileWith(char const* name, std::span<std::byte const> bytes)
{
    int const fd = createSealableMemoryFile(name);
    if (fd < 0)
        return -1;
    std::size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!addAllSeals(fd))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string descriptorSha256(int fd, std::uint64_t size)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(65536);
    std::uint64_t offset = 0;
    while (offset < size)
    {
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        ssize_t const n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    unsigned char extra = 0;
    ssize_t n = 0;
    do
        n = ::pread(fd, &extra, 1, static_cast<off_t>(size));
    while (n < 0 && errno == EINTR);
    if (n != 0)
        return {};
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256_final(&state, digest.data());
    return hex(digest);
}

}
