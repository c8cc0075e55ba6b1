#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// glibc's <features.h> defines "linux" as a macro under GNU dialects; the
// platform names below must stay plain identifiers whatever the dialect.
#pragma push_macro("linux")
#undef linux

namespace qw::update {

// The platform fields of an installed product or of a download. The numeric
// values are fixed; on the wire each value travels as its name (wireName).
enum class Platform : std::int32_t { linux = 0, macos = 1, windows = 2 };
enum class Architecture : std::int32_t { x86_64 = 0, universal2 = 1 };
enum class PluginFormat : std::int32_t { VST3 = 0, AU = 1 };
enum class InstallMechanism : std::int32_t { generic = 0, apt = 1, installer = 2 };

// Install scope of a package or product: a user-scope package installs into
// the user's home, a system-scope one needs elevation.
enum class InstallScope : std::int32_t { user = 0, system = 1 };

// One installed product as the installed-products inventory reports it.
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

// Wire names ("linux", "x86_64", "VST3", "generic", "user", ...). A value
// outside its enumeration has the empty name.
std::string_view wireName(Platform value);
std::string_view wireName(Architecture value);
std::string_view wireName(PluginFormat value);
std::string_view wireName(InstallMechanism value);
std::string_view wireName(InstallScope value);

// The value a wire name stands for; empty for any other text (names are
// case-sensitive).
[[nodiscard]] std::optional<Platform> platformFromWireName(std::string_view name);
[[nodiscard]] std::optional<Architecture> architectureFromWireName(std::string_view name);
[[nodiscard]] std::optional<PluginFormat> pluginFormatFromWireName(std::string_view name);
[[nodiscard]] std::optional<InstallMechanism> installMechanismFromWireName(std::string_view name);
[[nodiscard]] std::optional<InstallScope> installScopeFromWireName(std::string_view name);

}

#pragma pop_macro("linux")
