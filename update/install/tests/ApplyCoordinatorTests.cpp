// The apply coordinator over the real download store (with a scripted HTTP
// client), the real host monitor and a scripted installer.

#include "update/install/ApplyCoordinator.h"
#include "update/service/HostMonitor.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = ApplyKind;
using D = ApplyDetail;
using testing::answer200;
using testing::answer206;
using testing::packageBytes;
using testing::packageFor;
using testing::ScriptedHttpClient;
using testing::SettableVerifier;
using Clock = std::chrono::steady_clock;
using Ids = std::vector<std::string>;

// Answers what the test sets and records each request; while answering it
// checks that every lease can be duplicated.
struct ScriptedInstaller final : NativeInstaller
{
    // The installer's own check never refuses, so every result here comes from `apply`.
    bool verify(fs::path const&, std::string_view) const override { return true; }
    // Records the call count, the elevation flag and each package handle before it throws or
    // answers. This lets the throwing test still inspect `handles` and `readable`.
    NativeInstallResult apply(InstallRequest const& request) override
    {
        ++calls;
        allowElevation = request.allowElevation;
        handles.clear();
        // `readable` ends true only when a source is given and every handle in the request
        // duplicates. A handle whose lease was already released would make it false.
        readable = request.source != nullptr;
        for (auto const& p : request.packages)
        {
            handles.push_back(p.handle);
            readable = readable && request.source->duplicate(p.handle).has_value();
        }
        if (throws)
            throw std::runtime_error("installer failed");
        // Without a scripted answer, every requested product is reported installed.
        if (answer)
            return answer(request);
        return uniformInstallResult(NativeInstallStatus::installed, request.productIds, ProductInstallStatus::installed);
    }

    // Set by a test to replace the default answer. It receives the request, so an answer can
    // depend on its scope or elevation flag.
    std::function<NativeInstallResult(InstallRequest const&)> answer;
    bool throws = false;
    int calls = 0;
    bool allowElevation = false;
    bool readable = false;
    std::vector<StorePackageHandle> handles;
};

// Descriptors stand for peers: 1 is an identified host, 9 cannot be identified.
PeerIdentityResult identify(int fd)
{
    // Only descriptor 1 is identified; every other descriptor, 9 included, reports an unavailable
    // identity.
    if (fd == 1)
        return {PeerIdentity {1000, 10, 555}, PeerIdentityStatus::identified};
    return {{}, PeerIdentityStatus::unavailable};
}

class Coordinator : public ::testing::Test
{
protected:
    test::TempDir temp {"qw-apply"};
    ScriptedHttpClient client;
    SettableVerifier verifier;
    // One shared clock for the store and the coordinator, so a test ages every token by moving
    // `now`.
    Clock::time_point now = Clock::now();
    DownloadStore store {temp / "updates", client, verifier.pair, [this] { return now; }};
    HostMonitor hosts {identify};
    ScriptedInstaller installer;
    // What the coordinator's package predicate answers; a test sets it to false to make the
    // predicate refuse.
    bool accept = true;
    ApplyCoordinator coordinator {store, hosts, installer, [this](SelectedPackage const&) { return accept; },
                                  [this] { return now; }};

    // Three packages of 1000 bytes, each for one product, all of one scope.
    std::vector<std::string> const contents {packageBytes(1000, 1), packageBytes(1000, 2), packageBytes(1000, 3)};
    std::vector<SelectedPackage> packages(InstallScope scope = InstallScope::user) const
    {
        Ids const products {"aloft", "halide", "vellum"};
        std::vector<SelectedPackage> list;
        for (std::size_t i = 0; i < 3; ++i)
        {
            auto p = packageFor(contents[i], "https://127.0.0.1/p" + std::to_string(i));
            p.id = "package-" + std::to_string(i);
            p.productIds = {products[i]};
            p.installScope = scope;
            list.push_back(p);
        }
        return list;
    }

    // Stages each package and pairs its token with the package, giving the pending form that
    // `apply` takes.
    std::vector<PendingPackage> staged(std::vector<SelectedPackage> const& list)
    {
        std::vector<PendingPackage> pending;
        for (auto const& p : list)
        {
            // A download answer is pushed only while no complete package file exists; later stages
            // of the same package reuse the file and make no request.
            if (! fs::exists(temp / "updates" / (p.sha256 + ".package")))
                client.push(answer200(contents[static_cast<std::size_t>(std::stoi(p.url.substr(p.url.size() - 1)))],
                                      "\"v1\""));
            auto const result = store.stage(p);
            EXPECT_EQ(result.status, StageStatus::staged);
            // A failed stage has already been reported by the `EXPECT`, so an empty token only
            // keeps the list aligned with `list`.
            pending.push_back({result.token.value_or(StagedPackageToken {}), p});
        }
        return pending;
    }

    // True when each token still names its staged package (consuming it to find out).
    bool stillStaged(std::vector<PendingPackage> const& pending)
    {
        // The check is destructive: a token that consumes is spent. Its handles are released so no
        // lease outlives the check.
        bool staged = true;
        for (auto const& p : pending)
        {
            auto const handles = store.consume({{p.token, p.package}}, now);
            staged = staged && handles.has_value();
            if (handles)
                store.release(*handles);
        }
        return staged;
    }

    // Stops at the first token that still consumes.
    bool noneStaged(std::vector<PendingPackage> const& pending)
    {
        for (auto const& p : pending)
            if (store.consume({{p.token, p.package}}, now))
                return false;
        return true;
    }

    // The products of `packages()`, in package order, requested by most tests.
    Ids const all {"aloft", "halide", "vellum"};
};

TEST_F(Coordinator, PreflightRefusesMalformedAndMismatchedRequests)
{
    // A case with no `expected` result is one that preflight lets through.
    struct Case
    {
        char const* what;
        std::string transaction = "transaction-1";
        std::function<void(std::vector<SelectedPackage>&)> packages = [](auto&) {};
        Ids products = {"aloft", "halide", "vellum"};
        bool accept = true;
        std::optional<ApplyResult> expected;
    };
    // `badRequest` covers a malformed shape: an empty transaction id, no packages, no products, or
    // a product named twice. `mismatch` covers packages that disagree with the request or the
    // scope, or a refusal by the predicate. The sound case lists its products out of order, so
    // order does not matter.
    std::vector<Case> const cases = {
        {"sound request", "transaction-1", [](auto&) {}, {"vellum", "aloft", "halide"}, true, std::nullopt},
        {"empty transaction id", "", [](auto&) {}, {"aloft", "halide", "vellum"}, true, ApplyResult {K::failed, D::badRequest, {}}},
        {"no packages", "t", [](auto& p) { p.clear(); }, {"aloft"}, true, ApplyResult {K::failed, D::badRequest, {}}},
        {"no product ids", "t", [](auto&) {}, {}, true, ApplyResult {K::failed, D::badRequest, {}}},
        {"a product requested twice", "t", [](auto&) {}, {"aloft", "halide", "vellum", "aloft"}, true,
         ApplyResult {K::failed, D::badRequest, {}}},
        {"another scope", "t", [](auto& p) { p[1].installScope = InstallScope::system; }, {"aloft", "halide", "vellum"},
         true, ApplyResult {K::failed, D::mismatch, {}}},
        {"a package without products", "t", [](auto& p) { p[2].productIds.clear(); }, {"aloft", "halide"}, true,
         ApplyResult {K::failed, D::mismatch, {}}},
        {"two packages carry one product", "t", [](auto& p) { p[2].productIds = {"halide"}; }, {"aloft", "halide"},
         true, ApplyResult {K::failed, D::mismatch, {}}},
        {"a requested product no package carries", "t", [](auto&) {}, {"aloft", "halide", "vellum", "lattice"}, true,
         ApplyResult {K::failed, D::mismatch, {}}},
        {"a package carries an unrequested product", "t", [](auto&) {}, {"aloft", "halide"}, true,
         ApplyResult {K::failed, D::mismatch, {}}},
        {"the predicate refuses", "t", [](auto&) {}, {"aloft", "halide", "vellum"}, false, ApplyResult {K::failed, D::mismatch, {}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh list for each case, changed only by that case.
        auto list = packages();
        c.packages(list);
        accept = c.accept;
        EXPECT_EQ(coordinator.preflight(c.transaction, list, c.products, InstallScope::user), c.expected);

        // Through apply: the same answer, and nothing consumed.
        if (c.expected && ! list.empty())
        {
            auto const pending = staged(packages());
            std::vector<PendingPackage> changed = pending;
            changed.resize(list.size());
            for (std::size_t i = 0; i < list.size(); ++i)
                changed[i].package = list[i];
            // The same refusal must come back, and afterwards every token must still consume: a
            // refused apply spends nothing.
            EXPECT_EQ(coordinator.apply(c.transaction, changed, c.products, InstallScope::user), *c.expected);
            accept = true;
            EXPECT_TRUE(stillStaged(pending));
        }
    }
    // No case, not even the sound one checked only by preflight, reaches the installer.
    EXPECT_EQ(installer.calls, 0);
}

TEST_F(Coordinator, DefersWhileAHostHoldsAProductAndConsumesNothing)
{
    // A host that cannot be identified defers the apply just as an identified one does.
    for (int peer : {1, 9}) // an identified host, then one that cannot be identified
    {
        SCOPED_TRACE(peer);
        auto const pending = staged(packages());
        // Only "halide" overlaps the requested products; that one shared product is enough to
        // defer the whole group.
        auto const registration = hosts.connected(peer, {"other", "halide"});
        ASSERT_TRUE(registration);
        // The same pending tokens are reused below, which works only because a deferred apply
        // consumes nothing.
        EXPECT_EQ(coordinator.apply("transaction-1", pending, all, InstallScope::user), (ApplyResult {K::deferred, D::none, {}}));
        EXPECT_EQ(installer.calls, 0);

        // A lost connection still holds the product until it is reported gone.
        hosts.connectionLost(*registration);
        EXPECT_EQ(coordinator.apply("transaction-1", pending, all, InstallScope::user).kind, K::deferred);

        // What a deferred re-run needs: the same call, once the host is gone.
        hosts.disconnected(*registration);
        // Once the host is reported gone, the same call installs. A plain apply never allows
        // elevation, and every lease reached the installer readable.
        auto const result = coordinator.apply("transaction-1", pending, all, InstallScope::user);
        EXPECT_EQ(result.kind, K::installed);
        EXPECT_EQ(result.detail, D::none);
        EXPECT_EQ(installer.calls, 1);
        EXPECT_FALSE(installer.allowElevation);
        EXPECT_TRUE(installer.readable);
        EXPECT_TRUE(noneStaged(pending)) << "consuming spent the tokens";
        // Reset so that the next peer's count starts from zero.
        installer.calls = 0;
    }
}

TEST_F(Coordinator, AStaleTokenFailsTheGroupAndSpendsEveryToken)
{
    auto const pending = staged(packages());
    // One second past a day invalidates the tokens. The whole group fails as not obtained and the
    // installer is never called.
    now += 86401s;
    EXPECT_EQ(coordinator.apply("transaction-1", pending, all, InstallScope::user), (ApplyResult {K::failed, D::notObtained, {}}));
    EXPECT_EQ(installer.calls, 0);
    // The clock is moved back before checking, so the tokens are shown to be spent, not merely
    // stale.
    now -= 86401s;
    EXPECT_TRUE(noneStaged(pending));

    // Exactly a day old still passes.
    auto const fresh = staged(packages());
    // The limit is inclusive: a token exactly 86400 seconds old still consumes.
    now += 86400s;
    EXPECT_EQ(coordinator.apply("transaction-1", fresh, all, InstallScope::user).kind, K::installed);
}

TEST_F(Coordinator, MapsTheInstallersAnswer)
{
    using N = NativeInstallStatus;
    using P = ProductInstallStatus;
    std::vector<ProductInstallResult> const installed {{"aloft", P::installed}, {"halide", P::installed},
                                                       {"vellum", P::installed}};
    std::vector<ProductInstallResult> const failed {{"aloft", P::failed}, {"halide", P::unchanged},
                                                    {"vellum", P::unchanged}};
    struct Case
    {
        char const* what;
        NativeInstallResult answer;
        ApplyResult expected;
    };
    // Each native status maps to a kind and a detail. Unknown statuses 7 and -1 become
    // `badRequest` with no products. An `installed` answer must name each requested product
    // exactly once as installed, in any order; otherwise it becomes `badRequest` while keeping the
    // installer's product list.
    std::vector<Case> const cases = {
        {"unsupported", {N::unsupported, failed}, {K::failed, D::unsupported, failed}},
        {"installed", {N::installed, installed}, {K::installed, D::none, installed}},
        {"elevation required", {N::elevationRequired, failed}, {K::elevationRequired, D::none, failed}},
        {"not authorised", {N::notAuthorised, failed}, {K::elevationRequired, D::elevationFailed, failed}},
        {"failed", {N::failed, failed}, {K::failed, D::none, failed}},
        {"rolled back", {N::rolledBack, failed}, {K::failed, D::restored, failed}},
        {"rollback failed", {N::rollbackFailed, failed}, {K::failed, D::restoreFailed, failed}},
        {"status 7", {static_cast<N>(7), installed}, {K::failed, D::badRequest, {}}},
        {"status -1", {static_cast<N>(-1), installed}, {K::failed, D::badRequest, {}}},
        {"installed, a product missing", {N::installed, {installed[0], installed[1]}}, {K::failed, D::badRequest, {installed[0], installed[1]}}},
        {"installed, a product twice", {N::installed, {installed[0], installed[1], installed[1]}},
         {K::failed, D::badRequest, {installed[0], installed[1], installed[1]}}},
        {"installed, a product not installed", {N::installed, {installed[0], installed[1], {"vellum", P::unchanged}}},
         {K::failed, D::badRequest, {installed[0], installed[1], {"vellum", P::unchanged}}}},
        {"installed, in another order", {N::installed, {installed[2], installed[0], installed[1]}},
         {K::installed, D::none, {installed[2], installed[0], installed[1]}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // `c` is captured by reference, and the lambda is used only during this iteration's apply.
        installer.answer = [&](InstallRequest const&) { return c.answer; };
        auto const pending = staged(packages());
        EXPECT_EQ(coordinator.apply("transaction-1", pending, all, InstallScope::user), c.expected);
        // Whatever the answer, every handle given to the installer no longer duplicates, so each
        // lease was released.
        for (auto const& h : installer.handles)
            EXPECT_FALSE(store.duplicate(h)) << "every lease released";
    }
}

TEST_F(Coordinator, ASystemGroupFirstNeedsElevationAndIsSpent)
{
    // A system-scope request is refused until elevation is allowed, the way an installer might ask
    // for it.
    installer.answer = [](InstallRequest const& request) {
        if (request.scope == InstallScope::system && ! request.allowElevation)
            return uniformInstallResult(NativeInstallStatus::elevationRequired, request.productIds,
                                        ProductInstallStatus::unchanged);
        return uniformInstallResult(NativeInstallStatus::installed, request.productIds, ProductInstallStatus::installed);
    };
    auto const list = packages(InstallScope::system);
    auto const pending = staged(list);
    auto const first = coordinator.apply("transaction-1", pending, all, InstallScope::system);
    EXPECT_EQ(first.kind, K::elevationRequired);
    EXPECT_EQ(first.detail, D::none);
    EXPECT_EQ(first.products.size(), 3u);
    // Even a result that needs elevation spends every token, so a further attempt has to stage
    // again.
    EXPECT_TRUE(noneStaged(pending));

    // The retry stages again (from the complete files: no download) and may elevate.
    auto const requests = client.requestCount();
    // `retry` takes the packages, not tokens. It stages them again from the complete files, with
    // no new request, and passes `allowElevation` as true.
    auto const second = coordinator.retry("transaction-1", list, all, InstallScope::system);
    EXPECT_EQ(second.kind, K::installed);
    EXPECT_TRUE(installer.allowElevation);
    EXPECT_EQ(client.requestCount(), requests);
}

TEST_F(Coordinator, RetryStopsAtTheFirstPackageThatDoesNotStage)
{
    auto list = packages();
    // The first stages from the network; the second's answer is refused; the
    // third is never asked for.
    client.push(answer200(contents[0], "\"v1\""));
    // A weak ETag on the second answer makes that stage fail. No answer is pushed for the third
    // package, which is never requested.
    client.push(answer200(contents[1], "W/\"weak\""));
    EXPECT_EQ(coordinator.retry("transaction-1", list, all, InstallScope::user), (ApplyResult {K::failed, D::notObtained, {}}));
    EXPECT_EQ(client.requestCount(), 2u);
    EXPECT_EQ(installer.calls, 0);
    // No lock file means staging of the third package never began.
    EXPECT_FALSE(fs::exists(temp / "updates" / (list[2].sha256 + ".lock"))) << "the third was never staged";
    // The first's fresh token was discarded: only the package file stays, so
    // a new stage issues a token without a download.
    EXPECT_EQ(DownloadStoreRecordView::staged(store), 0u);
    auto const again = store.stage(list[0]);
    EXPECT_EQ(again.status, StageStatus::staged);
    EXPECT_EQ(client.requestCount(), 2u);
}

TEST_F(Coordinator, RetryKeepsAnIncompleteDownloadForTheNextRetry)
{
    auto const list = packages();
    auto const& bytes = contents[1];
    fs::create_directories(temp / "updates");
    // A resumable state: 400 bytes on disk, and an ETag file holding the validator and the offset
    // on separate lines.
    testing::writePrivateFile(temp / "updates" / (list[1].sha256 + ".part"), bytes.substr(0, 400));
    testing::writePrivateFile(temp / "updates" / (list[1].sha256 + ".etag"), "\"v1\"\n400\n");
    client.push(answer200(contents[0], "\"v1\""));
    // This 206 brings the part file only to 600 of 1000 bytes, so the retry fails as not obtained
    // but keeps the part.
    client.push(answer206(bytes.substr(400, 200), "\"v1\"", "bytes 400-599/1000"));
    EXPECT_EQ(coordinator.retry("transaction-1", list, all, InstallScope::user), (ApplyResult {K::failed, D::notObtained, {}}));
    EXPECT_EQ(fs::file_size(temp / "updates" / (list[1].sha256 + ".part")), 600u);

    // Package 0 is now a complete file and needs no answer. The queue therefore holds only the
    // rest of package 1 (bytes 600 to 999) and package 2 in full, in the order they are requested.
    client.push(answer206(bytes.substr(600), "\"v1\"", "bytes 600-999/1000"));
    client.push(answer200(contents[2], "\"v1\""));
    EXPECT_EQ(coordinator.retry("transaction-1", list, all, InstallScope::user).kind, K::installed);
}

TEST_F(Coordinator, ARetryRefusedByItsSecondPreflightDiscardsWhatItStaged)
{
    // Something changes while the packages stage: the store's platform check
    // of the third download runs the case's change, so the preflight after
    // staging refuses what the first one let through.
    struct Changing final : PlatformSignatureVerifier
    {
        bool verify(fs::path const&, std::string_view) const override
        {
            // The store calls this check once per staged package, so the third call comes during
            // the retry's staging, after its first preflight has passed. `calls` is mutable
            // because `verify` is const.
            if (++calls == 3)
                change();
            return true;
        }
        std::function<void()> change;
        mutable int calls = 0;
    };
    // The host registration made by the first case, kept so that it can be disconnected before the
    // next case.
    std::optional<std::uint64_t> registered;
    struct Case
    {
        char const* what;
        std::function<void()> change;
        ApplyResult expected;
    };
    std::vector<Case> const cases = {
        {"a host registers one of the products", [&] { registered = hosts.connected(1, {"vellum"}); }, {K::deferred, D::none, {}}},
        {"the predicate refuses a package", [&] { accept = false; }, {K::failed, D::mismatch, {}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Changing platform;
        platform.change = c.change;
        PackageInventoryVerifier const pair {&platform, &verifier.native};
        // Each case gets its own directory, so files from the previous case cannot save a
        // download; the check of three requests depends on this.
        DownloadStore changingStore {temp / c.what, client, pair, [this] { return now; }};
        accept = true;
        ApplyCoordinator retrying {changingStore, hosts, installer, [this](SelectedPackage const&) { return accept; },
                                   [this] { return now; }};

        auto const list = packages();
        // Drops any answers left over from earlier stages before queuing one full download for
        // each package.
        client.clear();
        for (auto const& bytes : contents)
            client.push(answer200(bytes, "\"v1\""));
        // The second preflight gives the answer that the change calls for: deferred when a host
        // now holds "vellum", mismatch when the predicate refuses.
        EXPECT_EQ(retrying.retry("transaction-1", list, all, InstallScope::user), c.expected);
        EXPECT_EQ(client.requestCount(), 3u) << "every package staged before the second preflight";
        EXPECT_EQ(platform.calls, 3);
        EXPECT_EQ(installer.calls, 0);
        EXPECT_EQ(DownloadStoreRecordView::staged(changingStore), 0u) << "the retry's fresh tokens were discarded";
        // Removes the host so that the next case starts with no product held.
        if (registered)
            hosts.disconnected(*registered);
        registered.reset();
    }
}

TEST_F(Coordinator, ReleasesTheLeasesWhenTheInstallerThrows)
{
    installer.throws = true;
    auto const pending = staged(packages());
    // The installer's exception passes through `apply` unchanged.
    EXPECT_THROW(static_cast<void>(coordinator.apply("transaction-1", pending, all, InstallScope::user)), std::runtime_error);
    ASSERT_EQ(installer.handles.size(), 3u);
    EXPECT_TRUE(installer.readable);
    // Even on the exception path, every lease is released.
    for (auto const& h : installer.handles)
        EXPECT_FALSE(store.duplicate(h));
}

TEST_F(Coordinator, DiscardDropsThePendingTokens)
{
    auto const pending = staged(packages());
    // Only the named tokens are spent; the token of package 1 still consumes.
    coordinator.discard({pending[0], pending[2]});
    EXPECT_TRUE(noneStaged({pending[0], pending[2]}));
    EXPECT_TRUE(stillStaged({pending[1]}));
}

}
}
