#include "update/service/testing/ServerHarness.h"

#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::commandFrame;
using qw::test::ServerHarness;
using qw::test::UnixSocketClient;

// Runs a load test against a server started by the harness: fourteen command clients, one
// heartbeat streamer and one slow-loris client run on their own threads until a shared running
// flag clears. They report through shared atomics: per-client answer counts, a failure count,
// heartbeat bytes sent and loris drops. Resident memory is sampled from /proc after two seconds
// and again when the load ends. Every thread is joined before the per-client slowest times, which
// are plain values, are read and checked.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// Fourteen clients send commands as fast as the server answers them, beside a
// registered client that streams heartbeats without pause (no replies, so no
// queue limit holds it back) and a slow-loris client that trickles partial
// frames; together they hold all 16 places. The load runs for ten seconds and
// then until every well-behaved client has had a thousand replies, however
// slow the machine: each gets every reply within the read limit, one that
// connects while the stream runs is served, the loris is dropped at its frame
// deadline, and the process does not grow.
TEST(UpdaterServerLoad, WellBehavedClientsAreServedBesideAStreamerAndASlowLoris)
{
    ServerHarness server([](UpdaterServerDependencies& d) { d.now = nullptr; });
    ASSERT_EQ(server.startStatus(), 0);

    constexpr int clients = 14;
    // The last client waits one second before connecting, so it joins while the heartbeat stream
    // is already running.
    constexpr int lateClient = clients - 1;
    auto const duration = 10s;
    std::atomic<bool> running { true };
    std::atomic<bool> streaming { false };
    std::atomic<int> failures { 0 };
    constexpr std::uint64_t wantedAnswers = 1000;
    std::vector<std::atomic<std::uint64_t>> answered(clients);
    // Each entry is written only by its own client thread and read only after all threads are
    // joined.
    std::vector<std::chrono::nanoseconds> slowest(clients, 0ns);
    auto const snapshotRequest = commandFrame(SnapshotCommand {});

    std::atomic<std::uint64_t> heartbeatBytes { 0 };
    std::atomic<bool> streamerClosed { false };
    std::thread streamer([&] {
        UnixSocketClient client(server.socket());
        if (! client.connected() || ! client.send(commandFrame(RegisterHost { { "aloft" } })))
        {
            ++failures;
            return;
        }
        std::vector<std::byte> burst;
        auto const heartbeat = commandFrame(Heartbeat {});
        // The burst is whole heartbeat frames, repeated until it is at least 16384 bytes long.
        while (burst.size() < 16384)
            burst.insert(burst.end(), heartbeat.begin(), heartbeat.end());
        while (running.load())
        {
            // A failed send means the server closed the connection, which is recorded as
            // streamerClosed.
            if (! client.send(burst))
            {
                streamerClosed = true;
                return;
            }
            heartbeatBytes += burst.size();
            streaming = true;
        }
    });
    // The clients start only once the streamer has sent a burst, or has already failed.
    while (! streaming.load() && failures.load() == 0)
        std::this_thread::sleep_for(1ms);

    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
    {
        threads.emplace_back([&, i] {
            if (i == lateClient)
                std::this_thread::sleep_for(1s);
            UnixSocketClient client(server.socket());
            if (! client.connected() || ! client.send(commandFrame(RegisterHost { { "aloft" } })))
            {
                ++failures;
                return;
            }
            while (running.load())
            {
                auto const sent = std::chrono::steady_clock::now();
                // A failed send, no frame within 2 s, or a reply that does not decode to a
                // snapshot counts as a failure and ends this client.
                auto const reply = client.send(snapshotRequest) ? client.readFrame(2s) : std::nullopt;
                if (! reply || ! decodeSnapshot(*reply).snapshot)
                {
                    ++failures;
                    return;
                }
                slowest[(std::size_t) i] = std::max(slowest[(std::size_t) i], std::chrono::steady_clock::now() - sent);
                ++answered[(std::size_t) i];
            }
        });
    }

    std::atomic<int> lorisDropped { 0 };
    std::thread loris([&] {
        auto const frame = commandFrame(RegisterHost { { "aloft" } });
        while (running.load())
        {
            UnixSocketClient client(server.socket());
            // Sends every byte of the frame but the last, one byte at a time, waiting up to 1 s
            // between bytes. A closed connection counts as a drop, and the loop then reconnects.
            for (std::size_t sent = 0; sent < frame.size() - 1 && running.load(); ++sent)
            {
                if (! client.send(std::span(frame).subspan(sent, 1)))
                    break;
                if (client.drain(1s).closed)
                {
                    ++lorisDropped;
                    break;
                }
            }
        }
    });

    // The first memory sample is taken two seconds in, after startup, so growth is measured over
    // the load alone.
    std::this_thread::sleep_for(2s);
    long const early = residentKilobytes();
    auto const earlyHeartbeats = heartbeatBytes.load();
    std::this_thread::sleep_for(duration - 2s);
    auto const fewestSoFar = [&] {
        std::uint64_t fewest = UINT64_MAX;
        for (auto const& a : answered)
            fewest = std::min(fewest, a.load());
        return fewest;
    };
    // After the ten seconds, waits up to 120 s more for the slowest client to reach its thousand
    // replies, and stops early on any failure.
    auto const deadline = std::chrono::steady_clock::now() + 120s;
    while (fewestSoFar() < wantedAnswers && failures.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    long const late = residentKilobytes();
    auto const lateHeartbeats = heartbeatBytes.load();
    // All threads are joined before `slowest`, whose entries are plain values, is read.
    running = false;
    for (auto& t : threads)
        t.join();
    loris.join();
    streamer.join();

    EXPECT_EQ(failures.load(), 0);
    auto const fewest = fewestSoFar();
    auto const worst = *std::max_element(slowest.begin(), slowest.end());
    RecordProperty("fewestAnswers", std::to_string(fewest));
    RecordProperty("worstReplyMicroseconds", std::to_string(worst.count() / 1000));
    RecordProperty("heartbeatKilobytes", std::to_string(heartbeatBytes.load() >> 10));
    RecordProperty("residentGrowthKb", std::to_string(late - early));
    for (int i = 0; i < clients; ++i)
        EXPECT_GE(answered[(std::size_t) i].load(), wantedAnswers) << "client " << i;
    EXPECT_FALSE(streamerClosed.load()) << "a client that keeps every rule stays connected";
    // More than 64 KiB of heartbeats must have been sent between the two samples.
    EXPECT_GT(lateHeartbeats - earlyHeartbeats, 65536u) << "the stream is read all along";
    EXPECT_GE(lorisDropped.load(), 1);
    // AddressSanitizer keeps freed blocks in a quarantine of its own size.
#if ! QW_ADDRESS_SANITIZER
    EXPECT_LT(late - early, 4096) << "resident memory grew from " << early << " kB to " << late << " kB";
#endif
}

}
}
