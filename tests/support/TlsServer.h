#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qw::test {

// A test certificate authority and server certificates made with the openssl
// command in a directory of the caller's.
class TestCertificates
{
public:
    explicit TestCertificates(std::filesystem::path directory);

    std::filesystem::path const& caFile() const { return ca; }

    struct Pair
    {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    // A server certificate signed by this CA for the given subjectAltName
    // entries ("IP:127.0.0.1", "DNS:localhost").
    Pair issue(std::string const& name, std::vector<std::string> const& altNames) const;

    // A self-made CA of its own that nothing trusts, with one certificate for
    // 127.0.0.1.
    Pair untrusted(std::string const& name) const;

private:
    std::filesystem::path dir;
    std::filesystem::path ca;
    std::filesystem::path caKey;
};

// A real HTTPS server (Python's http.server with ssl, run by /usr/bin/python3)
// on 127.0.0.1. Routes are a JSON object of path -> answer:
//   "status": int, "headers": [[name, value], ...], "rawHeaders": ["Line: v", ...],
//   "body": text, "bodySize": n (that many 'x'), "stall": seconds before answering,
//   "stallBody": seconds to wait after the headers (the body never comes before),
//   "bodyFile": path (the body is that file's bytes, read once),
//   "range": true (answer Range/If-Range against the "ETag" header: 206 or 200),
//   "rangeLimit": n (a 206 answer carries at most n bytes of the range asked for),
//   "cutAfter": n (announce the whole body, send its first n bytes, drop the connection),
//   "resetAfter": n (as cutAfter, but the connection ends with a TCP reset once
//   those bytes reached the client),
//   "unannounced": true (no Content-Length: the body ends with the connection),
//   "pauseAfter": n, "pauseFor": seconds (send the first n body bytes, wait, send the rest),
//   "trickle": [n, seconds] (the body goes out n bytes at a time, one piece per interval;
//   after "pauseAfter", the rest of it),
//   "sentLog": path (while trickling, a line "<CLOCK_MONOTONIC seconds> <body bytes
//   written so far>" is appended to that file after each piece),
//   "faultyRequests": k ("cutAfter", "resetAfter", "pauseAfter" and "trickle" hold for the
//   route's first k answers only),
//   "updateCheck": scenario file (the update web service: see the script; its
//   request bodies are logged too).
// Every request is logged (method, path, headers, body length) and can be read
// back with requests(). The server ends with the object.
class TlsServer
{
public:
    struct Listener
    {
        int port;
        TestCertificates::Pair certificate;
    };

    // The key of "updateCheck" routes (an Ed25519 seed as 64 hex digits and
    // the key id its signatures name); without one such routes are not served.
    struct Signing
    {
        std::string seedHex;
        std::string keyId;
    };

    TlsServer(std::filesystem::path directory, std::vector<Listener> listeners, std::string routesJson,
              Signing signing = {});
    ~TlsServer();
    TlsServer(TlsServer const&) = delete;
    TlsServer& operator=(TlsServer const&) = delete;

    // One JSON object per request received so far, in arrival order:
    // {"method": ..., "path": ..., "headers": [[name, value]...], "bodyLength": n, "port": p}.
    std::vector<std::string> requests() const;
    void clearRequests() const;

    // Waits (up to 10 s) until at least count requests were logged.
    bool waitForRequests(std::size_t count) const;

    // The public key of the signing seed as the server derived it (64 hex
    // digits), empty without one.
    std::string publicKeyHex() const;

private:
    std::filesystem::path dir;
    std::filesystem::path log;
    pid_t pid = -1;
};

// Moves the calling process into private mount and network namespaces with
// the loopback interface up, and binds caFile over the system CA bundle inside
// them. The machine's own trust store and network are never touched. Returns
// an explanation when it cannot (not root, no namespaces), else empty.
std::string enterPrivateNetworkTrusting(std::filesystem::path const& caFile);

}
