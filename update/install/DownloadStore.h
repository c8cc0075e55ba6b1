#pragma once

// The service's package cache: what a staged package is called while it waits
// for approval.

#include "update/protocol/UpdateManifest.h"

#include <array>
#include <cstddef>

namespace qw::update {

// 32 random bytes naming one package staged in the download store; compared
// bytewise, opaque to everyone but the store.
struct StagedPackageToken
{
    std::array<std::byte, 32> bytes {};

    bool operator==(StagedPackageToken const&) const = default;
};

// A staged package awaiting approval: its token and the package as the signed
// batch selected it.
struct PendingPackage
{
    StagedPackageToken token;
    SelectedPackage package;
};

}
