// QuarrowWorksUpdater: the per-user updater service. It answers the install
// agent's health check, builds the service from the built-in deployment, the
// user's environment and the installed-products manifests, drives the runtime
// from a poll thread once a second and serves plug-ins on the main thread
// until the socket server's loop ends. Every start-up failure is an exit
// status of its own; the program prints nothing.

#include "update/install/InstalledProductInventory.h"
#include "update/install/ShippingNativeInstaller.h"
#include "update/protocol/UpdaterDeployment.h"
#include "update/protocol/UpdaterInstallationId.h"
#include "update/service/UpdaterComposition.h"
#include "update/service/UpdaterServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qw::update;

enum ExitStatus : int
{
    finished = 0,
    missingEnvironment = 2,
    inventoryFailed = 3,
    serverFailed = 4,
    deploymentRefused = 5,
    noInstallationId = 6,
    noRuntime = 7,
};

// Calls poll() once a second until a stop is requested. The stop is tested
// before each poll, and a stop request ends the wait at once.
void pollLoop(std::stop_token stop, UpdaterRuntime& runtime)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    while (! stop.stop_requested())
    {
        runtime.poll();
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
}

int serve(char const* runtimeDirectory, fs::path const& dataDirectory, char const* home)
{
    auto deployment = parseUpdaterDeployment(std::string(build_config::serviceUrl),
                                             std::string(build_config::publicKeys),
                                             std::string(build_config::updaterVersion));
    if (deployment.status != qw::update::DeploymentStatus::usable)
        return deploymentRefused;

    auto manifests = installedProductManifests(home);
    FilePackageRegistrationAdapter const adapter(manifests);
    auto inventory = buildInstalledProductInventory(adapter);
    if (inventory.status != InventoryStatus::ok || inventory.products.empty())
        return inventoryFailed;

    ShippingNativeInstaller installer(UpdateKeyRing(deployment.updateKeys));

    auto const serviceDirectory = dataDirectory / "quarrow-works";
    auto installationId =
        loadOrCreateUpdaterInstallationId((serviceDirectory / "updater-installation-id").string(), makeRandomToken);
    if (installationId.empty())
        return noInstallationId;

    UpdaterRuntimeConfig config;
    config.dataDirectory = serviceDirectory;
    config.deployment = std::move(deployment);
    config.installedProducts = std::move(inventory.products);
    config.installationId = std::move(installationId);
    config.manifests = std::move(manifests);
    auto runtime = makeUpdaterRuntime(std::move(config), installer);
    if (! runtime)
        return noRuntime;

    runtime->pluginBecameActive();

    int status = finished;
    {
        std::jthread poller(pollLoop, std::ref(*runtime));

        auto dependencies = serverDependencies(*runtime);
        auto server = std::make_unique<UpdaterServer>(fs::path(runtimeDirectory), std::move(dependencies));
        if (server->start() != UpdaterServer::started)
            status = serverFailed;
        else
            server->run();

        // The server goes first (socket moved aside, connections closed,
        // registrations ended), then the poll thread is stopped and joined.
        server.reset();
        poller.request_stop();
    }
    runtime.reset();
    return status;
}

}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--health-check") == 0)
        return finished;

    char const* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    char const* dataHome = std::getenv("XDG_DATA_HOME");
    char const* home = std::getenv("HOME");
    if (runtimeDirectory == nullptr)
        return missingEnvironment;
    fs::path dataDirectory;
    if (dataHome != nullptr)
        dataDirectory = dataHome;
    else if (home != nullptr)
        dataDirectory = fs::path(home) / ".local" / "share";
    else
        return missingEnvironment;

    return serve(runtimeDirectory, dataDirectory, home);
}
