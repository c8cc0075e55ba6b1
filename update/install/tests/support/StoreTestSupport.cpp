/*
 * Backs the download store's test fixtures. ScriptedHttpClient answers requests from a queue and
 * logs each request, both under one mutex; its stream can route a body through PieceSplitter so a
 * receiver sees it in fixed-size parts. Builders make responses, repeatable package bytes and a
 * SelectedPackage whose sha256 matches those bytes. The settable verifiers count their calls, and
 * DownloadStoreRecordView reads the store's private records under the store's own mutex.
 */
#include "support/StoreTestSupport.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <span>
#include <thread>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

std::size_t DownloadStoreRecordView::staged(DownloadStore const& store)
{
    // Taking the store's mutex keeps the count from being read while another thread is changing
    // the records.
    std::lock_guard const guard(store.mutex);
    return store.records.size();
}

}

namespace qw::update::testing {

HttpResponse ScriptedHttpClient::get(HttpRequest const& request) const
{
    // The sleep comes before the lock, so concurrent callers wait side by side and a request is
    // logged only after its delay.
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);
    std::lock_guard const guard(mutex);
    // A request is logged even when the queue is empty, so requestCount also counts tries that got
    // the transfer failure.
    seen.push_back(request);
    if (answers.empty())
        return transportError(HttpError::transferFailed, 0);
    auto response = std::move(answers.front());
    answers.pop_front();
    return response;
}

namespace {

// Hands each piece the transport gives it on in pieces of at most `size`
// bytes, calling `before` with a piece's offset in the body first.
class PieceSplitter final : public HttpBodyReceiver
{
public:
    PieceSplitter(HttpBodyReceiver& receiver_, std::size_t size_,
                  std::function<void(std::size_t)> const& before_)
        : receiver(receiver_), size(size_), before(before_)
    {
    }

    bool begin(HttpResponse const& head) override { return receiver.begin(head); }

    bool take(std::span<std::byte const> piece) override
    {
        // Each pass hands over at most size bytes. With size 4, a 10-byte piece goes out as 4, 4
        // and 2 bytes, and before sees offsets 0, 4 and 8. A size of 0 would never shrink the
        // piece; stream only builds a splitter when pieceBytes is nonzero.
        for (; ! piece.empty(); piece = piece.subspan(std::min(size, piece.size())))
        {
            if (before)
                before(offset);
            auto const part = piece.first(std::min(size, piece.size()));
            // The offset carries over between take calls, so it counts from the start of the whole
            // body, not from the start of this piece.
            offset += part.size();
            // A refusal stops at once: later parts are not delivered and before is not called for
            // them.
            if (! receiver.take(part))
                return false;
        }
        return true;
    }

private:
    HttpBodyReceiver& receiver;
    std::size_t const size;
    // This is a reference bound to the client's beforePiece, not a copy of it.
    std::function<void(std::size_t)> const& before;
    std::size_t offset = 0;
};

}

HttpResponse ScriptedHttpClient::stream(HttpRequest const& request, HttpBodyReceiver& receiver) const
{
    if (pieceBytes == 0)
        return HttpClient::stream(request, receiver);
    PieceSplitter pieces(receiver, pieceBytes, beforePiece);
    return HttpClient::stream(request, pieces);
}

void ScriptedHttpClient::push(HttpResponse response)
{
    std::lock_guard const guard(mutex);
    answers.push_back(std::move(response));
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const
{
    std::lock_guard const guard(mutex);
    // The copy is taken under the lock, so the caller gets a consistent snapshot.
    return seen;
}

std::size_t ScriptedHttpClient::requestCount() const
{
    std::lock_guard const guard(mutex);
    return seen.size();
}

void ScriptedHttpClient::clear()
{
    std::lock_guard const guard(mutex);
    answers.clear();
    seen.clear();
}

std::vector<std::byte> bytesOf(std::string const& text)
{
    auto const* begin = reinterpret_cast<std::byte const*>(text.data());
    return { begin, begin + text.size() };
}

std::string textOf(std::vector<std::byte> const& bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

HttpResponse answer200(std::string const& body, std::string etag)
{
    HttpResponse response;
    response.status = 200;
    response.body = bytesOf(body);
    response.etag = std::move(etag);
    return response;
}

HttpResponse answer206(std::string const& body, std::string etag, std::string contentRange)
{
    // A 206 carries the same fields as a 200, plus the Content-Range text.
    HttpResponse response = answer200(body, std::move(etag));
    response.status = 206;
    response.contentRange = std::move(contentRange);
    return response;
}

HttpResponse transportError(HttpError error, std::int64_t status)
{
    HttpResponse response;
    response.error = error;
    response.status = status;
    return response;
}

std::string packageBytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    // The seed is folded into a fixed starting state, so the same length and seed always give the
    // same bytes.
    std::uint32_t state = 2463534242u ^ seed;
    for (auto& c : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each byte is the low 8 bits of the state after three shift-and-xor steps.
        c = static_cast<char>(state & 0xff);
    }
    return bytes;
}

SelectedPackage packageFor(std::string const& bytes, std::string url)
{
    SelectedPackage package;
    package.id = "aloft-linux-x86-64";
    package.url = std::move(url);
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The digest covers exactly the given bytes, so a body served from them passes the store's
    // sha256 check.
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    package.sha256 = hex(digest);
    package.platformSignature = "release-identity";
    package.inventorySha256 = std::string(64, 'a');
    package.packageType = PackageType::deb;
    package.size = bytes.size();
    package.installMechanism = InstallMechanism::apt;
    package.installScope = InstallScope::system;
    package.productIds = { "aloft" };
    package.evidence = bytesOf("{\"signed\":true}");
    return package;
}

bool SettableVerifier::Platform::verify(std::filesystem::path const&, std::string_view) const
{
    // The call is counted before the answer is returned, so rejected calls are counted too.
    ++calls;
    return accept;
}

PackageVerificationResult SettableVerifier::Native::verify(SelectedPackage const&, std::filesystem::path const&) const
{
    ++calls;
    // A false accept becomes unsafeEntry.
    return accept ? PackageVerificationResult::verified : PackageVerificationResult::unsafeEntry;
}

void writePrivateFile(std::filesystem::path const& path, std::string const& content)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    // The write is made once; a short write throws instead of retrying, and the close comes first
    // so the descriptor is not left open.
    auto const written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::pair<std::string, unsigned>> entryModes(std::filesystem::path const& directory)
{
    std::vector<std::pair<std::string, unsigned>> modes;
    for (auto const& entry : std::filesystem::directory_iterator(directory))
    {
        struct stat info {};
        // lstat reports a link's own mode. Entries it fails on are skipped, and masking with 07777
        // drops the file-type bits.
        if (::lstat(entry.path().c_str(), &info) == 0)
            modes.emplace_back(entry.path().filename().string(), static_cast<unsigned>(info.st_mode & 07777));
    }
    return modes;
}

}
