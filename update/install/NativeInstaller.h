#pragma once

// The contract between the apply coordinator, which decides what to install,
// and the native installers, which carry it out. An installer is also a
// platform-signature verifier: the download store proves downloads with it.
//
// Every result an installer builds holds exactly one entry per product id of
// the request, in the request's order, also when it refuses the request; the
// coordinator relies on that to tell whether "installed" covers every product.

#include "update/install/PackageInventoryVerifier.h"
#include "update/install/PackageTransfer.h"
#include "update/protocol/UpdateManifest.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qw::update {

// One package of a request: its lease in the download store and a copy of
// its metadata and evidence.
struct ResolvedPackage
{
    StorePackageHandle handle;
    SelectedPackage package;
};

struct InstallRequest
{
    std::string transactionId;                  // non-empty
    std::vector<ResolvedPackage> packages;      // in the caller's order
    std::vector<std::string> productIds;        // in the caller's order
    InstallScope scope = InstallScope::user;
    PackageTransferSource const* source = nullptr; // where package descriptors come from
    bool allowElevation = false;                 // true only when the user retried
};

enum class NativeInstallStatus : std::int32_t
{
    unsupported = 0,       // a package is of a kind this installer does not handle
    installed = 1,         // every package was installed
    elevationRequired = 2, // system scope without permission to elevate; nothing started
    notAuthorised = 3,     // the elevated agent was refused or could not start
    failed = 4,            // refused, or an install failed without restoring anything
    rolledBack = 5,        // an install failed; the preceding package was restored and is healthy
    rollbackFailed = 6,    // an install failed, and restoring the preceding package failed
};

enum class ProductInstallStatus : std::int32_t
{
    installed = 0,
    unchanged = 1,  // nothing was attempted for the product
    failed = 2,     // its package failed, or the request was refused
    rolledBack = 3, // its package failed and the preceding one was restored
};

struct ProductInstallResult
{
    std::string productId;
    ProductInstallStatus status = ProductInstallStatus::unchanged;

    bool operator==(ProductInstallResult const&) const = default;
};

struct NativeInstallResult
{
    NativeInstallStatus status = NativeInstallStatus::failed;
    std::vector<ProductInstallResult> products;

    bool operator==(NativeInstallResult const&) const = default;
};

class NativeInstaller : public PlatformSignatureVerifier
{
public:
    // Runs on the caller's thread and may block while install agents run.
    // Every refusal and failure is reported in the result; the leases behind
    // the request's handles stay the caller's to release.
    [[nodiscard]] virtual NativeInstallResult apply(InstallRequest const& request) = 0;
};

// A result with one status for the whole request and one product status for
// every product id, in order: how installers answer a request they refuse
// or that ends the same way for every product.
[[nodiscard]] NativeInstallResult uniformInstallResult(NativeInstallStatus status, std::span<std::string const> productIds,
                                         ProductInstallStatus productStatus);

}
