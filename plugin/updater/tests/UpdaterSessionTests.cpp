/*
 * Tests the updater UI adapter and updater sessions. UpdaterUiSnapshotAdapter turns shared
 * UpdaterSnapshot values into view structs whose sequence rises only when the content differs from
 * the last snapshot it adapted. It also maps enum values it does not know to fallbacks and caps
 * the rows at 64. The session tests start a ServerHarness and point XDG_RUNTIME_DIR at its runtime
 * directory so makeUpdaterSession reaches it, then watch the commands the service receives and the
 * results that checks report. The last test uses an empty runtime directory to show a session with
 * no service refusing checks.
 */
#include "plugin/updater/UpdaterSession.h"
#include "plugin/updater/UpdaterUiSnapshotAdapter.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::eventually;
using qw::test::ServerHarness;

// Wraps a snapshot in the shared const pointer that adapt takes, so each case can build its value
// inline.
std::shared_ptr<const UpdaterSnapshot> share(UpdaterSnapshot s)
{
    return std::make_shared<const UpdaterSnapshot>(std::move(s));
}

TEST(UpdaterUiSnapshotAdapter, SequenceMovesOnAnyChange)
{
    UpdaterSnapshot base;
    base.state = UpdaterState::available;
    base.message = "An update is available.";
    base.products = { { "aloft", "1.0.0", "1.1.0" } };

    // Each case edits one field of a copy of base; bumps says whether the adapter must treat that
    // edit as new content.
    struct Case
    {
        char const* name;
        std::function<void(UpdaterSnapshot&)> change;
        bool bumps;
    };
    Case const cases[] = {
        { "same content", [](UpdaterSnapshot&) {}, false },
        { "check request id", [](UpdaterSnapshot& s) { s.checkRequestId = "3"; }, true },
        { "check succeeded", [](UpdaterSnapshot& s) { s.checkSucceeded = true; }, true },
        { "outcome", [](UpdaterSnapshot& s) { s.updateOutcome = UpdateOutcome::withheld; }, true },
        { "message", [](UpdaterSnapshot& s) { s.message += "!"; }, true },
        { "available version", [](UpdaterSnapshot& s) { s.products[0].availableVersion = "1.2.0"; }, true },
        { "mode", [](UpdaterSnapshot& s) { s.mode = UpdateMode::manual; }, true },
    };
    for (auto const& c : cases)
    {
        // A fresh adapter for each case, so the first adapt always gives sequence 1 and the edited
        // snapshot then gives 2 or stays at 1.
        UpdaterUiSnapshotAdapter adapter;
        EXPECT_EQ(adapter.adapt(share(base)).sequence, 1u) << c.name;
        auto changed = base;
        c.change(changed);
        auto const view = adapter.adapt(share(changed));
        EXPECT_EQ(view.sequence, c.bumps ? 2u : 1u) << c.name;
        // Adapting equal content again must keep the sequence, so repeated polling does not look
        // like a change.
        EXPECT_EQ(adapter.adapt(share(changed)).sequence, view.sequence) << c.name << ": polled again";
    }

    // Back to an earlier content is still a change.
    UpdaterUiSnapshotAdapter adapter;
    auto other = base;
    other.message = "x";
    adapter.adapt(share(base));
    adapter.adapt(share(other));
    // Adapting base, then other, then base gives 1, 2 and 3, because the adapter compares only
    // with the last snapshot, not with any earlier one.
    EXPECT_EQ(adapter.adapt(share(base)).sequence, 3u);

    // An empty pointer is the default view and changes nothing.
    auto const none = adapter.adapt(nullptr);
    EXPECT_EQ(none.sequence, 0u);
    EXPECT_EQ(none.state, qw::spec::UpdaterState::idle);
    // After the null call the last content is still base, so adapting base again stays at 3.
    EXPECT_EQ(adapter.adapt(share(base)).sequence, 3u);
}

TEST(UpdaterUiSnapshotAdapter, ViewFields)
{
    struct Case
    {
        char const* name;
        std::int32_t mode;
        std::int32_t state;
        qw::spec::UpdaterMode viewMode;
        qw::spec::UpdaterState viewState;
    };
    using ViewState = qw::spec::UpdaterState;
    // Raw integers are cast into the enums to show which values map straight through and which
    // fall back: an out-of-range mode shows notify, and an out-of-range or negative state shows
    // idle.
    Case const cases[] = {
        { "automatic", 0, 1, qw::spec::UpdaterMode::automatic, ViewState::checking },
        { "notify", 1, 6, qw::spec::UpdaterMode::notify, ViewState::current },
        { "manual", 2, 7, qw::spec::UpdaterMode::manual, ViewState::retryableError },
        { "mode 7 shows notify", 7, 0, qw::spec::UpdaterMode::notify, ViewState::idle },
        { "state 12 shows idle", 1, 12, qw::spec::UpdaterMode::notify, ViewState::idle },
        { "negative state shows idle", -1, -1, qw::spec::UpdaterMode::notify, ViewState::idle },
    };
    for (auto const& c : cases)
    {
        UpdaterSnapshot s;
        s.mode = UpdateMode(c.mode);
        s.state = UpdaterState(c.state);
        UpdaterUiSnapshotAdapter adapter;
        auto const view = adapter.adapt(share(s));
        EXPECT_EQ(view.mode, c.viewMode) << c.name;
        EXPECT_EQ(view.state, c.viewState) << c.name;
    }

    UpdaterSnapshot many;
    many.message = "Mise \xc3\xa0 jour \xe2\x80\x99";
    // 70 products exceed the row cap, so only the first 64 appear, in order, each with a label
    // equal to its id.
    for (int i = 0; i < 70; ++i)
        many.products.push_back({ "p" + std::to_string(i), "1." + std::to_string(i), "2." + std::to_string(i) });
    UpdaterUiSnapshotAdapter adapter;
    auto const view = adapter.adapt(share(many));
    EXPECT_EQ(view.rowCount, 64u);
    // The message holds multi-byte UTF-8, which must come through as the same text once decoded as
    // UTF-8.
    EXPECT_EQ(view.message, juce::String::fromUTF8("Mise \xc3\xa0 jour \xe2\x80\x99"));
    for (std::size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ(view.rows[i].productId, juce::String("p" + std::to_string(i)));
        EXPECT_EQ(view.rows[i].productLabel, view.rows[i].productId);
        EXPECT_EQ(view.rows[i].installedVersion, juce::String("1." + std::to_string(i)));
        EXPECT_EQ(view.rows[i].availableVersion, juce::String("2." + std::to_string(i)));
    }
}

// Points the sessions of this process at a runtime directory for one test.
qw::test::ScopedEnvironment runtimeDirectory(std::filesystem::path const& dir)
{
    return { "XDG_RUNTIME_DIR", dir.c_str() };
}

// Holds the commands seen by the harness handler, which may run on another thread, so both the
// push and the read take the mutex; all returns a copy.
struct Recorded
{
    std::mutex mutex;
    std::vector<UpdaterCommand> commands;
    std::vector<UpdaterCommand> all()
    {
        std::lock_guard lock(mutex);
        return commands;
    }
};

TEST(UpdaterSession, ReachesTheServiceThroughTheSharedClient)
{
    Recorded recorded;
    ServerHarness server([&](UpdaterServerDependencies& d) {
        auto inner = d.handle;
        // Wraps the harness's own handler: it records first and then forwards, so replies are
        // unchanged.
        d.handle = [&recorded, inner](UpdaterCommand const& command) {
            {
                std::lock_guard lock(recorded.mutex);
                recorded.commands.push_back(command);
            }
            return inner(command);
        };
    });
    ASSERT_EQ(server.startStatus(), 0);
    auto const runtime = runtimeDirectory(server.runtime);

    auto first = makeUpdaterSession("aloft");
    EXPECT_EQ(first->snapshot().sequence, 1u) << "a new session starts at 1";
    // The reply to the session's opening snapshot request arrives asynchronously and moves the
    // sequence to 2.
    ASSERT_TRUE(eventually([&] { return first->snapshot().message == "handled 1"; }));
    EXPECT_EQ(first->snapshot().sequence, 2u);

    // A second session over the same product: the same connection, its own sequence.
    auto second = makeUpdaterSession("aloft");
    EXPECT_EQ(second->snapshot().sequence, 1u);
    // The second session sees the handled message at once instead of waiting for its own reply.
    EXPECT_EQ(second->snapshot().message, "handled 1");

    // Values outside the enumerations reach nothing; the retry after them does.
    first->setMode(qw::spec::UpdaterMode(3));
    first->respond(qw::spec::UpdaterDecision(4));
    first->respond(qw::spec::UpdaterDecision(-1));
    first->retry();
    ASSERT_TRUE(eventually([&] { return recorded.all().size() == 2; }));
    // Waits on after the count reaches two, so any command sent late for the invalid values would
    // still show up and fail the size check.
    std::this_thread::sleep_for(200ms);
    auto const commands = recorded.all();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], UpdaterCommand { SnapshotCommand {} });
    EXPECT_EQ(commands[1], UpdaterCommand { Retry {} });
    // A single connected host shows that both sessions share one client connection.
    EXPECT_EQ(server.hosts.count("connected"), 1u);

    // An answered check reports its success; one whose connection drops, false.
    std::atomic<int> calls { 0 };
    std::atomic<bool> result { false };
    auto remember = [&](bool ok) {
        result = ok;
        ++calls;
    };
    first->check(remember);
    ASSERT_TRUE(eventually([&] { return server.pendingChecks() == 1; }));
    server.answerChecks(true);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(result);

    first->check(remember);
    ASSERT_TRUE(eventually([&] { return server.pendingChecks() == 1; }));
    server.answerChecks(false);
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    EXPECT_FALSE(result);

    first->check(remember);
    ASSERT_TRUE(eventually([&] { return server.pendingChecks() == 1; }));
    // Set to true first, so only a false delivered by the dropped connection passes the check
    // below.
    result = true;
    server.stop();
    ASSERT_TRUE(eventually([&] { return calls == 3; }));
    EXPECT_FALSE(result) << "dropped connection";
}

TEST(UpdaterSession, WithoutAServiceChecksCompleteFalse)
{
    qw::test::TempDir empty("qw-noservice");
    auto const runtime = runtimeDirectory(empty.path());
    auto session = makeUpdaterSession("aloft");

    // A full queue refuses at once, on the calling thread.
    for (int i = 0; i < 80; ++i)
        session->check();
    int calls = 0;
    bool result = true;
    session->check([&](bool ok) {
        result = ok;
        ++calls;
    });
    // The callback ran on this thread before check returned, which is why plain ints suffice here
    // without atomics.
    EXPECT_EQ(calls, 1) << "answered before check returned";
    EXPECT_FALSE(result);
    // A refused check leaves the snapshot untouched: still idle, still at sequence 1.
    EXPECT_EQ(session->snapshot().state, qw::spec::UpdaterState::idle);
    EXPECT_EQ(session->snapshot().sequence, 1u);
}

}
}
