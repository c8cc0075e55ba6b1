#pragma once

// The composed updater service behind one facade. makeUpdaterRuntime checks
// what the entry point gathered, then builds the settings store, the HTTPS
// transport, the download store with its package verifier, the host monitor,
// the apply coordinator, the key ring, the update controller with its ten
// operations, the check runtime and the check coordinator, in that order.
//
// Two threads drive it: the poll thread calls poll() once a second and with it
// runs every check (exchange, verification, downloads, automatic installs);
// the socket server's thread uses controller(), hosts() and
// requestManualCheck(). Nothing in here holds a lock while another component
// is called.
//
// The installed products are read again from the manifests at every check
// and every registration, so a product an install changed is seen at once;
// a manifest that cannot be read keeps the last good list instead of hiding
// every product.

#include "update/install/NativeInstaller.h"
#include "update/protocol/HttpTransport.h"
#include "update/protocol/InstalledProduct.h"
#include "update/protocol/UpdaterDeployment.h"
#include "update/service/CheckCoordinator.h"
#include "update/service/HostMonitor.h"
#include "update/service/UpdateSettings.h"
#include "update/service/UpdaterController.h"
#include "update/service/UpdaterServer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qw::update {

struct UpdaterRuntimeConfig
{
    std::filesystem::path dataDirectory;             // "<data home>/quarrow-works"
    UpdaterDeployment deployment;
    std::vector<InstalledProduct> installedProducts; // the inventory read at start, 1 to 64 products
    std::string installationId;                      // 43 characters
    std::vector<std::filesystem::path> manifests;    // read again for every check and registration
};

// The check runtime's clocks and start delay. Left empty, each is the
// production one (steady clock, system clock, random 0..300 s); tests hand
// their own to makeUpdaterRuntime. Nothing outside the program reaches them.
struct CheckClocks
{
    std::function<std::int64_t()> monotonicNow;      // whole seconds
    std::function<std::int64_t()> wallUtcNow;        // whole seconds since the Unix epoch
    std::function<std::int64_t()> randomStartupDelay;
};

// The identifiers of the latest accepted exchange: written by the exchange
// operation, read by the verify operation of the same check.
struct ExchangeCorrelation
{
    std::mutex mutex;
    std::string requestNonce;
    std::string installationId;
};

// How the exchange posts its request; the runtime binds HttpTransport::post.
using ExchangePost = std::function<HttpResponse(HttpRequest const&, std::span<std::byte const>)>;

using ExchangeOperation = std::function<void(UpdateExchangeRequest, std::function<void(UpdateExchangeResponse)>)>;
using VerifyOperation =
    std::function<VerifiedUpdate(std::span<std::byte const>, std::span<InstalledProduct const>)>;

// The controller's exchange: a fresh nonce, the request built and posted to
// the deployment's endpoint (131072 bytes at most, 30 s), the envelope
// checked, the identifiers stored in `correlation`, then `respond` called
// once with the batch (status 0) or with status 1 on any failure, which
// leaves `correlation` as it was.
ExchangeOperation makeExchangeOperation(ExchangePost post, UpdaterDeployment deployment, std::string installationId,
                                        std::shared_ptr<ExchangeCorrelation> correlation);

// The controller's verify: the batch checked against the key ring, the
// products and the identifiers of the exchange in flight.
VerifyOperation makeVerifyOperation(std::shared_ptr<UpdateKeyRing const> keyRing,
                                    std::shared_ptr<ExchangeCorrelation> correlation, std::string updaterVersion);

// The controller's setMode: the stored settings after the change, with the
// issue ioError when the change could not be saved.
std::function<SettingsState(UpdateMode)> makeSetModeOperation(std::shared_ptr<UpdateSettings> settings);

// The controller's installedProducts: the inventory built afresh from the
// manifests on every call; a build that fails or lists no product gives the
// last good list (at first `initial`).
std::function<std::vector<InstalledProduct>()> makeInstalledProductsOperation(
    std::vector<std::filesystem::path> manifests, std::vector<InstalledProduct> initial);

class UpdaterRuntime
{
public:
    struct Impl;

    explicit UpdaterRuntime(std::unique_ptr<Impl> impl);
    // Destroys the members in reverse order of construction: the check
    // coordinator first, the settings store last.
    ~UpdaterRuntime();

    UpdaterRuntime(UpdaterRuntime const&) = delete;
    UpdaterRuntime& operator=(UpdaterRuntime const&) = delete;

    // Copies of the controller must be released before the runtime: its
    // operations use the runtime's members.
    std::shared_ptr<UpdaterController> controller() const;
    HostMonitor& hosts() const;

    // Arms the scheduled checks; the entry point calls it once at start.
    void pluginBecameActive();
    // Queues a manual check; `done` (may be empty) gets its outcome.
    void requestManualCheck(std::function<void(CheckResult)> done);

    // Runs the jobs queued before the call, then the check scheduler, then
    // resumes an approval that was deferred while a host used its products.
    // Jobs queued meanwhile wait for the next call.
    void poll();

private:
    std::unique_ptr<Impl> impl;
};

// The socket server's operations over the runtime, as the program binds them:
// hosts = the runtime's host monitor; validate = the controller's
// validateInstalledProducts; handle = a manual check queued for a check
// (without request id) and the controller's handle for every other command,
// answered with the snapshot as it stands after the command; check = a manual
// check whose end answers with the snapshot then and its success. The
// operations hold copies of the controller: release them before the runtime.
UpdaterServerDependencies serverDependencies(UpdaterRuntime& runtime);

// No runtime when the deployment's status is not 0, when there are no or
// more than 64 installed products, when the installation id is not 43
// characters long, or when a component cannot start (the crypto library).
std::unique_ptr<UpdaterRuntime> makeUpdaterRuntime(UpdaterRuntimeConfig config, NativeInstaller& installer,
                                                   CheckClocks clocks = {});

}
