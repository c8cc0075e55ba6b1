#pragma once

#include "update/install/PackageInventoryVerifier.h"

#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace qw::update::testing {

// A platform check that answers a fixed value and counts its calls.
class StubPlatform final : public PlatformSignatureVerifier
{
public:
    explicit StubPlatform(bool answer = true) : accept(answer) {}
    bool verify(std::filesystem::path const&, std::string_view) const override
    {
        ++calls;
        return accept;
    }
    bool accept;
    mutable std::atomic<int> calls {0};
};

// A native verifier that answers a fixed value and counts its calls.
class StubNative final : public NativePackageVerifier
{
public:
    explicit StubNative(PackageVerificationResult fixed) : answer(fixed) {}
    PackageVerificationResult verify(SelectedPackage const&, std::filesystem::path const&) const override
    {
        ++calls;
        return answer;
    }
    PackageVerificationResult answer;
    mutable std::atomic<int> calls {0};
};

inline SelectedPackage archivePackage(std::string inventorySha256)
{
    SelectedPackage package;
    package.id = "aloft-linux";
    package.platformSignature = "release-identity";
    package.packageType = PackageType::archive;
    package.inventorySha256 = std::move(inventorySha256);
    return package;
}

inline SelectedPackage debianPackage(std::string id, std::string inventorySha256)
{
    SelectedPackage package = archivePackage(std::move(inventorySha256));
    package.id = std::move(id);
    package.packageType = PackageType::deb;
    return package;
}

// Writes the bytes to a fresh file in the directory and returns its path.
inline std::filesystem::path packageFile(qw::test::TempDir const& dir, std::string const& bytes)
{
    static int counter = 0;
    auto const path = dir / ("package-" + std::to_string(++counter));
    qw::test::writeFile(path, bytes);
    return path;
}

}
