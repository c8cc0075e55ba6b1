/*
 * Builds the updater runtime. Impl constructs the components in member order, and dependencies()
 * binds the controller's operations as closures over those members or over shared objects.
 * makeExchangeOperation and makeVerifyOperation share an ExchangeCorrelation: an accepted exchange
 * stores its nonce and installation id under the correlation's mutex, and the verify copies them
 * to check the batch. ProductionCheckRuntime only queues jobs; poll() runs them on its own thread
 * before the coordinator polls. serverDependencies adapts the runtime to the socket server, and
 * makeUpdaterRuntime returns null on bad configuration or on the two construction exceptions it
 * catches.
 */
#include "update/service/UpdaterComposition.h"

#include "update/install/ApplyCoordinator.h"
#include "update/install/DownloadStore.h"
#include "update/install/InstalledProductInventory.h"
#include "update/install/LinuxDebianPackageVerifier.h"
#include "update/install/PackageInventoryVerifier.h"
#include "update/protocol/UpdateExchange.h"
#include "update/protocol/UpdateManifest.h"
#include "update/protocol/UpdaterInstallationId.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "update/service/InstallThread.h"

#include <sodium.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

namespace qw::update {

namespace {

// The cap set on every exchange's HTTP request, 128 KiB.
constexpr std::uint64_t maxResponseBytes = 131072;
constexpr std::int64_t exchangeTimeoutMilliseconds = 30000;
constexpr std::size_t maxInstalledProducts = 64;
// The exact length makeUpdaterRuntime requires of the configured installation id.
constexpr std::size_t installationIdLength = 43;

// Steady-clock seconds are unaffected by changes to the system time; used when no test clock is
// given.
std::int64_t steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// libsodium's generator: std::random_device may throw, and this one never does.
std::int64_t randomDelay()
{
    std::uint32_t value = 0;
    randombytes_buf(&value, sizeof value);
    // The remainder modulo 301 gives a delay of 0 to 300 seconds.
    return static_cast<std::int64_t>(value % 301);
}

// The service never competes for a lease, and its jobs run on the poll
// thread at the next poll: nothing is woken when one is queued.
class ProductionCheckRuntime final : public CheckRuntime
{
public:
    explicit ProductionCheckRuntime(CheckClocks clocks_) : clocks(std::move(clocks_)) {}

    // Each clock falls back to the production source only when its function is empty, so a test
    // can replace any one of them.
    std::int64_t monotonicNow() const override { return clocks.monotonicNow ? clocks.monotonicNow() : steadySeconds(); }
    std::int64_t wallUtcNow() const override { return clocks.wallUtcNow ? clocks.wallUtcNow() : wallSeconds(); }
    std::int64_t randomStartupDelay() override
    {
        return clocks.randomStartupDelay ? clocks.randomStartupDelay() : randomDelay();
    }
    // A fresh object on every call, so the lease is never null and lasts as long as its holder
    // keeps the pointer.
    std::shared_ptr<void> tryAcquireLease() override { return std::make_shared<int>(0); }
    void enqueue(std::function<void()> job) override
    {
        std::lock_guard lock(mutex);
        // Nothing is signalled; the job waits here until the next runQueued.
        jobs.push_back(std::move(job));
    }
    void cancellationPublished() override {}

    // Swaps the queue out under the lock and runs what it held without it.
    void runQueued()
    {
        std::deque<std::function<void()>> local;
        {
            std::lock_guard lock(mutex);
            // Swapping means a job that enqueues another job does not block on this non-recursive
            // mutex; the new job lands in the fresh queue and runs on the following poll.
            local.swap(jobs);
        }
        for (auto& job : local)
            if (job)
                job();
    }

private:
    CheckClocks clocks;
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
};

}

ExchangeOperation makeExchangeOperation(ExchangePost post, UpdaterDeployment deployment, std::string installationId,
                                        std::shared_ptr<ExchangeCorrelation> correlation)
{
    return [post = std::move(post), deployment = std::move(deployment), installationId = std::move(installationId),
            correlation = std::move(correlation)](UpdateExchangeRequest request,
                                                  std::function<void(UpdateExchangeResponse)> respond) {
        // Each early return goes through fail, so `respond` is called exactly once on every path,
        // with an empty body on failure.
        auto const fail = [&] { respond(UpdateExchangeResponse {{}, ExchangeStatus::failed}); };

        // makeRandomToken gives each exchange its own nonce, which the verify later matches
        // against the batch.
        auto session = makeUpdateExchangeSession(request.installedProducts, installationId, makeRandomToken(),
                                                 currentUtcTimestamp(), deployment.updaterVersion);
        if (session.status != ExchangeSessionStatus::built)
            return fail();

        HttpRequest http;
        http.url = deployment.serviceUrl;
        http.maxResponseBytes = maxResponseBytes;
        http.timeoutMilliseconds = exchangeTimeoutMilliseconds;
        // The post runs synchronously on the calling thread, bounded by the limits set above.
        auto const response = post(http, session.body);
        if (response.error != HttpError::none)
            return fail();

        auto envelope = parseUpdateExchangeResponse(response.body, session);
        if (envelope.status != ExchangeEnvelopeStatus::accepted)
            return fail();

        {
            // Written only after the envelope is accepted, so the verify reads the identifiers of
            // the last accepted exchange, never those of a failed one.
            std::lock_guard lock(correlation->mutex);
            correlation->requestNonce = session.requestNonce;
            correlation->installationId = session.installationId;
        }
        // Called after the correlation lock is released, so whatever `respond` runs does not hold
        // it.
        respond(UpdateExchangeResponse {std::move(envelope.body), ExchangeStatus::succeeded});
    };
}

VerifyOperation makeVerifyOperation(std::shared_ptr<UpdateKeyRing const> keyRing,
                                    std::shared_ptr<ExchangeCorrelation> correlation, std::string updaterVersion)
{
    return [keyRing = std::move(keyRing), correlation = std::move(correlation),
            updaterVersion = std::move(updaterVersion)](std::span<std::byte const> batch,
                                                        std::span<InstalledProduct const> products) {
        std::string nonce;
        std::string installationId;
        {
            // Copied under the lock, then parsed without it, so a concurrent exchange only waits
            // for the copy.
            std::lock_guard lock(correlation->mutex);
            nonce = correlation->requestNonce;
            installationId = correlation->installationId;
        }
        std::vector<InstalledProduct> const list(products.begin(), products.end());
        auto result = parseVerifiedBatch(batch, *keyRing, list, nonce, installationId, updaterVersion);
        // The flag is true only for BatchStatus::verified; the parsed updates are passed along
        // either way.
        return VerifiedUpdate {std::move(result.updates), result.status == BatchStatus::verified};
    };
}

std::function<SettingsState(UpdateMode)> makeSetModeOperation(std::shared_ptr<UpdateSettings> settings)
{
    return [settings = std::move(settings)](UpdateMode mode) {
        // Reloads after the save so the returned state is what the file holds. On a failed save
        // the issue is forced to ioError, overriding whatever the load reported.
        bool const saved = settings->setMode(mode);
        auto state = settings->load();
        if (! saved)
            state.issue = SettingsIssue::ioError;
        return state;
    };
}

std::function<std::vector<InstalledProduct>()> makeInstalledProductsOperation(
    std::vector<std::filesystem::path> manifests, std::vector<InstalledProduct> initial)
{
    struct Inventory
    {
        explicit Inventory(std::vector<std::filesystem::path> files, std::vector<InstalledProduct> products)
            : adapter(std::move(files)), lastGood(std::move(products))
        {
        }
        FilePackageRegistrationAdapter const adapter;
        std::mutex mutex;
        std::vector<InstalledProduct> lastGood;
    };
    // Shared, so every copy of the returned function sees and updates the same last good list.
    auto inventory = std::make_shared<Inventory>(std::move(manifests), std::move(initial));
    return [inventory] {
        // Built outside the lock; the mutex guards only lastGood, so two concurrent calls may both
        // build.
        auto built = buildInstalledProductInventory(inventory->adapter);
        std::lock_guard lock(inventory->mutex);
        // A build that succeeds but lists no product keeps the previous list, as a failed build
        // does.
        if (built.status == InventoryStatus::ok && ! built.products.empty())
            inventory->lastGood = std::move(built.products);
        // Returned as a copy under the lock, so callers never see the list while it is being
        // replaced.
        return inventory->lastGood;
    };
}

// Members in construction order; later ones hold references to earlier ones,
// so none may move once built.
struct UpdaterRuntime::Impl
{
    // Initializers run in declaration order. inventoryVerifier takes the addresses of installer
    // and debianVerifier, store uses transport, and applier uses store and hosts with a predicate
    // that accepts every package. controller's initializer calls dependencies(), which reads
    // config, settings, keyRing and correlation, so all four must stay declared above controller.
    Impl(UpdaterRuntimeConfig configuration, NativeInstaller& installer, CheckClocks clocks)
        : config(std::move(configuration)),
          settings(std::make_shared<UpdateSettings>(config.dataDirectory / "updater.json")),
          debianVerifier(makeLinuxDebianPackageVerifier()),
          inventoryVerifier {&installer, debianVerifier.get()},
          store(config.dataDirectory / "updates", transport, inventoryVerifier),
          applier(store, hosts, installer, [](SelectedPackage const&) { return true; }),
          keyRing(std::make_shared<UpdateKeyRing const>(config.deployment.updateKeys)),
          correlation(std::make_shared<ExchangeCorrelation>()),
          controller(std::make_shared<UpdaterController>(dependencies())),
          checkRuntime(std::make_shared<ProductionCheckRuntime>(std::move(clocks))),
          coordinator(std::make_unique<CheckCoordinator>(settings, checkRuntime, controller))
    {
    }

    UpdaterControllerDependencies dependencies()
    {
        UpdaterControllerDependencies d;
        // These closures capture the settings pointer by value and keep the settings alive on
        // their own.
        d.settings = [s = settings] { return s->load(); };
        d.decide = [s = settings](UpdateDecision decision) { return s->apply(decision); };
        d.setMode = makeSetModeOperation(settings);
        d.installedProducts = makeInstalledProductsOperation(config.manifests, config.installedProducts);
        d.exchange = makeExchangeOperation(
            [this](HttpRequest const& request, std::span<std::byte const> body) { return transport.post(request, body); },
            config.deployment, config.installationId, correlation);
        d.verify = makeVerifyOperation(keyRing, correlation, config.deployment.updaterVersion);
        // A stage result without a token becomes nullopt; with one, the token is paired with the
        // package it was staged for.
        d.stage = [this](SelectedPackage const& package) -> std::optional<PendingPackage> {
            auto const result = store.stage(package);
            if (! result.token)
                return std::nullopt;
            return PendingPackage {*result.token, package};
        };
        d.applyPending = [this](std::string transactionId, std::vector<PendingPackage> const& packages,
                                std::vector<std::string> productIds, InstallScope scope) {
            return applier.apply(std::move(transactionId), packages, std::move(productIds), scope);
        };
        d.applySelected = [this](std::string transactionId, std::vector<SelectedPackage> const& packages,
                                 std::vector<std::string> productIds, InstallScope scope) {
            return applier.retry(std::move(transactionId), packages, std::move(productIds), scope);
        };
        d.discard = [this](std::vector<PendingPackage> const& packages) { applier.discard(packages); };
        // Each apply pass runs on the install thread, not on the caller's thread.
        d.runApply = [this](std::function<void()> pass) { installThread.run(std::move(pass)); };
        return d;
    }

    UpdaterRuntimeConfig config;
    std::shared_ptr<UpdateSettings> settings;
    HttpTransport transport;
    std::unique_ptr<NativePackageVerifier> debianVerifier;
    PackageInventoryVerifier inventoryVerifier;
    DownloadStore store;
    HostMonitor hosts;
    ApplyCoordinator applier;
    // Joined before the coordinator it installs through goes.
    InstallThread installThread;
    std::shared_ptr<UpdateKeyRing const> keyRing;
    std::shared_ptr<ExchangeCorrelation> correlation;
    std::shared_ptr<UpdaterController> controller;
    std::shared_ptr<ProductionCheckRuntime> checkRuntime;
    std::unique_ptr<CheckCoordinator> coordinator;
};

UpdaterRuntime::UpdaterRuntime(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

UpdaterRuntime::~UpdaterRuntime() = default;

std::shared_ptr<UpdaterController> UpdaterRuntime::controller() const
{
    return impl->controller;
}

HostMonitor& UpdaterRuntime::hosts() const
{
    return impl->hosts;
}

void UpdaterRuntime::pluginBecameActive()
{
    impl->coordinator->pluginBecameActive();
}

void UpdaterRuntime::requestManualCheck(std::function<void(CheckResult)> done)
{
    impl->coordinator->requestManualCheck(std::move(done));
}

void UpdaterRuntime::poll()
{
    impl->checkRuntime->runQueued();
    impl->coordinator->poll();
    // The result is discarded because the published snapshot already shows whether a deferred
    // approval ran.
    static_cast<void>(impl->controller->resumeDeferred()); // whether it ran shows in the snapshot it publishes
}

UpdaterServerDependencies serverDependencies(UpdaterRuntime& runtime)
{
    auto const controller = runtime.controller();
    UpdaterServerDependencies dependencies;
    dependencies.hosts = &runtime.hosts();
    // validate only forwards the ids to the controller.
    dependencies.validate = [controller](std::span<std::string const> ids) {
        return controller->validateInstalledProducts(ids);
    };
    // `r` is a raw pointer, so the runtime must outlive this operation as well as the controller
    // copies.
    dependencies.handle = [controller, r = &runtime](UpdaterCommand const& command) {
        // A check command is queued as a manual check with no callback, and the reply does not
        // wait for it; all other commands go to the controller.
        if (std::holds_alternative<CheckCommand>(command))
            r->requestManualCheck({});
        else
            static_cast<void>(controller->handle(command)); // the answer is the current snapshot either way
        return encodeSnapshot(*controller->snapshot());
    };
    dependencies.check = [controller, r = &runtime](std::function<void(UpdaterSnapshot, bool)> reply) {
        // The reply is deferred until the check's done callback and carries the snapshot taken at
        // that moment.
        r->requestManualCheck([controller, reply = std::move(reply)](CheckResult result) {
            reply(*controller->snapshot(), result.succeeded);
        });
    };
    return dependencies;
}

std::unique_ptr<UpdaterRuntime> makeUpdaterRuntime(UpdaterRuntimeConfig config, NativeInstaller& installer,
                                                   CheckClocks clocks)
{
    // Configuration is checked before anything is built: for example 0 or 65 installed products,
    // or an id of 42 characters, gives null.
    if (config.deployment.status != DeploymentStatus::usable)
        return nullptr;
    if (config.installedProducts.empty() || config.installedProducts.size() > maxInstalledProducts)
        return nullptr;
    if (config.installationId.size() != installationIdLength)
        return nullptr;
    // Impl construction may throw; only these two exception types are turned into null, and any
    // other propagates.
    try
    {
        return std::make_unique<UpdaterRuntime>(
            std::make_unique<UpdaterRuntime::Impl>(std::move(config), installer, std::move(clocks)));
    }
    catch (std::runtime_error const&)
    {
        // The download store's crypto library did not start.
        return nullptr;
    }
    catch (std::invalid_argument const&)
    {
        // A key ring with a repeated key id.
        return nullptr;
    }
}

}
