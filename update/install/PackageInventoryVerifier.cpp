/*
 * Implements the entry-name rule, hex encoding and the two-stage package check. The platform
 * verifier runs first, then either the native verifier or an inventory digest over a tar read
 * through package_archive.
 */
#include "update/install/PackageInventoryVerifier.h"

#include "update/install/PackageArchive.h"

#include <sodium.h>

namespace qw::update {

namespace pa = package_archive;

bool unsafe(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return true;
    // Iterating the path's elements catches ".." in any position, not only at the start.
    std::filesystem::path const path {std::string(name)};
    for (auto const& element : path)
        if (element == "..")
            return true;
    // "a//b" normalises to "a/b", so it differs from the input and is refused.
    return path.lexically_normal().generic_string() != name;
}

std::string hex(std::span<unsigned char const> digest)
{
    // sodium_bin2hex writes a terminating NUL, so the buffer is one byte longer and that byte is
    // popped: 32 bytes give 65 characters, of which 64 are kept.
    std::string text(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
    text.pop_back();
    return text;
}

PackageVerificationResult PackageInventoryVerifier::verify(SelectedPackage const& package,
                                                           std::filesystem::path const& path) const
{
    using R = PackageVerificationResult;
    // An empty signature is refused before any verifier runs, even one whose verifyPackage does
    // not use it.
    if (platformVerifier == nullptr || package.platformSignature.empty())
        return R::identityMismatch;
    if (! platformVerifier->verifyPackage(package, path))
        return R::identityMismatch;
    if (package.packageType != PackageType::archive)
        return nativeVerifier == nullptr ? R::unsupportedPackage : nativeVerifier->verify(package, path);

    // Archive packages are tar, plain or zstd-compressed, and nothing else.
    pa::Reader reader;
    // Only tar plus zstd is enabled here, a narrower set than enableTarWithInProcessFilters. The
    // reader is freed on every return.
    if (reader.get() == nullptr
        || archive_read_support_format_tar(reader.get()) != ARCHIVE_OK
        || archive_read_support_filter_zstd(reader.get()) != ARCHIVE_OK
        || archive_read_open_filename(reader.get(), path.c_str(), pa::blockSize) != ARCHIVE_OK)
        return R::unreadable;

    auto const outcome = pa::inventoryOf(reader.get(), pa::NameForm::asStored);
    switch (outcome.failure)
    {
        case pa::InventoryFailure::unreadable: return R::unreadable;
        case pa::InventoryFailure::unsafeEntry: return R::unsafeEntry;
        case pa::InventoryFailure::none: break;
    }
    // This is a plain string comparison, so a match needs inventorySha256 in the same lower-case
    // hex.
    return outcome.digest == package.inventorySha256 ? R::verified : R::inventoryMismatch;
}

}
