/*
 * Exercises the HTTPS transport against a local TLS server whose certificates come from a test CA,
 * covering verified requests, checks that run before any connection, redirect rules, header
 * parsing, body limits, timeouts, cancellation, ranges and streaming. The HttpsTransport fixture
 * creates the certificates and the server once per suite and clears the server's request log
 * before each test, so each test can compare the transport's answer with the exact paths the
 * server saw. When the private network cannot be entered, the server is never started and every
 * fixture test is skipped with the reason. The last tests call the detail functions that libcurl
 * calls back, and the result mapping, directly.
 */
#include "update/protocol/HttpTransport.h"
#include "update/protocol/HttpTransportDetail.h"

#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qw::update {
namespace {

std::string bodyText(HttpResponse const& response)
{
    return { reinterpret_cast<char const*>(response.body.data()), response.body.size() };
}

// Ten digits repeated 100 times, 1000 bytes in all, so the range from byte 990 to the end is
// exactly "0123456789" and a reset after 600 bytes cuts it partway through.
std::string const packageBody = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
        s += "0123456789";
    return s;
}();

// The routes every test of this file uses. Port 443 and 8443 serve a
// certificate for 127.0.0.1 and localhost from the trusted test CA, 9443 one
// from a CA nobody trusts, 10443 one for another host name.
std::string routes()
{
    // Each redirect is a 302 with only a Location header and the body "moved", which is what a
    // refused redirect is expected to hand back.
    auto const redirect = [](std::string const& to) {
        return "{\"status\":302,\"headers\":[[\"Location\",\"" + to + "\"]],\"body\":\"moved\"}";
    };
    // The chains are built so the redirect limit can be read from them: chain1 needs three
    // redirects to reach /ok, while loop1 needs four, and the cases below expect success for the
    // first and refusal for the second.
    return "{"
           "\"/ok\":{\"body\":\"hello\",\"headers\":[[\"ETag\",\"\\\"ok\\\"\"]]},"
           "\"/big\":{\"bodySize\":1000},"
           "\"/not-modified\":{\"status\":304},"
           "\"/same-path\":" + redirect("/ok") + ","
           "\"/same-absolute\":" + redirect("https://127.0.0.1/ok") + ","
           "\"/other-host\":" + redirect("https://localhost/ok") + ","
           "\"/explicit-port\":" + redirect("https://127.0.0.1:443/ok") + ","
           "\"/other-port\":" + redirect("https://127.0.0.1:8443/ok") + ","
           "\"/to-http\":" + redirect("http://127.0.0.1/ok") + ","
           "\"/chain1\":" + redirect("/chain2") + ",\"/chain2\":" + redirect("/chain3") + ","
           "\"/chain3\":" + redirect("/ok") + ","
           "\"/loop1\":" + redirect("/loop2") + ",\"/loop2\":" + redirect("/loop3") + ","
           "\"/loop3\":" + redirect("/loop4") + ",\"/loop4\":" + redirect("/ok") + ","
           "\"/redirect-etag\":{\"status\":302,\"headers\":[[\"Location\",\"/final\"],[\"ETag\",\"first\"],"
           "[\"Content-Range\",\"bytes 0-0/1\"]],\"body\":\"first body\"},"
           "\"/final\":{\"headers\":[[\"ETag\",\"final\"]],\"body\":\"final\"},"
           "\"/headers\":{\"rawHeaders\":[\"ETag:   \\\"quoted\\\" \",\"Content-Range:\\tbytes 0-4/5\"],\"body\":\"hello\"},"
           "\"/capitals\":{\"rawHeaders\":[\"ETAG: upper\",\"CONTENT-RANGE: bytes */5\"],\"body\":\"hello\"},"
           "\"/stall\":{\"stall\":5,\"body\":\"late\"},"
           "\"/stall-body\":{\"stallBody\":10,\"bodySize\":10},"
           "\"/package\":{\"range\":true,\"headers\":[[\"ETag\",\"\\\"v1\\\"\"]],\"body\":\"" + packageBody + "\"},"
           "\"/reset\":{\"resetAfter\":600,\"body\":\"" + packageBody + "\"},"
           "\"/post\":{\"body\":\"{}\"}"
           "}";
}

// A TCP socket listening on 127.0.0.1 that no one accepts from; -1 when it
// cannot be made.
int loopbackListener(std::uint16_t port, int flags)
{
    auto const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (listener < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed so no descriptor leaks; the callers' ASSERT then fails the
    // test instead of going on with -1.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
    {
        ::close(listener);
        return -1;
    }
    return listener;
}

class HttpsTransport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        directory = std::make_unique<test::TempDir>("qw-https");
        certificates = std::make_unique<test::TestCertificates>(directory->path());
        auto const good = certificates->issue("server", { "IP:127.0.0.1", "DNS:localhost" });
        auto const wrongName = certificates->issue("wrong-name", { "DNS:wrong.example" });
        auto const untrusted = certificates->untrusted("stranger");
        // An empty result means success; any other text is the reason every test in this suite is
        // then skipped, and the server is not started.
        problem = test::enterPrivateNetworkTrusting(certificates->caFile());
        if (! problem.empty())
            return;
        server = std::make_unique<test::TlsServer>(
            directory->path(),
            std::vector<test::TlsServer::Listener> { { 443, good }, { 8443, good }, { 9443, untrusted }, { 10443, wrongName } },
            routes());
    }

    static void TearDownTestSuite()
    {
        // The server goes first and the directory last, because the server and certificates use
        // files inside the directory.
        server.reset();
        certificates.reset();
        directory.reset();
    }

    void SetUp() override
    {
        if (! problem.empty())
            GTEST_SKIP() << problem;
        // Each test starts with an empty log, so the counts and paths it checks are only its own
        // requests.
        server->clearRequests();
    }

    static HttpRequest request(std::string const& path, std::uint64_t limit = 65536)
    {
        HttpRequest r;
        // A path with no scheme gets the https scheme and the loopback host on the default port,
        // so "/ok" reaches the port-443 listener, while any text containing "://" is used
        // unchanged; "not a url" therefore becomes an https URL with that text glued to the host.
        r.url = path.rfind("https://", 0) == 0 || path.find("://") != std::string::npos ? path : "https://127.0.0.1" + path;
        r.maxResponseBytes = limit;
        r.timeoutMilliseconds = 10000;
        return r;
    }

    static std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (auto const& line : server->requests())
        {
            // Each log line is JSON text; the nine characters skipped are the key "path", the
            // colon, the space and the opening quote, and the value runs up to the next quote.
            auto const at = line.find("\"path\": \"");
            auto const end = line.find('"', at + 9);
            out.push_back(line.substr(at + 9, end - at - 9));
        }
        return out;
    }

    HttpTransport transport;
    static inline std::unique_ptr<test::TempDir> directory;
    static inline std::unique_ptr<test::TestCertificates> certificates;
    static inline std::unique_ptr<test::TlsServer> server;
    static inline std::string problem;
};

TEST_F(HttpsTransport, GetsAndPostsOverVerifiedTls)
{
    auto const got = transport.get(request("/ok"));
    EXPECT_EQ(got.error, HttpError::none);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(bodyText(got), "hello");
    EXPECT_EQ(got.etag, "\"ok\"");

    // 65536 bytes is the largest POST body the transport sends; the next test shows one more byte
    // being refused.
    std::string const json(65536, ' ');
    auto const posted = transport.post(request("/post"), std::as_bytes(std::span(json.data(), json.size())));
    EXPECT_EQ(posted.error, HttpError::none);
    EXPECT_EQ(bodyText(posted), "{}");
    auto const log = server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("\"method\": \"POST\""), std::string::npos);
    EXPECT_NE(log[1].find("\"bodyLength\": 65536"), std::string::npos);
    EXPECT_NE(log[1].find("[\"Content-Type\", \"application/json\"], [\"Accept\", \"application/json\"]"),
              std::string::npos)
        << log[1];
}

TEST_F(HttpsTransport, RefusesBeforeConnecting)
{
    struct Case
    {
        char const* name;
        HttpRequest request;
        bool post;
        std::size_t postSize;
        HttpError error;
    };
    // The flag is already set, so the transfer is refused as cancelled even though this URL would
    // be invalid; cancellation is checked before the URL.
    std::atomic<bool> cancelled { true };
    auto cancelledRequest = request("not a url");
    cancelledRequest.cancelled = &cancelled;
    Case const cases[] = {
        { "plain http", request("http://127.0.0.1/ok"), false, 0, HttpError::invalidUrl },
        { "no URL", request("not a url"), false, 0, HttpError::invalidUrl },
        { "another scheme", request("ftp://127.0.0.1/ok"), false, 0, HttpError::invalidUrl },
        { "flag set before the transfer", cancelledRequest, false, 0, HttpError::cancelled },
        { "limit 0", request("/ok", 0), false, 0, HttpError::tooLarge },
        { "POST body of 65537 bytes", request("/post"), true, 65537, HttpError::tooLarge },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> const body(c.postSize);
        auto const response = c.post ? transport.post(c.request, body) : transport.get(c.request);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, 0);
    }
    // Every case fails with status 0, and the empty log shows no request reached the server.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTransport, ReportsTlsFailures)
{
    // Both listeners complete TCP but fail certificate verification, one for its CA and one for
    // its host name, so nothing is logged.
    EXPECT_EQ(transport.get(request("https://127.0.0.1:9443/ok")).error, HttpError::tlsFailure) << "untrusted CA";
    EXPECT_EQ(transport.get(request("https://127.0.0.1:10443/ok")).error, HttpError::tlsFailure) << "wrong host name";
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTransport, MapsStatusesOutsideSuccess)
{
    // /missing has no route, so the server's own 404 with "not found" comes back; the error is
    // set, but status and body are still kept.
    auto const missing = transport.get(request("/missing"));
    EXPECT_EQ(missing.error, HttpError::httpStatus);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(bodyText(missing), "not found");

    // A 304 is in the redirect range and is reported as a refused redirect, not as an answer.
    auto const notModified = transport.get(request("/not-modified"));
    EXPECT_EQ(notModified.error, HttpError::redirectRefused);
    EXPECT_EQ(notModified.status, 304);
}

TEST_F(HttpsTransport, FollowsRedirectsOnlyWithinTheOrigin)
{
    struct Case
    {
        char const* path;
        HttpError error;
        std::vector<std::string> requested;
    };
    Case const cases[] = {
        { "/same-path", HttpError::none, { "/same-path", "/ok" } },
        { "/same-absolute", HttpError::none, { "/same-absolute", "/ok" } },
        { "/chain1", HttpError::none, { "/chain1", "/chain2", "/chain3", "/ok" } },
        { "/loop1", HttpError::redirectRefused, { "/loop1", "/loop2", "/loop3", "/loop4" } },
        { "/other-host", HttpError::redirectRefused, { "/other-host" } },
        { "/explicit-port", HttpError::redirectRefused, { "/explicit-port" } },
        { "/other-port", HttpError::redirectRefused, { "/other-port" } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.path);
        server->clearRequests();
        auto const response = transport.get(request(c.path));
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(paths(), c.requested);
        // A refused redirect keeps the 302 and its body instead of an empty response; followed
        // redirects end with the body of /ok.
        if (c.error == HttpError::redirectRefused)
        {
            EXPECT_EQ(response.status, 302);
            EXPECT_EQ(bodyText(response), "moved");
        }
        else
        {
            EXPECT_EQ(bodyText(response), "hello");
        }
    }

    server->clearRequests();
    // A POST is not followed even to the same path on the same origin; only the first request is
    // logged.
    auto const post = transport.post(request("/same-path"), {});
    EXPECT_EQ(post.error, HttpError::redirectRefused);
    EXPECT_EQ(paths(), std::vector<std::string> { "/same-path" });
}

TEST_F(HttpsTransport, NeverContactsAPlainHttpRedirectTarget)
{
    // The listener is non-blocking, so accept below returns at once with -1 when no connection is
    // waiting, which shows that nothing connected to port 80.
    auto const listener = loopbackListener(80, SOCK_NONBLOCK);
    ASSERT_GE(listener, 0);

    auto const response = transport.get(request("/to-http"));
    EXPECT_EQ(response.error, HttpError::redirectRefused);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(paths(), std::vector<std::string> { "/to-http" });
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the http target was contacted";
    ::close(listener);
}

TEST_F(HttpsTransport, KeepsOnlyTheFinalAnswersHeaders)
{
    auto const response = transport.get(request("/redirect-etag"));
    EXPECT_EQ(response.error, HttpError::none);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.etag, "final");
    // The 302 carried an ETag and a Content-Range, but /final has no Content-Range, so an empty
    // value shows that the redirect's headers were dropped.
    EXPECT_EQ(response.contentRange, "");
    EXPECT_EQ(bodyText(response), "final");
}

TEST_F(HttpsTransport, ReadsHeaderValuesAsWritten)
{
    auto const written = transport.get(request("/headers"));
    // Whitespace after the colon is dropped, a tab included, while the trailing space of the value
    // is kept.
    EXPECT_EQ(written.etag, "\"quoted\" ");
    EXPECT_EQ(written.contentRange, "bytes 0-4/5");
    // Header names are matched without regard to case.
    auto const capitals = transport.get(request("/capitals"));
    EXPECT_EQ(capitals.etag, "upper");
    EXPECT_EQ(capitals.contentRange, "bytes */5");
}

TEST_F(HttpsTransport, CapsTheBody)
{
    // A body of exactly the limit is accepted; one byte less than the body is tooLarge, and what
    // is kept never passes the limit.
    auto const exact = transport.get(request("/big", 1000));
    EXPECT_EQ(exact.error, HttpError::none);
    EXPECT_EQ(exact.body.size(), 1000u);

    auto const over = transport.get(request("/big", 999));
    EXPECT_EQ(over.error, HttpError::tooLarge);
    EXPECT_LE(over.body.size(), 999u);
}

TEST_F(HttpsTransport, TimesOutOnAStalledServer)
{
    auto r = request("/stall");
    // The route stalls five seconds before answering, far beyond the 300 ms total limit.
    r.timeoutMilliseconds = 300;
    EXPECT_EQ(transport.get(r).error, HttpError::timedOut);
}

// Without a total limit, a peer that never finishes the TLS handshake (a
// listener that never accepts) meets the connection limit, and a body that
// stops coming meets the low-speed limit; the headers that came are kept.
TEST_F(HttpsTransport, ConnectionAndLowSpeedLimitsEndAStalledTransfer)
{
    auto const listener = loopbackListener(11443, 0);
    ASSERT_GE(listener, 0);
    auto handshake = request("https://127.0.0.1:11443/ok");
    // Zero turns off the total limit, so only the 500 ms connection limit can end a handshake that
    // the unaccepting listener never answers.
    handshake.timeoutMilliseconds = 0;
    handshake.connectTimeoutMilliseconds = 500;
    // libcurl's own limit for the connection phase is 300 s.
    auto pending = std::async(std::launch::async, [&] { return transport.get(handshake); });
    // Waiting up to 60 seconds tells a slow success apart from the 300 s default; get() below
    // still waits for the transfer before the listener is closed.
    bool const ended = pending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    auto const unanswered = pending.get();
    ::close(listener);
    EXPECT_TRUE(ended) << "the connection limit did not end the handshake";
    EXPECT_EQ(unanswered.error, HttpError::timedOut);
    EXPECT_EQ(unanswered.status, 0);

    auto silent = request("/stall-body");
    silent.timeoutMilliseconds = 0;
    silent.connectTimeoutMilliseconds = 5000;
    // The body stalls ten seconds after the headers, while less than 1 byte per second for 1
    // second ends the transfer; the 200 from the headers stays in the answer.
    silent.lowSpeedBytesPerSecond = 1;
    silent.lowSpeedSeconds = 1;
    auto const stalled = transport.get(silent);
    EXPECT_EQ(stalled.error, HttpError::timedOut);
    EXPECT_EQ(stalled.status, 200);
    EXPECT_TRUE(stalled.body.empty());
}

TEST_F(HttpsTransport, ProgressFunctionSeesACancellation)
{
    // The server sends the headers and then nothing, so only the progress
    // function can notice the flag.
    std::atomic<bool> cancelled { false };
    auto r = request("/stall-body");
    r.cancelled = &cancelled;
    HttpResponse response;
    std::thread transfer([&] { response = transport.get(r); });
    // The request is logged once its headers are sent; give the client a
    // moment to read them before it is cancelled in the silence after.
    ASSERT_TRUE(server->waitForRequests(1));
    // Cancelling after the headers have arrived shows that the flag is noticed during the silence,
    // with status 200 kept and the body empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
    transfer.join();
    EXPECT_EQ(response.error, HttpError::cancelled);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpsTransport, AnswersRangedGets)
{
    auto r = request("/package", 4096);
    // The If-Range value matches the route's ETag, so the server answers 206 with the last 10 of
    // the 1000 bytes.
    r.headers = { "Range: bytes=990-", "If-Range: \"v1\"" };
    auto const partial = transport.get(r);
    EXPECT_EQ(partial.error, HttpError::none);
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.contentRange, "bytes 990-999/1000");
    EXPECT_EQ(partial.etag, "\"v1\"");
    EXPECT_EQ(bodyText(partial), "0123456789");
    auto const log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("[\"Range\", \"bytes=990-\"], [\"If-Range\", \"\\\"v1\\\"\"]"), std::string::npos) << log[0];

    // A stale If-Range value makes the server ignore the range and send the whole 1000 bytes with
    // a 200 and no Content-Range.
    r.headers = { "Range: bytes=990-", "If-Range: \"v0\"" };
    auto const whole = transport.get(r);
    EXPECT_EQ(whole.error, HttpError::none);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.contentRange, "");
    EXPECT_EQ(bodyText(whole), packageBody);
}

TEST_F(HttpsTransport, ARefusedOptionEndsTheRequestBeforeAnythingIsSent)
{
    // The options in the order the transport sets them; the final run below expects exactly this
    // list in this order.
    int const options[] = { CURLOPT_URL, CURLOPT_HTTPHEADER, CURLOPT_POST, CURLOPT_POSTFIELDS,
                            CURLOPT_POSTFIELDSIZE_LARGE, CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA,
                            CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA, CURLOPT_TIMEOUT_MS,
                            CURLOPT_CONNECTTIMEOUT_MS, CURLOPT_LOW_SPEED_LIMIT, CURLOPT_LOW_SPEED_TIME,
                            CURLOPT_PROTOCOLS_STR,
                            CURLOPT_FOLLOWLOCATION, CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST,
                            CURLOPT_XFERINFOFUNCTION, CURLOPT_XFERINFODATA, CURLOPT_NOPROGRESS };
    std::string const json = "{}";
    for (auto const refused : options)
    {
        SCOPED_TRACE(refused);
        std::vector<int> seen;
        // The hook sees each option as it is set; a nonzero return for one of them stops the
        // request with transferFailed, so the last option seen is the refused one and nothing
        // after it is set.
        auto const response = detail::perform(request("/post"), std::as_bytes(std::span(json.data(), json.size())), true,
                                              [&](int option) {
                                                  seen.push_back(option);
                                                  return option == refused ? 1 : 0;
                                              });
        EXPECT_EQ(response.error, HttpError::transferFailed);
        EXPECT_EQ(seen.back(), refused);
    }
    // No refusal, not even of the last option, lets a request reach the server.
    EXPECT_TRUE(server->requests().empty());

    std::vector<int> all;
    auto const fine = detail::perform(request("/post"), std::as_bytes(std::span(json.data(), json.size())), true,
                                      [&](int option) {
                                          all.push_back(option);
                                          return 0;
                                      });
    EXPECT_EQ(fine.error, HttpError::none);
    // With no refusals the POST succeeds, and the hook has seen every option exactly once, in
    // order.
    EXPECT_EQ(all, std::vector<int>(std::begin(options), std::end(options))) << "exactly these options";
}

// A reset connection is a cut transfer: what came before the reset is kept.
TEST_F(HttpsTransport, AResetIsAnInterruption)
{
    auto const response = transport.get(request("/reset"));
    // The route sends 600 bytes and then resets the connection; those 600 bytes are kept with the
    // 200, and the error is interrupted, not transferFailed.
    EXPECT_EQ(response.error, HttpError::interrupted);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(bodyText(response), packageBody.substr(0, 600));
}

// Records what a streamed transfer hands over; refuses the head or the
// piece that would pass `acceptBytes` when asked to.
struct RecordingReceiver final : HttpBodyReceiver
{
    bool begin(HttpResponse const& head) override
    {
        heads.push_back(head);
        return acceptHead;
    }

    bool take(std::span<std::byte const> piece) override
    {
        // A piece is refused whole when the body so far plus this piece would pass acceptBytes, so
        // an acceptBytes of 0 refuses the first non-empty piece.
        if (body.size() + piece.size() > acceptBytes)
            return false;
        body.append(reinterpret_cast<char const*>(piece.data()), piece.size());
        ++pieces;
        return true;
    }

    bool acceptHead = true;
    std::size_t acceptBytes = SIZE_MAX;
    std::vector<HttpResponse> heads;
    std::string body;
    int pieces = 0;
};

// A streamed GET hands a 2xx answer's body to the receiver as it arrives,
// after its head, and keeps none of it in the response; the bodies of
// redirects and error answers never reach it.
TEST_F(HttpsTransport, StreamsTheBodyOfASuccessOnly)
{
    struct Case
    {
        char const* name;
        HttpRequest request;
        bool acceptHead;
        std::size_t acceptBytes;
        HttpError error;
        std::int64_t status;
        // For the over-limit case the first piece may already pass the limit, so whether a head
        // was given is not checked.
        int heads; // -1: not looked at (the first piece may pass the limit on its own)
        std::string body;
    };
    auto ranged = request("/package", 4096);
    ranged.headers = { "Range: bytes=990-", "If-Range: \"v1\"" };
    Case const cases[] = {
        { "whole", request("/package", 4096), true, SIZE_MAX, HttpError::none, 200, 1, packageBody },
        { "range", ranged, true, SIZE_MAX, HttpError::none, 206, 1, "0123456789" },
        { "after a redirect", request("/same-path"), true, SIZE_MAX, HttpError::none, 200, 1, "hello" },
        { "error answer", request("/missing"), true, SIZE_MAX, HttpError::httpStatus, 404, 0, "" },
        { "refused redirect", request("/other-host"), true, SIZE_MAX, HttpError::redirectRefused, 302, 0, "" },
        { "head refused", request("/package", 4096), false, SIZE_MAX, HttpError::interrupted, 200, 1, "" },
        { "piece refused", request("/package", 4096), true, 0, HttpError::interrupted, 200, 1, "" },
        { "over the limit", request("/big", 999), true, SIZE_MAX, HttpError::tooLarge, 200, -1, "" },
        { "reset", request("/reset"), true, SIZE_MAX, HttpError::interrupted, 200, 1, packageBody.substr(0, 600) },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingReceiver receiver;
        receiver.acceptHead = c.acceptHead;
        receiver.acceptBytes = c.acceptBytes;
        auto const response = transport.stream(c.request, receiver);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.status);
        // A streamed answer always leaves the response body empty, whatever the case; what was
        // received is only in the receiver.
        EXPECT_TRUE(response.body.empty());
        if (c.heads >= 0)
        {
            ASSERT_EQ(receiver.heads.size(), static_cast<std::size_t>(c.heads));
        }
        if (! receiver.heads.empty())
        {
            EXPECT_EQ(receiver.heads[0].status, c.status);
            EXPECT_TRUE(receiver.heads[0].body.empty());
            EXPECT_EQ(receiver.heads[0].etag, response.etag);
            EXPECT_EQ(receiver.heads[0].contentRange, response.contentRange);
        }
        // When the limit is passed, how much reached the receiver before that is not fixed, so
        // only the bound on it is checked.
        if (c.error != HttpError::tooLarge)
        {
            EXPECT_EQ(receiver.body, c.body);
        }
        EXPECT_LE(receiver.body.size(), c.request.maxResponseBytes);
    }
}

// A client that only answers whole (the tests' own) streams through its get:
// a 2xx body goes over in one piece, refusals end it as the transport would,
// and an empty body gives no head.
TEST(HttpClientStream, HandsAWholeAnswerOverInOnePiece)
{
    // Only get is overridden, so stream here is the HttpClient default built on get.
    struct Whole final : HttpClient
    {
        HttpResponse get(HttpRequest const&) const override { return answer; }
        HttpResponse answer;
    };
    auto const answer = [](std::int64_t status, std::string const& body, HttpError error = HttpError::none) {
        HttpResponse r;
        r.error = error;
        r.status = status;
        r.etag = "\"t\"";
        r.body.resize(body.size());
        // memcpy is skipped for an empty body, whose data pointer may be null.
        if (! body.empty())
            std::memcpy(r.body.data(), body.data(), body.size());
        return r;
    };
    struct Case
    {
        char const* name;
        HttpResponse answer;
        bool acceptHead;
        std::size_t acceptBytes;
        HttpError error;
        std::size_t heads;
        std::string body;
    };
    // "cut" passes the partial body on and keeps the interrupted error, "empty" gives no head at
    // all, and acceptBytes 2 refuses the three-byte body in its one piece.
    Case const cases[] = {
        { "whole", answer(200, "abc"), true, SIZE_MAX, HttpError::none, 1, "abc" },
        { "cut", answer(206, "ab", HttpError::interrupted), true, SIZE_MAX, HttpError::interrupted, 1, "ab" },
        { "empty", answer(200, ""), true, SIZE_MAX, HttpError::none, 0, "" },
        { "error answer", answer(404, "not found", HttpError::httpStatus), true, SIZE_MAX, HttpError::httpStatus, 0, "" },
        { "head refused", answer(200, "abc"), false, SIZE_MAX, HttpError::interrupted, 1, "" },
        { "piece refused", answer(200, "abc"), true, 2, HttpError::interrupted, 1, "" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Whole client;
        client.answer = c.answer;
        RecordingReceiver receiver;
        receiver.acceptHead = c.acceptHead;
        receiver.acceptBytes = c.acceptBytes;
        auto const response = client.stream(HttpRequest {}, receiver);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.answer.status);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(receiver.heads.size(), c.heads);
        EXPECT_EQ(receiver.body, c.body);
        // The whole body goes over in one piece or none.
        EXPECT_LE(receiver.pieces, 1);
    }
}

TEST(HttpTransportCallbacks, WriteFunctionStopsForTheFlagOrTheLimit)
{
    HttpResponse response;
    std::atomic<bool> cancelled { false };
    // The sink writes into response with a limit of 10 bytes, the cancellation flag and an
    // overflow mark that starts false.
    detail::BodySink sink { &response, 10, &cancelled, false };
    char data[] = "0123456789ab";

    // The body grows by 6 bytes and then by 4, reaching 10, exactly the limit; returning the full
    // count tells libcurl the bytes were taken.
    EXPECT_EQ(detail::writeBody(data, 1, 6, &sink), 6u);
    EXPECT_EQ(detail::writeBody(data, 1, 4, &sink), 4u) << "exactly the limit";
    // One byte past the limit returns 0, fewer bytes than offered, which makes libcurl end with
    // CURLE_WRITE_ERROR; the overflow mark makes that error tooLarge.
    EXPECT_EQ(detail::writeBody(data, 1, 1, &sink), 0u);
    EXPECT_TRUE(sink.overflowed);
    EXPECT_EQ(response.body.size(), 10u);
    EXPECT_EQ(detail::errorOf(CURLE_WRITE_ERROR, sink.overflowed), HttpError::tooLarge);

    HttpResponse second;
    detail::BodySink cancelledSink { &second, 10, &cancelled, false };
    EXPECT_EQ(detail::writeBody(data, 1, 2, &cancelledSink), 2u);
    cancelled = true;
    // With the flag set the write is refused without marking an overflow, so the same libcurl
    // error becomes interrupted instead of tooLarge.
    EXPECT_EQ(detail::writeBody(data, 1, 2, &cancelledSink), 0u);
    EXPECT_FALSE(cancelledSink.overflowed);
    EXPECT_EQ(detail::errorOf(CURLE_WRITE_ERROR, cancelledSink.overflowed), HttpError::interrupted);
    // A set flag gives a nonzero progress result, which aborts the transfer; a null flag pointer
    // always lets it go on.
    EXPECT_NE(detail::reportProgress(const_cast<std::atomic<bool>*>(&cancelled), 0, 0, 0, 0), 0);
    EXPECT_EQ(detail::reportProgress(nullptr, 0, 0, 0, 0), 0);
}

TEST(HttpTransportCallbacks, MapsEveryLibcurlResult)
{
    struct Case
    {
        int result;
        HttpError error;
    };
    // Receiving errors are interruptions, since part of an answer may have come, while sending and
    // connecting errors are transfer failures.
    Case const cases[] = {
        { CURLE_OK, HttpError::none },
        { CURLE_SSL_CONNECT_ERROR, HttpError::tlsFailure },
        { CURLE_PEER_FAILED_VERIFICATION, HttpError::tlsFailure },
        { CURLE_SSL_CACERT_BADFILE, HttpError::tlsFailure },
        { CURLE_OPERATION_TIMEDOUT, HttpError::timedOut },
        { CURLE_ABORTED_BY_CALLBACK, HttpError::cancelled },
        { CURLE_PARTIAL_FILE, HttpError::interrupted },
        { CURLE_COULDNT_CONNECT, HttpError::transferFailed },
        { CURLE_RECV_ERROR, HttpError::interrupted },
        { CURLE_SEND_ERROR, HttpError::transferFailed },
    };
    for (auto const& c : cases)
        EXPECT_EQ(detail::errorOf(c.result, false), c.error) << c.result;
}

}
}
