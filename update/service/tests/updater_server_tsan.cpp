// The server's loop thread, a check thread answering deferred checks, client
// threads and the test's stop request, together; and the settings used from
// two threads at once. ThreadSanitizer reports any unsynchronised access.

#include "update/service/testing/ServerHarness.h"
#include "update/service/UpdateSettings.h"

#include <gtest/gtest.h>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::commandFrame;
using qw::test::ServerHarness;
using qw::test::UnixSocketClient;

TEST(UpdaterServerThreads, DeferredAnswersFromAnotherThreadAndAStopRequest)
{
    auto harness = std::make_unique<ServerHarness>();
    // A non-zero start status ends the test here, before any thread is started.
    ASSERT_EQ(harness->startStatus(), 0);
    std::atomic<bool> running { true };
    std::atomic<int> answers { 0 };

    // Until running is cleared, this thread answers pending checks every millisecond, concurrently
    // with the server loop and the clients.
    std::thread checks([&] {
        while (running.load())
        {
            harness->answerChecks(true);
            std::this_thread::sleep_for(1ms);
        }
    });

    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
    {
        clients.emplace_back([&, i] {
            UnixSocketClient client(harness->socket());
            client.send(commandFrame(RegisterHost { { "aloft" } }));
            // Four clients with 15 checks each give the 60 answers expected below, provided
            // running stays set.
            for (int n = 0; n < 15 && running.load(); ++n)
            {
                client.send(commandFrame(CheckCommand { "c" + std::to_string(i) + "-" + std::to_string(n) }));
                // A round counts only if a frame arrives within 5 seconds and decodes to a
                // snapshot.
                if (auto frame = client.readFrame(5s); frame && decodeSnapshot(*frame).snapshot)
                    ++answers;
            }
            // Leave checks pending so some answers arrive after the connection went.
            for (int n = 0; n < 8; ++n)
                client.send(commandFrame(CheckCommand { "late-" + std::to_string(n) }));
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(answers.load(), 60);

    // The stop comes from a thread of its own, not from the thread that started the harness.
    std::thread stopper([&] { harness->stop(); });
    stopper.join();
    running = false;
    checks.join();
    // One last call, with false, after the checks thread has joined, and before the harness is
    // destroyed.
    harness->answerChecks(false);
    harness.reset();
}

TEST(UpdaterServerThreads, SettingsFromTwoThreads)
{
    qw::test::TempDir temp("qw-settings-tsan");
    UpdateSettings settings(temp / "quarrow-works" / "updater.json");
    // The last mode write has i=39, which is odd and gives manual. The last check time is
    // 1000+39=1039. Both expectations hold only if interleaved writes of one field never lose the
    // other thread's field.
    std::thread modes([&] {
        for (int i = 0; i < 40; ++i)
            static_cast<void>(settings.setMode(i % 2 == 0 ? UpdateMode::automatic : UpdateMode::manual)); // the reads judge it
    });
    std::thread checks([&] {
        for (int i = 0; i < 40; ++i)
            settings.recordSuccessfulCheck(1000 + i);
    });
    modes.join();
    checks.join();
    auto const final = settings.load();
    EXPECT_EQ(final.mode, UpdateMode::manual);
    EXPECT_EQ(final.lastSuccessfulCheckUtc, 1039);
}

}
}
