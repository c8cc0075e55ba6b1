// Transfers on several threads at once, and a cancellation flag set from
// another thread, against a real TLS server.
#include "update/protocol/HttpTransport.h"

#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qw::update {
namespace {

TEST(HttpTransportThreads, TransfersRunTogetherAndCancelFromAnotherThread)
{
    test::TempDir directory("qw-https-tsan");
    test::TestCertificates certificates(directory.path());
    auto const good = certificates.issue("server", { "IP:127.0.0.1" });
    if (auto const problem = test::enterPrivateNetworkTrusting(certificates.caFile()); ! problem.empty())
        GTEST_SKIP() << problem;
    // "/ok" answers "hello". "/stall-body" promises a 10-byte body and then stalls, so that
    // request waits until it is cancelled or times out.
    test::TlsServer server(directory.path(), { { 443, good } },
                           "{\"/ok\":{\"body\":\"hello\"},\"/stall-body\":{\"stallBody\":10,\"bodySize\":10}}");

    HttpTransport const transport;
    auto const request = [](std::string const& path, std::atomic<bool> const* flag) {
        HttpRequest r;
        r.url = "https://127.0.0.1" + path;
        r.maxResponseBytes = 1024;
        r.timeoutMilliseconds = 10000;
        r.cancelled = flag;
        return r;
    };

    std::atomic<bool> cancelled { false };
    HttpResponse stalled;
    // The stalled request runs on its own thread with a flag that the main thread sets later.
    std::thread waiting([&] { stalled = transport.get(request("/stall-body", &cancelled)); });

    std::vector<HttpResponse> responses(4);
    std::vector<std::thread> workers;
    // Four plain requests share one transport, at the same time as the stalled one, and each must
    // succeed.
    for (auto& response : responses)
        workers.emplace_back([&transport, &response, &request] { response = transport.get(request("/ok", nullptr)); });
    for (auto& worker : workers)
        worker.join();
    for (auto const& response : responses)
        EXPECT_EQ(response.error, HttpError::none);

    // Waiting for five requests, the four plain ones and the stalled one, makes sure the server
    // has received the stalled request before the flag is set.
    ASSERT_TRUE(server.waitForRequests(5));
    // The 10-second timeout is far off at this point, so the stalled request must end with
    // `cancelled` rather than a timeout.
    cancelled = true;
    waiting.join();
    EXPECT_EQ(stalled.error, HttpError::cancelled);
}

}
}
