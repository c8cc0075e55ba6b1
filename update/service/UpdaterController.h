#pragma once

// The service's update state machine. It owns the one snapshot every plug-in
// sees, runs the checks the check coordinator asks for, stages what a verified
// batch selects, groups the staged packages into one install transaction per
// install scope and applies them on Respond, on Retry, in automatic mode, and
// again by itself once a deferred approval's hosts have gone.
//
// It does no I/O: everything outside it comes through the operations of
// UpdaterControllerDependencies. An install pass that a plug-in's command
// starts runs through `runApply`, so that the socket server is never held by
// an installer; the pass publishes its outcome when it ends. One mutex guards its members and is never
// held while an operation runs; flags make the long operations exclusive
// instead (one check, one apply at a time). Groups carry a generation tag, so
// a check that replaces the groups while an apply still installs them only
// hands their packages to `discard` once that apply has returned.
//
// A check replaces the groups with what it staged. When the user's approval
// of the groups still waits for hosts to go and the check offers the same
// updates again (same products, versions and package digests), the new
// groups keep that approval, its transactions and their routes: the user is
// not asked again, and the resume installs them once the hosts have gone. A
// different version is a new offer.

#include "update/install/ApplyCoordinator.h"
#include "update/install/DownloadStore.h"
#include "update/protocol/UpdateManifest.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "update/service/CheckCoordinator.h"
#include "update/service/UpdateSettings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qw::update {

struct UpdateExchangeRequest
{
    CheckReason reason = CheckReason::scheduled;
    std::vector<InstalledProduct> installedProducts;
};

// Whether the exchange came back with an accepted envelope: the request was
// built, the transfer completed and the envelope was accepted.
enum class ExchangeStatus : std::int32_t
{
    succeeded = 0,
    failed = 1,
};

struct UpdateExchangeResponse
{
    std::vector<std::byte> body; // the accepted update batch; empty unless succeeded
    ExchangeStatus status = ExchangeStatus::failed;
};

// The controller's view of the world. `settings` to `stage` must be set;
// without `applyPending` nothing is ever applied, without `applySelected`
// every group goes through `applyPending`, and without `discard` dropped
// packages are simply forgotten. `runApply` runs an install pass that a
// plug-in's Respond or Retry started, off the calling thread (the socket
// server's); without it the pass runs inside `handle`.
struct UpdaterControllerDependencies
{
    std::function<SettingsState()> settings;
    std::function<SettingsState(UpdateDecision)> decide;
    std::function<SettingsState(UpdateMode)> setMode;
    std::function<std::vector<InstalledProduct>()> installedProducts;
    std::function<void(UpdateExchangeRequest, std::function<void(UpdateExchangeResponse)>)> exchange;
    std::function<VerifiedUpdate(std::span<std::byte const> batch, std::span<InstalledProduct const> products)> verify;
    std::function<std::optional<PendingPackage>(SelectedPackage const&)> stage;
    std::function<ApplyResult(std::string transactionId, std::vector<PendingPackage> const&,
                              std::vector<std::string> productIds, InstallScope)> applyPending;
    std::function<ApplyResult(std::string transactionId, std::vector<SelectedPackage> const&,
                              std::vector<std::string> productIds, InstallScope)> applySelected;
    std::function<void(std::vector<PendingPackage> const&)> discard;
    std::function<void(std::function<void()>)> runApply;
};

inline constexpr char const* readyToRestartMessage = "An update is ready. Restart your DAW to apply it.";

class UpdaterController : public CheckTransport
{
public:
    explicit UpdaterController(UpdaterControllerDependencies dependencies);
    ~UpdaterController() override;

    UpdaterController(UpdaterController const&) = delete;
    UpdaterController& operator=(UpdaterController const&) = delete;

    // Runs one check; `done` is called at most once (not at all when the
    // controller goes away first, or when the exchange never answers).
    void check(CheckReason reason, std::function<void(CheckResult)> done) override;

    // Applies one decoded socket command; true when it was accepted.
    [[nodiscard]] bool handle(UpdaterCommand const& command);

    std::shared_ptr<UpdaterSnapshot const> snapshot() const;

    // True for 1 to 64 distinct ids, each an installed product.
    [[nodiscard]] bool validateInstalledProducts(std::span<std::string const> productIds) const;

    // Applies again, by itself, groups whose last apply was deferred because a
    // host still used their products; called about once a second. Does
    // nothing unless a deferral is pending, or while a check or an apply runs.
    // True when it ran the groups.
    [[nodiscard]] bool resumeDeferred();

    struct State;

private:
    std::shared_ptr<State> state;
};

// The next install transaction id of this process: "update-1", "update-2", ...
std::string transactionId();

}
