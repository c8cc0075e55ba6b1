// The shared client under ThreadSanitizer: many threads queueing and reading
// snapshots, handles on two endpoints, products added while connected, the
// server closing connections, answers arriving, and disposal while callbacks
// run. Any unsynchronised access is a report.

#include "plugin/updater/client/UpdaterClient.h"
#include "update/service/testing/ServerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qw::update {
namespace {

using namespace std::chrono_literals;
using qw::test::ServerHarness;

TEST(UpdaterClientThreads, QueueingReadingGrowthClosesAndDisposal)
{
    ServerHarness first;
    ServerHarness second;
    ASSERT_EQ(first.startStatus(), 0);
    ASSERT_EQ(second.startStatus(), 0);

    std::atomic<bool> running { true };
    std::atomic<int> completed { 0 };
    std::thread answers([&] {
        while (running)
        {
            first.answerChecks(true);
            second.answerChecks(false);
            std::this_thread::sleep_for(20ms);
        }
    });

    auto a = std::make_unique<UpdaterClient>(UpdaterClient::acquire(first.socket().string(), "aloft"));
    auto b = std::make_unique<UpdaterClient>(UpdaterClient::acquire(second.socket().string(), "aloft"));

    std::vector<std::thread> users;
    for (int t = 0; t < 6; ++t)
    {
        users.emplace_back([&, t] {
            auto handle = UpdaterClient::acquire((t % 2 ? first : second).socket().string(),
                                                 t < 2 ? "aloft" : "product-" + std::to_string(t));
            for (int i = 0; i < 200 && running; ++i)
            {
                handle.snapshot()->message.size();
                switch (i % 5)
                {
                // Refusals under contention are part of what this exercises.
                case 0: static_cast<void>(handle.check([&](auto snapshot) { completed += snapshot ? 1 : 2; })); break;
                case 1: static_cast<void>(handle.setMode(UpdateMode::manual)); break;
                case 2: static_cast<void>(handle.respond(UpdateDecision::notNow)); break;
                case 3: static_cast<void>(handle.retry()); break;
                default: static_cast<void>(handle.check()); break;
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // The server closes connections now and then (silence limit).
    for (int i = 0; i < 3; ++i)
    {
        std::this_thread::sleep_for(200ms);
        first.advance(6s);
        second.advance(6s);
    }
    for (auto& u : users)
        u.join();

    // Disposal while checks are pending and answers are being delivered.
    static_cast<void>(a->check([&](auto) { ++completed; })); // queued or not, disposal must cope
    static_cast<void>(b->check([&](auto) { ++completed; }));
    std::thread disposer([&] { a.reset(); });
    b.reset();
    disposer.join();
    running = false;
    answers.join();
    EXPECT_GT(completed.load(), 0);
}

}
}
