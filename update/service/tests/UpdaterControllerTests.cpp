/*
 * Drives UpdaterController through ControllerOperations, a fake that records every exchange,
 * stage, apply and discard. Each test calls check(), handle() or resumeDeferred(), then compares
 * the published snapshot and the recorded calls with what it expects. The Controller fixture owns
 * the fake and the controller, and make() builds the controller from the fake's settings as they
 * are at that moment, so edits made before make() are seen at construction. Some tests park a fake
 * call on a Latch from another thread to reach overlaps: a check during an apply, destruction
 * during a response, commands during a check. The Deferred fixture adds an apply rule keyed on
 * hostHeld, so a deferred approval can be resumed once the host lets go.
 */
#include "update/service/UpdaterController.h"

#include "support/CheckFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::ControllerOperations;
using qw::test::installed;
using qw::test::Latch;
using qw::test::returnsWithin;
using qw::test::selectedUpdate;
using qw::test::token;
using Tokens = std::vector<StagedPackageToken>;

// The snapshot message expected after an apply that defers. Tests compare against it to tell a
// deferred outcome from any other outcome, which leaves the message empty.
std::string const readyMessage = "An update is ready. Restart your DAW to apply it.";

// ops is declared before controller, so on teardown the controller is destroyed first and never
// outlives the fake it was built from.
struct Controller : ::testing::Test
{
    // Tests edit its fields, such as settings, verified, applyKind and failStageAt, to steer the
    // next call, and read its records back through the copy helpers.
    std::unique_ptr<ControllerOperations> ops = std::make_unique<ControllerOperations>();
    std::unique_ptr<UpdaterController> controller;

    // The new controller is constructed before the unique_ptr releases any old one, so during a
    // re-make two controllers briefly share this fake.
    void make() { controller = std::make_unique<UpdaterController>(ops->dependencies()); }

    void renew()
    {
        // The controller must go before the fake it was built from, because its destructor still
        // reports discards to that fake, as DestructionDiscardsPendingGroups shows.
        controller.reset();
        ops = std::make_unique<ControllerOperations>();
        make();
    }

    void SetUp() override { make(); }

    // Reports whether the check succeeded. An empty optional means the callback had not run when
    // check() returned, which happens when the fake holds the exchange answer (answerInside false)
    // until answer().
    std::optional<bool> check(CheckReason reason = CheckReason::manual)
    {
        // A check that answers later writes into the shared slot, not into
        // this returned frame.
        auto outcome = std::make_shared<std::optional<bool>>();
        controller->check(reason, [outcome](CheckResult r) { *outcome = r.succeeded; });
        return *outcome;
    }

    // Makes the next check return a verified batch holding these updates under the given mode,
    // then runs that check.
    void offer(std::vector<SelectedUpdate> updates, UpdateMode mode = UpdateMode::notify)
    {
        {
            // Taken because in some tests an apply on another thread may read the fake while it is
            // being edited.
            std::lock_guard lock(ops->mutex);
            // The mode goes into the stored settings that the check reads, so an automatic offer
            // is applied inside this very check.
            ops->settings.mode = mode;
            ops->verified = { std::move(updates), true };
        }
        check();
    }

    // Copies the current snapshot. Tests that need to prove nothing was published compare the
    // handles returned by snapshot() instead.
    UpdaterSnapshot now() const { return *controller->snapshot(); }
};

// Rebuilds after changing the stored mode, so the first snapshot shows the mode read at
// construction, with no check run and no rows.
TEST_F(Controller, InitialSnapshotTakesTheStoredMode)
{
    ops->settings.mode = UpdateMode::automatic;
    make();
    EXPECT_EQ(now().mode, UpdateMode::automatic);
    EXPECT_EQ(now().state, UpdaterState::idle);
    EXPECT_TRUE(now().products.empty());
}

// One row of the CheckTransitions table: the fake setup, then the expected check result, state,
// outcome and product rows, the tokens discarded, the apply seen inside the check, and whether
// Retry still has groups.
struct TransitionCase
{
    char const* name;
    std::function<void(ControllerOperations&)> setup;
    bool succeeded;
    UpdaterState state;
    UpdateOutcome outcome;
    std::vector<std::string> rows;
    std::vector<int> discarded; // token numbers
    UpdateMode mode = UpdateMode::notify;
    std::vector<int> applied = {}; // token numbers of the first group applied inside the check
    bool retryApplies = false;     // groups remain for Retry
};

TEST_F(Controller, CheckTransitions)
{
    // Replaces the verified batch with one update per id. Staging numbers packages in order, so
    // ids listed in order become tokens 1, 2 and so on.
    auto const updates = [](ControllerOperations& o, std::vector<std::string> ids) {
        o.verified.updates.clear();
        for (auto const& id : ids)
            o.verified.updates.push_back(selectedUpdate(id));
    };
    // When failStageAt is 1 the second stage fails: the check fails and the one package already
    // staged, token 1, is discarded, while the rows still list both updates. In automatic mode a
    // successful install discards its token and leaves nothing for Retry.
    std::vector<TransitionCase> const cases {
        { "exchange failed", [](auto& o) { o.response.status = ExchangeStatus::failed; }, false, UpdaterState::retryableError,
          UpdateOutcome::transportFailure, {}, {} },
        { "batch refused", [](auto& o) { o.verified.verified = false; }, false, UpdaterState::retryableError,
          UpdateOutcome::rejected, {}, {} },
        { "verified, no updates", [](auto&) {}, true, UpdaterState::current, UpdateOutcome::accepted, {}, {} },
        { "verified, the second package fails to stage", [&](auto& o) { updates(o, { "aloft", "halide" }); o.failStageAt = 1; },
          false, UpdaterState::retryableError, UpdateOutcome::accepted, { "aloft", "halide" }, { 1 } },
        { "verified, all staged", [&](auto& o) { updates(o, { "aloft", "halide" }); }, true, UpdaterState::available,
          UpdateOutcome::accepted, { "aloft", "halide" }, {}, UpdateMode::notify, {}, true },
        { "automatic mode applies within the check", [&](auto& o) { updates(o, { "aloft" }); o.settings.mode = UpdateMode::automatic; },
          true, UpdaterState::current, UpdateOutcome::accepted, { "aloft" }, { 1 }, UpdateMode::automatic, { 1 } },
        { "automatic apply failing still reports success", [&](auto& o) {
              updates(o, { "aloft" });
              o.settings.mode = UpdateMode::automatic;
              // Every apply fails. The check itself still succeeds, but the state becomes
              // retryableError and the group stays, so Retry returns true.
              o.applyKind = [](auto const&) { return ApplyKind::failed; };
          },
          true, UpdaterState::retryableError, UpdateOutcome::accepted, { "aloft" }, {}, UpdateMode::automatic, { 1 }, true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts each case with a fresh fake, so token numbers and records restart at one.
        renew();
        c.setup(*ops);
        // renew() already built a controller before setup ran. Building again makes the controller
        // read the settings that setup just edited, such as the automatic mode.
        make();
        EXPECT_EQ(check(), c.succeeded);
        auto const s = now();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.updateOutcome, c.outcome);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.message, "");
        std::vector<std::string> rows;
        for (auto const& p : s.products)
            rows.push_back(p.productId);
        EXPECT_EQ(rows, c.rows);
        Tokens discarded;
        for (int n : c.discarded)
            discarded.push_back(token(static_cast<std::uint8_t>(n)));
        EXPECT_EQ(ops->discardedCopy(), discarded);
        auto const applies = ops->appliesCopy();
        Tokens applied;
        for (int n : c.applied)
            applied.push_back(token(static_cast<std::uint8_t>(n)));
        // At most one apply can run inside these checks, because each automatic case offers a
        // single user-scope group.
        ASSERT_EQ(applies.size(), c.applied.empty() ? 0u : 1u);
        if (!applies.empty())
        {
            EXPECT_EQ(applies[0].tokens, applied);
        }
        // Called last, so any apply it triggers cannot disturb the records checked above. Its
        // result shows whether groups were left to apply.
        EXPECT_EQ(controller->handle(Retry {}), c.retryApplies);
        controller.reset();
    }
}

// Token 1 was staged by the first offer. The failing exchange still discards it, yet the old
// product row stays and the outcome becomes transportFailure.
TEST_F(Controller, FailedExchangeKeepsThePreviousRows)
{
    offer({ selectedUpdate("aloft") });
    ops->response.status = ExchangeStatus::failed;
    EXPECT_EQ(check(), false);
    EXPECT_EQ(now().products.size(), 1u);
    EXPECT_EQ(now().updateOutcome, UpdateOutcome::transportFailure);
    EXPECT_EQ(ops->discardedCopy(), Tokens { token(1) }) << "the new check dropped the old groups";
}

// In manual mode, scheduled and retry checks are refused without an exchange and without
// publishing. Only a manual check runs.
TEST_F(Controller, ChecksThatMayNotRun)
{
    ops->settings.mode = UpdateMode::manual;
    make();
    auto const before = controller->snapshot();
    EXPECT_EQ(check(CheckReason::scheduled), false);
    EXPECT_EQ(check(CheckReason::retry), false);
    EXPECT_EQ(controller->snapshot(), before) << "nothing published";
    EXPECT_EQ(ops->exchanges, 0);
    EXPECT_EQ(check(CheckReason::manual), true);

    // No products and 65 products make the check fail, while 64 succeed. The test therefore
    // expects 64 to be the largest count allowed, and an empty list to be refused.
    for (std::size_t count : { 0u, 65u, 64u })
    {
        ops->products.clear();
        for (std::size_t i = 0; i < count; ++i)
            ops->products.push_back(installed("p" + std::to_string(i)));
        EXPECT_EQ(check(), count == 64) << count;
    }

    // The fake now holds the exchange answer, so this check is still running when the next one
    // starts, and that second check is refused at once.
    ops->answerInside = false;
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(check(), false) << "a second check while one runs";
    // Releasing the held answer completes the first check. It offered no updates, so the state
    // settles at current.
    ops->answer();
    EXPECT_EQ(now().state, UpdaterState::current);
}

// Transaction ids count across the whole process. EXPECT_EXIT runs the body in a child process
// (the threadsafe style re-runs the test binary for this test alone), where this test's first
// group is update-1. The exit code carries the result back to the parent.
TEST_F(Controller, OneGroupPerScopeWithProcessWideIds)
{
    // A fresh process, so that the first group made is the process's first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto const body = [&] {
            // The user group holds tokens 1 and 3 in offer order and is applied first as update-1.
            // The system group holds token 2 and becomes update-2.
            offer({ selectedUpdate("aloft", InstallScope::user), selectedUpdate("halide", InstallScope::system),
                    selectedUpdate("vellum", InstallScope::user) });
            ops->applyKind = [](auto const&) { return ApplyKind::deferred; };
            static_cast<void>(controller->handle(Respond { UpdateDecision::updateOnce })); // judged by the applies
            auto const a = ops->appliesCopy();
            bool const ok = a.size() == 2 && a[0].transactionId == "update-1" && a[0].scope == InstallScope::user
                && a[0].tokens == Tokens { token(1), token(3) } && a[0].productIds == std::vector<std::string> { "aloft", "vellum" }
                && a[1].transactionId == "update-2" && a[1].scope == InstallScope::system
                && a[1].tokens == Tokens { token(2) };
            // A later offer in the same process continues the counter, so its group must be
            // update-3.
            offer({ selectedUpdate("aloft") });
            static_cast<void>(controller->handle(Retry {})); // judged by the applies
            bool const next = ops->appliesCopy().back().transactionId == "update-3";
            std::exit(ok && next ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Controller, RespondIsOneAnswerPerOffer)
{
    offer({ selectedUpdate("aloft") });
    ops->applyKind = [](auto const&) { return ApplyKind::deferred; };
    // The deferred apply moves the state to readyToRestart with readyMessage. A second Respond to
    // the same offer is refused, publishes nothing and makes no further apply.
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    EXPECT_EQ(now().state, UpdaterState::readyToRestart);
    EXPECT_EQ(now().message, readyMessage);
    auto const before = controller->snapshot();
    EXPECT_FALSE(controller->handle(Respond { UpdateDecision::updateOnce }));
    EXPECT_EQ(controller->snapshot(), before);
    EXPECT_EQ(ops->appliesCopy().size(), 1u);

    ops->applyKind = [](auto const&) { return ApplyKind::failed; };
    // Retry is accepted even though the offer's Respond is spent. The failing apply gives
    // retryableError and empties the message.
    EXPECT_TRUE(controller->handle(Retry {})) << "Retry is not gated";
    EXPECT_EQ(now().state, UpdaterState::retryableError);
    EXPECT_EQ(now().message, "") << "any other outcome clears the message";

    // A new offer reopens Respond. notNow keeps it available, and a later updateAndAutomatic is
    // still accepted and switches the mode.
    offer({ selectedUpdate("aloft") });
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::notNow }));
    EXPECT_EQ(now().state, UpdaterState::available);
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateAndAutomatic }));
    EXPECT_EQ(now().mode, UpdateMode::automatic);
}

// dismissAndManual drops the offer entirely: state idle, mode manual, no rows or message, and
// staged token 1 discarded, so Retry has nothing to apply.
TEST_F(Controller, DismissAndManualDropsTheOffer)
{
    offer({ selectedUpdate("aloft") });
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::dismissAndManual }));
    auto const s = now();
    EXPECT_EQ(s.state, UpdaterState::idle);
    EXPECT_EQ(s.mode, UpdateMode::manual);
    EXPECT_TRUE(s.products.empty());
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(ops->discardedCopy(), Tokens { token(1) });
    EXPECT_FALSE(controller->handle(Retry {}));
}

TEST_F(Controller, ElevationThenRetryThroughTheSelectedPackages)
{
    offer({ selectedUpdate("aloft", InstallScope::user), selectedUpdate("halide", InstallScope::system) });
    // System scope needs elevation only through the staged package (selected false). The selected
    // route, which Retry takes here, installs.
    ops->applyKind = [](auto const& call) { return call.scope == InstallScope::system && !call.selected ? ApplyKind::elevationRequired : ApplyKind::installed; };
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    EXPECT_EQ(now().state, UpdaterState::elevationRequired);
    EXPECT_TRUE(controller->handle(Retry {}));
    auto const a = ops->appliesCopy();
    // Respond makes the user apply and the failing system apply. Retry then adds the system apply
    // through the selected route, under the same transaction id.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[2].selected);
    EXPECT_EQ(a[2].scope, InstallScope::system);
    EXPECT_EQ(a[2].transactionId, a[1].transactionId);
    EXPECT_EQ(now().state, UpdaterState::current);
    // Both tokens are discarded once every group has installed, so a further Retry has nothing
    // left.
    EXPECT_EQ(ops->discardedCopy(), (Tokens { token(1), token(2) }));
    EXPECT_FALSE(controller->handle(Retry {})) << "the groups are gone";
}

TEST_F(Controller, WithoutApplySelectedRetriesGoThroughTheStagedPackages)
{
    // This flag is read when the controller is built, hence the make() that follows.
    ops->withApplySelected = false;
    make();
    offer({ selectedUpdate("halide", InstallScope::system) });
    ops->applyKind = [](auto const&) { return ApplyKind::elevationRequired; };
    // Every apply needs elevation, so the group remains and both Retries are accepted. Without the
    // selected route, the second attempt still goes through the staged package.
    EXPECT_TRUE(controller->handle(Retry {}));
    EXPECT_TRUE(controller->handle(Retry {}));
    auto const a = ops->appliesCopy();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FALSE(a[1].selected);
}

TEST_F(Controller, ApplyKindsMapToStates)
{
    // Each raw number is cast to ApplyKind without checking and must map to the listed state. The
    // test expects 9 and -1 to give retryableError.
    std::vector<std::pair<std::int32_t, UpdaterState>> const kinds {
        { 0, UpdaterState::readyToRestart }, { 1, UpdaterState::downloading }, { 2, UpdaterState::elevationRequired },
        { 3, UpdaterState::retryableError }, { 4, UpdaterState::current }, { 9, UpdaterState::retryableError },
        { -1, UpdaterState::retryableError },
    };
    for (auto [number, expected] : kinds)
    {
        auto const kind = static_cast<ApplyKind>(number);
        // A fresh offer each round gives Retry a group to apply, even after an earlier round
        // installed it.
        offer({ selectedUpdate("aloft") });
        ops->applyKind = [kind](auto const&) { return kind; };
        EXPECT_TRUE(controller->handle(Retry {}));
        EXPECT_EQ(now().state, expected) << number;
        // Only a deferred kind leaves readyMessage. Every other kind clears it.
        EXPECT_EQ(now().message, kind == ApplyKind::deferred ? readyMessage : "");
    }
}

TEST_F(Controller, TheDeferredMessageStaysWhileChecking)
{
    offer({ selectedUpdate("aloft") });
    ops->applyKind = [](auto const&) { return ApplyKind::deferred; };
    // The deferred apply sets readyMessage before the check starts. The held check then shows
    // checking without clearing that message, and the answer is released before teardown.
    EXPECT_TRUE(controller->handle(Retry {}));
    ops->answerInside = false;
    check();
    EXPECT_EQ(now().state, UpdaterState::checking);
    EXPECT_EQ(now().message, readyMessage);
    ops->answer();
}

TEST_F(Controller, CommandResults)
{
    // RegisterHost and CheckCommand return false here, while SnapshotCommand and Heartbeat return
    // true. None of the four starts an exchange.
    EXPECT_FALSE(controller->handle(RegisterHost { { "aloft" } }));
    EXPECT_TRUE(controller->handle(SnapshotCommand {}));
    EXPECT_FALSE(controller->handle(CheckCommand {}));
    EXPECT_TRUE(controller->handle(Heartbeat {}));
    EXPECT_EQ(ops->exchanges, 0);

    EXPECT_TRUE(controller->handle(SetMode { UpdateMode::automatic }));
    EXPECT_EQ(now().mode, UpdateMode::automatic);
    // A save failure makes SetMode refuse, and the mode already published stays.
    ops->setModeIssue = SettingsIssue::ioError;
    auto const before = controller->snapshot();
    EXPECT_FALSE(controller->handle(SetMode { UpdateMode::manual }));
    EXPECT_EQ(controller->snapshot(), before) << "a refused SetMode publishes nothing";
}

TEST_F(Controller, ValidateInstalledProducts)
{
    // Only these two products count as installed for the cases below.
    ops->products = { installed("aloft"), installed("halide") };
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i)
        many.push_back("aloft");
    struct Case { char const* name; std::vector<std::string> ids; bool valid; };
    // Only a non-empty list of distinct installed ids passes. The 65-id case repeats one id as
    // well, so it would fail on either count.
    std::vector<Case> const cases {
        { "none", {}, false },
        { "65 ids", many, false },
        { "a repeat", { "aloft", "halide", "aloft" }, false },
        { "an unknown id", { "aloft", "lattice" }, false },
        { "all installed", { "halide", "aloft" }, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(controller->validateInstalledProducts(c.ids), c.valid) << c.name;
}

TEST_F(Controller, DestructionWaitsForARunningResponseHandler)
{
    ops->answerInside = false;
    Latch inVerify;
    Latch release;
    // The fake calls this on the answerer thread while verifying. It signals, then blocks until
    // released, which keeps the response handler running.
    ops->duringVerify = [&] {
        inVerify.open();
        release.wait();
    };
    ops->verified.updates = { selectedUpdate("aloft") };
    std::atomic<bool> completed { false };
    controller->check(CheckReason::manual, [&](CheckResult) { completed = true; });
    // The answer arrives on another thread, so the handler is still parked in verify when
    // destruction starts.
    std::thread answerer([&] { ops->answer(); });
    ASSERT_TRUE(inVerify.waitFor(5s));

    std::atomic<bool> destroyed { false };
    std::thread destroyer([&] {
        controller.reset();
        destroyed = true;
    });
    // Gives the destroyer time to block. If reset() did not wait for the parked handler, destroyed
    // would already be true.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed.load());
    release.open();
    answerer.join();
    destroyer.join();
    // After the release, the check cancelled by destruction neither calls its callback nor stages
    // the verified update.
    EXPECT_FALSE(completed.load()) << "a check cancelled by destruction reports nothing";
    EXPECT_EQ(ops->staged, 0) << "nothing staged after the cancellation";
}

TEST_F(Controller, AnswerAfterDestructionIsIgnored)
{
    ops->answerInside = false;
    std::atomic<bool> completed { false };
    // The answer is held, so the controller is destroyed while the check is still waiting for it.
    controller->check(CheckReason::manual, [&](CheckResult) { completed = true; });
    controller.reset();
    // An answer arriving after the controller is gone must not reach the callback.
    ops->answer();
    EXPECT_FALSE(completed.load());
}

TEST_F(Controller, DestructionDiscardsPendingGroups)
{
    // Token 1 stays pending after the offer, and the destructor discards it.
    offer({ selectedUpdate("aloft") });
    controller.reset();
    EXPECT_EQ(ops->discardedCopy(), Tokens { token(1) });
}

// An apply started by a command still installs when a check on the poll
// thread replaces its groups.
TEST_F(Controller, ACheckDuringAnApplyDefersTheDiscard)
{
    offer({ selectedUpdate("aloft") });
    Latch inApply;
    Latch release;
    // Only the apply of token 1 parks on the latch. Applies of later tokens pass straight through.
    ops->during = [&](auto const& call) {
        if (call.tokens == Tokens { token(1) })
        {
            inApply.open();
            release.wait();
        }
    };
    std::atomic<bool> respondResult { false };
    // Respond runs on its own thread, standing in for the command server, so the test can run a
    // check while that apply is parked.
    std::thread server([&] { respondResult = controller->handle(Respond { UpdateDecision::updateOnce }); });
    ASSERT_TRUE(inApply.waitFor(5s));

    {
        std::lock_guard lock(ops->mutex);
        ops->settings.mode = UpdateMode::automatic; // its own automatic apply must wait for Respond or Retry
        // The new batch stages token 2 for the user group and token 3 for the system group.
        ops->verified.updates = { selectedUpdate("aloft"), selectedUpdate("halide", InstallScope::system) };
    }
    // returnsWithin fails the test if the check blocks on the running apply. The check must finish
    // and succeed.
    EXPECT_TRUE(returnsWithin([&] { EXPECT_EQ(check(), true); }));
    EXPECT_EQ(ops->discardedCopy(), Tokens {}) << "a package in use was discarded";
    EXPECT_EQ(now().state, UpdaterState::available);
    // The running apply still holds the controller's apply slot, so Retry is refused instead of
    // starting a second apply.
    EXPECT_FALSE(controller->handle(Retry {})) << "no second apply beside the running one";

    release.open();
    server.join();
    EXPECT_TRUE(respondResult.load());
    // Token 1 is discarded only after its apply returns, and that late apply does not overwrite
    // the new offer's snapshot.
    EXPECT_EQ(ops->discardedCopy(), Tokens { token(1) }) << "discarded once, after the apply";
    EXPECT_EQ(now().state, UpdaterState::available) << "the old apply publishes nothing over the new offer";
    EXPECT_EQ(now().products.size(), 2u);

    ops->during = nullptr;
    // With the latch hook removed, Retry applies token 2, then token 3, under a new transaction
    // id. maxConcurrentApplies being 1 shows that no two applies overlapped during the test.
    EXPECT_TRUE(controller->handle(Retry {}));
    auto const a = ops->appliesCopy();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].tokens, Tokens { token(2) });
    EXPECT_EQ(a[2].tokens, Tokens { token(3) });
    EXPECT_NE(a[1].transactionId, a[0].transactionId);
    EXPECT_EQ(now().state, UpdaterState::current);
    EXPECT_EQ(ops->discardedCopy(), (Tokens { token(1), token(2), token(3) }));
    EXPECT_EQ(ops->maxConcurrentApplies, 1);
}

// Resuming a deferred approval once its hosts are gone.
struct Deferred : Controller
{
    // Models a host that keeps the product loaded. The apply rule reads it on each call, and tests
    // flip it between calls.
    std::atomic<bool> hostHeld { true };

    void SetUp() override
    {
        make();
        // System scope needs elevation through the staged package but installs through the
        // selected route. User scope defers while the host is held and installs after.
        ops->applyKind = [this](auto const& call) {
            if (call.scope == InstallScope::system)
                return call.selected ? ApplyKind::installed : ApplyKind::elevationRequired;
            return hostHeld.load() ? ApplyKind::deferred : ApplyKind::installed;
        };
    }
};

TEST_F(Deferred, ResumesOnceTheHostsAreGone)
{
    for (auto mode : { UpdateMode::notify, UpdateMode::manual })
    {
        SCOPED_TRACE(static_cast<int>(mode));
        hostHeld = true;
        // Records are cleared directly, since no other thread touches the fake in this test.
        ops->applies.clear();
        ops->discarded.clear();
        offer({ selectedUpdate("aloft") }, mode);
        // Before any approval there is nothing to resume, so resumeDeferred returns false and
        // applies nothing.
        EXPECT_FALSE(controller->resumeDeferred()) << "nothing deferred yet";
        ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
        EXPECT_EQ(now().state, UpdaterState::readyToRestart);

        auto const published = controller->snapshot();
        // Each of the three resumes re-applies the same group under the same transaction while the
        // host holds. Each returns true and none publishes, so together with the Respond there are
        // four calls.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(controller->resumeDeferred());
        EXPECT_EQ(controller->snapshot(), published) << "a resume that still defers publishes nothing";
        EXPECT_TRUE(ops->discardedCopy().empty());
        auto const a = ops->appliesCopy();
        ASSERT_EQ(a.size(), 4u);
        for (auto const& call : a)
        {
            EXPECT_EQ(call.transactionId, a[0].transactionId);
            EXPECT_EQ(call.tokens, a[0].tokens);
        }

        hostHeld = false;
        // With the host gone the resume installs. The state becomes current, the message clears
        // and the token is discarded, so the next resume finds nothing and the total stays at five
        // applies.
        EXPECT_TRUE(controller->resumeDeferred());
        EXPECT_EQ(now().state, UpdaterState::current);
        EXPECT_EQ(now().message, "");
        EXPECT_EQ(ops->discardedCopy(), a[0].tokens);
        EXPECT_FALSE(controller->resumeDeferred());
        EXPECT_EQ(ops->appliesCopy().size(), 5u);
    }
}

TEST_F(Deferred, ANeverElevatesAndLeavesTheSystemGroupToRetry)
{
    // Respond applies the user group, which defers, and the system group, which needs elevation
    // through the staged package. The expected state is still readyToRestart.
    offer({ selectedUpdate("aloft", InstallScope::user), selectedUpdate("halide", InstallScope::system) });
    ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    EXPECT_EQ(now().state, UpdaterState::readyToRestart);
    ASSERT_EQ(ops->appliesCopy().size(), 2u);

    // A resume calls only the deferred user group, never the system group.
    EXPECT_TRUE(controller->resumeDeferred());
    auto a = ops->appliesCopy();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2].scope, InstallScope::user) << "only the deferred group is called";
    EXPECT_EQ(now().state, UpdaterState::readyToRestart);

    hostHeld = false;
    // Once the user group installs, the state shows elevationRequired for the remaining system
    // group, and nothing is left to resume.
    EXPECT_TRUE(controller->resumeDeferred());
    a = ops->appliesCopy();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[3].scope, InstallScope::user);
    EXPECT_EQ(now().state, UpdaterState::elevationRequired);
    EXPECT_FALSE(controller->resumeDeferred());

    // The system group waits for Retry, which takes the selected route and installs it.
    EXPECT_TRUE(controller->handle(Retry {}));
    a = ops->appliesCopy();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_TRUE(a[4].selected);
    EXPECT_EQ(a[4].scope, InstallScope::system);
    EXPECT_EQ(now().state, UpdaterState::current);
}

TEST_F(Deferred, NothingResumesAfterOtherOutcomesOrANewOffer)
{
    struct Case
    {
        char const* name;
        std::function<void(Deferred&)> after;
    };
    // Each case ends the deferred approval another way: a later pass needing elevation, a pass
    // that fails, a check offering another version with other bytes, or dismissAndManual.
    std::vector<Case> const cases {
        { "a pass ending 2", [](Deferred& t) { t.ops->applyKind = [](auto const&) { return ApplyKind::elevationRequired; }; EXPECT_TRUE(t.controller->handle(Retry {})); } },
        { "a pass ending 3", [](Deferred& t) { t.ops->applyKind = [](auto const&) { return ApplyKind::failed; }; EXPECT_TRUE(t.controller->handle(Retry {})); } },
        { "a new version offered", [](Deferred& t) {
              t.ops->verified.updates.at(0).availableVersion = "1.2.0";
              t.ops->verified.updates.at(0).package.sha256 = std::string(64, 'b');
              t.check();
          } },
        { "dismissAndManual", [](Deferred& t) { EXPECT_TRUE(t.controller->handle(Respond { UpdateDecision::dismissAndManual })); } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ops->applyKind = [](auto const&) { return ApplyKind::deferred; };
        offer({ selectedUpdate("aloft") });
        ASSERT_TRUE(controller->handle(Retry {}));
        ASSERT_EQ(now().state, UpdaterState::readyToRestart);
        c.after(*this);
        auto const calls = ops->appliesCopy().size();
        // A resume now would install, so the unchanged apply count proves that none was attempted.
        ops->applyKind = [](auto const&) { return ApplyKind::installed; };
        EXPECT_FALSE(controller->resumeDeferred());
        EXPECT_EQ(ops->appliesCopy().size(), calls);
    }
}

// A check between a deferred approval and the host's close: the same update
// keeps the approval and its route, so the resume installs it once the host
// has gone; another version (or other bytes) is a new offer that waits for
// the user's answer.
TEST_F(Deferred, ACheckOfferingTheSameUpdateKeepsADeferredApproval)
{
    struct Case
    {
        char const* name;
        InstallScope scope;
        bool tryAgain;           // approved by Try again after the elevation prompt, else by Respond
        char const* newVersion;  // offered by the check in between; null: the same update
        bool newBytes = false;
    };
    std::vector<Case> const cases {
        { "Respond, then the same update", InstallScope::user, false, nullptr },
        { "Try again, then the same update", InstallScope::system, true, nullptr },
        { "Respond, then a new version", InstallScope::user, false, "1.2.0" },
        { "Try again, then a new version", InstallScope::system, true, "1.2.0" },
        { "Try again, then the same version with other bytes", InstallScope::system, true, nullptr, true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        renew();
        // While the host is held every apply defers. After it is gone, system scope elevates
        // through the staged package and installs through the selected route.
        ops->applyKind = [this](auto const& call) {
            if (hostHeld.load())
                return ApplyKind::deferred;
            return call.scope == InstallScope::system && !call.selected ? ApplyKind::elevationRequired : ApplyKind::installed;
        };
        // On the Try again route the host is free at first, so Respond's staged system apply needs
        // elevation. The host is then held for the Retry that follows.
        hostHeld = c.tryAgain ? false : true;
        offer({ selectedUpdate("aloft", c.scope) });
        ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
        if (c.tryAgain)
        {
            ASSERT_EQ(now().state, UpdaterState::elevationRequired);
            hostHeld = true;
            ASSERT_TRUE(controller->handle(Retry {}));
        }
        ASSERT_EQ(now().state, UpdaterState::readyToRestart);
        auto const firstId = ops->appliesCopy().front().transactionId;

        {
            std::lock_guard lock(ops->mutex);
            // Edits the batch the next check returns. A new version also gets other package bytes,
            // and newBytes changes only the bytes.
            auto& update = ops->verified.updates.at(0);
            if (c.newVersion)
            {
                update.availableVersion = c.newVersion;
                update.package.sha256 = std::string(64, 'b');
            }
            if (c.newBytes)
                update.package.sha256 = std::string(64, 'c');
        }
        EXPECT_EQ(check(), true);
        // The approval survives only when both the version and the package bytes match the
        // approved update.
        bool const kept = c.newVersion == nullptr && !c.newBytes;
        EXPECT_EQ(now().state, kept ? UpdaterState::readyToRestart : UpdaterState::available);
        EXPECT_EQ(now().message, readyMessage);
        // The check stages its own package as token 2, and the old token 1 is discarded whether or
        // not the approval is kept.
        EXPECT_EQ(ops->discardedCopy(), Tokens { token(1) }) << "the new check's own package replaces the old";
        auto const calls = ops->appliesCopy().size();

        hostHeld = false;
        EXPECT_EQ(controller->resumeDeferred(), kept);
        auto const a = ops->appliesCopy();
        if (!kept)
        {
            EXPECT_EQ(a.size(), calls) << "nothing installs before the user answers the new offer";
            EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce })) << "the new offer is open";
            continue;
        }
        ASSERT_EQ(a.size(), calls + 1);
        // The resume keeps the approval's transaction and route: selected after Try again, the
        // staged package after Respond.
        EXPECT_EQ(a.back().selected, c.tryAgain) << "the approval's own route";
        EXPECT_EQ(a.back().transactionId, firstId);
        if (!c.tryAgain)
        {
            EXPECT_EQ(a.back().tokens, Tokens { token(2) }) << "the package the check staged, never the spent one";
        }
        EXPECT_EQ(now().state, UpdaterState::current);
        EXPECT_EQ(now().message, "");
        EXPECT_FALSE(controller->resumeDeferred());
        EXPECT_FALSE(controller->handle(Respond { UpdateDecision::updateOnce })) << "nothing left to answer";
    }
}

// Only an approval that waits for hosts is carried. After an attempt that
// needed elevation or failed, a check that offers the same update again is a
// new offer: the user is asked again (or, in automatic mode, the check
// installs it at once), through the staged package and a new transaction.
TEST_F(Controller, ACheckAfterAnElevationOrAFailureCarriesNoApproval)
{
    struct Case
    {
        char const* name;
        ApplyKind outcome;    // of every attempt
        UpdateMode mode;
        bool tryAgain;        // approved by Try again, else by Respond
        UpdaterState after;   // published by that attempt
    };
    std::vector<Case> const cases {
        { "elevation required, notify", ApplyKind::elevationRequired, UpdateMode::notify, false, UpdaterState::elevationRequired },
        { "failed, notify", ApplyKind::failed, UpdateMode::notify, false, UpdaterState::retryableError },
        { "elevation required after Try again, notify", ApplyKind::elevationRequired, UpdateMode::notify, true,
          UpdaterState::elevationRequired },
        { "elevation required, automatic", ApplyKind::elevationRequired, UpdateMode::automatic, false,
          UpdaterState::elevationRequired },
        { "failed after Try again, automatic", ApplyKind::failed, UpdateMode::automatic, true, UpdaterState::retryableError },
    };
    // A case that stops at an assertion leaves the next ones to run.
    auto const run = [this](Case const& c) {
        renew();
        // Every attempt gives this case's outcome. The lambda captures c by reference, which is
        // valid because run is called inside the loop while c is alive.
        ops->applyKind = [&c](auto const&) { return c.outcome; };
        offer({ selectedUpdate("halide", InstallScope::system) }, c.mode);
        if (c.tryAgain)
        {
            ASSERT_TRUE(controller->handle(Retry {}));
        }
        else
        {
            ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
        }
        ASSERT_EQ(now().state, c.after);
        auto const before = ops->appliesCopy();
        ASSERT_FALSE(before.empty());

        // The same update is offered again. Because the last attempt did not defer, this is
        // treated as a new offer.
        EXPECT_EQ(check(), true);
        auto a = ops->appliesCopy();
        if (c.mode == UpdateMode::automatic)
        {
            ASSERT_EQ(a.size(), before.size() + 1) << "the check installs the new offer itself";
            EXPECT_EQ(now().state, c.after);
        }
        else
        {
            EXPECT_EQ(a.size(), before.size()) << "nothing installs before the user answers";
            EXPECT_EQ(now().state, UpdaterState::available);
            EXPECT_EQ(now().message, "");
            EXPECT_FALSE(controller->resumeDeferred());
            EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce })) << "the new offer is open";
            a = ops->appliesCopy();
            ASSERT_EQ(a.size(), before.size() + 1);
        }
        EXPECT_FALSE(a.back().selected) << "a new offer's first attempt goes through the staged package";
        EXPECT_EQ(a.back().tokens, Tokens { token(2) });
        // The new offer's apply runs under a new transaction, not the id of the earlier attempt.
        EXPECT_NE(a.back().transactionId, before.back().transactionId);
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST_F(Deferred, NoResumeWhileACheckRuns)
{
    offer({ selectedUpdate("aloft") });
    ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    ops->answerInside = false;
    // With the answer held, the check is still running, and resumeDeferred refuses during it.
    check();
    EXPECT_FALSE(controller->resumeDeferred());
    ops->answer();
}

// Commands at awkward moments: the result the controller gives, and that
// nothing is applied twice.
TEST_F(Controller, CommandsAtAnyTime)
{
    // One awkward moment: what runs before, the command, the result it must return, the state
    // afterwards and the total apply count.
    struct Case
    {
        char const* name;
        std::function<void(Controller&)> before;
        UpdaterCommand command;
        bool result;
        UpdaterState state;
        std::size_t applies;
    };
    auto const offered = [](Controller& t) { t.offer({ selectedUpdate("aloft") }); };
    // Leaves a spent offer: Respond has already been answered and its apply deferred.
    auto const deferredOffer = [](Controller& t) {
        t.offer({ selectedUpdate("aloft") });
        t.ops->applyKind = [](auto const&) { return ApplyKind::deferred; };
        EXPECT_TRUE(t.controller->handle(Respond { UpdateDecision::updateOnce }));
    };
    std::vector<Case> const cases {
        { "Respond with nothing offered", [](Controller&) {}, Respond { UpdateDecision::updateOnce }, false, UpdaterState::idle, 0 },
        { "Retry with nothing offered", [](Controller&) {}, Retry {}, false, UpdaterState::idle, 0 },
        { "Respond twice", deferredOffer, Respond { UpdateDecision::updateOnce }, false, UpdaterState::readyToRestart, 1 },
        { "Retry after everything installed", [](Controller& t) { t.offer({ selectedUpdate("aloft") }); EXPECT_TRUE(t.controller->handle(Retry {})); },
          Retry {}, false, UpdaterState::current, 1 },
        { "Respond during a check", [](Controller& t) { t.ops->answerInside = false; t.check(); },
          Respond { UpdateDecision::updateOnce }, false, UpdaterState::checking, 0 },
        { "Retry during a check", [](Controller& t) { t.ops->answerInside = false; t.check(); }, Retry {}, false,
          UpdaterState::checking, 0 },
        { "SetMode whose save fails", [](Controller& t) { t.ops->setModeIssue = SettingsIssue::ioError; }, SetMode { UpdateMode::automatic },
          false, UpdaterState::idle, 0 },
        { "Respond whose save fails", [](Controller& t) { t.offer({ selectedUpdate("aloft") }); t.ops->decideIssue = SettingsIssue::ioError; },
          Respond { UpdateDecision::updateOnce }, false, UpdaterState::retryableError, 0 },
        { "Respond notNow on an offer", offered, Respond { UpdateDecision::notNow }, true, UpdaterState::available, 0 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        renew();
        c.before(*this);
        // returnsWithin fails the test if the command blocks, for example on a check whose answer
        // is still held.
        EXPECT_TRUE(returnsWithin([&] { EXPECT_EQ(controller->handle(c.command), c.result); }));
        EXPECT_EQ(now().state, c.state);
        EXPECT_EQ(ops->appliesCopy().size(), c.applies);
        // Releases the answer held in the check cases before the controller is destroyed.
        ops->answer();
        controller.reset();
    }

    // A Respond refused for its settings re-opens the offer.
    renew();
    offered(*this);
    ops->decideIssue = SettingsIssue::ioError;
    // The refused Respond leaves the offer open. After the save succeeds, the same decision is
    // accepted and applies once.
    EXPECT_FALSE(controller->handle(Respond { UpdateDecision::updateOnce }));
    ops->decideIssue = SettingsIssue::none;
    EXPECT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    EXPECT_EQ(ops->appliesCopy().size(), 1u);
}

TEST_F(Controller, RetryOrRespondDuringAnApplyIsRefused)
{
    offer({ selectedUpdate("aloft") });
    Latch inApply;
    Latch release;
    // Parks the first apply until released, so the calls below land while an apply is running.
    ops->during = [&](auto const&) {
        inApply.open();
        release.wait();
    };
    // Retry on another thread stands in for a command server and holds the apply open.
    std::thread server([&] { EXPECT_TRUE(controller->handle(Retry {})); });
    ASSERT_TRUE(inApply.waitFor(5s));
    EXPECT_FALSE(controller->handle(Retry {}));
    EXPECT_FALSE(controller->handle(Respond { UpdateDecision::updateOnce }));
    // While the apply runs, Retry, Respond and resumeDeferred are all refused, and none of them
    // adds an apply.
    EXPECT_FALSE(controller->resumeDeferred());
    release.open();
    server.join();
    EXPECT_EQ(ops->appliesCopy().size(), 1u);
    EXPECT_EQ(ops->maxConcurrentApplies, 1);
}

}
}

namespace qw::update {
namespace {

// Try again from a host that has the product, then the host closes: the
// resume installs through the retry route (fresh staging, elevation allowed),
// once; an automatic pass that ended deferred never elevates on resume.
TEST_F(Deferred, ATryAgainDeferredByAHostInstallsOnceTheHostCloses)
{
    // The staged package installs user scope once the host is free, and needs elevation for system
    // scope. The selected route defers while the host is held and installs once it is free.
    ops->applyKind = [this](auto const& call) {
        if (!call.selected)
            return call.scope == InstallScope::system ? ApplyKind::elevationRequired : (hostHeld.load() ? ApplyKind::deferred : ApplyKind::installed);
        return hostHeld.load() ? ApplyKind::deferred : ApplyKind::installed;
    };
    // With the host free, Respond's staged system apply needs elevation. The Retry that follows
    // runs with the host held and defers.
    hostHeld = false;
    offer({ selectedUpdate("halide", InstallScope::system) });
    std::vector<UpdaterState> seen;
    ASSERT_TRUE(controller->handle(Respond { UpdateDecision::updateOnce }));
    seen.push_back(now().state);
    hostHeld = true;
    ASSERT_TRUE(controller->handle(Retry {}));
    seen.push_back(now().state);
    EXPECT_EQ(now().message, readyMessage);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(controller->resumeDeferred()) << "the approved retry waits for the host";
    seen.push_back(now().state);
    hostHeld = false;
    EXPECT_TRUE(controller->resumeDeferred());
    seen.push_back(now().state);
    EXPECT_FALSE(controller->resumeDeferred());
    EXPECT_EQ(seen, (std::vector<UpdaterState> { UpdaterState::elevationRequired, UpdaterState::readyToRestart,
                                                  UpdaterState::readyToRestart, UpdaterState::current }));
    auto const a = ops->appliesCopy();
    // Six applies: one from Respond, one from Retry, three resumes while held and the final resume
    // that installs. Every apply after the first takes the selected route.
    ASSERT_EQ(a.size(), 6u);
    EXPECT_FALSE(a[0].selected);
    for (std::size_t i = 1; i < a.size(); ++i)
        EXPECT_TRUE(a[i].selected) << i << ": the retry route, never the spent tokens";

    // Automatic mode: the pass inside the check defers, the resume once the
    // host has gone goes through the staged packages, which never elevate.
    renew();
    ops->applyKind = [this](auto const& call) {
        if (hostHeld.load())
            return ApplyKind::deferred;
        return call.scope == InstallScope::system && !call.selected ? ApplyKind::elevationRequired : ApplyKind::installed;
    };
    hostHeld = true;
    // In automatic mode the check itself applies the staged package, which defers while the host
    // is held.
    offer({ selectedUpdate("halide", InstallScope::system) }, UpdateMode::automatic);
    EXPECT_EQ(now().state, UpdaterState::readyToRestart);
    hostHeld = false;
    // The resume goes through the staged package again, so the system group needs elevation
    // instead of installing, and nothing is left to resume.
    EXPECT_TRUE(controller->resumeDeferred());
    EXPECT_EQ(now().state, UpdaterState::elevationRequired);
    EXPECT_FALSE(controller->resumeDeferred());
    auto const b = ops->appliesCopy();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_FALSE(b[0].selected);
    EXPECT_FALSE(b[1].selected) << "a resume of an automatic pass never elevates";
}

}
}
