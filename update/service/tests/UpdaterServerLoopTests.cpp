#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::commandFrame;
using qw::test::ServerHarness;
using qw::test::textFrame;
using qw::test::UnixSocketClient;

using Client = std::unique_ptr<UnixSocketClient>;

Client connectTo(ServerHarness const& server)
{
    auto client = std::make_unique<UnixSocketClient>(server.socket());
    EXPECT_TRUE(client->connected());
    return client;
}

bool sendCommand(UnixSocketClient& client, UpdaterCommand const& command)
{
    return client.send(commandFrame(command));
}

// Nothing arrives and the connection stays open for a short while.
void expectOpenAndQuiet(UnixSocketClient& client, char const* what)
{
    auto const drained = client.drain(150ms);
    EXPECT_FALSE(drained.closed) << what;
    EXPECT_TRUE(drained.received.empty()) << what;
}

// The server closes the connection without sending anything.
void expectClosedSilently(UnixSocketClient& client, char const* what)
{
    auto const drained = client.drain(2s);
    EXPECT_TRUE(drained.closed) << what;
    EXPECT_TRUE(drained.received.empty()) << what;
}

std::optional<UpdaterSnapshot> readSnapshot(UnixSocketClient& client)
{
    auto frame = client.readFrame(2s);
    if (! frame)
        return std::nullopt;
    return decodeSnapshot(*frame).snapshot;
}

Client registered(ServerHarness& server, std::vector<std::string> ids = { "aloft" })
{
    auto client = connectTo(server);
    EXPECT_TRUE(sendCommand(*client, RegisterHost { ids }));
    // A registration that only joins an existing record makes no notice; the
    // reply to a snapshot request shows that the registration was consumed.
    EXPECT_TRUE(sendCommand(*client, SnapshotCommand {}));
    EXPECT_TRUE(readSnapshot(*client).has_value());
    return client;
}

TEST(UpdaterServerLoop, AnswersCommandsAfterRegistration)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto client = connectTo(server);
    ASSERT_TRUE(sendCommand(*client, RegisterHost { { "quarrow-works-common", "aloft" } }));
    ASSERT_TRUE(server.hosts.waitFor("connected", 1, 30s));
    EXPECT_EQ(server.hosts.notices()[0].productIds, (std::vector<std::string> { "aloft", "quarrow-works-common" }));
    expectOpenAndQuiet(*client, "registration has no reply");

    ASSERT_TRUE(sendCommand(*client, SetMode { UpdateMode::manual }));
    auto const reply = readSnapshot(*client);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message, "handled 2");
    expectOpenAndQuiet(*client, "exactly one reply");

    ASSERT_TRUE(sendCommand(*client, Heartbeat {}));
    expectOpenAndQuiet(*client, "heartbeat has no reply");
    EXPECT_EQ(server.handled(), 1u);

    // Two commands in one write are both answered, in order.
    auto both = commandFrame(Retry {});
    auto const second = commandFrame(Respond { UpdateDecision::notNow });
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(client->send(both));
    EXPECT_EQ(readSnapshot(*client)->message, "handled 6");
    EXPECT_EQ(readSnapshot(*client)->message, "handled 4");
}

TEST(UpdaterServerLoop, ClosesConnectionsThatBreakTheProtocol)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    struct Case
    {
        char const* name;
        std::vector<std::vector<std::byte>> frames;
    };
    std::vector<std::byte> const announce65533 { std::byte { 0 }, std::byte { 0 }, std::byte { 0xFF }, std::byte { 0xFD } };
    Case const cases[] = {
        { "snapshot before registration", { commandFrame(SnapshotCommand {}) } },
        { "heartbeat before registration", { commandFrame(Heartbeat {}) } },
        { "second registration", { commandFrame(RegisterHost { { "aloft" } }), commandFrame(RegisterHost { { "aloft" } }) } },
        { "undecodable frame", { textFrame("{\"command\":\"reboot\"}") } },
        { "empty frame", { textFrame("") } },
        { "length above the limit, before any payload", { announce65533 } },
    };
    for (auto const& c : cases)
    {
        auto client = connectTo(server);
        for (auto const& frame : c.frames)
            client->send(frame);
        expectClosedSilently(*client, c.name);
    }
    EXPECT_EQ(server.handled(), 0u);

    server.acceptRegistrations = false;
    auto refused = connectTo(server);
    sendCommand(*refused, RegisterHost { { "aloft" } });
    expectClosedSilently(*refused, "registration refused by validate");

    server.acceptRegistrations = true;
    server.hosts.refuseRegistrations = true;
    auto noMonitor = connectTo(server);
    sendCommand(*noMonitor, RegisterHost { { "vellum" } }); // ids beyond this process's record
    expectClosedSilently(*noMonitor, "registration refused by the host monitor");
}

TEST(UpdaterServerLoop, OversizedReplyClosesTheConnection)
{
    ServerHarness server([](UpdaterServerDependencies& d) {
        d.handle = [](UpdaterCommand const&) { return std::vector<std::byte>(65537, std::byte { 'x' }); };
    });
    ASSERT_EQ(server.startStatus(), 0);
    auto client = connectTo(server);
    sendCommand(*client, RegisterHost { { "aloft" } });
    sendCommand(*client, SnapshotCommand {});
    expectClosedSilently(*client, "reply over 65536 bytes");
}

// Commands written back to back in one write are each answered, in order:
// replies go out after every consumed frame, so the queue of two never fills
// while the client reads.
TEST(UpdaterServerLoop, CommandsWrittenBackToBackAreAllAnswered)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    UpdaterCommand const cycle[] = { SnapshotCommand {}, SetMode { UpdateMode::notify }, Retry {},
                                     Respond { UpdateDecision::notNow }, CheckCommand {} };
    for (std::size_t const count : { 3u, 10u })
    {
        auto client = registered(server);
        std::vector<std::byte> batch;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i)
        {
            auto const& command = cycle[i % std::size(cycle)];
            auto const frame = commandFrame(command);
            batch.insert(batch.end(), frame.begin(), frame.end());
            expected.push_back("handled " + std::to_string(command.index()));
        }
        ASSERT_TRUE(client->send(batch));
        for (std::size_t i = 0; i < count; ++i)
        {
            auto const reply = readSnapshot(*client);
            ASSERT_TRUE(reply.has_value()) << count << " commands: reply " << i << " missing";
            EXPECT_EQ(reply->message, expected[i]) << count << " commands: reply " << i;
        }
        expectOpenAndQuiet(*client, "one reply per command");
    }
}

TEST(UpdaterServerLoop, ClientThatNeverReadsIsClosedOnceTheQueueIsFull)
{
    ServerHarness server([](UpdaterServerDependencies& d) {
        d.handle = [](UpdaterCommand const&) { return std::vector<std::byte>(65536, std::byte { 'x' }); };
    });
    ASSERT_EQ(server.startStatus(), 0);
    auto client = connectTo(server);
    sendCommand(*client, RegisterHost { { "aloft" } });
    for (int i = 0; i < 40; ++i)
        sendCommand(*client, SnapshotCommand {});
    server.waitPasses(2);
    // The kernel buffers some replies and the server holds two more; the next
    // one ends the connection, so reading now finds the replies the kernel
    // took, then the end, before 40 replies.
    auto const drained = client->drain(3s);
    EXPECT_TRUE(drained.closed);
    EXPECT_GE(drained.received.size(), 65536u) << "replies that fit the socket buffer were sent";
    EXPECT_LT(drained.received.size(), 40u * 65536u);
}

TEST(UpdaterServerLoop, ConnectionLimitAndFrameDeadlines)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    std::vector<Client> clients;
    for (int i = 0; i < 16; ++i)
        clients.push_back(connectTo(server));
    server.waitPasses(1);

    auto seventeenth = connectTo(server);
    expectClosedSilently(*seventeenth, "17th connection");

    // Silent connections: the wait for the first frame starts at accept.
    // Each look takes real time, which the clock counts too: look at two.
    server.advance(3500ms);
    server.waitPasses(1);
    expectOpenAndQuiet(*clients.front(), "silent connection before its deadline");
    expectOpenAndQuiet(*clients.back(), "silent connection before its deadline");
    server.advance(1500ms);
    for (auto& client : clients)
        expectClosedSilently(*client, "silent connection after its deadline");
    clients.clear();
    clients.push_back(connectTo(server));
    server.waitPasses(1);

    // Half a frame: closed once five seconds have passed since it began.
    auto const frame = commandFrame(RegisterHost { { "aloft" } });
    ASSERT_TRUE(clients[0]->send(std::span(frame).first(6)));
    server.waitPasses(1);
    // Waiting takes real time too, which this clock also counts.
    server.advance(3500ms);
    server.waitPasses(1);
    expectOpenAndQuiet(*clients[0], "half a frame before its deadline");
    server.advance(1500ms);
    expectClosedSilently(*clients[0], "half a frame after its deadline");

    // A connection that talks is served.
    auto talking = connectTo(server);
    sendCommand(*talking, RegisterHost { { "aloft" } });
    sendCommand(*talking, SnapshotCommand {});
    EXPECT_TRUE(readSnapshot(*talking).has_value());
}

TEST(UpdaterServerLoop, RegisteredHostMustKeepTalking)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto client = registered(server);
    for (int i = 0; i < 3; ++i)
    {
        // With the real time the waits below take, a heartbeat every 4 s.
        server.advance(3500ms);
        ASSERT_TRUE(sendCommand(*client, Heartbeat {}));
        server.waitPasses(1);
        expectOpenAndQuiet(*client, "heartbeat every 4 s");
    }
    server.advance(5100ms);
    expectClosedSilently(*client, "silent registered host");
    EXPECT_TRUE(server.hosts.waitFor("connectionLost", 1, 30s));
}

// The silence limit judges what has arrived: a command waiting in the socket
// when the limit runs out shows a live host and is answered. (The plug-in's
// client sends nothing while idle, so its connection reaches the limit every
// few seconds; a click landing then must not vanish with the connection.)
TEST(UpdaterServerLoop, ACommandWaitingWhenTheSilenceLimitEndsIsServed)
{
    std::atomic<bool> holding { false };
    std::atomic<bool> held { false };
    ServerHarness server([&](UpdaterServerDependencies& d) {
        d.handle = [&, inner = d.handle](UpdaterCommand const& command) {
            if (std::holds_alternative<Retry>(command))
            {
                held = true;
                while (holding)
                    std::this_thread::sleep_for(1ms);
            }
            return inner(command);
        };
    });
    ASSERT_EQ(server.startStatus(), 0);
    auto waiting = registered(server);
    auto blocker = registered(server);

    // The loop is held inside the blocker's command while the other's
    // command arrives and the silence limit passes.
    holding = true;
    ASSERT_TRUE(sendCommand(*blocker, Retry {}));
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (! held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held);
    ASSERT_TRUE(sendCommand(*waiting, SnapshotCommand {}));
    server.advance(5100ms);
    holding = false;

    EXPECT_TRUE(readSnapshot(*waiting).has_value()) << "the waiting command was read and answered";
    expectOpenAndQuiet(*waiting, "a host that spoke in time");
}

TEST(UpdaterServerLoop, DeferredChecksAreAnsweredWhenTheyEnd)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto client = registered(server);
    ASSERT_TRUE(sendCommand(*client, CheckCommand { "first" }));
    ASSERT_TRUE(sendCommand(*client, CheckCommand { "second" }));
    server.waitPasses(1);
    expectOpenAndQuiet(*client, "no answer before the check ends");
    EXPECT_EQ(server.handled(), 1u) << "only the registration's snapshot request";

    ASSERT_EQ(server.pendingChecks(), 2u);
    server.answerCheck(1, true);
    auto const a = readSnapshot(*client);
    server.answerCheck(0, false);
    auto const b = readSnapshot(*client);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->checkRequestId, "second");
    EXPECT_TRUE(a->checkSucceeded);
    EXPECT_EQ(b->checkRequestId, "first");
    EXPECT_FALSE(b->checkSucceeded);

    // A check without a request id goes to handle and is answered at once.
    ASSERT_TRUE(sendCommand(*client, CheckCommand {}));
    EXPECT_EQ(readSnapshot(*client)->message, "handled 3");

    // The 65th pending check closes the connection; a late answer to a
    // connection that has gone does nothing.
    for (int i = 0; i < 65; ++i)
        sendCommand(*client, CheckCommand { "c" + std::to_string(i) });
    expectClosedSilently(*client, "65th pending check");
    EXPECT_EQ(server.answerChecks(false), 64u);
    server.waitPasses(1);

    auto other = registered(server);
    sendCommand(*other, SnapshotCommand {});
    EXPECT_TRUE(readSnapshot(*other).has_value());
}

TEST(UpdaterServerLoop, WithoutACheckOperationTheAnswerIsAFailedDefault)
{
    ServerHarness server([](UpdaterServerDependencies& d) { d.check = nullptr; });
    ASSERT_EQ(server.startStatus(), 0);
    auto client = registered(server);
    ASSERT_TRUE(sendCommand(*client, CheckCommand { "r1" }));
    auto const answer = readSnapshot(*client);
    ASSERT_TRUE(answer.has_value());
    UpdaterSnapshot expected;
    expected.checkRequestId = "r1";
    EXPECT_EQ(*answer, expected);
}

TEST(UpdaterServerLoop, ConnectionsOfOneProcessShareOneRegistration)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto first = registered(server);
    auto second = registered(server);
    EXPECT_EQ(server.hosts.count("connected"), 1u);

    first->close();
    server.waitPasses(1);
    EXPECT_EQ(server.hosts.count("connectionLost"), 0u);
    auto third = registered(server);
    EXPECT_EQ(server.hosts.count("connected"), 1u);

    // One more id: a new registration with the union, then the old one ends.
    auto wider = registered(server, { "vellum" });
    ASSERT_TRUE(server.hosts.waitFor("disconnected", 1, 30s));
    auto const notices = server.hosts.notices();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1].kind, "connected");
    EXPECT_EQ(notices[1].productIds, (std::vector<std::string> { "aloft", "vellum" }));
    EXPECT_EQ(notices[2].kind, "disconnected");
    EXPECT_EQ(notices[2].id, notices[0].id);
    EXPECT_EQ(server.hosts.state({ "aloft" }), HostUse::heldByHost);

    second->close();
    third->close();
    wider->close();
    ASSERT_TRUE(server.hosts.waitFor("connectionLost", 1, 30s));
    server.waitPasses(1);
    auto const after = server.hosts.notices();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3].id, notices[1].id) << "every connection carries the new id";
    EXPECT_EQ(server.hosts.state({ "vellum" }), HostUse::heldByHost) << "a lost connection keeps its claim";

    // When the loop ends every host record is disconnected.
    server.stop();
    EXPECT_EQ(server.hosts.count("disconnected"), 2u);
    EXPECT_EQ(server.hosts.state({ "vellum" }), HostUse::free);
}

TEST(UpdaterServerLoop, StopClosesEveryConnection)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto idle = connectTo(server);
    auto host = registered(server);
    server.stop();
    EXPECT_TRUE(idle->drain(1s).closed);
    EXPECT_TRUE(host->drain(1s).closed);
    EXPECT_EQ(server.hosts.count("connectionLost"), 1u);
    EXPECT_EQ(server.hosts.count("disconnected"), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(server.socket())));
}

// The address of `socket` for a child that may only make system calls.
sockaddr_un addressOf(std::filesystem::path const& socket)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    return address;
}

TEST(UpdaterServerLoop, HostProcessExitIsSeenWithinOnePass)
{
    ServerHarness server;
    ASSERT_EQ(server.startStatus(), 0);
    auto const address = addressOf(server.socket());
    auto const frame = commandFrame(RegisterHost { { "aloft" } });
    int release[2];
    ASSERT_EQ(::pipe(release), 0);

    // The child only makes system calls: the parent has other threads.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(release[1]);
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
            ::_exit(1);
        if (::write(fd, frame.data(), frame.size()) != (ssize_t) frame.size())
            ::_exit(2);
        char c;
        [[maybe_unused]] auto r = ::read(release[0], &c, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    ASSERT_TRUE(server.hosts.waitFor("connected", 1, 30s));
    EXPECT_EQ(server.hosts.state({ "aloft" }), HostUse::heldByHost);

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(server.hosts.waitFor("processExited", 1, 30s));
    EXPECT_EQ(server.hosts.state({ "aloft" }), HostUse::free);
}

TEST(UpdaterServerLoop, PeerOfAnotherUserIsClosed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run the server as another user";
    constexpr uid_t other = 65534;

    qw::test::TempDir temp("qw-other-user");
    ::chmod(temp.path().c_str(), 0755);
    auto const runtime = temp / "run";
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), other, other), 0);
    ::chmod(runtime.c_str(), 0700);

    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // No other thread runs in this test, so the child may run the server.
        ::close(started[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0)
            ::_exit(10);
        HostMonitor hosts;
        UpdaterServerDependencies d;
        d.hosts = &hosts;
        d.validate = [](std::span<std::string const>) { return true; };
        d.handle = [](UpdaterCommand const&) { return encodeSnapshot(UpdaterSnapshot {}); };
        UpdaterServer server(runtime, std::move(d));
        char const status = (char) server.start();
        [[maybe_unused]] auto w = ::write(started[1], &status, 1);
        if (status == 0)
            server.run();
        ::_exit(0);
    }
    ::close(started[1]);
    char status = -1;
    ASSERT_EQ(::read(started[0], &status, 1), 1);
    ::close(started[0]);
    EXPECT_EQ(status, 0);

    {
        UnixSocketClient client(runtime / "quarrow-works" / "updater.sock");
        EXPECT_TRUE(client.connected()) << "the connection is accepted";
        client.send(commandFrame(RegisterHost { { "aloft" } }));
        client.send(commandFrame(SnapshotCommand {}));
        auto const drained = client.drain(2s);
        EXPECT_TRUE(drained.closed) << "and then closed";
        EXPECT_TRUE(drained.received.empty());
    }
    ::kill(child, SIGKILL);
    int ignored = 0;
    ::waitpid(child, &ignored, 0);
}

}
}
