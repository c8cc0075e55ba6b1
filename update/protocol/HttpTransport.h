#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qw::update {

// One request of the updater's HTTPS client.
struct HttpRequest
{
    std::string url;                            // absolute, https only
    std::vector<std::string> headers;           // "Name: value" lines, sent in order
    std::uint64_t maxResponseBytes = 0;         // 0 refuses the request
    std::int64_t timeoutMilliseconds = 0;       // whole request, per request of a redirect chain; 0: none
    std::atomic<bool> const* cancelled = nullptr;   // set by another thread to stop

    // Limits for a transfer whose length cannot be foretold (a package over
    // a slow link), in place of a total time: the connection phase (TCP and
    // TLS handshake) gets connectTimeoutMilliseconds, and a transfer whose
    // average speed stays below lowSpeedBytesPerSecond for lowSpeedSeconds is
    // stopped (timedOut). 0 leaves a limit off (the connection phase then has
    // libcurl's own default).
    std::int64_t connectTimeoutMilliseconds = 0;
    std::int64_t lowSpeedBytesPerSecond = 0;
    std::int64_t lowSpeedSeconds = 0;
};

enum class HttpError : std::int32_t
{
    none = 0,            // a 2xx answer received in full
    invalidUrl = 1,      // no URL, or not https
    tlsFailure = 2,      // TLS connect error, peer or host not verified, CA store unreadable
    timedOut = 3,        // the total, connection or low-speed limit
    cancelled = 4,       // flag set before the transfer or seen by the progress function
    redirectRefused = 5, // a 3xx answer that is not followed
    httpStatus = 6,      // final status outside 200 to 399
    tooLarge = 7,        // limit 0, POST body over 65536 bytes, or body over the limit
    interrupted = 8,     // partial transfer, a receive failure (a reset connection, a TLS read
                         // error), or the write function stopped it for another reason
    transferFailed = 9,  // no handle, an option refused, or any other failure
};

// Describes the last request of a redirect chain.
struct HttpResponse
{
    HttpError error = HttpError::none;
    std::int64_t status = 0;          // HTTP status, 0 when no response arrived
    std::vector<std::byte> body;      // at most maxResponseBytes; empty for a streamed GET
    std::string etag;                 // value of the last ETag line
    std::string contentRange;         // value of the last Content-Range line
};

// Takes the body of a streamed GET as it arrives, so that a package is never
// held in memory. Only a 2xx answer's body reaches it; a refusal stops the
// transfer, which then ends as interrupted.
class HttpBodyReceiver
{
public:
    virtual ~HttpBodyReceiver() = default;
    // Called once, just before the first piece, with the answer's status,
    // ETag and Content-Range (and no body). An answer whose body is empty
    // never reaches it. false refuses the answer before a byte is taken.
    virtual bool begin(HttpResponse const& head) = 0;
    // The next piece of the body, in order; false stops the transfer.
    virtual bool take(std::span<std::byte const> piece) = 0;
};

// The GET side the download store uses; tests substitute their own.
class HttpClient
{
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse get(HttpRequest const& request) const = 0;

    // A GET whose 2xx body goes to the receiver as it arrives instead of into
    // the response, whose body stays empty (the body of any other answer is
    // dropped, and still counts against the limit). This form runs get and
    // hands a 2xx body over in one piece afterwards, as a refusing receiver
    // would have stopped it; it suits clients whose answers come whole.
    virtual HttpResponse stream(HttpRequest const& request, HttpBodyReceiver& receiver) const;
};

// HTTPS over libcurl with the updater's limits: https only, peer and host
// always verified, libcurl never follows redirects (a GET follows at most
// three itself, only within the origin of the first URL), a capped body, a
// per-request timeout or connection and low-speed limits, and a cancellation
// flag. A failed transfer keeps (or has streamed) the body that arrived before
// it failed. Every failure maps to one HttpError; every libcurl call's result
// is checked, so a request is never made without one of its options. It keeps
// no state: calls may run on several threads at once.
class HttpTransport : public HttpClient
{
public:
    HttpTransport();

    HttpResponse get(HttpRequest const& request) const override;

    // Hands each piece to the receiver as libcurl delivers it (16 KiB at
    // most), so memory stays at libcurl's own buffers whatever the body's size.
    HttpResponse stream(HttpRequest const& request, HttpBodyReceiver& receiver) const override;

    // POST of a JSON body of at most 65536 bytes; the body is handed to
    // libcurl without a copy.
    HttpResponse post(HttpRequest const& request, std::span<std::byte const> body) const;
};

}
