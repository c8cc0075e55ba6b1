#pragma once

// The release identity of the maker's Linux packages: the platform signature
// text that signed update batches carry for them, built into both the
// service and the install agent. A package is one of the maker's releases
// when it carries exactly this text, names a regular file, and its own signed
// evidence, checked against the built-in key ring, selects exactly it.

#include "update/install/PackageInventoryVerifier.h"
#include "update/protocol/UpdateManifest.h"

#include <filesystem>
#include <string_view>

namespace qw::update {

inline constexpr std::string_view releaseIdentityText = "Quarrow Works. Linux releases";
static_assert(releaseIdentityText.size() == 29);

// The release check shared by the service's LinuxReleaseIdentity and the
// install agent's own verifier: identity text, regular file (links followed,
// so "/proc/self/fd/<n>" names the descriptor's file), evidence.
[[nodiscard]] bool isRelease(SelectedPackage const& package, std::filesystem::path const& file, UpdateKeyRing const& keyRing);

class LinuxReleaseIdentity final : public PlatformSignatureVerifier
{
public:
    explicit LinuxReleaseIdentity(UpdateKeyRing keyRing_) : keyRing(std::move(keyRing_)) {}

    // Always false: a bare signature text proves nothing; use verifyPackage.
    [[nodiscard]] bool verify(std::filesystem::path const& file, std::string_view signature) const override;
    [[nodiscard]] bool verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const override;

private:
    UpdateKeyRing keyRing;
};

}
