// How the shared client recovers: the back-off schedule, what counts as a
// failed attempt (a service that turns the host away is not hammered), a
// restarted service, and failures inside the worker that must not reach the
// host process.

#include "plugin/updater/client/UpdaterClient.h"
#include "support/ClientTestSupport.h"
#include "tests/support/UnixSocketClient.h"
#include "tests/support/Watchdog.h"
#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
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
using qw::test::UnixSocketClient;

std::vector<Clock::time_point> connectTimes()
{
    std::vector<Clock::time_point> out;
    for (auto const& e : ChannelLog::shared().events())
        if (e.kind == ChannelEvent::connect)
            out.push_back(e.at);
    return out;
}

// The first `n` waits the worker chose follow 25, 50, ... 1000, 1000 ms, and
// each was waited out: the attempts after them are at least that far apart (a
// busy machine only stretches the gaps). Each wait is chosen after a failed
// attempt, so n + 1 of them mean that n + 1 attempts were made.
bool madeAttempts(qw::test::BackOffLog const& backOffs, std::size_t n)
{
    return eventually([&] { return backOffs.count() >= n + 1; }, 60s);
}

void expectSchedule(qw::test::BackOffLog const& backOffs, std::vector<Clock::time_point> const& attempts, std::size_t n)
{
    auto waits = backOffs.waits();
    ASSERT_GT(waits.size(), n);
    waits.resize(n);
    EXPECT_EQ(waits, qw::test::backOffSchedule(n));
    ASSERT_GT(attempts.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_GE(attempts[i + 1] - attempts[i], waits[i]) << "gap " << i;
}

class UpdaterClientRecovery : public ::testing::Test
{
protected:
    void SetUp() override { ChannelLog::shared().reset(); }
};

TEST_F(UpdaterClientRecovery, BackOffDoublesFrom25msTo1s)
{
    qw::test::TempDir dir("qw-backoff");
    qw::test::BackOffLog backOffs;
    auto client = UpdaterClient::acquireForTesting((dir / "updater.sock").string(), "aloft",
                                                   qw::test::refusingChannel, &backOffs.hooks);
    ASSERT_TRUE(madeAttempts(backOffs, 9));
    expectSchedule(backOffs, connectTimes(), 9);
}

// A service that never lets this host in: every attempt counts as failed, so
// the waits between them grow as they do with no service at all. A command
// the encoder refuses is dropped without ending the connection.
struct StormCase
{
    char const* name;
    std::function<void(UpdaterServerDependencies&)> adjust;
    std::function<void(ServerHarness&, std::vector<std::unique_ptr<UnixSocketClient>>&)> prepare;
    std::function<void(UpdaterClient&)> queue;
    std::size_t waits; // failed attempts to see; 0: none may fail
};

TEST_F(UpdaterClientRecovery, AServiceThatTurnsTheHostAwayIsNotHammered)
{
    StormCase const cases[] = {
        { "registration refused", {}, [](ServerHarness& s, auto&) { s.acceptRegistrations = false; }, {}, 6 },
        // The server's clock stands still: the peers never reach the deadline
        // of their first frame, so they hold their places however slow the
        // machine.
        { "16 idle peers hold every place",
          [](UpdaterServerDependencies& d) { d.now = [] { return Clock::time_point {}; }; },
          [](ServerHarness& s, auto& peers) {
              for (int i = 0; i < 16; ++i)
                  peers.push_back(std::make_unique<UnixSocketClient>(s.socket()));
              s.waitPasses(1);
          },
          {}, 6 },
        { "undecodable reply",
          [](UpdaterServerDependencies& d) {
              d.handle = [](UpdaterCommand const&) { return qw::test::textFrame("{\"state\":\"idle\"}"); };
          },
          {}, {}, 6 },
        { "a command the encoder refuses is dropped", {}, {},
          [](UpdaterClient& c) {
              EXPECT_TRUE(queued([&] { return c.setMode(UpdateMode(7)); }));
              EXPECT_TRUE(queued([&] { return c.check(); }));
          },
          0 },
    };
    for (auto const& c : cases)
    {
        ChannelLog::shared().reset();
        std::atomic<int> checks { 0 };
        ServerHarness server([&](UpdaterServerDependencies& d) {
            auto inner = d.handle;
            d.handle = [&checks, inner](UpdaterCommand const& command) {
                checks += std::holds_alternative<CheckCommand>(command) ? 1 : 0;
                return inner(command);
            };
            if (c.adjust)
                c.adjust(d);
        });
        ASSERT_EQ(server.startStatus(), 0) << c.name;
        std::vector<std::unique_ptr<UnixSocketClient>> peers;
        if (c.prepare)
            c.prepare(server, peers);

        qw::test::BackOffLog backOffs;
        auto client = UpdaterClient::acquireForTesting(server.socket().string(), "aloft", qw::test::recordingChannel,
                                                       &backOffs.hooks);
        if (c.queue)
            c.queue(client);
        if (c.waits > 0)
        {
            ASSERT_TRUE(madeAttempts(backOffs, c.waits)) << c.name;
            SCOPED_TRACE(c.name);
            expectSchedule(backOffs, connectTimes(), c.waits);
        }
        else
        {
            EXPECT_TRUE(eventually([&] { return checks == 1; }, 30s)) << c.name << ": the check after the refused command arrived";
            EXPECT_EQ(backOffs.count(), 0u) << c.name << ": the connection went on";
        }
    }
}

// After a connection the service answered, the waits start again at 25 ms
// (the first attempt at once), and they never pass 1 s: a restarted service
// is joined within about a second.
TEST_F(UpdaterClientRecovery, ARestartedServiceIsJoinedWithinAboutASecond)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    qw::test::BackOffLog backOffs;
    auto client = UpdaterClient::acquireForTesting(server.socket().string(), "aloft", qw::test::recordingChannel,
                                                   &backOffs.hooks);
    ASSERT_TRUE(eventually([&] { return client.snapshot()->message == "handled 1"; }, 30s));
    ChannelLog::shared().reset();
    EXPECT_EQ(backOffs.count(), 0u);

    server.stop();
    ASSERT_TRUE(madeAttempts(backOffs, 8));
    expectSchedule(backOffs, connectTimes(), 8);

    ASSERT_EQ(server.restart(), 0);
    ASSERT_TRUE(eventually([&] { return server.hosts.count("connected") == 2; }, 30s));
    for (auto const wait : backOffs.waits())
        EXPECT_LE(wait, 1000ms);
}

TEST_F(UpdaterClientRecovery, SilentConnectionsHoldNoPlacePastTheFrameDeadline)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    std::vector<std::unique_ptr<UnixSocketClient>> silent;
    for (int i = 0; i < 16; ++i)
    {
        silent.push_back(std::make_unique<UnixSocketClient>(server.socket()));
        ASSERT_TRUE(silent.back()->connected());
    }
    server.waitPasses(1);
    auto client = UpdaterClient::acquire(server.socket().string(), "aloft");
    server.advance(6s);
    EXPECT_TRUE(eventually([&] { return client.snapshot()->message == "handled 1"; }, 60s));
}

TEST_F(UpdaterClientRecovery, ThrowingCallbacksStayInsideTheWorker)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    server.stop();
    auto client = UpdaterClient::acquireForTesting(server.socket().string(), "aloft", qw::test::recordingChannel, nullptr);

    // Swept with the service away: the first throws, the second still runs.
    std::atomic<int> second { 0 };
    ASSERT_TRUE(queued([&] { return client.check([](auto) { throw std::runtime_error("first"); }); }));
    ASSERT_TRUE(queued([&] { return client.check([&](auto snapshot) { second += snapshot == nullptr ? 1 : 0; }); }));
    ASSERT_TRUE(eventually([&] { return second == 1; }));

    // Answered: a callback that throws on an answer leaves the worker running.
    ASSERT_EQ(server.restart(), 0);
    ASSERT_TRUE(eventually([&] { return client.snapshot()->message == "handled 1"; }));
    ASSERT_TRUE(queued([&] { return client.check([](auto) { throw 42; }); }));
    ASSERT_TRUE(eventually([&] { return server.pendingChecks() == 1; }));
    server.answerChecks(true);

    std::atomic<int> later { 0 };
    ASSERT_TRUE(eventually([&] { return client.check([&](auto snapshot) { later += snapshot ? 1 : 0; }); }));
    ASSERT_TRUE(eventually([&] { return server.pendingChecks() == 1; }));
    server.answerChecks(true);
    EXPECT_TRUE(eventually([&] { return later == 1; }));
}

// A service played by hand through the channel: the first connection sends
// one snapshot, then its next read waits until the test ends the connection;
// later connections answer each check written to them.
struct EndingService
{
    std::mutex mutex;
    std::condition_variable changed;
    int connections = 0;
    bool firstReadWaiting = false;
    bool endFirst = false;
    std::vector<std::string> checksWritten;
    std::vector<std::string> checksToAnswer;

    static EndingService& shared()
    {
        static EndingService service;
        return service;
    }
};

class EndingChannel final : public UpdaterChannel
{
public:
    bool connect(std::string_view, Deadline) override
    {
        auto& service = EndingService::shared();
        std::lock_guard lock(service.mutex);
        connection = ++service.connections;
        return true;
    }

    bool write(std::span<const std::byte> bytes, Deadline) override
    {
        std::string id;
        auto const decoded = decodeCommand(bytes);
        if (decoded.command)
            if (auto const* check = std::get_if<CheckCommand>(&*decoded.command))
                id = check->requestId;
        if (! id.empty())
        {
            auto& service = EndingService::shared();
            std::lock_guard lock(service.mutex);
            service.checksWritten.push_back(id);
            if (connection > 1)
                service.checksToAnswer.push_back(id);
            service.changed.notify_all();
        }
        return true;
    }

    ChannelReadResult read(Deadline deadline) override
    {
        auto& service = EndingService::shared();
        std::unique_lock lock(service.mutex);
        if (connection == 1 && reads++ == 0)
            return { ChannelReadStatus::frameReady, encodeSnapshot(UpdaterSnapshot {}) };
        if (connection == 1)
        {
            service.firstReadWaiting = true;
            service.changed.notify_all();
            service.changed.wait(lock, [&] { return service.endFirst || interrupted; });
            return { ChannelReadStatus::failed, {} };
        }
        if (! service.changed.wait_until(lock, deadline,
                                         [&] { return ! service.checksToAnswer.empty() || interrupted; }))
            return { ChannelReadStatus::timedOut, {} };
        if (interrupted)
            return { ChannelReadStatus::failed, {} };
        UpdaterSnapshot answer;
        answer.checkRequestId = service.checksToAnswer.front();
        service.checksToAnswer.erase(service.checksToAnswer.begin());
        return { ChannelReadStatus::frameReady, encodeSnapshot(answer) };
    }

    void interrupt() noexcept override
    {
        auto& service = EndingService::shared();
        std::lock_guard lock(service.mutex);
        interrupted = true;
        service.changed.notify_all();
    }

private:
    int connection = 0;
    int reads = 0;
    bool interrupted = false;
};

std::shared_ptr<UpdaterChannel> endingChannel()
{
    return std::make_shared<EndingChannel>();
}

TEST_F(UpdaterClientRecovery, ACheckQueuedAsTheConnectionEndsGoesOutOnTheNextOne)
{
    qw::test::TempDir dir("qw-ending");
    auto& service = EndingService::shared();
    auto client = UpdaterClient::acquireForTesting((dir / "updater.sock").string(), "aloft", endingChannel, nullptr);
    {
        std::unique_lock lock(service.mutex);
        ASSERT_TRUE(service.changed.wait_for(lock, 5s, [&] { return service.firstReadWaiting; }));
    }

    // Queued while the worker waits in the connection's last read: never
    // written on that connection, so its end loses no answer of this check.
    std::mutex mutex;
    std::vector<std::shared_ptr<const UpdaterSnapshot>> answers;
    ASSERT_TRUE(queued([&] { return client.check([&](auto snapshot) {
        std::lock_guard lock(mutex);
        answers.push_back(snapshot);
    }); }));
    {
        std::lock_guard lock(service.mutex);
        service.endFirst = true;
        service.changed.notify_all();
    }

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return ! answers.empty();
    }, 5s));
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_NE(answers[0], nullptr) << "answered as failed";
    EXPECT_EQ(answers[0]->checkRequestId, "1");
    std::lock_guard serviceLock(service.mutex);
    EXPECT_EQ(service.checksWritten, (std::vector<std::string> { "1" }));
    EXPECT_EQ(service.connections, 2);
}

std::atomic<bool> factoryMayThrow { false };

std::shared_ptr<UpdaterChannel> throwingFactory()
{
    while (! factoryMayThrow)
        std::this_thread::sleep_for(1ms);
    throw std::runtime_error("no channel");
}

TEST_F(UpdaterClientRecovery, AWorkerFailureEndsTheClientQuietly)
{
    qw::test::TempDir dir("qw-throw");
    factoryMayThrow = false;
    auto client = std::make_unique<UpdaterClient>(
        UpdaterClient::acquireForTesting((dir / "updater.sock").string(), "aloft", throwingFactory, nullptr));
    std::atomic<int> empty { 0 };
    ASSERT_TRUE(client->check([&](auto snapshot) { empty += snapshot == nullptr ? 1 : 0; }));
    factoryMayThrow = true;
    ASSERT_TRUE(eventually([&] { return empty == 1; }));
    EXPECT_TRUE(eventually([&] { return ! client->retry(); })) << "queueing refuses once the worker has ended";
    EXPECT_FALSE(client->check([](auto) {}));
    // Disposal joins a worker that has already ended.
    std::shared_ptr<UpdaterClient> owned = std::move(client);
    EXPECT_TRUE(qw::test::finishesWithin(30s, [last = std::move(owned)]() mutable { last.reset(); }));
}

// A channel whose reads after the first snapshot end only when interrupted,
// whatever their deadline.
class HangingReadChannel final : public UpdaterChannel
{
public:
    bool connect(std::string_view, Deadline) override { return true; }
    bool write(std::span<const std::byte>, Deadline) override { return true; }

    ChannelReadResult read(Deadline) override
    {
        std::unique_lock lock(mutex);
        if (reads++ == 0)
            return { ChannelReadStatus::frameReady, encodeSnapshot(UpdaterSnapshot {}) };
        waiting = true;
        changed.wait(lock, [&] { return interrupted; });
        return { ChannelReadStatus::failed, {} };
    }

    void interrupt() noexcept override
    {
        std::lock_guard lock(mutex);
        interrupted = true;
        changed.notify_all();
    }

    static bool anyWaiting()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }

private:
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool waiting = false;
    int reads = 0;
    bool interrupted = false;
};

std::shared_ptr<UpdaterChannel> hangingReadChannel()
{
    return std::make_shared<HangingReadChannel>();
}

// Disposal ends a wait that would otherwise last an hour: the back-off is
// stretched to one, and the read waits for nothing but an interrupt.
TEST_F(UpdaterClientRecovery, DisposalCutsABackOffOrAReadShort)
{
    {
        qw::test::TempDir dir("qw-dispose");
        qw::test::BackOffLog backOffs;
        backOffs.stretch = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count();
        std::shared_ptr<UpdaterClient> client = std::make_shared<UpdaterClient>(UpdaterClient::acquireForTesting(
            (dir / "updater.sock").string(), "aloft", qw::test::refusingChannel, &backOffs.hooks));
        ASSERT_TRUE(eventually([&] { return backOffs.count() == 1; }, 30s));
        EXPECT_TRUE(qw::test::finishesWithin(30s, [last = std::move(client)]() mutable { last.reset(); })) << "back-off";
        EXPECT_EQ(backOffs.count(), 1u);
    }
    {
        qw::test::TempDir dir("qw-dispose-read");
        std::shared_ptr<UpdaterClient> client = std::make_shared<UpdaterClient>(UpdaterClient::acquireForTesting(
            (dir / "updater.sock").string(), "aloft", hangingReadChannel, nullptr));
        ASSERT_TRUE(eventually([] { return HangingReadChannel::anyWaiting(); }, 30s));
        EXPECT_TRUE(qw::test::finishesWithin(30s, [last = std::move(client)]() mutable { last.reset(); })) << "read";
    }
}

}
}
