/*
 * Drives UpdaterClient end to end against a real server run by ServerHarness, through a channel
 * that logs every connect, written command and read reply in the shared ChannelLog. Served ties
 * the two together: it wraps the server's command handler so HandledLog sees each command the
 * server handles, and by default freezes the server's clock so connections end only when a test
 * moves time. Each test acquires clients for product names and drives them, using eventually and
 * queued to wait for results. It then compares the logged connects, writes, replies or back-off
 * waits with exact expectations. SetUp clears ChannelLog before each test because every recording
 * channel in the process writes to it.
 */
#include "plugin/updater/client/UpdaterClient.h"
#include "support/ClientTestSupport.h"
#include "tests/support/Watchdog.h"
#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qw::test::ChannelEvent;
using qw::test::ChannelLog;
using qw::test::eventually;
using qw::test::queued;
using qw::test::ServerHarness;

// The commands the harness's server handled, in order, with their reply text.
struct HandledLog
{
    // Guards commands: the server's handler adds from its own thread while the test reads.
    std::mutex mutex;
    std::vector<UpdaterCommand> commands;

    void add(UpdaterCommand const& command)
    {
        std::lock_guard lock(mutex);
        commands.push_back(command);
    }
    std::vector<UpdaterCommand> all()
    {
        std::lock_guard lock(mutex);
        // Returns a copy, so the caller can inspect it while the server keeps adding.
        return commands;
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return commands.size();
    }
};

// A harness whose server records every command it handles. Its clock stands
// still unless the test moves time itself: the server's limits (a silent
// connection ends after 5 s) then never end a connection because the machine
// is slow, so a test can count the connections it caused.
enum class ServerTime
{
    // The server's now always returns the same default time point, so no limit measured from it
    // ever runs out.
    frozen,
    // Leaves the harness's own clock in place, so a test can move it with advance.
    harness,
};

struct Served
{
    // Declared before server, so it is built before, and destroyed after, the server whose handler
    // writes to it through this.
    HandledLog handled;
    ServerHarness server;

    explicit Served(std::function<void(UpdaterServerDependencies&)> adjust = {}, ServerTime time = ServerTime::frozen)
        : server([this, adjust, time](UpdaterServerDependencies& d) {
              // Wraps the handler the harness already set, so each command is first recorded and
              // then answered as before.
              auto inner = d.handle;
              d.handle = [this, inner](UpdaterCommand const& command) {
                  handled.add(command);
                  return inner(command);
              };
              if (time == ServerTime::frozen)
                  d.now = [] { return std::chrono::steady_clock::time_point {}; };
              // Applied after the recording wrapper, so a test's own handler wraps that one and
              // every command it passes on is still recorded.
              if (adjust)
                  adjust(d);
          })
    {
        // A failed start is reported but does not abort construction; the test's later waits then
        // fail.
        EXPECT_EQ(server.startStatus(), 0);
    }

    std::string endpoint() const { return server.socket().string(); }

    // The tests show that two acquires with the same endpoint and factory share one connection,
    // while another factory gets a connection of its own.
    UpdaterClient acquire(std::string const& product, UpdaterChannelFactory factory = qw::test::recordingChannel,
                          UpdaterClientTestHooks* hooks = nullptr)
    {
        return UpdaterClient::acquireForTesting(endpoint(), product, factory, hooks);
    }

    bool connectedOnce(UpdaterClient const& client)
    {
        // True once the client's published snapshot carries the text of the first reply; false if
        // eventually gives up first.
        return eventually([&] { return client.snapshot()->message == "handled 1"; });
    }
};

// The server recorded a registration of exactly these ids.
bool registeredWith(ServerHarness const& server, std::vector<std::string> const& ids)
{
    // Only a connected notice with the same ids in the same order counts, so the tests pass the
    // ids sorted.
    for (auto const& notice : server.hosts.notices())
        if (notice.kind == "connected" && notice.productIds == ids)
            return true;
    return false;
}

// Maps commands to their variant index, the number the channel log keeps in its command field.
std::vector<std::size_t> indices(std::vector<UpdaterCommand> const& commands)
{
    std::vector<std::size_t> out;
    for (auto const& c : commands)
        out.push_back(c.index());
    return out;
}

class UpdaterClientTest : public ::testing::Test
{
protected:
    // ChannelLog is one process-wide log, so each test starts from an empty one.
    void SetUp() override { ChannelLog::shared().reset(); }
};

TEST_F(UpdaterClientTest, RegistersThenAsksForTheStateAndSharesOneConnection)
{
    Served s;
    auto vellum = s.acquire("vellum");
    auto aloft = s.acquire("aloft");
    // Both products arrive in one registration, listed in sorted order whichever was acquired
    // first.
    ASSERT_TRUE(eventually([&] { return registeredWith(s.server, { "aloft", "vellum" }); }));
    ASSERT_TRUE(s.connectedOnce(aloft));
    // The two clients must return the very same snapshot object, not equal copies.
    EXPECT_EQ(vellum.snapshot(), aloft.snapshot()) << "one published snapshot";

    // The first two writes of every connection: registration, then snapshot.
    auto const events = ChannelLog::shared().events();
    std::vector<int> writes;
    for (auto const& e : events)
        if (e.kind == ChannelEvent::write)
            writes.push_back(e.command);
    // Whatever connections happened, the last two writes must be command 0, the registration, then
    // command 1, the snapshot request.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], 0);
    EXPECT_EQ(writes.back(), 1);

    // Again in the other order, on a fresh runtime directory.
    Served t;
    auto a = t.acquire("aloft");
    auto v = t.acquire("vellum");
    ASSERT_TRUE(eventually([&] { return registeredWith(t.server, { "aloft", "vellum" }); }));

    // A repeat sends nothing: no new connection, no new registration.
    ASSERT_TRUE(t.connectedOnce(a));
    auto const connects = ChannelLog::shared().count(ChannelEvent::connect);
    auto const handled = t.handled.size();
    // Acquiring a registered product again on the same endpoint and factory; the 300 ms pause
    // gives any stray connect or command time to show up.
    auto again = t.acquire("aloft");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::connect), connects);
    EXPECT_EQ(t.handled.size(), handled);

    // Another factory, or another endpoint, has a connection of its own.
    auto const records = t.server.hosts.count("connected");
    // otherRecordingChannel counts as a different factory, so this client opens its own connection
    // and sends one more handled command, while the server's connected records stay the same.
    auto other = t.acquire("aloft", qw::test::otherRecordingChannel);
    ASSERT_TRUE(eventually([&] { return t.handled.size() == handled + 1; }));
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::connect), connects + 1);
    EXPECT_EQ(t.server.hosts.count("connected"), records) << "the same ids from the same process: no new record";
}

TEST_F(UpdaterClientTest, NewProductWhileConnectedReRegistersAndCompletesChecksEmpty)
{
    Served s;
    auto aloft = s.acquire("aloft");
    ASSERT_TRUE(s.connectedOnce(aloft));
    std::atomic<int> calls { 0 };
    std::atomic<bool> empty { false };
    // The check waits at the server; acquiring vellum then forces a re-registration, and the
    // pending check must be completed once with a null snapshot.
    ASSERT_TRUE(aloft.check([&](auto snapshot) {
        empty = snapshot == nullptr;
        ++calls;
    }));
    ASSERT_TRUE(eventually([&] { return s.server.pendingChecks() == 1; }));
    auto vellum = s.acquire("vellum");
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(empty);
    ASSERT_TRUE(eventually([&] { return registeredWith(s.server, { "aloft", "vellum" }); }));
    s.server.answerChecks(true);
}

TEST_F(UpdaterClientTest, CommandsQueuedOfflineGoOutInOrderAfterRegistration)
{
    Served s;
    // With the server stopped, every command below is queued offline.
    s.server.stop();
    auto client = s.acquire("aloft");

    // 64 commands of every plain kind, then the 65th is refused.
    std::vector<UpdaterCommand> expected;
    // Cycles through setMode, respond, retry and check so the queue holds each plain kind; it
    // accepts 64 and refuses the 65th, with or without a callback.
    for (int i = 0; i < 64; ++i)
    {
        switch (i % 4)
        {
        case 0: ASSERT_TRUE(queued([&] { return client.setMode(UpdateMode(i % 3)); })); expected.push_back(SetMode { UpdateMode(i % 3) }); break;
        case 1: ASSERT_TRUE(queued([&] { return client.respond(UpdateDecision(i % 4)); })); expected.push_back(Respond { UpdateDecision(i % 4) }); break;
        case 2: ASSERT_TRUE(queued([&] { return client.retry(); })); expected.push_back(Retry {}); break;
        default: ASSERT_TRUE(queued([&] { return client.check(); })); expected.push_back(CheckCommand {}); break;
        }
    }
    EXPECT_FALSE(client.retry());
    EXPECT_FALSE(client.check([](auto) {}));

    ASSERT_EQ(s.server.restart(), 0);
    // 65 handled commands: the snapshot request sent after registration, then the 64 queued ones
    // in the order they were queued.
    ASSERT_TRUE(eventually([&] { return s.handled.size() == 65; }, 30s));
    auto const handled = s.handled.all();
    EXPECT_EQ(handled.front(), UpdaterCommand { SnapshotCommand {} });
    EXPECT_EQ(std::vector<UpdaterCommand>(handled.begin() + 1, handled.end()), expected);
    // A single write of command 0 means one registration, hence one connection carried everything.
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::write, 0), 1u) << "all went out on one connection";
}

TEST_F(UpdaterClientTest, SweepDropsUnsentIdChecksAndKeepsTheRestInItsOrder)
{
    Served s;
    s.server.stop();
    auto client = s.acquire("aloft");

    std::mutex mutex;
    std::vector<int> order;
    // Eleven checks with ids "1" to "11": the sweep runs them byte-wise.
    for (int i = 1; i <= 11; ++i)
        ASSERT_TRUE(queued([&] { return client.check([&, i](auto snapshot) {
            // While offline, checks carrying an id are completed with a null snapshot and never
            // reach the server.
            EXPECT_EQ(snapshot, nullptr);
            std::lock_guard lock(mutex);
            order.push_back(i);
        }); }));
    ASSERT_TRUE(queued([&] { return client.check(); }));
    ASSERT_TRUE(queued([&] { return client.setMode(UpdateMode::manual); }));
    ASSERT_TRUE(queued([&] { return client.respond(UpdateDecision::notNow); }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 11;
    }));
    // Request ids are strings, so byte-wise order puts "10" and "11" after "1" and before "2": 1,
    // 10, 11, 2, then 3 to 9.
    EXPECT_EQ(order, (std::vector<int> { 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9 }));

    ASSERT_EQ(s.server.restart(), 0);
    ASSERT_TRUE(eventually([&] { return s.handled.size() == 4; }));
    std::this_thread::sleep_for(200ms);
    // Four commands reach the server: the snapshot request, then the id-less check, the mode and
    // the response in the order queued.
    EXPECT_EQ(indices(s.handled.all()), (std::vector<std::size_t> { 1, 3, 2, 4 }));
    EXPECT_EQ(s.server.pendingChecks(), 0u) << "no id-carrying check reached the service";
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::write, 3), 1u);
}

TEST_F(UpdaterClientTest, PendingCheckLimitAndTheAnsweringSnapshot)
{
    Served s;
    auto client = s.acquire("aloft");
    ASSERT_TRUE(s.connectedOnce(client));

    std::atomic<int> answered { 0 };
    std::atomic<bool> sameObject { true };
    // 64 checks with ids fill the limit of pending checks.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(queued([&] { return client.check([&](std::shared_ptr<const UpdaterSnapshot> snapshot) {
            // Each callback must get a non-null snapshot that reports a successful check and is
            // the very object snapshot() returns at that moment.
            if (! snapshot || snapshot != client.snapshot() || ! snapshot->checkSucceeded)
                sameObject = false;
            ++answered;
        }); }));
    ASSERT_TRUE(eventually([&] { return s.server.pendingChecks() == 64; }, 30s));
    // The 65th check with a callback is refused while 64 are pending; a check without a callback
    // is not held back by that limit.
    EXPECT_FALSE(client.check([](auto) {})) << "64 checks pending";
    EXPECT_TRUE(queued([&] { return client.check(); })) << "a check without id still goes";

    EXPECT_EQ(s.server.answerChecks(true), 64u);
    ASSERT_TRUE(eventually([&] { return answered == 64; }));
    EXPECT_TRUE(sameObject) << "each callback sees the object snapshot() returns";
    // The last published snapshot answers the highest id, "64".
    EXPECT_EQ(client.snapshot()->checkRequestId, "64");
}

TEST_F(UpdaterClientTest, HeartbeatsOnlyWhileACheckWaits)
{
    // Uses the harness clock so advance can trigger the 5 s silence limit.
    Served s({}, ServerTime::harness);
    qw::test::BackOffLog backOffs;
    auto client = s.acquire("aloft", qw::test::recordingChannel, &backOffs.hooks);
    ASSERT_TRUE(s.connectedOnce(client));
    // 2.5 s with no pending check must bring no write of command 5, the heartbeat.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::write, 5), 0u) << "no check waits: no heartbeat";

    // The silence limit closes the connection; the client is back at once,
    // without a back-off.
    auto const connects = ChannelLog::shared().count(ChannelEvent::connect);
    // 6 s is past the 5 s silence limit, so the server ends the connection.
    s.server.advance(6s);
    ASSERT_TRUE(eventually([&] { return ChannelLog::shared().count(ChannelEvent::connect) == connects + 1; }, 30s));
    // Two handled commands mean one snapshot request per connection; the reconnect must have come
    // without any back-off wait.
    ASSERT_TRUE(eventually([&] { return s.handled.size() == 2; }, 30s));
    EXPECT_EQ(backOffs.count(), 0u);

    ASSERT_TRUE(queued([&] { return client.check([](auto) {}); }));
    // Returns the time of the latest registration write and the times of all heartbeat writes.
    auto const beatsWritten = [] {
        Clock::time_point registered {};
        std::vector<Clock::time_point> beats;
        for (auto const& e : ChannelLog::shared().events())
        {
            if (e.kind == ChannelEvent::write && e.command == 0)
                registered = e.at;
            if (e.kind == ChannelEvent::write && e.command == 5)
                beats.push_back(e.at);
        }
        return std::pair(registered, beats);
    };
    ASSERT_TRUE(eventually([&] { return beatsWritten().second.size() >= 2; }, 30s));
    auto const [registered, beats] = beatsWritten();
    // While the check waits, heartbeats start at least 1 s after registration and stay at least 1
    // s apart.
    EXPECT_GE(beats.front() - registered, 1s);
    for (std::size_t i = 1; i < beats.size(); ++i)
        EXPECT_GE(beats[i] - beats[i - 1], 1s);
    s.server.answerChecks(true);
}

TEST_F(UpdaterClientTest, WithTheServerGoneTheLastSnapshotStaysAndDisposalCompletesChecks)
{
    Served s;
    // Held in a unique_ptr so reset can dispose of the client at a chosen point.
    auto client = std::make_unique<UpdaterClient>(s.acquire("aloft"));
    ASSERT_TRUE(s.connectedOnce(*client));
    auto const last = client->snapshot();
    s.server.stop();
    std::this_thread::sleep_for(300ms);
    // A lost server leaves the last published snapshot in place, as the same object.
    EXPECT_EQ(client->snapshot(), last);

    // A check queued now is completed empty by the next failed attempt, and
    // one queued during disposal's wait by disposal itself.
    std::atomic<int> empty { 0 };
    ASSERT_TRUE(client->check([&](auto snapshot) { empty += snapshot == nullptr ? 1 : 0; }));
    ASSERT_TRUE(eventually([&] { return empty == 1; }));
    ASSERT_TRUE(client->check([&](auto snapshot) { empty += snapshot == nullptr ? 1 : 0; }));
    // Destroying the client must complete the second check with a null snapshot before reset
    // returns.
    client.reset();
    EXPECT_EQ(empty, 2);
}

TEST_F(UpdaterClientTest, AnIdTheEncoderRefusesSettlesAtOneSecond)
{
    Served s;
    qw::test::BackOffLog backOffs;
    // Every connection attempt fails for this id, so each failure records one back-off wait.
    auto client = s.acquire("Aloft", qw::test::recordingChannel, &backOffs.hooks);
    std::atomic<int> empty { 0 };
    ASSERT_TRUE(queued([&] { return client.check([&](auto snapshot) { empty += snapshot == nullptr ? 1 : 0; }); }));
    ASSERT_TRUE(eventually([&] { return backOffs.count() >= 9; }, 60s));
    // The queued check is completed empty once, not once per failed attempt.
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(*client.snapshot(), UpdaterSnapshot {}) << "the initial snapshot stays";
    EXPECT_EQ(s.handled.size(), 0u);
    // Nine waits doubling from 25 ms and capped at 1000 ms.
    EXPECT_EQ(backOffs.waits(), qw::test::backOffSchedule(9)) << "every attempt fails; the waits end at 1 s";
}

TEST_F(UpdaterClientTest, AFreshClientStartsItsRequestIdsAgain)
{
    Served s;
    // Two clients in turn on one server: each must number its checks from "1" again.
    for (int round = 0; round < 2; ++round)
    {
        auto client = s.acquire("aloft");
        ASSERT_TRUE(s.connectedOnce(client));
        std::mutex mutex;
        std::vector<std::string> ids;
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(queued([&] { return client.check([&](auto snapshot) {
                std::lock_guard lock(mutex);
                ids.push_back(snapshot ? snapshot->checkRequestId : "<none>");
            }); }));
        ASSERT_TRUE(eventually([&] { return s.server.pendingChecks() == 2; }));
        s.server.answerChecks(true);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return ids.size() == 2;
        }));
        // Callbacks may run in either order, so ids are sorted before comparing.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string> { "1", "2" })) << "round " << round;
    }
}

TEST_F(UpdaterClientTest, CommandsPipelinedWhileTheServerIsBusyAreAllAnswered)
{
    std::atomic<int> replies { 0 };
    // The first reply is delayed 300 ms, so later commands are written while it is outstanding;
    // each reply carries its sequence number in message.
    Served s([&](UpdaterServerDependencies& d) {
        auto inner = d.handle;
        d.handle = [&replies, inner](UpdaterCommand const& command) {
            if (replies == 0)
                std::this_thread::sleep_for(300ms);
            inner(command);
            UpdaterSnapshot reply;
            reply.message = "reply " + std::to_string(++replies);
            return encodeSnapshot(reply);
        };
    });
    auto client = s.acquire("aloft");
    // Queued while the server still works on the first reply.
    ASSERT_TRUE(eventually([&] { return ChannelLog::shared().count(ChannelEvent::write, 1) == 1; }));
    ASSERT_TRUE(queued([&] { return client.setMode(UpdateMode::manual); }));
    ASSERT_TRUE(queued([&] { return client.retry(); }));
    ASSERT_TRUE(queued([&] { return client.respond(UpdateDecision::notNow); }));
    ASSERT_TRUE(queued([&] { return client.check(); }));
    ASSERT_TRUE(queued([&] { return client.setMode(UpdateMode::notify); }));
    // Six replies: one for the snapshot request and one for each of the five commands.
    ASSERT_TRUE(eventually([&] { return client.snapshot()->message == "reply 6"; }));

    std::vector<std::string> read;
    for (auto const& e : ChannelLog::shared().events())
        if (e.kind == ChannelEvent::read)
            read.push_back(e.detail);
    // Every reply is read, in the order sent, all on a single connection.
    EXPECT_EQ(read, (std::vector<std::string> { "reply 1", "reply 2", "reply 3", "reply 4", "reply 5", "reply 6" }));
    EXPECT_EQ(ChannelLog::shared().count(ChannelEvent::connect), 1u);
}

TEST_F(UpdaterClientTest, QueueingNeverWaitsForAHeldLock)
{
    Served s;
    s.server.stop();
    std::atomic<bool> hold { false };
    std::atomic<bool> inside { false };
    UpdaterClientTestHooks hooks;
    // Runs inside the client's queue lock; while hold is set it marks that it got in and keeps the
    // lock by spinning.
    hooks.onQueueLocked = [&] {
        if (! hold)
            return;
        inside = true;
        while (hold)
            std::this_thread::sleep_for(1ms);
    };
    auto client = s.acquire("aloft", qw::test::recordingChannel, &hooks);
    hold = true;
    // The worker may hold the lock for a moment itself: the holder tries until
    // its own call gets in.
    std::thread holder([&] { queued([&] { return client.retry(); }); });
    // If the holder never got the lock, release it and fail rather than run the calls below.
    if (! eventually([&] { return inside.load(); }))
    {
        hold = false;
        holder.join();
        FAIL() << "the holding call never reached the queue";
    }
    {
        // A call that waited for the lock would wait for ever: the watchdog
        // lets the holder go, and that call then gets in.
        qw::test::Watchdog watchdog(30s, [&] { hold = false; });
        // Each call must give up at once while another holds the queue lock, returning false
        // instead of blocking until the watchdog releases it.
        EXPECT_FALSE(client.check());
        EXPECT_FALSE(client.setMode(UpdateMode::manual));
        EXPECT_FALSE(client.respond(UpdateDecision::notNow));
        EXPECT_FALSE(client.heartbeat());
        EXPECT_FALSE(client.check([](auto) { ADD_FAILURE() << "refused callback called"; }));
        // Set only if the calls above blocked for the full 30 s.
        EXPECT_FALSE(watchdog.fired());
    }
    hold = false;
    holder.join();
    // With the lock free again, queueing succeeds.
    EXPECT_TRUE(queued([&] { return client.retry(); }));
}

}
}
