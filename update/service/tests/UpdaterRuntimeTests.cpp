// The composed runtime in process: its refusals and bindings on their own,
// then whole checks against the signing update server in private namespaces,
// with a recording installer in place of the agent.

#include "update/service/UpdaterComposition.h"

#include "support/CheckFakes.h"
#include "support/RuntimeFixtures.h"
#include "update/install/InstalledProductInventory.h"
#include "update/protocol/UpdateExchange.h"
#include "update/protocol/testing/UpdateSigner.h"

#include "tests/support/TempDir.h"
#include "tests/support/UpdaterWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <regex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using test::RecordingInstaller;

// Puts the data directory under data/"quarrow-works", adds `products` test products named
// product-0, product-1 and so on, and sets an id of idLength 'a' characters. The defaults of one
// product and 43 characters are values that the refusal table below shows compose.
UpdaterRuntimeConfig configFor(fs::path const& data, std::size_t products = 1, std::size_t idLength = 43)
{
    UpdaterRuntimeConfig config;
    config.dataDirectory = data / "quarrow-works";
    config.deployment = test::testDeployment();
    for (std::size_t i = 0; i < products; ++i)
        config.installedProducts.push_back(testing::product("product-" + std::to_string(i)));
    config.installationId = std::string(idLength, 'a');
    return config;
}

TEST(UpdaterRuntimeComposition, RefusesConfigurationsOutsideItsLimits)
{
    // Each row changes one input from the usable baseline, and `composed` says whether
    // makeUpdaterRuntime should return a runtime. repeatedKey appends a copy of the first update
    // key to the ring.
    struct Case
    {
        char const* name;
        DeploymentStatus deploymentStatus;
        std::size_t products;
        std::size_t idLength;
        bool composed;
        bool repeatedKey = false;
    };
    // The rows set the bounds from both sides: 1 and 64 products compose but 0 and 65 do not, and
    // a 43-character id composes but 42 and 44 do not. Both non-usable statuses tried here are
    // refused.
    Case const cases[] = {
        {"usable", DeploymentStatus::usable, 1, 43, true},
        {"64 products", DeploymentStatus::usable, 64, 43, true},
        {"deployment status 1", DeploymentStatus::missingValue, 1, 43, false},
        {"deployment status 4", DeploymentStatus::keysRefused, 1, 43, false},
        {"no product", DeploymentStatus::usable, 0, 43, false},
        {"65 products", DeploymentStatus::usable, 65, 43, false},
        {"42-character id", DeploymentStatus::usable, 1, 42, false},
        {"44-character id", DeploymentStatus::usable, 1, 44, false},
        {"a key id twice in the ring", DeploymentStatus::usable, 1, 43, false, true},
    };
    for (auto const& c : cases)
    {
        // Each case gets a fresh directory, so the "no file" check below cannot be satisfied or
        // spoiled by an earlier case.
        test::TempDir data;
        RecordingInstaller installer;
        auto config = configFor(data.path(), c.products, c.idLength);
        config.deployment.status = c.deploymentStatus;
        if (c.repeatedKey)
        {
            // Duplicating a key needs at least one key in the test deployment.
            ASSERT_FALSE(config.deployment.updateKeys.empty());
            config.deployment.updateKeys.push_back(config.deployment.updateKeys.front());
        }
        auto const runtime = makeUpdaterRuntime(std::move(config), installer);
        EXPECT_EQ(runtime != nullptr, c.composed) << c.name;
        // Composition creates no file.
        EXPECT_FALSE(fs::exists(data / "quarrow-works")) << c.name;
    }
}

// The exchange against a scripted post: what it sends, what it accepts.
class ExchangeOperation : public ::testing::Test
{
public:
    // Seeds the shared correlation with known values. A success must overwrite them, and a failure
    // must leave them as they are.
    ExchangeOperation()
    {
        correlation->requestNonce = "previous-nonce";
        correlation->installationId = "previous-id";
    }

    // Answers with the batch envelope the request asks for, altered by `change`.
    HttpResponse echo(std::span<std::byte const> body, std::function<void(json::Value&)> const& change = {})
    {
        // Parses the request JSON and copies its requestNonce and installationId into a fresh
        // batch, so an unchanged echo always matches what was sent. `change` can break that match
        // afterwards. The answer is status 200 with the batch text as its body bytes.
        auto const request = json::read(std::string_view(reinterpret_cast<char const*>(body.data()), body.size()));
        auto batch = testing::batch({});
        testing::set(batch, {}, "requestNonce", json::Value(test::stringAt(*request, "requestNonce")));
        testing::set(batch, {}, "installationId", json::Value(test::stringAt(*request, "installationId")));
        if (change)
            change(batch);
        auto const text = testing::text(batch);
        HttpResponse response;
        response.status = 200;
        for (char const c : text)
            response.body.push_back(std::byte(c));
        return response;
    }

    UpdateExchangeResponse exchange(ExchangePost post)
    {
        // The id is 43 'i' characters and the correlation is the fixture's, which the tests then
        // inspect.
        auto const op = makeExchangeOperation(std::move(post), test::testDeployment(), std::string(43, 'i'), correlation);
        UpdateExchangeResponse answer;
        int calls = 0;
        UpdateExchangeRequest request;
        request.installedProducts = {testing::product("aloft")};
        // The handler reads the nonce under the correlation's mutex, so nonceSeenByHandler is
        // whatever was stored at the moment the handler ran.
        op(request, [&](UpdateExchangeResponse r) {
            ++calls;
            std::lock_guard lock(correlation->mutex);
            nonceSeenByHandler = correlation->requestNonce;
            answer = std::move(r);
        });
        // Checked right after op returns, so the handler must have run exactly once before op
        // returns.
        EXPECT_EQ(calls, 1);
        return answer;
    }

    // Shared between the operation and the test: the operation writes it and the test reads it
    // afterwards.
    std::shared_ptr<ExchangeCorrelation> correlation = std::make_shared<ExchangeCorrelation>();
    std::string nonceSeenByHandler;
    std::vector<std::string> sentNonces;
    std::vector<HttpRequest> sent;
};

TEST_F(ExchangeOperation, PostsAFreshNonceAndStoresTheIdentifiersBeforeTheHandler)
{
    auto const post = [this](HttpRequest const& request, std::span<std::byte const> body) {
        // Copies the URL, headers and limits so they can be checked after the call returns.
        sent.push_back(HttpRequest {request.url, request.headers, request.maxResponseBytes,
                                    request.timeoutMilliseconds, nullptr});
        auto const parsedBody = json::read(std::string_view(reinterpret_cast<char const*>(body.data()), body.size()));
        sentNonces.push_back(test::stringAt(*parsedBody, "requestNonce"));
        return echo(body);
    };
    auto const first = exchange(post);
    auto const second = exchange(post);
    ASSERT_EQ(first.status, ExchangeStatus::succeeded);
    ASSERT_EQ(second.status, ExchangeStatus::succeeded);
    EXPECT_FALSE(first.body.empty());
    ASSERT_EQ(sentNonces.size(), 2u);
    // Each nonce must be 43 lowercase hex characters, with '4' at the 13th place and one of 8, 9,
    // a or b at the 17th.
    std::regex const token("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{26}");
    for (auto const& nonce : sentNonces)
        EXPECT_TRUE(std::regex_match(nonce, token)) << nonce;
    EXPECT_NE(sentNonces[0], sentNonces[1]);
    // The handler of the second exchange saw that exchange's nonce, so the correlation is updated
    // before the handler is called.
    EXPECT_EQ(nonceSeenByHandler, sentNonces[1]);
    EXPECT_EQ(correlation->installationId, std::string(43, 'i'));
    for (auto const& request : sent)
    {
        EXPECT_EQ(request.url, "https://127.0.0.1/production/v1/update-check");
        EXPECT_TRUE(request.headers.empty());
        // 131072 bytes is 128 KiB; the "body too large" case below goes one byte past it.
        EXPECT_EQ(request.maxResponseBytes, 131072u);
        EXPECT_EQ(request.timeoutMilliseconds, 30000);
    }
}

TEST_F(ExchangeOperation, EveryFailureAnswersStatusOneAndKeepsTheCorrelation)
{
    struct Case
    {
        char const* name;
        // Each answer builds the HTTP response from the request body; getting the fixture lets a
        // case reuse echo.
        std::function<HttpResponse(ExchangeOperation&, std::span<std::byte const>)> answer;
    };
    Case const cases[] = {
        {"transport error", [](ExchangeOperation&, std::span<std::byte const>) {
             HttpResponse r;
             r.error = HttpError::tlsFailure;
             return r;
         }},
        {"body too large", [](ExchangeOperation& self, std::span<std::byte const> body) {
             auto r = self.echo(body);
             // 131073 bytes is one more than the 131072 limit that the request carries.
             r.body.resize(131073, std::byte(' '));
             return r;
         }},
        {"nonce differs", [](ExchangeOperation& self, std::span<std::byte const> body) {
             return self.echo(body, [](json::Value& b) {
                 // Forty-three 'n' characters still have the nonce's length, so only the mismatch
                 // with the fresh nonce is what makes this fail.
                 testing::set(b, {}, "requestNonce", json::Value(std::string(43, 'n')));
             });
         }},
        {"installation id differs", [](ExchangeOperation& self, std::span<std::byte const> body) {
             return self.echo(body, [](json::Value& b) {
                 testing::set(b, {}, "installationId", json::Value(std::string(43, 'j')));
             });
         }},
        {"not an envelope", [](ExchangeOperation&, std::span<std::byte const>) {
             HttpResponse r;
             // A 500 with a plain-text body is neither a success status nor a batch envelope.
             r.status = 500;
             r.body = testing::bytes("Internal Server Error");
             return r;
         }},
    };
    for (auto const& c : cases)
    {
        // Every case has to end with a failed status and an empty body, with both correlation
        // values still at the seeds from the constructor.
        auto const answer = exchange([&](HttpRequest const&, std::span<std::byte const> body) { return c.answer(*this, body); });
        EXPECT_EQ(answer.status, ExchangeStatus::failed) << c.name;
        EXPECT_TRUE(answer.body.empty()) << c.name;
        EXPECT_EQ(correlation->requestNonce, "previous-nonce") << c.name;
        EXPECT_EQ(correlation->installationId, "previous-id") << c.name;
    }
}

TEST(SetModeOperation, AFailedWriteGivesTheLoadedSettingsWithIoError)
{
    // The in-memory settings start with mode notify, and the first set succeeds and stores
    // automatic.
    test::MemorySettings memory("{\"mode\":\"notify\"}");
    auto const setMode = makeSetModeOperation(memory.make());
    auto const saved = setMode(UpdateMode::automatic);
    EXPECT_EQ(saved.mode, UpdateMode::automatic);
    EXPECT_EQ(saved.issue, SettingsIssue::none);

    // From here every write fails. The returned settings are the last loaded ones (automatic), not
    // the requested manual, and they carry ioError.
    memory.failWrites(true);
    auto const failed = setMode(UpdateMode::manual);
    EXPECT_EQ(failed.mode, UpdateMode::automatic);
    EXPECT_EQ(failed.issue, SettingsIssue::ioError);

    // The controller refuses the command and keeps its mode.
    test::ControllerOperations operations;
    UpdaterControllerDependencies d = operations.dependencies();
    // Only setMode is replaced, so the refusal comes from the failing write and not from any other
    // dependency.
    d.setMode = setMode;
    UpdaterController controller(std::move(d));
    EXPECT_FALSE(controller.handle(SetMode {UpdateMode::manual}));
}

// The whole runtime against the signing update server, in the world's
// namespaces, driven by poll() on the test's thread with the test's clocks.
class ComposedRuntime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The world reports a non-empty problem when it cannot be set up, and the test is skipped
        // with that text.
        if (! world.problem().empty())
            GTEST_SKIP() << world.problem();
    }

    void serve(test::OfferedPackage const& package, std::string const& fault = {})
    {
        // Starts the server with the package's route, then sets a scenario that offers version
        // 1.1.0 of the package, with an optional fault.
        world.startUpdateServer(test::packageRoute(world, package));
        world.setScenario(test::updateScenario(package, "1.1.0", fault));
    }

    // The program's data directory exists once the installation id is stored.
    void compose()
    {
        // The directory is made private (0700) before composing.
        fs::create_directories(world.serviceData());
        ::chmod(world.serviceData().c_str(), 0700);
        // The installed products come from the manifests under the world's home, and the inventory
        // built from them has to be ok before it is used.
        auto const manifests = installedProductManifests(world.home.c_str());
        auto inventory = buildInstalledProductInventory(FilePackageRegistrationAdapter(manifests));
        ASSERT_EQ(inventory.status, InventoryStatus::ok);
        UpdaterRuntimeConfig config;
        config.dataDirectory = world.serviceData();
        config.deployment = test::testDeployment();
        config.installedProducts = inventory.products;
        config.installationId = std::string(testing::testInstallationId);
        config.manifests = manifests;
        CheckClocks clocks;
        // Both clocks read the fixture's atomics, so a test moves time by storing into them. The
        // startup delay is fixed at 17, which the back-off test counts on.
        clocks.monotonicNow = [this] { return monotonic.load(); };
        clocks.wallUtcNow = [this] { return wall.load(); };
        clocks.randomStartupDelay = [] { return std::int64_t {17}; };
        runtime = makeUpdaterRuntime(std::move(config), installer, clocks);
        ASSERT_NE(runtime, nullptr);
    }

    // A manual check, polled until it has ended.
    bool check()
    {
        // Stays at -1 until the callback runs. A check that has not ended within ten polls returns
        // false, as does one that failed.
        std::atomic<int> result {-1};
        runtime->requestManualCheck([&](CheckResult r) { result = r.succeeded ? 1 : 0; });
        for (int i = 0; i < 10 && result < 0; ++i)
            runtime->poll();
        return result == 1;
    }

    UpdaterSnapshot snapshot() const { return *runtime->controller()->snapshot(); }

    // A pass that a command started runs on the install thread: the state it
    // publishes when it ends, once it is there.
    bool reaches(UpdaterState state) const
    {
        // The install thread publishes states on its own, so this polls the snapshot every 5 ms
        // for up to 20 seconds.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (snapshot().state != state && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return snapshot().state == state;
    }

    test::UpdaterWorld world;
    RecordingInstaller installer;
    // Starting at 1000; FailedScheduledChecksBackOff computes its due time from this value.
    std::atomic<std::int64_t> monotonic {1000};
    std::atomic<std::int64_t> wall {1'800'000'000};
    std::unique_ptr<UpdaterRuntime> runtime;
};

// The parameter chooses the offer: true for the Debian package and false for the archive.
class ComposedRuntimeInstalls : public ComposedRuntime, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ComposedRuntimeInstalls, StagedPackageReachesTheInstallerSealed)
{
    auto const offer = GetParam() ? test::debianOffer() : test::archiveOffer();
    serve(offer);
    compose();

    ASSERT_TRUE(check());
    auto const available = snapshot();
    EXPECT_EQ(available.state, UpdaterState::available);
    // The installed version 1.0.0 is paired with the offered 1.1.0.
    EXPECT_EQ(available.products, (std::vector<ProductUpdate> {{"aloft", "1.0.0", "1.1.0"}}));
    EXPECT_EQ(test::countGets(world), 1u);

    // The decision starts an install pass on the install thread; reaching current means the pass
    // has ended.
    EXPECT_TRUE(runtime->controller()->handle(Respond {UpdateDecision::updateOnce}));
    ASSERT_TRUE(reaches(UpdaterState::current));
    auto const installs = installer.installs();
    ASSERT_EQ(installs.size(), 1u);
    auto const& install = installs[0];
    // The transaction id is "update-" followed by a positive number with no leading zero.
    EXPECT_TRUE(std::regex_match(install.transactionId, std::regex("update-[1-9][0-9]*"))) << install.transactionId;
    EXPECT_EQ(install.productIds, (std::vector<std::string> {"aloft"}));
    EXPECT_EQ(install.scope, InstallScope::user);
    EXPECT_FALSE(install.allowElevation);
    ASSERT_EQ(install.packages.size(), 1u);
    EXPECT_EQ(install.packages[0].seals, 15);
    // The staged package must match the offer in size and SHA-256, and the selected entry must
    // match the same digest.
    EXPECT_EQ(install.packages[0].size, offer.bytes.size());
    EXPECT_EQ(install.packages[0].sha256, offer.sha256);
    EXPECT_EQ(install.packages[0].selected.sha256, offer.sha256);
    EXPECT_EQ(snapshot().state, UpdaterState::current);
    // The lease ended when the installer returned.
    ASSERT_NE(installer.lastSource, nullptr);
    EXPECT_FALSE(installer.lastSource->duplicate(install.packages[0].handle).has_value());
}

INSTANTIATE_TEST_SUITE_P(ArchiveAndDebian, ComposedRuntimeInstalls, ::testing::Bool(),
                         [](auto const& test) { return test.param ? "debian" : "archive"; });

TEST_F(ComposedRuntime, InstalledVersionIsSeenByTheNextCheck)
{
    auto const offer = test::archiveOffer();
    serve(offer);
    compose();
    // The package ships its manifest entry: installing it rewrites the user manifest.
    installer.during = [this] { world.writeUserManifest({test::ManifestEntry {"aloft", "1.1.0"}}); };

    ASSERT_TRUE(check());
    ASSERT_TRUE(runtime->controller()->handle(Respond {UpdateDecision::updateOnce}));
    ASSERT_TRUE(reaches(UpdaterState::current));
    auto const gets = test::countGets(world);

    // Reads the recorded check request at the given index and returns the version of its first
    // installed product, or an empty string when the list is missing or empty.
    auto const installedVersion = [this](std::size_t request) {
        auto const lines = world.checkRequests();
        auto const body = test::requestBody(lines.at(request));
        auto const* products = test::member(body, "installedProducts");
        return products && products->array() && ! products->array()->empty()
            ? test::stringAt(products->array()->front(), "version") : std::string();
    };

    // The second check reports 1.1.0 as installed and ends with current and accepted. It makes no
    // new GET and no new install.
    ASSERT_TRUE(check());
    EXPECT_EQ(installedVersion(1), "1.1.0");
    EXPECT_EQ(snapshot().state, UpdaterState::current);
    EXPECT_EQ(snapshot().updateOutcome, UpdateOutcome::accepted);
    EXPECT_EQ(test::countGets(world), gets);
    EXPECT_EQ(installer.installs().size(), 1u);

    // A manifest that turns unacceptable keeps the last good list.
    ASSERT_EQ(::chmod(world.userManifest().c_str(), 0664), 0);
    ASSERT_TRUE(check());
    EXPECT_EQ(installedVersion(2), "1.1.0");
    EXPECT_TRUE(runtime->controller()->validateInstalledProducts(std::vector<std::string> {"aloft"}));

    // So do manifests that list no product at all.
    ASSERT_TRUE(fs::remove(world.userManifest()));
    // With the manifest removed, validation for aloft still succeeds from the kept list.
    EXPECT_TRUE(runtime->controller()->validateInstalledProducts(std::vector<std::string> {"aloft"}));
    ASSERT_TRUE(check());
    EXPECT_EQ(installedVersion(3), "1.1.0");
}

TEST_F(ComposedRuntime, DeferredApprovalInstallsOnceTheHostHasGone)
{
    serve(test::archiveOffer());
    compose();
    ASSERT_TRUE(check());

    int pair[2];
    // The socket pair stands in for a host connection. connected() registers one end as a host
    // holding "aloft" and returns its id.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto const id = runtime->hosts().connected(pair[0], {"aloft"});
    ASSERT_TRUE(id.has_value());

    EXPECT_TRUE(runtime->controller()->handle(Respond {UpdateDecision::updateOnce}));
    // While a host holds the product, the approved update stops at readyToRestart, and later polls
    // do not install it.
    EXPECT_TRUE(reaches(UpdaterState::readyToRestart));
    EXPECT_EQ(snapshot().message, readyToRestartMessage);
    for (int i = 0; i < 3; ++i)
        runtime->poll();
    EXPECT_TRUE(installer.installs().empty());
    EXPECT_EQ(snapshot().state, UpdaterState::readyToRestart);

    runtime->hosts().processExited(*id);
    // After the host exits, a single poll is enough to run the deferred install; the count is
    // checked with no wait.
    runtime->poll();
    EXPECT_EQ(installer.installs().size(), 1u);
    EXPECT_EQ(snapshot().state, UpdaterState::current);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Update, then Try again from a host that has the product, then the host
// closes: the resume installs through the retry route, elevated, once. A
// check in between that offers the same update keeps that approval; one that
// offers another version is a new offer, which waits for the user's answer.
enum class CheckBetween { none, sameOffer, newVersion };

class ComposedRuntimeTryAgain : public ComposedRuntime, public ::testing::WithParamInterface<CheckBetween>
{
};

TEST_P(ComposedRuntimeTryAgain, DeferredByAHostInstallsOnceTheHostCloses)
{
    // The product is listed only in a system manifest under /opt (system scope, apt), and the user
    // manifest is removed.
    fs::create_directories("/opt/quarrow-works/manifests");
    test::writeFile("/opt/quarrow-works/manifests/installed-products.json",
                    test::manifestText({{"aloft", "1.0.0", "system", "apt"}}));
    ::chmod("/opt/quarrow-works/manifests/installed-products.json", 0644);
    fs::remove(world.userManifest());
    // The expected states that follow show the first, non-elevated install ending at
    // elevationRequired under this setting.
    installer.elevatesSystemScope = true;
    auto const offer = test::debianOffer();
    serve(offer);
    compose();
    ASSERT_TRUE(check());
    ASSERT_EQ(snapshot().state, UpdaterState::available);

    // Collects the state after each step, so the whole path can be compared against the expected
    // list at the end.
    std::vector<UpdaterState> seen;
    EXPECT_TRUE(runtime->controller()->handle(Respond {UpdateDecision::updateOnce}));
    EXPECT_TRUE(reaches(UpdaterState::elevationRequired));
    seen.push_back(snapshot().state);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto const id = runtime->hosts().connected(pair[0], {"aloft"});
    ASSERT_TRUE(id.has_value());
    // Retry while the host holds aloft ends at readyToRestart, and the install count stays at one.
    EXPECT_TRUE(runtime->controller()->handle(Retry {}));
    EXPECT_TRUE(reaches(UpdaterState::readyToRestart));
    seen.push_back(snapshot().state);
    for (int i = 0; i < 3; ++i)
        runtime->poll();
    seen.push_back(snapshot().state);
    EXPECT_EQ(installer.installs().size(), 1u) << "nothing installs while the host holds the product";

    if (GetParam() == CheckBetween::newVersion)
        world.setScenario(test::updateScenario(offer, "1.2.0"));
    if (GetParam() != CheckBetween::none)
    {
        ASSERT_TRUE(check());
        seen.push_back(snapshot().state);
        ASSERT_EQ(snapshot().products.size(), 1u);
        EXPECT_EQ(snapshot().products[0].availableVersion, GetParam() == CheckBetween::newVersion ? "1.2.0" : "1.1.0");
    }

    runtime->hosts().processExited(*id);
    runtime->poll();
    seen.push_back(snapshot().state);
    auto const installs = installer.installs();
    if (GetParam() == CheckBetween::newVersion)
    {
        // A new version ends the approval: the state is available before and after the host exits,
        // only the first install happened, and the message stays.
        EXPECT_EQ(seen, (std::vector<UpdaterState> {UpdaterState::elevationRequired, UpdaterState::readyToRestart,
                                                    UpdaterState::readyToRestart, UpdaterState::available,
                                                    UpdaterState::available}));
        EXPECT_EQ(installs.size(), 1u) << "a new version waits for the user's answer";
        EXPECT_EQ(snapshot().message, readyToRestartMessage) << "the message stays until an apply or a dismissal";
    }
    else
    {
        auto expected = std::vector<UpdaterState> {UpdaterState::elevationRequired, UpdaterState::readyToRestart,
                                                   UpdaterState::readyToRestart, UpdaterState::current};
        // The in-between check that offers the same update adds one more readyToRestart before the
        // resume.
        if (GetParam() == CheckBetween::sameOffer)
            expected.insert(expected.begin() + 3, UpdaterState::readyToRestart);
        EXPECT_EQ(seen, expected);
        ASSERT_EQ(installs.size(), 2u);
        EXPECT_FALSE(installs[0].allowElevation);
        EXPECT_TRUE(installs[1].allowElevation) << "the approved Try again may elevate";
        // The resumed install is elevated and reuses the first install's transaction id.
        EXPECT_EQ(installs[1].transactionId, installs[0].transactionId);
        EXPECT_EQ(snapshot().message, "");
        EXPECT_FALSE(runtime->controller()->handle(Respond {UpdateDecision::updateOnce})) << "nothing left to answer";
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(CheckBetween, ComposedRuntimeTryAgain,
                         ::testing::Values(CheckBetween::none, CheckBetween::sameOffer, CheckBetween::newVersion),
                         [](auto const& test) {
                             switch (test.param)
                             {
                             case CheckBetween::none: return "noCheck";
                             case CheckBetween::sameOffer: return "sameOffer";
                             case CheckBetween::newVersion: return "newVersion";
                             }
                             // Reached only for a value outside the three enumerators.
                             return "unknown";
                         });

TEST_F(ComposedRuntime, FailedScheduledChecksBackOff)
{
    world.startUpdateServer();
    // The server answers every check with 500, and pluginBecameActive lets scheduled checks begin.
    world.setScenario("{\"status\":500}");
    compose();
    runtime->pluginBecameActive();
    auto const requestsAt = [this](std::int64_t t) {
        // Sets the monotonic clock, polls three times and returns the total number of check
        // requests recorded so far.
        monotonic = t;
        runtime->poll(); // queues what is due
        runtime->poll(); // runs it
        runtime->poll(); // records its end
        return world.checkRequests().size();
    };
    // 1000 is the starting monotonic value and 17 the fixed startup delay; with 60 added, the
    // first check is due at 1077. At 1076 nothing is sent and at 1077 one request is sent.
    std::int64_t const due = 1000 + 60 + 17;
    EXPECT_EQ(requestsAt(due - 1), 0u);
    EXPECT_EQ(requestsAt(due), 1u);
    EXPECT_EQ(snapshot().state, UpdaterState::retryableError);
    EXPECT_EQ(snapshot().updateOutcome, UpdateOutcome::transportFailure);
    // After the failure the next attempt is due 900 later, at 1977: 1976 still shows one request
    // and 1977 shows two.
    EXPECT_EQ(requestsAt(due + 899), 1u);
    EXPECT_EQ(requestsAt(due + 900), 2u);
}

TEST_F(ComposedRuntime, AJobQueuedDuringPollRunsAtTheNext)
{
    compose(); // nothing listens: every exchange fails at once
    std::atomic<int> second {0};
    std::atomic<bool> firstDone {false};
    // The first callback queues a second check from inside the callback, which runs during poll().
    runtime->requestManualCheck([&](CheckResult) {
        firstDone = true;
        runtime->requestManualCheck([&](CheckResult) { ++second; });
    });
    for (int i = 0; i < 10 && ! firstDone; ++i)
        runtime->poll();
    ASSERT_TRUE(firstDone);
    // The loop stopped as soon as the first check ended, so the job it queued did not run within
    // that same poll.
    EXPECT_EQ(second, 0);
    for (int i = 0; i < 10 && second == 0; ++i)
        runtime->poll();
    // A later poll runs the queued check exactly once.
    EXPECT_EQ(second, 1);
}

}
}
