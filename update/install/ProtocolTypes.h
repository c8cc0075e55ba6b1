#pragma once

// The update-protocol records this layer reads. They belong to the protocol
// layer; until its headers land, this file declares the fields the package
// code uses, with the protocol's names and values, so that switching to the
// protocol's own header changes no code here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qw::update {

enum class Platform : std::int32_t { linux = 0, macos = 1, windows = 2 };
enum class Architecture : std::int32_t { x86_64 = 0, universal2 = 1 };
enum class PluginFormat : std::int32_t { VST3 = 0, AU = 1 };
enum class InstallMechanism : std::int32_t { generic = 0, apt = 1, installer = 2 };
enum class InstallScope : std::int32_t { user = 0, system = 1 };
enum class PackageType : std::int32_t { archive = 0, deb = 1, pkg = 2, msi = 3, exe = 4 };

struct InstalledProduct
{
    std::string productId;
    std::string version;
    Platform platform = Platform::linux;
    Architecture architecture = Architecture::x86_64;
    PluginFormat format = PluginFormat::VST3;
    InstallMechanism installMechanism = InstallMechanism::generic;
    InstallScope installScope = InstallScope::user;

    bool operator==(InstalledProduct const&) const = default;
};

struct SelectedPackage
{
    std::string id;
    std::string url;
    std::string sha256;
    std::string platformSignature;
    std::string inventorySha256;
    PackageType packageType = PackageType::archive;
    std::uint64_t size = 0;
    Platform platform = Platform::linux;
    Architecture architecture = Architecture::x86_64;
    PluginFormat format = PluginFormat::VST3;
    InstallMechanism installMechanism = InstallMechanism::generic;
    InstallScope installScope = InstallScope::user;
    std::vector<std::string> productIds;
    std::vector<std::byte> evidence;

    bool operator==(SelectedPackage const&) const = default;
};

}
