#pragma once

#include "update/protocol/InstalledProduct.h"
#include "update/protocol/SignatureVerifier.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qw::update {

// Kind of a downloadable package, from the download's "packageType".
enum class PackageType : std::int32_t { archive = 0, deb = 1, pkg = 2, msi = 3, exe = 4 };

std::string_view wireName(PackageType value);
[[nodiscard]] std::optional<PackageType> packageTypeFromWireName(std::string_view name);

// The one download a verified batch chose for an installed product. Holding
// one means the batch it came from was verified; its evidence (the canonical
// text of the signed batch member and a line feed) lets any holder of the key
// ring derive it again (verifySelectedPackageEvidence).
struct SelectedPackage
{
    std::string id;
    std::string url;                 // begins "https://"
    std::string sha256;              // 64 characters
    std::string platformSignature;   // the "identity" of the platform signature
    std::string inventorySha256;     // empty, or 64 characters
    PackageType packageType = PackageType::archive;
    std::uint64_t size = 0;          // above 0
    Platform platform = Platform {};
    Architecture architecture = Architecture::x86_64;
    PluginFormat format = PluginFormat::VST3;
    InstallMechanism installMechanism = InstallMechanism::generic;
    InstallScope installScope = InstallScope::user;
    std::vector<std::string> productIds;   // exactly the member's product id
    std::vector<std::byte> evidence;       // at most 65536 bytes

    bool operator==(SelectedPackage const&) const = default;
};

// One offered update of one installed product.
struct SelectedUpdate
{
    std::string productId;
    std::string installedVersion;
    std::string availableVersion;
    SelectedPackage package;

    bool operator==(SelectedUpdate const&) const = default;
};

// Why parseVerifiedBatch refused a batch (verified: it did not). The first
// refusal met decides.
enum class BatchStatus : std::int32_t
{
    verified = 0,
    tooLong = 1,        // the batch, or a member's canonical text, is too long
    invalidUtf8 = 2,
    malformed = 3,      // shape, reader, member list or payload member set
    duplicateKey = 4,   // an object holds the same key twice
    wrongEnvelope = 5,  // batch or member schema, type or member set
    wrongDomain = 6,
    wrongRequest = 7,   // request nonce or installation id differ from the request
    notInstalled = 8,   // product, installed version or platform fields differ, or a product has no member
    unknownKey = 9,     // signing key not in the key ring
    badSignature = 10,
    notApplicable = 11, // versions, channel, result, withdrawal or downloads do not offer an update
    ambiguous = 12,     // a product in two members, or two matching downloads in one member
};

// Outcome of parseVerifiedBatch: verified, with one update per
// "update-available" member in member order, or the refusal and no updates.
struct VerifiedBatch
{
    BatchStatus status = BatchStatus::verified;
    std::vector<SelectedUpdate> updates;
};

// What the service's verify operation passes on: the updates and whether the
// batch was verified; the refusal code itself stays inside.
struct VerifiedUpdate
{
    std::vector<SelectedUpdate> updates;
    bool verified = false;
};

struct ReleaseVersion
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;

    // Written out rather than defaulted: clang's defaulted form compares with
    // a literal 0, which the warning set reads as a null pointer.
    std::strong_ordering operator<=>(ReleaseVersion const& other) const
    {
        return std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
    }
    bool operator==(ReleaseVersion const&) const = default;
};

// Reads a release version text ("1.10.0": three runs of decimal digits, no
// leading zero in a run of more than one digit, each run at most 2147483647).
// ok says whether it was one; the numbers mean nothing otherwise.
ReleaseVersion version(std::string_view text, bool& ok);

// Verifies a signed update batch against the key ring, the installed
// products (each product id once) and the identifiers the request carried,
// and selects one download for every product that has an update.
[[nodiscard]] VerifiedBatch parseVerifiedBatch(std::span<std::byte const> batch,
                                 UpdateKeyRing const& keys,
                                 std::vector<InstalledProduct> const& installed,
                                 std::string_view requestNonce,
                                 std::string_view installationId,
                                 std::string_view updaterVersion);

// The package that a package's evidence selects under keys, or empty when the
// evidence is not the exact canonical text of a verifiable member.
[[nodiscard]] std::optional<SelectedPackage> parseSelectedPackageEvidence(std::span<std::byte const> evidence,
                                                            UpdateKeyRing const& keys);

// True when package equals, member by member, the package its own evidence
// selects under keys.
[[nodiscard]] bool verifySelectedPackageEvidence(SelectedPackage const& package, UpdateKeyRing const& keys);

}
