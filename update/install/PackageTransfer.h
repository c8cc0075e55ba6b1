#pragma once

// What the download store lends an installer: a lease on a sealed copy of a
// staged package (StorePackageHandle), and duplicates of that copy's
// descriptor (StorePackageTransfer) handed out through PackageTransferSource.
// The download store is the source; installers only ever see this interface.

#include "update/protocol/socket/UniqueFd.h"

#include <array>
#include <cstddef>
#include <optional>

namespace qw::update {

// 32 random bytes naming one lease; compared bytewise, opaque otherwise.
struct StorePackageHandle
{
    std::array<std::byte, 32> bytes {};

    bool operator==(StorePackageHandle const&) const = default;
};

// Owns one descriptor (-1 when empty) and closes it when destroyed. Move-only:
// a moved-from transfer is empty.
class StorePackageTransfer
{
public:
    StorePackageTransfer() = default;
    explicit StorePackageTransfer(int descriptor) noexcept : fd(descriptor) {}

    int descriptor() const { return fd.get(); }

    // Clears close-on-exec so a child process can inherit the descriptor, and
    // gives it up: the caller then owns the number and closes it once the
    // child is started. -1 when empty or when the flags cannot be changed; the
    // transfer then keeps (and later closes) its descriptor.
    [[nodiscard]] int releaseForChild();

private:
    UniqueFd fd;
};

class PackageTransferSource
{
public:
    virtual ~PackageTransferSource() = default;

    // A new close-on-exec descriptor for the lease's sealed package copy, or
    // empty when the handle has no lease or the duplication fails.
    [[nodiscard]] virtual std::optional<StorePackageTransfer> duplicate(StorePackageHandle const& handle) const = 0;
};

}
