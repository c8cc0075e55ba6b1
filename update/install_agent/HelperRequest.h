#pragma once

// How the install agent authenticates the one request it is started for. It
// trusts nothing it is given: the package and its signed evidence arrive on
// two sealed memory files (3 and 4), the evidence is proved with the agent's
// own built-in update key, every field must fit the mode word the agent was
// started with, and the package bytes must hash to the signed digest before
// any archive code reads them (release identity, then the inventory or the
// Debian structure checks).

#include "update/install/PackageInventoryVerifier.h"
#include "update/protocol/UpdateManifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qw::update {

// Exactly 64 characters, each of 0-9 or a-f.
[[nodiscard]] bool lowerHex(std::string_view text);

// SHA-256 of everything a regular file's descriptor holds (positioned reads
// from offset 0), as 64 lower-case hexadecimal digits; none when it is not a
// regular file or cannot be read whole.
[[nodiscard]] std::optional<std::string> descriptorDigest(int fd);

// The agent's release check: the same as the service's LinuxReleaseIdentity,
// over a key ring owned by the caller.
class HelperReleaseVerifier final : public PlatformSignatureVerifier
{
public:
    explicit HelperReleaseVerifier(UpdateKeyRing const& keyRing_) : keyRing(keyRing_) {}

    [[nodiscard]] bool verify(std::filesystem::path const& file, std::string_view signature) const override;
    [[nodiscard]] bool verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const override;

private:
    UpdateKeyRing const& keyRing;
};

// The package of the request on descriptors 3 and 4 for the mode word
// ("generic-user" or "debian-system"), or none at the first check that fails.
// Reads both descriptors, changes nothing and closes neither.
[[nodiscard]] std::optional<SelectedPackage> authenticateHelperRequest(std::string_view mode);

}
