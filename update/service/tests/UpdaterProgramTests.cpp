// QuarrowWorksUpdater as a program: its exit statuses, and whole checks
// through its socket against the signing update server, in the world's
// private namespaces. It never prints anything.

#include "support/RuntimeFixtures.h"
#include "update/protocol/testing/TestUpdateKey.h"
#include "update/protocol/testing/UpdateSigner.h"

#include "tests/support/TempDir.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/UpdaterWorld.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PluginConnection;

fs::path const testProgram = QW_UPDATER_TEST_PROGRAM;
fs::path const productionProgram = QW_UPDATER_PROGRAM;

class UpdaterProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! world.problem().empty())
            GTEST_SKIP() << world.problem();
    }

    void TearDown() override
    {
        if (world.servicePid() > 0)
        {
            auto const exit = world.stopService(SIGTERM);
            EXPECT_EQ(exit.output, "");
        }
    }

    void start()
    {
        world.startService(testProgram);
        ASSERT_TRUE(world.waitForSocket()) << "the service did not listen";
    }

    // A registered plug-in holding aloft, with the snapshot it got first.
    std::unique_ptr<PluginConnection> plugin()
    {
        auto connection = std::make_unique<PluginConnection>(world.socket());
        EXPECT_TRUE(connection->send(RegisterHost {{"aloft"}}));
        return connection;
    }

    std::optional<UpdaterSnapshot> checkWithId(PluginConnection& connection, std::string const& id)
    {
        return connection.ask(CheckCommand {id}, 40s);
    }

    std::vector<std::string> environmentWithout(std::string const& name) const
    {
        auto environment = world.serviceEnvironment();
        std::erase_if(environment, [&](auto const& e) { return e.rfind(name + "=", 0) == 0; });
        return environment;
    }

    test::UpdaterWorld world;
};

TEST_F(UpdaterProgram, ExitStatusesOfStartUp)
{
    auto const run = [this](std::vector<std::string> const& environment, std::vector<std::string> const& arguments = {},
                            fs::path const& program = testProgram) {
        auto const exit = world.runService(program, environment, arguments);
        EXPECT_EQ(exit.output, "");
        return exit.status;
    };

    // The health check reads no environment and touches no file.
    test::TempDir empty;
    EXPECT_EQ(run({}, {"--health-check"}), 0);
    EXPECT_EQ(run(world.serviceEnvironment(), {"--health-check"}), 0);
    EXPECT_FALSE(fs::exists(world.serviceData()));
    EXPECT_FALSE(fs::exists(world.runtimeDir / "quarrow-works"));

    EXPECT_EQ(run(environmentWithout("XDG_RUNTIME_DIR")), 2);
    EXPECT_EQ(run({"XDG_RUNTIME_DIR=" + world.runtimeDir.string()}), 2);

    if (! QW_PRODUCTION_DEPLOYMENT_SET)
    {
        EXPECT_EQ(run(world.serviceEnvironment(), {}, productionProgram), 5);
    }

    // Without HOME only the system manifest is read, and /opt is empty.
    EXPECT_EQ(run(environmentWithout("HOME")), 3);
    auto const manifest = test::readFile(world.userManifest());
    world.writeUserManifest({});
    EXPECT_EQ(run(world.serviceEnvironment()), 3);
    test::writeFile(world.userManifest(), "{\"schema\":\"quarrow.works.installed-products.v1\",\"products\":[");
    EXPECT_EQ(run(world.serviceEnvironment()), 3);
    test::writeFile(world.userManifest(), manifest);

    // A relative data home or one through a link gives no installation id.
    auto withData = environmentWithout("XDG_DATA_HOME");
    auto relative = withData;
    relative.push_back("XDG_DATA_HOME=data");
    EXPECT_EQ(run(relative), 6);
    fs::create_directory_symlink(world.dataHome, world.temp / "linked");
    auto linked = withData;
    linked.push_back("XDG_DATA_HOME=" + (world.temp / "linked").string());
    EXPECT_EQ(run(linked), 6);

    auto relativeRuntime = environmentWithout("XDG_RUNTIME_DIR");
    relativeRuntime.push_back("XDG_RUNTIME_DIR=run");
    EXPECT_EQ(run(relativeRuntime), 4);

    // A lock file with a second link (planted at the name) is refused and
    // keeps its mode.
    auto const planted = world.temp / "planted";
    test::writeFile(planted, "");
    ::chmod(planted.c_str(), 0644);
    fs::create_directory(world.runtimeDir / "quarrow-works");
    fs::create_hard_link(planted, world.runtimeDir / "quarrow-works" / "updater.lock");
    EXPECT_EQ(run(world.serviceEnvironment()), 4);
    struct stat info {};
    ASSERT_EQ(::stat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(UpdaterProgram, HealthCheckAmongOtherArgumentsStartsTheService)
{
    world.startService(testProgram, world.serviceEnvironment(), {"--health-check", "extra"});
    EXPECT_TRUE(world.waitForSocket());
}

TEST_F(UpdaterProgram, SecondInstanceEndsWithFourAndLeavesTheSocket)
{
    start();
    struct stat before {};
    ASSERT_EQ(::lstat(world.socket().c_str(), &before), 0);

    auto const exit = world.runService(testProgram, world.serviceEnvironment());
    EXPECT_EQ(exit.status, 4);
    EXPECT_EQ(exit.output, "");

    struct stat after {};
    ASSERT_EQ(::lstat(world.socket().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(plugin()->ask(SnapshotCommand {}).has_value());
}

// The service with the update server running, one registered plug-in.
class UpdaterProgramChecks : public UpdaterProgram
{
protected:
    void SetUp() override
    {
        UpdaterProgram::SetUp();
        if (IsSkipped())
            return;
        world.startUpdateServer(test::packageRoute(world, offer));
        start();
        connection = plugin();
    }

    std::optional<SettingsState> storedSettings() const
    {
        auto const file = world.serviceData() / "updater.json";
        if (! fs::exists(file))
            return std::nullopt;
        return UpdateSettings::decode(test::readFile(file));
    }

    std::string installationId() const { return test::readFile(world.serviceData() / "updater-installation-id"); }

    test::OfferedPackage const offer = test::archiveOffer();
    std::unique_ptr<PluginConnection> connection;
};

TEST_F(UpdaterProgramChecks, UpdateServerSignsWithTheTestKey)
{
    EXPECT_EQ(world.updateServer()->publicKeyHex(), testing::testPublicKeyHex);
}

TEST_F(UpdaterProgramChecks, CommandsAreAnsweredAsTheyTakeEffect)
{
    auto const mode = connection->ask(SetMode {UpdateMode::automatic});
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->mode, UpdateMode::automatic);
    EXPECT_EQ(mode->checkRequestId, "");

    // Held by the server: the check without id is answered before it runs.
    world.setScenario("{\"hold\":\"" + (world.temp / "release").string() + "\"}");
    auto const queued = connection->ask(CheckCommand {}, 2s);
    ASSERT_TRUE(queued);
    EXPECT_NE(queued->state, UpdaterState::current);
    EXPECT_EQ(queued->checkRequestId, "");
    ASSERT_TRUE(world.updateServer()->waitForRequests(1));
    test::writeFile(world.temp / "release", "");

    auto const answered = checkWithId(*connection, "check-1");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->checkRequestId, "check-1");
    EXPECT_TRUE(answered->checkSucceeded);
}

TEST_F(UpdaterProgramChecks, NoUpdateIsCurrentAndRecorded)
{
    auto const answer = checkWithId(*connection, "first");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, UpdaterState::current);
    EXPECT_EQ(answer->updateOutcome, UpdateOutcome::accepted);
    EXPECT_TRUE(answer->checkSucceeded);
    auto const stored = storedSettings();
    ASSERT_TRUE(stored && stored->lastSuccessfulCheckUtc);
    auto const now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(std::abs(now - *stored->lastSuccessfulCheckUtc), 5);

    ASSERT_TRUE(checkWithId(*connection, "second"));
    auto const requests = world.checkRequests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> nonces;
    for (auto const& line : requests)
    {
        auto const parsedLine = test::parsed(line);
        ASSERT_TRUE(parsedLine);
        EXPECT_EQ(test::stringAt(*parsedLine, "method"), "POST");
        EXPECT_EQ(test::header(line, "Content-Type"), "application/json");
        EXPECT_EQ(test::header(line, "Accept"), "application/json");
        auto const body = test::requestBody(line);
        nonces.push_back(test::stringAt(body, "requestNonce"));
        EXPECT_TRUE(std::regex_match(nonces.back(), std::regex("[0-9a-f]{43}"))) << nonces.back();
        EXPECT_EQ(test::stringAt(body, "installationId"), installationId());
    }
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(test::countGets(world), 0u);
}

TEST_F(UpdaterProgramChecks, AvailableUpdateIsStagedAndWaitsForTheHost)
{
    world.setScenario(test::updateScenario(offer));
    auto const answer = checkWithId(*connection, "update");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, UpdaterState::available);
    EXPECT_EQ(answer->products, (std::vector<ProductUpdate> {{"aloft", "1.0.0", "1.1.0"}}));
    EXPECT_EQ(test::countGets(world), 1u);

    auto const updates = world.serviceData() / "updates";
    struct stat directory {};
    ASSERT_EQ(::lstat(updates.c_str(), &directory), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0700u);
    struct stat package {};
    ASSERT_EQ(::lstat((updates / (offer.sha256 + ".package")).c_str(), &package), 0);
    EXPECT_EQ(package.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(package.st_size), offer.bytes.size());
    for (auto const& entry : fs::directory_iterator(updates))
    {
        auto const name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_EQ(name.find(".etag"), std::string::npos) << name;
    }

    // This plug-in holds aloft, so the install waits for it to go. The reply
    // comes at once; the pass publishes its outcome when it ends.
    ASSERT_TRUE(connection->ask(Respond {UpdateDecision::updateOnce}));
    auto const ready =
        connection->until([](UpdaterSnapshot const& s) { return s.state != UpdaterState::available; });
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->state, UpdaterState::readyToRestart);
    EXPECT_EQ(ready->message, "An update is ready. Restart your DAW to apply it.");
}

TEST_F(UpdaterProgramChecks, RefusedBatchesStageNothing)
{
    ASSERT_TRUE(checkWithId(*connection, "good"));
    auto const recorded = storedSettings();
    ASSERT_TRUE(recorded && recorded->lastSuccessfulCheckUtc);
    for (auto const* fault : {"changedByte", "otherKey", "payloadNonce"})
    {
        world.setScenario(test::updateScenario(offer, "1.1.0", fault));
        auto const answer = checkWithId(*connection, "refused");
        ASSERT_TRUE(answer) << fault;
        EXPECT_EQ(answer->state, UpdaterState::retryableError) << fault;
        EXPECT_EQ(answer->updateOutcome, UpdateOutcome::rejected) << fault;
        EXPECT_FALSE(answer->checkSucceeded) << fault;
        EXPECT_EQ(storedSettings(), recorded) << fault;
    }
    EXPECT_EQ(test::countGets(world), 0u);
    EXPECT_FALSE(fs::exists(world.serviceData() / "updates" / (offer.sha256 + ".package")));
}

TEST_F(UpdaterProgramChecks, TransportFailuresAreRetryable)
{
    auto const expectTransportFailure = [this](char const* name) {
        auto const answer = checkWithId(*connection, "failing");
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->state, UpdaterState::retryableError) << name;
        EXPECT_EQ(answer->updateOutcome, UpdateOutcome::transportFailure) << name;
        EXPECT_FALSE(answer->checkSucceeded) << name;
    };
    world.setScenario("{\"status\":500}");
    expectTransportFailure("HTTP 500");
    world.setScenario("{\"fault\":\"envelopeNonce\"}");
    expectTransportFailure("envelope nonce");
    world.setScenario("{\"fault\":\"oversize\"}");
    expectTransportFailure("131073 bytes");
    world.stopUpdateServer();
    expectTransportFailure("nothing on 443");

    world.setScenario("{}");
    world.startUpdateServer();
    auto const answer = checkWithId(*connection, "recovered");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->checkSucceeded);
    EXPECT_EQ(answer->state, UpdaterState::current);
}

TEST_F(UpdaterProgramChecks, AHeldCheckBlocksNoOtherConnection)
{
    auto const release = world.temp / "release";
    world.setScenario("{\"hold\":\"" + release.string() + "\"}");
    ASSERT_TRUE(connection->send(CheckCommand {"held"}));
    ASSERT_TRUE(world.updateServer()->waitForRequests(1));

    // Both are answered while the check is held: it stays held until the
    // release file exists, which is written only after them, so a connection
    // that waited behind it would get no answer.
    PluginConnection other(world.socket());
    ASSERT_TRUE(other.send(RegisterHost {{"aloft"}}));
    auto const queued = other.ask(CheckCommand {}, 10s);
    auto const snapshot = other.ask(SnapshotCommand {}, 10s);
    EXPECT_TRUE(queued);
    EXPECT_TRUE(snapshot);

    test::writeFile(release, "");
    auto const held = connection->next(40s);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->checkRequestId, "held");
    EXPECT_TRUE(held->checkSucceeded);
}

TEST_F(UpdaterProgramChecks, RestartKeepsModeAndInstallationId)
{
    ASSERT_TRUE(connection->ask(SetMode {UpdateMode::automatic}));
    ASSERT_TRUE(checkWithId(*connection, "before"));
    auto const settings = test::readFile(world.serviceData() / "updater.json");
    connection.reset();
    auto const exit = world.stopService(SIGTERM);
    EXPECT_EQ(exit.status, 128 + SIGTERM);
    EXPECT_EQ(exit.output, "");
    ASSERT_TRUE(fs::exists(world.socket())) << "a terminated service leaves its socket behind";

    start();
    connection = plugin();
    auto const first = connection->ask(SnapshotCommand {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mode, UpdateMode::automatic);
    EXPECT_EQ(test::readFile(world.serviceData() / "updater.json"), settings);
    ASSERT_TRUE(checkWithId(*connection, "after"));
    auto const requests = world.checkRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(test::stringAt(test::requestBody(requests[0]), "installationId"),
              test::stringAt(test::requestBody(requests[1]), "installationId"));
}

// Packages large enough to be written out while they arrive.
class UpdaterProgramDownloads : public UpdaterProgram
{
protected:
    // Serves the package (with further answer fields of the test server),
    // starts the service and registers a plug-in.
    void serve(test::OfferedPackage const& package, std::string const& fields = {})
    {
        world.startUpdateServer(test::packageRoute(world, package, fields));
        start();
        connection = plugin();
        world.setScenario(test::updateScenario(package));
    }

    // What the server's "sentLog" holds so far: when (CLOCK_MONOTONIC
    // seconds) it had written how many trickled body bytes.
    std::vector<std::pair<double, std::uint64_t>> sentSoFar() const
    {
        std::vector<std::pair<double, std::uint64_t>> sent;
        std::error_code error;
        if (! fs::exists(sentLog, error))
            return sent;
        std::istringstream lines(test::readFile(sentLog));
        double at = 0;
        std::uint64_t bytes = 0;
        while (lines >> at >> bytes)
            sent.emplace_back(at, bytes);
        return sent;
    }

    std::string sentLogField() const { return "\"sentLog\":\"" + sentLog.string() + "\""; }

    // The service's peak resident size so far (VmHWM), in KiB.
    std::uint64_t peakResidentKiB() const
    {
        auto const status = test::readFile("/proc/" + std::to_string(world.servicePid()) + "/status");
        auto const at = status.find("VmHWM:");
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
    }

    fs::path inStore(std::string const& suffix) const
    {
        return world.serviceData() / "updates" / (offer.sha256 + suffix);
    }

    // The GET requests the server logged, as their Range values.
    std::vector<std::string> packageRanges() const
    {
        std::vector<std::string> ranges;
        for (auto const& line : world.updateServer()->requests())
            if (line.find("\"method\": \"GET\"") != std::string::npos)
                ranges.push_back(test::header(line, "Range"));
        return ranges;
    }

    bool stagedWhole(test::OfferedPackage const& package) const
    {
        std::error_code error;
        auto const staged = world.serviceData() / "updates" / (package.sha256 + ".package");
        return fs::file_size(staged, error) == package.bytes.size() && test::readFile(staged) == package.bytes;
    }

    // Starts the service again after it was ended mid-body: the next check
    // asks for the rest of the package from the synced length alone and
    // stages it whole.
    void resumeFrom(std::uint64_t synced, test::OfferedPackage const& package)
    {
        world.updateServer()->clearRequests();
        start();
        connection = plugin();
        auto const answer = connection->ask(CheckCommand {"second"}, 120s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->state, UpdaterState::available);
        EXPECT_EQ(packageRanges(), std::vector<std::string> {"bytes=" + std::to_string(synced) + "-"});
        EXPECT_TRUE(stagedWhole(package));
    }

    // Ends the service with the signal while the package's body comes in: 5
    // MiB at once, then 2 KiB a second (fast enough for the low-speed limit,
    // so the transfer is still running when the signal comes). Started again,
    // the service finds the part synced before the end with its sidecar and
    // asks for the rest from the sidecar's length.
    void endMidBodyAndResume(int signal)
    {
        constexpr std::size_t pausedAt = 5u << 20;
        serve(offer, "\"pauseAfter\":" + std::to_string(pausedAt)
              + ",\"pauseFor\":0,\"trickle\":[2048,1],\"faultyRequests\":1," + sentLogField());
        ASSERT_TRUE(connection->send(CheckCommand {"first"}));
        // The sidecar appears once a few MiB are on disk.
        auto const deadline = std::chrono::steady_clock::now() + 120s;
        while (! fs::exists(inStore(".etag")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(inStore(".etag"))) << "no sidecar while the body arrived";

        connection.reset();
        EXPECT_EQ(packageRanges(), std::vector<std::string> {""});
        auto const exit = world.stopService(signal);
        EXPECT_EQ(exit.status, 128 + signal);
        EXPECT_EQ(exit.output, "");
        auto const sidecar = test::readFile(inStore(".etag"));
        auto const partLength = fs::file_size(inStore(".part"));
        ASSERT_TRUE(std::regex_match(sidecar, std::regex("\"v1\"\n[1-9][0-9]*\n"))) << sidecar;
        auto const synced = std::stoull(sidecar.substr(5));
        auto const sent = sentSoFar();
        EXPECT_LE(synced, partLength);
        EXPECT_LE(synced, pausedAt + (sent.empty() ? 0 : sent.back().second));
        EXPECT_TRUE(test::readFile(inStore(".part")).substr(0, synced) == offer.bytes.substr(0, synced));
        std::cout << "ended by signal " << signal << ": part " << partLength << " bytes, sidecar names " << synced
                  << "\n";
        resumeFrom(synced, offer);
    }

    // Ends the service with the signal while a package under 4 MiB trickles
    // in at 40 KiB/s, once the server has sent a count of bytes that no sync
    // of the store is aligned to. Started again, the service asks for the
    // rest from a length that the server had sent no more than two seconds of
    // transfer before the end came, by the server's own log; the bound allows
    // one more second, for the piece that sets a sync off and for a busy
    // machine to get the sync done.
    void endSlowDownloadAndResume(int signal)
    {
        auto const slow = test::largeArchiveOffer(1'200'000);
        constexpr std::uint64_t endAfter = 250'001;
        serve(slow, "\"trickle\":[4096,0.1],\"faultyRequests\":1," + sentLogField());
        ASSERT_TRUE(connection->send(CheckCommand {"first"}));
        auto const deadline = std::chrono::steady_clock::now() + 120s;
        while ((sentSoFar().empty() || sentSoFar().back().second < endAfter) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        auto const sentBeforeTheEnd = sentSoFar();
        ASSERT_FALSE(sentBeforeTheEnd.empty());
        ASSERT_GE(sentBeforeTheEnd.back().second, endAfter) << "the body did not come";

        connection.reset();
        auto const exit = world.stopService(signal);
        EXPECT_EQ(exit.status, 128 + signal);
        EXPECT_EQ(exit.output, "");
        auto const sentAtTheEnd = sentSoFar().back().second;
        std::uint64_t bound = 0;
        for (auto const& [at, bytes] : sentBeforeTheEnd)
            if (at <= sentBeforeTheEnd.back().first - 3.0)
                bound = bytes;

        auto const inSlowStore = [&](std::string const& suffix) {
            return world.serviceData() / "updates" / (slow.sha256 + suffix);
        };
        std::error_code error;
        auto const sidecar = fs::exists(inSlowStore(".etag"), error) ? test::readFile(inSlowStore(".etag")) : "";
        auto const partLength = fs::file_size(inSlowStore(".part"), error);
        ASSERT_TRUE(std::regex_match(sidecar, std::regex("\"v1\"\n[1-9][0-9]*\n")))
            << "no sidecar after " << sentAtTheEnd << " bytes were sent: " << sidecar;
        auto const synced = std::stoull(sidecar.substr(5));
        EXPECT_LE(synced, partLength);
        EXPECT_LE(synced, sentAtTheEnd);
        EXPECT_GE(synced, bound) << "more than two seconds of transfer lost";
        EXPECT_TRUE(test::readFile(inSlowStore(".part")).substr(0, synced) == slow.bytes.substr(0, synced));
        std::cout << "ended by signal " << signal << " after " << sentBeforeTheEnd.back().second << " bytes sent ("
                  << sentAtTheEnd << " in all): part " << partLength << " bytes, sidecar names " << synced
                  << ", bound " << bound << "; fetched again: " << sentAtTheEnd - synced << " bytes\n";
        resumeFrom(synced, slow);
    }

    test::OfferedPackage const offer = test::largeArchiveOffer(6u << 20);
    fs::path const sentLog = world.temp / "sent.log";
    std::unique_ptr<PluginConnection> connection;
};

// The service does not hold a package in memory: a 60 MB download raises its
// peak resident size by a few MiB at most.
TEST_F(UpdaterProgramDownloads, LargePackageKeepsMemoryFlat)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine hide the service's own peak";
    auto const large = test::largeArchiveOffer(60'000'000);
    world.startUpdateServer(test::packageRoute(world, large));
    start();
    connection = plugin();
    ASSERT_TRUE(connection->ask(SnapshotCommand {}));
    auto const before = peakResidentKiB();
    world.setScenario(test::updateScenario(large));
    auto const answer = connection->ask(CheckCommand {"large"}, 300s);
    auto const after = peakResidentKiB();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, UpdaterState::available);
    EXPECT_EQ(fs::file_size(world.serviceData() / "updates" / (large.sha256 + ".package")), large.bytes.size());
    ASSERT_GT(before, 0u);
    EXPECT_LE(after, before + 8 * 1024) << "peak resident " << before << " KiB before, " << after << " KiB after";
    std::cout << "peak resident size: " << before << " KiB before the check, " << after << " KiB after staging "
              << large.bytes.size() << " bytes\n";
}

TEST_F(UpdaterProgramDownloads, KilledMidBodyResumesFromTheSidecar)
{
    endMidBodyAndResume(SIGKILL);
}

// Terminated as at logout: the default action ends the service at once, and
// what was synced is on disk as after a kill.
TEST_F(UpdaterProgramDownloads, TerminatedMidBodyResumesFromTheSidecar)
{
    endMidBodyAndResume(SIGTERM);
}

TEST_F(UpdaterProgramDownloads, SlowDownloadKilledAnyTimeLosesAtMostTwoSeconds)
{
    endSlowDownloadAndResume(SIGKILL);
}

TEST_F(UpdaterProgramDownloads, SlowDownloadTerminatedAnyTimeLosesAtMostTwoSeconds)
{
    endSlowDownloadAndResume(SIGTERM);
}

TEST_F(UpdaterProgram, SettingsWithTrailingTextMeanManualMode)
{
    fs::create_directories(world.serviceData());
    ::chmod(world.serviceData().c_str(), 0700);
    test::writeFile(world.serviceData() / "updater.json", "{\"mode\":\"automatic\"} x");
    ::chmod((world.serviceData() / "updater.json").c_str(), 0600);
    start();
    auto connection = plugin();
    auto const first = connection->ask(SnapshotCommand {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mode, UpdateMode::manual);
}

}
}
