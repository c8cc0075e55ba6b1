#pragma once

// Fixtures shared by the installer, launcher and coordinator tests: sealed
// memory files, a package source over them, packages whose bytes tell the
// stand-in agent how to end, and signed releases.

#include "update/install/InstallAgentLauncher.h"
#include "update/install/LinuxReleaseIdentity.h"
#include "update/install/NativeInstaller.h"
#include "update/install/SealedMemoryFile.h"
#include "update/protocol/testing/UpdateSigner.h"

#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace qw::update::testing {

#ifdef QW_TEST_INSTALL_AGENT
// The stand-in agent the install tests start in place of the real one.
inline std::string const agentProgram = QW_TEST_INSTALL_AGENT;
#endif

// The text's own bytes, viewed in place.
inline std::span<std::byte const> byteView(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

inline StorePackageHandle handle(unsigned char seed)
{
    StorePackageHandle h;
    for (std::size_t i = 0; i < h.bytes.size(); ++i)
        h.bytes[i] = std::byte(static_cast<unsigned char>(seed + i));
    return h;
}

// Owns one descriptor.
struct Descriptor
{
    explicit Descriptor(int owned = -1) : fd(owned) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

inline Descriptor sealedFile(std::string const& bytes)
{
    return Descriptor(sealedMemoryFileWith("qw-test-package", byteView(bytes)));
}

// The store's side of a request: duplicates of descriptors by handle, counted.
struct FakeSource final : PackageTransferSource
{
    std::optional<StorePackageTransfer> duplicate(StorePackageHandle const& h) const override
    {
        ++duplicates;
        auto const found = files.find(h.bytes);
        if (found == files.end())
            return std::nullopt;
        int const copy = ::fcntl(found->second.fd, F_DUPFD_CLOEXEC, 0);
        return copy < 0 ? std::nullopt : std::optional(StorePackageTransfer(copy));
    }
    void add(StorePackageHandle const& h, Descriptor fd) { files[h.bytes] = std::move(fd); }

    std::map<std::array<std::byte, 32>, Descriptor> files;
    mutable int duplicates = 0;
};

// A request over the source: one package per entry, its descriptor a sealed
// file of the bytes; the product ids are the packages' own, in order.
inline InstallRequest requestOver(FakeSource& source,
                                  std::vector<std::pair<SelectedPackage, std::string>> const& packages,
                                  InstallScope scope = InstallScope::user, bool allowElevation = false)
{
    InstallRequest request;
    request.transactionId = "transaction-1";
    request.scope = scope;
    request.allowElevation = allowElevation;
    request.source = &source;
    for (std::size_t i = 0; i < packages.size(); ++i)
    {
        auto const h = handle(static_cast<unsigned char>(i * 3 + 1));
        source.add(h, sealedFile(packages[i].second));
        request.packages.push_back({h, packages[i].first});
        for (auto const& id : packages[i].first.productIds)
            request.productIds.push_back(id);
    }
    return request;
}

// A per-user archive package whose bytes are the stand-in agent's directive;
// its evidence is a placeholder (the installers only need it non-empty).
inline SelectedPackage directivePackage(std::string id, std::string const& bytes,
                                        std::vector<std::string> productIds)
{
    SelectedPackage p;
    p.id = std::move(id);
    p.url = "https://downloads.example.test/" + p.id;
    p.sha256 = qw::test::sha256Hex(bytes);
    p.platformSignature = std::string(releaseIdentityText);
    p.inventorySha256 = std::string(64, 'c');
    p.packageType = PackageType::archive;
    p.size = bytes.size();
    p.platform = Platform::linux;
    p.installMechanism = InstallMechanism::generic;
    p.installScope = InstallScope::user;
    p.productIds = std::move(productIds);
    std::string const evidence = "evidence of " + p.id + "\n";
    for (char const c : evidence)
        p.evidence.push_back(std::byte(c));
    return p;
}

inline SelectedPackage asSystemPackage(SelectedPackage p)
{
    p.packageType = PackageType::deb;
    p.installMechanism = InstallMechanism::apt;
    p.installScope = InstallScope::system;
    return p;
}

// A package as a signed update batch selects it, with the release identity
// as platform signature (the test signer's own download carries a short
// placeholder identity) and the given bytes' digest and size.
struct ReleaseSpec
{
    std::string productId = "aloft";
    std::string packageId = "aloft-linux";
    PackageType type = PackageType::archive;
    InstallScope scope = InstallScope::user;
    std::string inventorySha256 = std::string(64, 'c');
    std::string identity = std::string(releaseIdentityText);
};

inline SelectedPackage signedRelease(std::string const& bytes, ReleaseSpec const& spec,
                                     UpdateSigner const& signer = UpdateSigner())
{
    using json::Value;
    auto product = testing::product(spec.productId);
    product.installScope = spec.scope;
    product.installMechanism = spec.scope == InstallScope::system ? InstallMechanism::apt : InstallMechanism::generic;
    auto download = testing::download(product, spec.packageId);
    set(download, {}, "sha256", Value(qw::test::sha256Hex(bytes)));
    set(download, {}, "size", Value(static_cast<std::int64_t>(bytes.size())));
    set(download, {}, "packageType", Value(spec.type == PackageType::deb ? "deb" : "archive"));
    set(download, {}, "inventorySha256", Value(spec.inventorySha256));
    set(download, {"platformSignature"}, "identity", Value(spec.identity));
    auto const member = signedMember("update-available", updatePayload(product, "1.1.0", {download}), signer);
    auto const evidence = testing::bytes(text(member) + "\n");
    auto const ring = parseUpdateKeyRing(signer.keyList());
    auto const package = parseSelectedPackageEvidence(evidence, *ring);
    EXPECT_TRUE(package.has_value()) << "the signed release does not parse";
    return package.value_or(SelectedPackage {});
}

inline UpdateKeyRing testKeyRing()
{
    return *parseUpdateKeyRing(UpdateSigner().keyList());
}

// The stand-in agent's log: one line per start and per end.
inline std::vector<std::string> logLines(std::filesystem::path const& log)
{
    std::vector<std::string> lines;
    std::error_code error;
    if (! std::filesystem::exists(log, error))
        return lines;
    std::istringstream in(qw::test::readFile(log));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The value of "name=" in a start line, or "".
inline std::string field(std::string const& line, std::string const& name)
{
    auto const at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    auto const begin = at + name.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

}
