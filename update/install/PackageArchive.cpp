/*
 * Reads tar archives through libarchive for the package verifiers. inventoryOf walks the headers
 * in order and takes each name from entryName, which defers to unsafe. It refuses links and
 * special files, and streams each regular file's data through one reused buffer into SHA-256,
 * which yields one line per file. readAll collects the current entry's data instead, so it is
 * called only after a header has been read.
 */
#include "update/install/PackageArchive.h"

#include "update/install/PackageInventoryVerifier.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

namespace qw::update::package_archive {

bool enableTarWithInProcessFilters(archive* reader)
{
    using Enable = int (*)(archive*);
    // Filters are enabled in array order, and the first failure stops the loop, so the later
    // filters and tar stay off.
    static constexpr Enable filters[] = {
        archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
        archive_read_support_filter_compress, archive_read_support_filter_lzma,
        archive_read_support_filter_xz, archive_read_support_filter_lzip,
        archive_read_support_filter_lz4, archive_read_support_filter_zstd,
        archive_read_support_filter_uu, archive_read_support_filter_rpm,
    };
    for (Enable enable : filters)
        if (enable(reader) != ARCHIVE_OK)
            return false;
    return archive_read_support_format_tar(reader) == ARCHIVE_OK;
}

std::optional<std::string> entryName(archive_entry* entry, NameForm form)
{
    char const* stored = archive_entry_pathname(entry);
    if (stored == nullptr || *stored == 0)
        return std::nullopt;
    std::string name = stored;
    // Only debianMember strips the prefix, and only once: "././a" becomes "./a", which unsafe then
    // refuses because it is not in normal form.
    if (form == NameForm::debianMember && name.size() >= 2 && name.compare(0, 2, "./") == 0)
    {
        name.erase(0, 2);
        if (name.empty())
            return std::nullopt;
    }
    if (unsafe(name))
        return std::nullopt;
    return name;
}

InventoryOutcome inventoryOf(archive* reader, NameForm form)
{
    // Names are recorded before the type check, so any repeated entry fails as unsafeEntry,
    // including a directory and a file that share a name.
    std::unordered_set<std::string> seen;
    std::vector<std::string> lines;
    std::vector<unsigned char> buffer(blockSize);

    for (;;)
    {
        archive_entry* entry = nullptr;
        int const status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return {InventoryFailure::unreadable, {}};

        auto name = entryName(entry, form);
        if (! name || ! seen.insert(*name).second)
            return {InventoryFailure::unsafeEntry, {}};
        // A tar hard link is typed as a regular file; only its target shows it.
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
            return {InventoryFailure::unsafeEntry, {}};

        auto const type = archive_entry_filetype(entry);
        if (type == AE_IFDIR)
        {
            // Directories add no inventory line, and a failed skip counts as unreadable.
            if (archive_read_data_skip(reader) != ARCHIVE_OK)
                return {InventoryFailure::unreadable, {}};
            continue;
        }
        if (type != AE_IFREG)
            return {InventoryFailure::unsafeEntry, {}};

        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        std::uint64_t count = 0;
        for (;;)
        {
            la_ssize_t const got = archive_read_data(reader, buffer.data(), buffer.size());
            if (got < 0)
                return {InventoryFailure::unreadable, {}};
            if (got == 0)
                break;
            crypto_hash_sha256_update(&state, buffer.data(), (unsigned long long) got);
            count += (std::uint64_t) got;
        }
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
        crypto_hash_sha256_final(&state, digest.data());
        // For a 3-byte file named a.txt, the line is "a.txt", TAB, "3", TAB and 64 hex digits.
        lines.push_back(*name + '\t' + std::to_string(count) + '\t' + hex(digest));
    }

    // std::string compares as unsigned bytes, a prefix first: plain byte order.
    std::sort(lines.begin(), lines.end());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (auto const& line : lines)
    {
        crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char const*>(line.data()), line.size());
        // Every line, the last one included, is followed by LF, so an archive with no regular
        // files hashes empty input.
        crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char const*>("\n"), 1);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256_final(&state, digest.data());
    return {InventoryFailure::none, hex(digest)};
}

bool readAll(archive* reader, std::vector<char>& out, std::size_t limit)
{
    std::vector<char> piece(blockSize);
    for (;;)
    {
        la_ssize_t const got = archive_read_data(reader, piece.data(), piece.size());
        if (got < 0)
            return false;
        // This runs before the end test. With limit 10 and 8 bytes held, a read of 3 fails and a
        // read of 2 fills out to exactly 10, after which a zero read returns true. The first test
        // keeps limit - out.size() from wrapping when out already exceeds limit.
        if (out.size() > limit || (std::size_t) got > limit - out.size())
            return false;
        if (got == 0)
            return true;
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
}

}
