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

// What an apply or a retry came to. The update state machine publishes its
// state from the kind alone.
enum class ApplyKind : std::int32_t
{
    deferred = 0,          // a plug-in host still uses one of the products; nothing consumed
    downloading = 1,       // never produced here; the state machine shows it as downloading
    elevationRequired = 2, // an elevated install that this call did not allow, or its refusal
    failed = 3,
    installed = 4,
};

// Why: none for deferred, elevation required and installed; the reason of a
// failure or of a refused elevation otherwise.
enum class ApplyDetail : std::int32_t
{
    none = 0,
    badRequest = 1,         // or an installer answer that does not fit the request
    notObtained = 2,        // consuming the staged packages, or staging them again, failed
    mismatch = 3,           // the packages do not match the request (scope, products, predicate)
    unsupported = 4,        // a package of a kind the installer does not handle
    elevationFailed = 5,    // the elevated agent was refused authorisation or failed to start
    restored = 6,           // failed, previous version restored
    restoreFailed = 7,      // failed, and restoring the previous version failed
};

// products: the installer's per-product results, empty when no installer ran.
struct ApplyResult
{
    ApplyKind kind = ApplyKind::failed;
    ApplyDetail detail = ApplyDetail::none;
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
    [[nodiscard]] ApplyResult apply(std::string transactionId, std::vector<PendingPackage> const& pending,
                      std::vector<std::string> productIds, InstallScope scope);

    // Stages the packages again, then installs them with elevation allowed.
    [[nodiscard]] ApplyResult retry(std::string transactionId, std::vector<SelectedPackage> const& packages,
                      std::vector<std::string> productIds, InstallScope scope);

    // Drops the staged packages' records in the store.
    void discard(std::vector<PendingPackage> const& pending);

    // Empty when the request may go ahead, else the result to return.
    [[nodiscard]] std::optional<ApplyResult> preflight(std::string_view transactionId, std::vector<SelectedPackage> const& packages,
                                         std::vector<std::string> const& productIds, InstallScope scope) const;

    // The shared body of apply and retry.
    [[nodiscard]] ApplyResult applyApproved(std::string transactionId, std::vector<PendingPackage> const& pending,
                              std::vector<std::string> productIds, InstallScope scope, bool allowElevation);

private:
    DownloadStore& store;
    HostUseSource const& hosts;
    NativeInstaller& installer;
    Predicate predicate;
    Clock clock;
};

}
