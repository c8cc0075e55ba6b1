#pragma once

// The updater service's world for tests that run it for real: private mount
// and network namespaces that trust a test CA, a tmpfs over /opt, a
// temporary home whose user manifest lists aloft 1.0.0 (user, generic), a
// data home and a 0700 runtime directory, the signing update web service on
// 127.0.0.1:443, and the service program started and ended by its pid.
//
// The namespaces are entered by the calling process itself and cannot be
// left: use it in test programs that run one test per process (ctest runs
// every discovered test on its own).

#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"
#include "tests/support/UnixSocketClient.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qw::test {

struct ManifestEntry
{
    std::string productId = "aloft";
    std::string version = "1.0.0";
    std::string scope = "user";
    std::string mechanism = "generic";
};

// The text of an installed-products manifest.
std::string manifestText(std::vector<ManifestEntry> const& entries);

struct ServiceExit
{
    int status = -1;     // exit status, or 128 + signal number
    std::string output;  // standard output and standard error together
};

class UpdaterWorld
{
public:
    UpdaterWorld();
    ~UpdaterWorld();

    UpdaterWorld(UpdaterWorld const&) = delete;
    UpdaterWorld& operator=(UpdaterWorld const&) = delete;

    // Why the world could not be made (not root, no namespaces); empty when it stands.
    std::string const& problem() const { return why; }

    TempDir temp;
    std::filesystem::path home;        // holds the user manifest
    std::filesystem::path dataHome;    // XDG_DATA_HOME
    std::filesystem::path runtimeDir;  // XDG_RUNTIME_DIR, 0700
    std::filesystem::path serviceData() const { return dataHome / "quarrow-works"; }
    std::filesystem::path userManifest() const;
    std::filesystem::path socket() const { return runtimeDir / "quarrow-works" / "updater.sock"; }
    std::filesystem::path scenarioFile() const { return temp / "scenario.json"; }

    void writeUserManifest(std::vector<ManifestEntry> const& entries);

    // The update web service: "updateCheck" at /production/v1/update-check,
    // following scenarioFile(), with the test signing key, plus the extra
    // routes (`"path":{...}` entries joined by commas).
    void startUpdateServer(std::string const& extraRoutes = {});
    void stopUpdateServer();
    TlsServer* updateServer() const { return server.get(); }
    // Replaces the scenario (atomically: the server reads it per request).
    void setScenario(std::string const& json);
    // The logged update-check requests (their lines), in arrival order.
    std::vector<std::string> checkRequests() const;

    // HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR of this world, and PATH.
    std::vector<std::string> serviceEnvironment() const;

    // Starts the program with exactly this environment; standard input is
    // /dev/null, standard output and error go to a file.
    pid_t startService(std::filesystem::path const& program, std::vector<std::string> const& environment,
                       std::vector<std::string> const& arguments = {});
    pid_t startService(std::filesystem::path const& program) { return startService(program, serviceEnvironment()); }
    // Waits until the socket accepts connections.
    bool waitForSocket(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    // Waits for the program to end by itself; nothing when it is still running at the limit.
    std::optional<ServiceExit> waitForExit(std::chrono::milliseconds limit);
    // Sends the signal, waits for the end and returns it.
    ServiceExit stopService(int signal);
    pid_t servicePid() const { return pid; }

    // Runs the program to its end (killed after the limit), beside the
    // service that startService started, if any.
    ServiceExit runService(std::filesystem::path const& program, std::vector<std::string> const& environment,
                           std::vector<std::string> const& arguments = {},
                           std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

private:
    static pid_t spawn(std::filesystem::path const& program, std::vector<std::string> const& environment,
                       std::vector<std::string> const& arguments, std::filesystem::path const& output);
    static std::optional<ServiceExit> waitFor(pid_t child, std::filesystem::path const& output,
                                              std::chrono::milliseconds limit);

    std::string why;
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<TlsServer> server;
    pid_t pid = -1;
    int runs = 0;
};

// A plug-in's connection to the service: commands from encodeCommand, answers
// read with decodeSnapshot. While it waits for an answer it sends a Heartbeat
// each second, as a registered plug-in does (silent hosts are dropped after 5 s).
class PluginConnection
{
public:
    explicit PluginConnection(std::filesystem::path const& socket);

    bool connected() const { return client.connected(); }
    int descriptor() const { return client.descriptor(); }
    bool send(update::UpdaterCommand const& command);
    std::optional<update::UpdaterSnapshot> next(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Sends the command and reads the next snapshot.
    std::optional<update::UpdaterSnapshot> ask(update::UpdaterCommand const& command,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Sends Heartbeat now and then until a snapshot satisfies the predicate or the limit passes.
    template <typename Predicate>
    std::optional<update::UpdaterSnapshot> until(Predicate predicate,
                                                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
    {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            auto snapshot = ask(update::SnapshotCommand {}, std::chrono::milliseconds(3000));
            if (snapshot && predicate(*snapshot))
                return snapshot;
            pause();
        }
        return std::nullopt;
    }

private:
    static void pause(); // 200 ms
    UnixSocketClient client;
    std::chrono::steady_clock::time_point lastSent;
};

}
