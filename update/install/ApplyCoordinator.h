#pragma once

// Turns an approved group of staged updates into one install transaction.
//
// The coordinator checks the request (a transaction id, packages that cover
// exactly the requested products, each of the requested scope), defers
// while any plug-in host still holds one of the products, takes the staged
// packages out of the download store as sealed copies under leases, hands
// them to the native installer as one request and maps the installer's
// answer. `apply` never allows elevation, so a system-scope group first
// comes back as "elevation required"; `retry` stages the packages again
// (their tokens were spent) and allows it.
//
// It keeps no state and takes no lock: the caller runs one apply or retry at
// a time, and the host check is a snapshot taken before consuming.

#include "update/install/DownloadStore.h"
#include "update/install/NativeInstaller.h"
#include "update/install/HostUse.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

// Outcome of an apply or a retry. kind: 0 deferred (a product is still in
// use), 2 elevation required, 3 failed, 4 installed; detail: the reason code
// of a failure; products: the installer's per-product results, empty when no
// installer ran.
//
//   kind 0 detail 0  deferred; nothing consumed
//   kind 2 detail 0  elevation required       kind 2 detail 5  elevation refused or failed
//   kind 3 detail 0  install failed           kind 3 detail 1  bad request, or an inconsistent installer answer
//   kind 3 detail 2  packages not obtained    kind 3 detail 3  packages do not match the request
//   kind 3 detail 4  a package of a kind the installer does not handle
//   kind 3 detail 6  failed, previous version restored
//   kind 3 detail 7  failed, and restoring the previous version failed
//   kind 4 detail 0  installed
struct ApplyResult
{
    std::int32_t kind = 3;
    std::int32_t detail = 0;
    std::vector<ProductInstallResult> products;

    bool operator==(ApplyResult const&) const = default;
};

class ApplyCoordinator
{
public:
    using Predicate = std::function<bool(SelectedPackage const&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Borrows the store, the host monitor and the installer (all outlive the
    // coordinator). predicate: an extra acceptance test per package; an
    // empty one accepts nothing.
    ApplyCoordinator(DownloadStore& store, HostUseSource const& hosts, NativeInstaller& installer, Predicate predicate,
                     Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Installs staged packages, without elevation.
    ApplyResult apply(std::string transactionId, std::vector<PendingPackage> const& pending,
                      std::vector<std::string> productIds, InstallScope scope);

    // Stages the packages again, then installs them with elevation allowed.
    ApplyResult retry(std::string transactionId, std::vector<SelectedPackage> const& packages,
                      std::vector<std::string> productIds, InstallScope scope);

    // Drops the staged packages' records in the store.
    void discard(std::vector<PendingPackage> const& pending);

    // Empty when the request may go ahead, else the result to return.
    std::optional<ApplyResult> preflight(std::string_view transactionId, std::vector<SelectedPackage> const& packages,
                                         std::vector<std::string> const& productIds, InstallScope scope) const;

    // The shared body of apply and retry.
    ApplyResult applyApproved(std::string transactionId, std::vector<PendingPackage> const& pending,
                              std::vector<std::string> productIds, InstallScope scope, bool allowElevation);

private:
    DownloadStore& store;
    HostUseSource const& hosts;
    NativeInstaller& installer;
    Predicate predicate;
    Clock clock;
};

}
