/*
 * Exercises UnixChannel against a real listening socket: which endpoints it accepts, how an
 * interrupt ends a connect or a read for good, how reads put length-prefixed frames together
 * across time-outs and enforce a size limit, how writes behave, and how waits are cut into poll
 * slices. A final test covers defaultEndpoint's choice between an override and $XDG_RUNTIME_DIR.
 * Each test builds its own channels; the shared socket counter is only ever compared as a
 * before-and-after difference.
 */
#include "plugin/updater/client/UnixChannel.h"
#include "support/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

// Every socket this test program makes is counted, so a test can show that a
// refused connect never made one.
namespace {
std::atomic<int> socketsMade { 0 };
}

// Defined in the test program, this takes the place of the C library's socket for the program's
// calls; RTLD_NEXT finds the next definition in lookup order so the real call still happens.
extern "C" int socket(int domain, int type, int protocol)
{
    using Real = int (*)(int, int, int);
    // A function-local static is resolved once, and its initialisation is thread-safe.
    static Real const real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "socket"));
    ++socketsMade;
    return real(domain, type, protocol);
}

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qw::test::frameOf;
using qw::test::Listener;
using qw::test::sendAll;

// A channel connected to a listener, and the peer's end.
struct Connected
{
    Listener listener;
    UnixChannel channel;
    int peer = -1;

    Connected()
    {
        // Both checks use EXPECT rather than ASSERT because a constructor cannot return early; a
        // failure still leaves peer at -1, so the destructor skips close.
        EXPECT_TRUE(channel.connect(listener.path(), Clock::now() + 60s));
        peer = listener.accept();
        EXPECT_GE(peer, 0);
    }
    ~Connected()
    {
        if (peer >= 0)
            ::close(peer);
    }
};

TEST(UnixChannel, EndpointLengthsAndInterruptBeforeConnect)
{
    Listener listener;
    auto const base = listener.path();
    Listener longest(std::size_t { 107 });
    ASSERT_EQ(longest.path().size(), 107u);

    struct Case
    {
        char const* name;
        std::string endpoint;
        bool interruptFirst;
        bool connects;
        int sockets;
    };
    // The sockets column separates refusals made before any socket exists (an over-long or empty
    // path, or an interrupted channel) from a refusal made only after trying to connect.
    Case const cases[] = {
        { "107 bytes", longest.path(), false, true, 1 },
        { "108 bytes", longest.path() + "x", false, false, 0 },
        { "empty", "", false, false, 0 },
        { "interrupted first", base, true, false, 0 },
        { "no listener", base + "-absent", false, false, 1 },
    };
    for (auto const& c : cases)
    {
        UnixChannel channel;
        if (c.interruptFirst)
            channel.interrupt();
        int const before = socketsMade.load();
        EXPECT_EQ(channel.connect(c.endpoint, Clock::now() + 60s), c.connects) << c.name;
        EXPECT_EQ(socketsMade.load() - before, c.sockets) << c.name;
        EXPECT_EQ(channel.descriptor() >= 0, c.connects) << c.name;
    }
}

TEST(UnixChannel, InterruptFromAnotherThreadEndsALongReadAtOnce)
{
    Connected c;
    // The delay gives the main thread time to block inside read before the interrupt arrives.
    std::thread interrupter([&] {
        std::this_thread::sleep_for(100ms);
        c.channel.interrupt();
    });
    // A read the interrupt did not end would end at its deadline as timedOut.
    auto const result = c.channel.read(Clock::now() + 60s);
    interrupter.join();
    EXPECT_EQ(result.status, ChannelReadStatus::failed);
    // Spent: it never connects again.
    EXPECT_FALSE(c.channel.connect(c.listener.path(), Clock::now() + 1s));
}

TEST(UnixChannel, FramesArriveWholeAcrossTimeOuts)
{
    Connected c;
    auto const frame = frameOf("{\"a\":1}");
    // Only two of the four prefix bytes are sent. The read times out with no bytes, yet the next
    // read returns the whole frame, so the channel keeps those partial bytes across the time-out.
    sendAll(c.peer, { frame.begin(), frame.begin() + 2 });
    auto const partial = c.channel.read(Clock::now() + 100ms);
    EXPECT_EQ(partial.status, ChannelReadStatus::timedOut);
    EXPECT_TRUE(partial.bytes.empty());

    sendAll(c.peer, { frame.begin() + 2, frame.end() });
    auto const whole = c.channel.read(Clock::now() + 60s);
    ASSERT_EQ(whole.status, ChannelReadStatus::frameReady);
    EXPECT_EQ(whole.bytes, frame);

    // A zero-length frame is its four prefix bytes.
    sendAll(c.peer, frameOf(""));
    auto const empty = c.channel.read(Clock::now() + 60s);
    ASSERT_EQ(empty.status, ChannelReadStatus::frameReady);
    EXPECT_EQ(empty.bytes.size(), 4u);
}

TEST(UnixChannel, LengthLimitAndPeerClose)
{
    struct Case
    {
        char const* name;
        std::uint32_t length;
        ChannelReadStatus status;
    };
    Case const cases[] = {
        { "65532", 65532, ChannelReadStatus::frameReady },
        { "65533", 65533, ChannelReadStatus::failed },
    };
    // A 65532-byte payload plus its 4-byte prefix makes a 65536-byte frame, which is accepted; one
    // more payload byte makes the read fail.
    for (auto const& k : cases)
    {
        Connected c;
        auto const frame = frameOf(std::string(k.length, 'x'));
        // The write runs on its own thread because a frame this large can fill the socket buffer
        // and block sendAll until the reader drains it. Its errors are swallowed because the
        // shutdown below can make sendAll fail partway.
        std::thread writer([&] {
            try
            {
                sendAll(c.peer, frame);
            }
            catch (...)
            {
            }
        });
        auto const result = c.channel.read(Clock::now() + 60s);
        EXPECT_EQ(result.status, k.status) << k.name;
        if (k.status == ChannelReadStatus::frameReady)
        {
            EXPECT_EQ(result.bytes.size(), k.length + 4u) << k.name;
        }
        ::shutdown(c.peer, SHUT_RDWR);
        writer.join();
    }

    Connected c;
    ::close(c.peer);
    c.peer = -1;
    EXPECT_EQ(c.channel.read(Clock::now() + 60s).status, ChannelReadStatus::failed)
        << "a closed peer is a failure, not a time-out";
}

TEST(UnixChannel, WritesAndPollSlices)
{
    // This channel never connects, so it has no descriptor to write to.
    UnixChannel fresh;
    EXPECT_TRUE(fresh.write({}, Clock::now() + 1s)) << "an empty write needs no socket";
    std::byte const one[] = { std::byte { 1 } };
    EXPECT_FALSE(fresh.write(one, Clock::now() + 1s));

    Connected c;
    auto const frame = frameOf("{}");
    EXPECT_TRUE(c.channel.write(frame, Clock::now() + 60s));
    std::vector<std::byte> got(frame.size());
    EXPECT_EQ(::recv(c.peer, got.data(), got.size(), MSG_WAITALL), (ssize_t) frame.size());
    EXPECT_EQ(got, frame);

    // Slices round down to whole milliseconds, are at least 1 and at most 100: 42.9 ms gives 42,
    // while 0 and 0.5 ms give 1.
    EXPECT_EQ(UnixChannel::pollSliceMs(500us), 1);
    EXPECT_EQ(UnixChannel::pollSliceMs(0ns), 1);
    EXPECT_EQ(UnixChannel::pollSliceMs(42900us), 42);
    EXPECT_EQ(UnixChannel::pollSliceMs(250ms), 100);
}

TEST(DefaultEndpoint, OverrideThenRuntimeDirectory)
{
    struct Case
    {
        char const* name;
        char const* runtime; // null: unset
        std::string override;
        std::string expected;
    };
    Case const cases[] = {
        { "runtime directory", "/run/user/1000", "", "/run/user/1000/quarrow-works/updater.sock" },
        { "unset", nullptr, "", "" },
        { "empty", "", "", "" },
        { "override wins", "/run/user/1000", "/tmp/x.sock", "/tmp/x.sock" },
        { "override without runtime", nullptr, "relative", "relative" },
        { "value taken unchanged", "run//me", "", "run//me/quarrow-works/updater.sock" },
    };
    // The value is copied, because setenv can invalidate the pointer getenv returned; it is put
    // back afterwards so later tests see the caller's environment.
    char const* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string const keep = saved ? saved : "";
    for (auto const& c : cases)
    {
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(defaultEndpoint(c.override), c.expected) << c.name;
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}
}
