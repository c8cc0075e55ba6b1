#pragma once

// Fixtures of the download store's tests: a scripted HttpClient (queued
// answers, captured requests), package descriptions over given bytes, a
// verifier pair whose answers a test sets, and a count of the store's records.

#include "update/install/DownloadStore.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qw::update {

// How many staged packages the store still records: neither consumed nor
// discarded.
struct DownloadStoreRecordView
{
    static std::size_t staged(DownloadStore const& store);
};

}

namespace qw::update::testing {

// Answers GET requests from a queue, in order, and records every request.
// An empty queue answers with a transfer failure. Safe to call from several
// threads; `delay` makes every answer wait that long first. With
// `pieceBytes`, a streamed 2xx body reaches its receiver in pieces of that
// many bytes, and `beforePiece` (when set) is called with each piece's offset
// in the body just before the piece is handed over.
class ScriptedHttpClient final : public HttpClient
{
public:
    HttpResponse get(HttpRequest const& request) const override;
    HttpResponse stream(HttpRequest const& request, HttpBodyReceiver& receiver) const override;

    std::size_t pieceBytes = 0;
    std::function<void(std::size_t)> beforePiece;

    void push(HttpResponse response);
    std::vector<HttpRequest> requests() const;
    std::size_t requestCount() const;
    void clear();

    std::chrono::milliseconds delay { 0 };

private:
    mutable std::mutex mutex;
    mutable std::deque<HttpResponse> answers;
    mutable std::vector<HttpRequest> seen;
};

std::vector<std::byte> bytesOf(std::string const& text);
std::string textOf(std::vector<std::byte> const& bytes);

HttpResponse answer200(std::string const& body, std::string etag);
HttpResponse answer206(std::string const& body, std::string etag, std::string contentRange);
HttpResponse transportError(HttpError error = HttpError::httpStatus, std::int64_t status = 404);

// Deterministic package bytes of the given length.
std::string packageBytes(std::size_t length, unsigned seed = 1);

// A Debian-type package over exactly these bytes, with a product id, a
// platform signature and an inventory digest, fetched from url.
SelectedPackage packageFor(std::string const& bytes, std::string url = "https://127.0.0.1/package.deb");

// A platform check and a native verifier with settable answers that count
// their calls, and the PackageInventoryVerifier that pairs them.
class SettableVerifier
{
public:
    class Platform final : public PlatformSignatureVerifier
    {
    public:
        bool verify(std::filesystem::path const&, std::string_view) const override;
        std::atomic<bool> accept { true };
        mutable std::atomic<int> calls { 0 };
    };

    class Native final : public NativePackageVerifier
    {
    public:
        PackageVerificationResult verify(SelectedPackage const&, std::filesystem::path const&) const override;
        std::atomic<bool> accept { true };
        mutable std::atomic<int> calls { 0 };
    };

    Platform platform;
    Native native;
    PackageInventoryVerifier pair { &platform, &native };
};

// Writes a file with mode 0600, as the store itself would have.
void writePrivateFile(std::filesystem::path const& path, std::string const& content);

// Every entry of the directory with its mode bits, for "files are 0600".
std::vector<std::pair<std::string, unsigned>> entryModes(std::filesystem::path const& directory);

}
