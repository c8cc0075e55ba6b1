#pragma once

// Proves that a package file is the package a SelectedPackage describes.
//
// Two checks run in a fixed order: the platform check (which vouches for the
// package's release identity) and then a content check. An archive package
// (a tar, plain or zstd-compressed) is proved by its inventory digest: one
// line per regular file ("name TAB size TAB sha256"), lines sorted bytewise,
// each followed by LF, the whole text hashed with SHA-256. Every other package
// type goes to a NativePackageVerifier (the Debian package verifier).
//
// The verifiers never hash the package file itself: every caller has already
// matched its SHA-256 against the signed value before any archive code runs.

#include "update/protocol/UpdateManifest.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qw::update {

enum class PackageVerificationResult : std::int32_t
{
    verified = 0,
    unsupportedPackage = 1,
    unreadable = 3,
    unsafeEntry = 4,
    inventoryMismatch = 5,
    identityMismatch = 6,
};

// Vouches for a package's release identity. verifyPackage may run a fuller
// check of its own; by default it checks the package's platform signature.
class PlatformSignatureVerifier
{
public:
    virtual ~PlatformSignatureVerifier() = default;
    [[nodiscard]] virtual bool verify(std::filesystem::path const& file, std::string_view signature) const = 0;
    [[nodiscard]] virtual bool verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const
    {
        return verify(file, package.platformSignature);
    }
};

// The content check of a package type other than archive. Implementations
// keep no state, so one instance serves concurrent calls.
class NativePackageVerifier
{
public:
    virtual ~NativePackageVerifier() = default;
    [[nodiscard]] virtual PackageVerificationResult verify(SelectedPackage const& package,
                                             std::filesystem::path const& path) const = 0;
};

// Pairs a platform check with a native verifier; both are owned elsewhere and
// outlive this value. A null platform verifier refuses every package; a null
// native verifier refuses every package that is not an archive.
struct PackageInventoryVerifier
{
    PlatformSignatureVerifier const* platformVerifier = nullptr;
    NativePackageVerifier const* nativeVerifier = nullptr;

    // A pure check: the file is read, never changed.
    [[nodiscard]] PackageVerificationResult verify(SelectedPackage const& package, std::filesystem::path const& path) const;
};

// True when an archive entry name is refused: empty, starting with "/" or
// "\", holding a ".." component, or not equal to its own lexically normal
// form (so "./" prefixes, "." components and doubled "/" are refused; a
// single trailing "/" and the bare name "." are kept).
[[nodiscard]] bool unsafe(std::string_view name);

// 64 lower-case hexadecimal digits of a 32-byte digest.
std::string hex(std::span<unsigned char const> digest);

}
