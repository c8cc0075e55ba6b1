// Two threads stage one package while others consume, duplicate, release and
// discard: the per-package flock makes the second stage find the first one's
// package (one request, two tokens), and the store's mutex keeps records and
// leases whole.

#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include <unistd.h>

using namespace qw::update;
using namespace std::chrono_literals;

TEST(DownloadStoreThreads, ConcurrentStagesShareOneDownload)
{
    // One MiB of bytes from seed 4. packageFor digests them, so the one download verifies.
    auto const bytes = qw::update::testing::packageBytes(1 << 20, 4);
    auto const package = qw::update::testing::packageFor(bytes);

    // Each round starts with a fresh directory, client and store, which gives the race four
    // chances to show.
    for (int round = 0; round < 4; ++round)
    {
        qw::test::TempDir temp("qw-store-tsan");
        qw::update::testing::ScriptedHttpClient client;
        // The delay keeps the first download in flight while the second stage starts.
        client.delay = 20ms;
        // Only one answer is queued. A second request would get the empty queue's transfer
        // failure, so both stages ending staged, with one request counted, means they shared one
        // download.
        client.push(qw::update::testing::answer200(bytes, "\"v1\""));
        qw::update::testing::SettableVerifier verifier;
        DownloadStore store(temp / "updates", client, verifier.pair);

        std::mutex mutex;
        std::condition_variable ready;
        std::deque<StagedPackageToken> tokens;
        std::atomic<bool> running { true };

        auto const stager = [&] {
            auto const result = store.stage(package);
            EXPECT_EQ(result.status, StageStatus::staged);
            if (result.token)
            {
                std::lock_guard const guard(mutex);
                tokens.push_back(*result.token);
            }
            // The notify comes after the lock is released. The consumer's predicate rechecks the
            // deque, so a notify that arrives before the consumer waits is not lost.
            ready.notify_one();
        };

        std::atomic<int> consumed { 0 };
        // The consumer takes exactly two tokens, one per stager. If no token arrives within 30 s
        // it stops early, and consumed then falls short of 2.
        std::thread consumer([&] {
            for (int done = 0; done < 2; ++done)
            {
                std::unique_lock lock(mutex);
                if (! ready.wait_for(lock, 30s, [&] { return ! tokens.empty(); }))
                    return;
                auto const token = tokens.front();
                tokens.pop_front();
                // Unlocking before consume keeps a stager's push from waiting on a store call.
                lock.unlock();
                auto const handles = store.consume({ { token, package } }, std::chrono::steady_clock::now());
                if (! handles)
                    continue;
                // The duplicate is made before the release, and reading its first byte afterwards
                // checks that it still reads the package once the handles are gone.
                auto transfer = store.duplicate(handles->front());
                store.release(*handles);
                if (transfer)
                {
                    char first = 0;
                    if (::pread(transfer->descriptor(), &first, 1, 0) == 1 && first == bytes[0])
                        ++consumed;
                }
                // A released handle must no longer duplicate.
                EXPECT_FALSE(store.duplicate(handles->front()));
            }
        });
        // This thread drives an unknown token and an empty handle through discard, duplicate and
        // release while staging and consuming run.
        std::thread bystander([&] {
            StagedPackageToken unknown;
            unknown.bytes.fill(std::byte { 1 });
            StorePackageHandle none;
            while (running)
            {
                store.discard({ unknown });
                EXPECT_FALSE(store.duplicate(none));
                store.release({ none });
                std::this_thread::yield();
            }
        });

        std::thread first(stager);
        std::thread second(stager);
        first.join();
        second.join();
        consumer.join();
        // running is cleared only after the consumer ends, so the bystander overlaps all the other
        // work.
        running = false;
        bystander.join();

        EXPECT_EQ(client.requestCount(), 1u);
        EXPECT_EQ(consumed, 2);
    }
}
