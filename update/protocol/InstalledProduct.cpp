/*
 * Converts each enumeration to and from its wire name through one table per enumeration, whose
 * index is the enumerator's numeric value.
 */
#include "update/protocol/InstalledProduct.h"

#include <array>

#pragma push_macro("linux")
#undef linux

namespace qw::update {

namespace {

template <typename Enum, std::size_t N>
std::string_view nameOf(Enum value, std::array<std::string_view, N> const& names)
{
    // Widening to int64 lets a value cast from any integer, negative or too large, be caught here
    // and give the empty name, e.g. static_cast<Platform>(5).
    auto const index = static_cast<std::int64_t>(value);
    if (index < 0 || index >= static_cast<std::int64_t>(N))
        return {};
    return names[static_cast<std::size_t>(index)];
}

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(std::string_view name, std::array<std::string_view, N> const& names)
{
    // Linear, exact comparison; the matching index becomes the enumerator, so "Linux" or "linux "
    // gives nullopt.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return static_cast<Enum>(i);
    return std::nullopt;
}

// Each table's order must follow the enumerators' numeric values ("linux" at 0, "macos" at 1,
// "windows" at 2); a new enumerator needs its name at the same index and the array size raised.
constexpr std::array<std::string_view, 3> platformNames { "linux", "macos", "windows" };
constexpr std::array<std::string_view, 2> architectureNames { "x86_64", "universal2" };
constexpr std::array<std::string_view, 2> formatNames { "VST3", "AU" };
constexpr std::array<std::string_view, 3> mechanismNames { "generic", "apt", "installer" };
constexpr std::array<std::string_view, 2> scopeNames { "user", "system" };

}

std::string_view wireName(Platform value) { return nameOf(value, platformNames); }
std::string_view wireName(Architecture value) { return nameOf(value, architectureNames); }
std::string_view wireName(PluginFormat value) { return nameOf(value, formatNames); }
std::string_view wireName(InstallMechanism value) { return nameOf(value, mechanismNames); }
std::string_view wireName(InstallScope value) { return nameOf(value, scopeNames); }

std::optional<Platform> platformFromWireName(std::string_view name)
{
    return valueOf<Platform>(name, platformNames);
}

std::optional<Architecture> architectureFromWireName(std::string_view name)
{
    return valueOf<Architecture>(name, architectureNames);
}

std::optional<PluginFormat> pluginFormatFromWireName(std::string_view name)
{
    return valueOf<PluginFormat>(name, formatNames);
}

std::optional<InstallMechanism> installMechanismFromWireName(std::string_view name)
{
    return valueOf<InstallMechanism>(name, mechanismNames);
}

std::optional<InstallScope> installScopeFromWireName(std::string_view name)
{
    return valueOf<InstallScope>(name, scopeNames);
}

}

#pragma pop_macro("linux")
