/*
 * Builds a test environment for the updater service. The constructor makes a temporary home, data
 * home and runtime directory, writes a default user manifest and an empty scenario, then enters
 * private namespaces that trust a test CA and mounts a tmpfs over /opt; a failure is kept in why
 * instead of being thrown. startUpdateServer runs a TlsServer on port 443 whose update-check route
 * follows the scenario file, so setScenario can change its answers without a restart. Programs are
 * spawned with posix_spawn under an exact environment, their output goes to a file, and waitpid is
 * polled to reap them. PluginConnection speaks the service's framed protocol over
 * UnixSocketClient.
 */
#include "tests/support/UpdaterWorld.h"

#include "tests/support/PrivateMounts.h"
#include "update/protocol/testing/TestUpdateKey.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qw::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Values are placed between quotes as given. Each product gets the fixed platform linux,
// architecture x86_64 and format VST3, and an empty list yields "products":[].
std::string manifestText(std::vector<ManifestEntry> const& entries)
{
    std::string products;
    for (auto const& e : entries)
        products += (products.empty() ? "" : ",") + std::string("{\"productId\":\"") + e.productId
                    + "\",\"version\":\"" + e.version
                    + "\",\"platform\":\"linux\",\"architecture\":\"x86_64\",\"format\":\"VST3\","
                      "\"installMechanism\":\""
                    + e.mechanism + "\",\"installScope\":\"" + e.scope + "\"}";
    return "{\"schema\":\"quarrow.works.installed-products.v1\",\"products\":[" + products + "]}";
}

UpdaterWorld::UpdaterWorld()
    : temp("qw-updater-world"), home(temp / "home"), dataHome(temp / "data"), runtimeDir(temp / "run")
{
    fs::create_directories(home);
    fs::create_directories(dataHome);
    fs::create_directories(runtimeDir);
    ::chmod(runtimeDir.c_str(), 0700);
    // The default ManifestEntry is one aloft 1.0.0 product with user scope and the generic
    // mechanism.
    writeUserManifest({ManifestEntry {}});
    writeFile(scenarioFile(), "{}");

    certificates = std::make_unique<TestCertificates>(temp.path());
    // The /opt tmpfs is mounted only after the namespaces were entered, and problem() returns the
    // first explanation.
    why = enterPrivateNetworkTrusting(certificates->caFile());
    if (why.empty())
        why = mountTmpfs("/opt");
}

UpdaterWorld::~UpdaterWorld()
{
    // Kills and reaps a service that is still running. The TlsServer destructor ends the HTTPS
    // server.
    if (pid > 0)
        stopService(SIGKILL);
    server.reset();
}

fs::path UpdaterWorld::userManifest() const
{
    return home / ".local" / "opt" / "quarrow-works" / "manifests" / "installed-products.json";
}

void UpdaterWorld::writeUserManifest(std::vector<ManifestEntry> const& entries)
{
    fs::create_directories(userManifest().parent_path());
    // The manifest is written to a .new file and then renamed over the old one, so a reader sees
    // either the old file or the whole new one.
    auto const next = userManifest().string() + ".new";
    writeFile(next, manifestText(entries));
    ::chmod(next.c_str(), 0644);
    fs::rename(next, userManifest());
}

void UpdaterWorld::startUpdateServer(std::string const& extraRoutes)
{
    // The previous server is destroyed first so that port 443 is free for the new one.
    server.reset();
    // Each start gets its own directory (server-1, server-2, ...). The counter is shared with
    // runService's output files.
    auto const serverDir = temp / ("server-" + std::to_string(++runs));
    fs::create_directories(serverDir);
    auto const certificate = certificates->issue("server", {"IP:127.0.0.1", "DNS:localhost"});
    // For example, extraRoutes "\"/a\":{\"status\":404}" gives
    // {"/production/v1/update-check":{...},"/a":{"status":404}}.
    std::string routes = "{\"/production/v1/update-check\":{\"updateCheck\":\"" + scenarioFile().string() + "\"}";
    if (! extraRoutes.empty())
        routes += "," + extraRoutes;
    routes += "}";
    server = std::make_unique<TlsServer>(
        serverDir, std::vector<TlsServer::Listener> {{443, certificate}}, routes,
        TlsServer::Signing {std::string(update::testing::testKeySeedHex), std::string(update::testing::testKeyId)});
}

void UpdaterWorld::stopUpdateServer()
{
    server.reset();
}

void UpdaterWorld::setScenario(std::string const& json)
{
    // The same write-then-rename as the manifest, because the server may read the scenario during
    // any request.
    auto const next = scenarioFile().string() + ".new";
    writeFile(next, json);
    fs::rename(next, scenarioFile());
}

std::vector<std::string> UpdaterWorld::checkRequests() const
{
    std::vector<std::string> lines;
    if (server)
        for (auto const& line : server->requests())
            if (line.find("\"path\": \"/production/v1/update-check\"") != std::string::npos)
                lines.push_back(line);
    return lines;
}

std::vector<std::string> UpdaterWorld::serviceEnvironment() const
{
    // Nothing else from the test's own environment reaches the program, and PATH is fixed.
    return {"HOME=" + home.string(), "XDG_DATA_HOME=" + dataHome.string(), "XDG_RUNTIME_DIR=" + runtimeDir.string(),
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
}

pid_t UpdaterWorld::spawn(fs::path const& program, std::vector<std::string> const& environment,
                          std::vector<std::string> const& arguments, fs::path const& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order in the child: stdin comes from /dev/null, fd 1 is the output file
    // (truncated, mode 0600), and dup2 then makes stderr share it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string const path = program.string();
    std::vector<char*> argv {const_cast<char*>(path.c_str())};
    for (auto const& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does no PATH search, so program must name the file. argv[0] is that path.
    auto const spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error(std::string("cannot start the service: ") + std::strerror(spawned));
    return child;
}

std::optional<ServiceExit> UpdaterWorld::waitFor(pid_t child, fs::path const& output, std::chrono::milliseconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        int status = 0;
        auto const waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child)
        {
            ServiceExit exit;
            // Death by a signal maps to 128 + signal, so SIGKILL (9) gives 137.
            exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            exit.output = readFile(output);
            return exit;
        }
        // waitpid returns 0 while the child still runs. EINTR is retried after the sleep.
        if (waited < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

pid_t UpdaterWorld::startService(fs::path const& program, std::vector<std::string> const& environment,
                                 std::vector<std::string> const& arguments)
{
    // Only one service is tracked at a time, and pid is -1 when none runs.
    if (pid > 0)
        throw std::logic_error("the service already runs");
    pid = spawn(program, environment, arguments, temp / "service.output");
    return pid;
}

bool UpdaterWorld::waitForSocket(std::chrono::milliseconds limit) const
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        {
            // Each probe's descriptor closes at the end of this scope, so failed attempts leave
            // none open.
            UnixSocketClient probe(socket());
            if (probe.connected())
                return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::optional<ServiceExit> UpdaterWorld::waitForExit(std::chrono::milliseconds limit)
{
    auto exit = waitFor(pid, temp / "service.output", limit);
    // Only a reaped exit clears pid. After a timeout the service is still tracked, so stopService
    // can still kill it.
    if (exit)
        pid = -1;
    return exit;
}

ServiceExit UpdaterWorld::stopService(int signal)
{
    if (pid <= 0)
        throw std::logic_error("no service runs");
    ::kill(pid, signal);
    // The signal gets 10 s, then SIGKILL gets another 10 s. If both waits fail, a default
    // ServiceExit is returned (status -1, no output).
    if (auto exit = waitForExit(10s))
        return *exit;
    ::kill(pid, SIGKILL);
    return waitForExit(10s).value_or(ServiceExit {});
}

ServiceExit UpdaterWorld::runService(fs::path const& program, std::vector<std::string> const& environment,
                                     std::vector<std::string> const& arguments, std::chrono::milliseconds limit)
{
    // Each run writes its own run-N.output, apart from the service.output of the tracked service.
    auto const output = temp / ("run-" + std::to_string(++runs) + ".output");
    auto const child = spawn(program, environment, arguments, output);
    if (auto exit = waitFor(child, output, limit))
        return *exit;
    ::kill(child, SIGKILL);
    return waitFor(child, output, 10s).value_or(ServiceExit {});
}

// lastSent starts at construction, so next() sends a heartbeat once a second has passed since
// connecting or since the last send.
PluginConnection::PluginConnection(fs::path const& socket) : client(socket), lastSent(std::chrono::steady_clock::now())
{
}

bool PluginConnection::send(update::UpdaterCommand const& command)
{
    auto const frame = update::encodeCommand(command);
    // An empty frame from encodeCommand is treated as an unencodable command.
    if (frame.empty())
        throw std::logic_error("command not encodable");
    lastSent = std::chrono::steady_clock::now();
    return client.send(frame);
}

std::optional<update::UpdaterSnapshot> PluginConnection::next(std::chrono::milliseconds limit)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        auto const now = std::chrono::steady_clock::now();
        if (now >= end)
            return std::nullopt;
        // The heartbeat goes through send(), which resets lastSent, so at most one is sent per
        // second while waiting.
        if (now - lastSent >= 1s && ! send(update::Heartbeat {}))
            return std::nullopt;
        // Reads in slices of at most 250 ms so that heartbeats can keep their pace. With 600 ms
        // left, the slices are 250, 250 and 100.
        auto const slice = std::min<std::chrono::steady_clock::duration>(end - now, 250ms);
        if (auto frame = client.readFrame(std::chrono::duration_cast<std::chrono::milliseconds>(slice)))
        {
            auto decoded = update::decodeSnapshot(*frame);
            // Any whole frame ends the wait, and its decoded snapshot is returned as it is.
            return decoded.snapshot;
        }
        if (! client.connected())
            return std::nullopt;
    }
}

std::optional<update::UpdaterSnapshot> PluginConnection::ask(update::UpdaterCommand const& command,
                                                             std::chrono::milliseconds limit)
{
    if (! send(command))
        return std::nullopt;
    return next(limit);
}

void PluginConnection::pause()
{
    // The fixed gap between the snapshot polls in until().
    std::this_thread::sleep_for(200ms);
}

}
