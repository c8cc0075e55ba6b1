/*
 * Creates Linux memory files that allow sealing, seals them, checks their seals, and copies or
 * hashes descriptors. sealedMemoryFileWith chains create, writeAll and addAllSeals. copyDescriptor
 * and hashDescriptor share readAt and endsAt, so they read with pread at explicit offsets and
 * never move the file offset that duplicates of the same descriptor share.
 */
#include "update/install/SealedMemoryFile.h"

#include "update/install/PackageInventoryVerifier.h"
#include "update/protocol/socket/UniqueFd.h"

#include <algorithm>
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
    // A negative result means fcntl failed. The mask ignores any extra seals and requires all
    // four.
    return seals >= 0 && (seals & allFileSeals) == allFileSeals;
}

namespace {

constexpr std::size_t blockBytes = 65536;

ssize_t readAt(int fd, std::byte* into, std::size_t length, std::uint64_t offset)
{
    for (;;)
    {
        ssize_t const n = ::pread(fd, into, length, static_cast<off_t>(offset));
        // Only EINTR is retried, and a short read is returned as it is.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// True when nothing follows offset `size`.
bool endsAt(int fd, std::uint64_t size)
{
    std::byte probe {};
    // A one-byte read at offset size returns 0 only at end of file. It returns 1 when the file is
    // longer and -1 on error, and both count as false.
    return readAt(fd, &probe, 1, size) == 0;
}

}

bool copyDescriptor(int from, int to, std::uint64_t size)
{
    std::vector<std::byte> block(blockBytes);
    std::uint64_t offset = 0;
    while (offset < size)
    {
        auto const wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, size - offset));
        ssize_t const got = readAt(from, block.data(), wanted, offset);
        // A read of 0 before size bytes means the source is shorter than size.
        if (got <= 0)
            return false;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got))
        {
            // Writing at offset + written places each byte at the same offset it had in the
            // source, across partial writes.
            ssize_t const n = ::pwrite(to, block.data() + written, static_cast<std::size_t>(got) - written,
                                       static_cast<off_t>(offset + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += static_cast<std::size_t>(n);
        }
        offset += static_cast<std::uint64_t>(got);
    }
    // With size 0 the loop is skipped, so only the end check and fsync decide the result.
    return endsAt(from, size) && ::fsync(to) == 0;
}

std::string hashDescriptor(int fd, std::uint64_t size)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<std::byte> block(blockBytes);
    std::uint64_t offset = 0;
    while (offset < size)
    {
        auto const wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, size - offset));
        ssize_t const got = readAt(fd, block.data(), wanted, offset);
        if (got <= 0)
            return {};
        crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char const*>(block.data()),
                                  static_cast<unsigned long long>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    // A file longer than size yields an empty string even though the first size bytes were hashed.
    if (! endsAt(fd, size))
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex(digest);
}

bool writeAll(int fd, std::span<std::byte const> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size())
    {
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

int sealedMemoryFileWith(char const* name, std::span<std::byte const> bytes)
{
    UniqueFd fd(createSealableMemoryFile(name));
    // An early return closes the descriptor through UniqueFd. It is released only after it is
    // written and sealed, and empty bytes still produce a sealed, empty file.
    if (! fd.valid() || ! writeAll(fd.get(), bytes) || ! addAllSeals(fd.get()))
        return -1;
    return fd.release();
}

}
