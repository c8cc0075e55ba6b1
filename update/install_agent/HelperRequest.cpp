/*
 * Authenticates the install agent's request from the package and evidence descriptors.
 * authenticateHelperRequest runs its checks in a fixed order, cheap field checks first and the
 * package bytes last. The evidence is read whole and proved against the built-in key ring, and its
 * fields are checked against the mode. The package descriptor's size and SHA-256 must then equal
 * the signed ones before the release and inventory verifiers read the file through
 * /proc/self/fd/3.
 */
#include "update/install_agent/HelperRequest.h"

#include "update/install/InstallAgentLauncher.h"
#include "update/install/LinuxDebianPackageVerifier.h"
#include "update/install/LinuxReleaseIdentity.h"
#include "update/install/PackageId.h"
#include "update/install/ProductCatalogue.h"
#include "update/install/SealedMemoryFile.h"
#include "update/protocol/UpdaterDeployment.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

constexpr int packageDescriptor = 3;
constexpr int evidenceDescriptor = 4;
// Evidence of exactly 65536 bytes is still read; 65537 is refused.
constexpr off_t evidenceLimit = 65536;

// The descriptor is a sealed regular file (all four seals) of more than 0
// bytes; its size by a second fstat, taken once the seals are known to hold.
std::optional<off_t> sealedSize(int fd)
{
    // The seals are checked before either fstat, and the returned size comes from the second
    // fstat, taken only after every check on the first one has passed.
    bool const sealed = hasAllSeals(fd);
    struct stat first {};
    if (::fstat(fd, &first) != 0 || ! S_ISREG(first.st_mode) || first.st_size <= 0 || ! sealed)
        return std::nullopt;
    struct stat second {};
    if (::fstat(fd, &second) != 0)
        return std::nullopt;
    return second.st_size;
}

std::optional<std::vector<std::byte>> evidenceBytes()
{
    auto const size = sealedSize(evidenceDescriptor);
    if (! size || *size > evidenceLimit)
        return std::nullopt;
    std::vector<std::byte> bytes(static_cast<std::size_t>(*size));
    ssize_t got = -1;
    // One positioned read from offset 0, retried when interrupted; a short read, such as 100 of
    // 120 bytes, gives none.
    do
        got = ::pread(evidenceDescriptor, bytes.data(), bytes.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got != *size)
        return std::nullopt;
    return bytes;
}

bool fitsMode(SelectedPackage const& p, std::string_view mode)
{
    if (mode == userModeWord)
        return p.installMechanism == InstallMechanism::generic && p.installScope == InstallScope::user
               && p.packageType == PackageType::archive;
    if (mode == systemModeWord)
        return p.installMechanism == InstallMechanism::apt && p.installScope == InstallScope::system
               && p.packageType == PackageType::deb;
    // Any other mode word fits no package.
    return false;
}

bool inCatalogue(std::string_view productId)
{
    return std::any_of(catalogueSkuProducts.begin(), catalogueSkuProducts.end(),
                       [&](CatalogueRow const& row) { return row.productId == productId; });
}

bool soundProductIds(std::vector<std::string> const& ids)
{
    if (ids.empty() || ids.size() > 64)
        return false;
    // Searching only the ids before the current one catches duplicates: for {"a", "a"}, the second
    // "a" is found at index 0 and the list fails.
    for (auto id = ids.begin(); id != ids.end(); ++id)
        if (! safePackageId(*id) || std::find(ids.begin(), id, *id) != id || ! inCatalogue(*id))
            return false;
    return true;
}

}

bool lowerHex(std::string_view text)
{
    return text.size() == 64
           && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> descriptorDigest(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || ! S_ISREG(status.st_mode))
        return std::nullopt;
    auto digest = hashDescriptor(fd, static_cast<std::uint64_t>(status.st_size));
    // An empty digest from hashDescriptor counts as a failed read.
    if (digest.empty())
        return std::nullopt;
    return digest;
}

bool HelperReleaseVerifier::verify(std::filesystem::path const&, std::string_view) const
{
    // Refuses every call, so the agent checks a release only through verifyPackage.
    return false;
}

bool HelperReleaseVerifier::verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const
{
    return isRelease(package, file, keyRing);
}

std::optional<SelectedPackage> authenticateHelperRequest(std::string_view mode)
{
    auto const evidence = evidenceBytes();
    if (! evidence)
        return std::nullopt;
    // The ring lives until this function returns, which is longer than release, the verifier that
    // holds a reference to it.
    auto const ring = parseUpdateKeyRing(build_config::publicKeys);
    if (! ring)
        return std::nullopt;
    auto package = parseSelectedPackageEvidence(*evidence, *ring);
    if (! package)
        return std::nullopt;
    SelectedPackage const& p = *package;

    if (p.platform != Platform::linux || p.architecture != Architecture::x86_64 || p.format != PluginFormat::VST3)
        return std::nullopt;
    if (! fitsMode(p, mode))
        return std::nullopt;
    if (! safePackageId(p.id) || ! lowerHex(p.sha256) || ! lowerHex(p.inventorySha256) || p.size == 0)
        return std::nullopt;
    if (! soundProductIds(p.productIds))
        return std::nullopt;

    // The size and the digest are both checked here, before any archive code reads the package.
    auto const size = sealedSize(packageDescriptor);
    if (! size || static_cast<std::uint64_t>(*size) != p.size)
        return std::nullopt;
    auto const digest = descriptorDigest(packageDescriptor);
    if (! digest || *digest != p.sha256)
        return std::nullopt;

    HelperReleaseVerifier const release(*ring);
    auto const debian = makeLinuxDebianPackageVerifier();
    PackageInventoryVerifier const verifier {&release, debian.get()};
    // The verifiers take a path, so the package is named through its descriptor's /proc entry.
    if (verifier.verify(p, "/proc/self/fd/3") != PackageVerificationResult::verified)
        return std::nullopt;
    return package;
}

}
