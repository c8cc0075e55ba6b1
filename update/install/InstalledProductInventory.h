#pragma once

// The installed-products inventory: which of the maker's products the
// installed packages registered, read once at service start.
//
// Packages register products in two manifests, the system one under /opt and
// the user one under $HOME/.local/opt. No part of the system writes them, so
// both are outside input: every file is checked (absolute normal path, no
// symbolic link anywhere on it, owner, no group or other write, 1 to 65536
// bytes, the same file opened as examined), its text is strict UTF-8 JSON with
// exact key sets, and every entry must be a Linux x86_64 VST3 product of the
// catalogue whose scope and mechanism fit the manifest. Any fault anywhere
// makes the whole inventory invalid rather than partial.

#include "update/protocol/InstalledProduct.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qw::update {

enum class InventoryStatus : std::int32_t
{
    ok = 0,
    invalidRegistration = 1,
    conflictingRegistration = 2,
    tooManyProducts = 3,
};

// products is empty unless status is ok; then it is sorted by productId and
// holds each product once, at most 64 of them.
struct InstalledProductInventory
{
    InventoryStatus status = InventoryStatus::ok;
    std::vector<InstalledProduct> products;
};

class PackageRegistrationAdapter
{
public:
    virtual ~PackageRegistrationAdapter() = default;
    virtual std::vector<InstalledProduct> registrations() const = 0;
};

// Reads the manifests afresh on every call, in the given order. A missing
// manifest contributes nothing; when any manifest is unacceptable the result
// is one blank record (empty id and version), which the builder refuses.
//
// The kind of a manifest follows its path text: one beginning with "/opt/" is
// a system manifest (owned by root, entries of system scope, "generic" or
// "apt"); any other is a user manifest (owned by the effective user, entries
// of user scope, "generic" only).
class FilePackageRegistrationAdapter final : public PackageRegistrationAdapter
{
public:
    explicit FilePackageRegistrationAdapter(std::vector<std::filesystem::path> manifests);
    std::vector<InstalledProduct> registrations() const override;

private:
    std::vector<std::filesystem::path> manifests;
};

inline constexpr char const* systemManifestPath = "/opt/quarrow-works/manifests/installed-products.json";

// The manifests the service reads: the system manifest, then, when home is
// not null (HOME is set), home/.local/opt/quarrow-works/manifests/
// installed-products.json. An empty or relative HOME, or one with "." or ".."
// elements, gives a path the adapter refuses.
std::vector<std::filesystem::path> installedProductManifests(char const* home);

// Validates, sorts and merges the adapter's registrations against the
// catalogue's product ids.
[[nodiscard]] InstalledProductInventory buildInstalledProductInventory(PackageRegistrationAdapter const& adapter);

// The same against a caller-given list of known product ids.
[[nodiscard]] InstalledProductInventory buildInstalledProductInventory(PackageRegistrationAdapter const& adapter,
                                                         std::vector<std::string> const& knownProductIds);

}
