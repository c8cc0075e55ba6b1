#include "update/install/DownloadStore.h"

#include "update/install/SealedMemoryFile.h"
#include "update/protocol/DirectoryFiles.h"
#include "update/protocol/socket/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

namespace fs = std::filesystem;

// A package may take as long as the link needs: what ends a transfer is a
// connection phase (TCP and TLS handshake) over 30 s, or an average below
// 1 KiB/s for 30 s in a row.
constexpr std::int64_t connectMilliseconds = 30000;
constexpr std::int64_t lowestBytesPerSecond = 1024;
constexpr std::int64_t lowSpeedSeconds = 30;
constexpr std::chrono::seconds recordLifetime { 86400 };
constexpr off_t largestSidecar = 1 << 20;
// A crash or a kill during a transfer costs at most what came since the last
// sync of the part file: syncBytes of body on a fast link, syncInterval of
// transfer on a slow one.
constexpr std::uint64_t syncBytes = 4u << 20;
constexpr std::chrono::seconds syncInterval { 2 };
// The part's writes are gathered into blocks of this size, however small the
// pieces the transport hands over.
constexpr std::size_t partBufferBytes = 65536;
constexpr char memoryFileName[] = "qw-update-package";

// The package's exclusive flock, held for the length of a stage.
class PackageLock
{
public:
    explicit PackageLock(UniqueFd descriptor) noexcept : fd(std::move(descriptor)) {}
    PackageLock(PackageLock const&) = delete;
    PackageLock& operator=(PackageLock const&) = delete;
    ~PackageLock() { ::flock(fd.get(), LOCK_UN); }

private:
    UniqueFd fd;
};

bool lowerHex(std::string_view text)
{
    for (char const c : text)
        if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool usable(SelectedPackage const& package)
{
    return ! package.id.empty() && package.sha256.size() == 64 && lowerHex(package.sha256) && package.size != 0
           && package.inventorySha256.size() == 64 && ! package.productIds.empty();
}

// A strong entity tag: quoted, every byte between the quotes above 0x20 and
// neither a quote nor DEL.
bool strongEtag(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    for (char const c : text.substr(1, text.size() - 2))
    {
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x22 || byte == 0x7F)
            return false;
    }
    return true;
}

// Decimal digits only (leading zeros allowed), fitting in 64 bits.
bool parseNumber(std::string_view text, std::uint64_t& out)
{
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char const c : text)
    {
        if (c < '0' || c > '9')
            return false;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// The number of bytes "bytes <first>-<last>/<total>" names, when its range
// starts at `offset` and lies within a resource of `size` bytes.
std::optional<std::uint64_t> rangeLength(std::string_view text, std::uint64_t offset, std::uint64_t size)
{
    constexpr std::string_view unit = "bytes ";
    if (text.size() < unit.size() + 1 || text.substr(0, unit.size()) != unit)
        return std::nullopt;
    auto const rest = text.substr(unit.size());
    auto const dash = rest.find('-');
    auto const slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    std::uint64_t first = 0, last = 0, total = 0;
    if (! parseNumber(rest.substr(0, dash), first) || ! parseNumber(rest.substr(dash + 1, slash - dash - 1), last)
        || ! parseNumber(rest.substr(slash + 1), total))
        return std::nullopt;
    if (first != offset || total != size || first > last || last >= total)
        return std::nullopt;
    return last - first + 1;
}

std::string keyOf(std::array<std::byte, 32> const& bytes)
{
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

template <typename Token>
Token randomToken()
{
    Token token;
    randombytes_buf(token.bytes.data(), token.bytes.size());
    return token;
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The store directory as the absolute, lexically normal path the no-follow
// walk needs; empty when it cannot be formed.
fs::path walkablePath(fs::path const& directory)
{
    std::error_code error;
    auto path = fs::absolute(directory, error).lexically_normal();
    if (error)
        return {};
    if (! path.has_filename() && path != path.root_path())
        path = path.parent_path();
    return path;
}

struct FileShape
{
    bool regular = false;
    nlink_t links = 0;
    std::uint64_t length = 0;
};

// The entry itself, never a link's target.
std::optional<FileShape> entryShape(int directoryFd, std::string const& name)
{
    struct stat info {};
    if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileShape { S_ISREG(info.st_mode), info.st_nlink, static_cast<std::uint64_t>(info.st_size) };
}

std::optional<FileShape> openShape(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return FileShape { S_ISREG(info.st_mode), info.st_nlink, static_cast<std::uint64_t>(info.st_size) };
}

bool singleRegularFile(std::optional<FileShape> const& shape)
{
    return shape && shape->regular && shape->links == 1;
}

// A read-only descriptor of the entry itself: a link is refused, and a FIFO
// in its place cannot block the open.
int openForReading(int directoryFd, std::string const& name)
{
    return ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Makes room at one of a package's names before a request: an empty
// directory, a link, a FIFO or any other entry that is not a regular file is
// removed (unlinkat removes a link itself, never its target); with `anything`,
// a regular file too. False when something stays that would fail the stage
// after its bytes were fetched (a directory that is not empty, an entry that
// cannot be removed).
bool clearName(int directoryFd, std::string const& name, bool anything)
{
    struct stat info {};
    if (::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode) && ! anything)
        return true;
    int const flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    return ::unlinkat(directoryFd, name.c_str(), flags) == 0 || errno == ENOENT;
}

struct Sidecar
{
    std::string etag;
    std::uint64_t length = 0;
};

// The sidecar "<etag> LF <length> LF", exactly two lines.
std::optional<Sidecar> readSidecar(int directoryFd, std::string const& name)
{
    UniqueFd fd(openForReading(directoryFd, name));
    if (! fd.valid())
        return std::nullopt;
    auto const shape = openShape(fd.get());
    if (! singleRegularFile(shape) || shape->length > static_cast<std::uint64_t>(largestSidecar))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(shape->length), '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        ssize_t const n = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    auto const firstEnd = text.find('\n');
    if (firstEnd == std::string::npos || text.empty() || text.back() != '\n')
        return std::nullopt;
    auto const secondEnd = text.find('\n', firstEnd + 1);
    if (secondEnd != text.size() - 1)
        return std::nullopt;
    Sidecar sidecar;
    sidecar.etag = text.substr(0, firstEnd);
    if (! parseNumber(std::string_view(text).substr(firstEnd + 1, secondEnd - firstEnd - 1), sidecar.length))
        return std::nullopt;
    return sidecar;
}

bool writeAll(int fd, std::byte const* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        ssize_t const n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class FileCheck
{
    passed,
    unusable,     // not a single regular file of the package's length
    digestMismatch,
    refused,      // the verifier refused it
};

// The first half of the complete-file check: shape, then SHA-256.
FileCheck hashComplete(int fd, SelectedPackage const& package)
{
    if (fd < 0)
        return FileCheck::unusable;
    auto const shape = openShape(fd);
    if (! singleRegularFile(shape) || shape->length != package.size)
        return FileCheck::unusable;
    if (hashDescriptor(fd, package.size) != package.sha256)
        return FileCheck::digestMismatch;
    return FileCheck::passed;
}

// The second half: the verifier reads the very descriptor that was hashed, and
// only once its digest matched.
FileCheck verifyHashed(FileCheck hashed, int fd, SelectedPackage const& package, PackageInventoryVerifier const& verifier)
{
    if (hashed != FileCheck::passed)
        return hashed;
    if (verifier.verify(package, descriptorPath(fd)) != PackageVerificationResult::verified)
        return FileCheck::refused;
    return FileCheck::passed;
}

// The complete-file check, in the order that keeps archive code away from
// unproved bytes: shape, then SHA-256, then the verifier, which reads the very
// file that was hashed.
FileCheck checkComplete(int directoryFd, std::string const& name, SelectedPackage const& package,
                        PackageInventoryVerifier const& verifier)
{
    UniqueFd fd(openForReading(directoryFd, name));
    return verifyHashed(hashComplete(fd.get(), package), fd.get(), package, verifier);
}

// Where an answer's body goes in the part file, and how many bytes it
// announces.
struct Placement
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A usable answer, judged on its head before any byte of its body is kept: a
// 206 under the stored entity tag whose range starts where the part ends and
// lies within the package, or a 200 with a strong entity tag.
std::optional<Placement> placementOf(HttpResponse const& head, std::optional<Sidecar> const& resume, std::uint64_t size)
{
    if (! strongEtag(head.etag))
        return std::nullopt;
    if (head.status == 200)
        return Placement { 0, size };
    if (head.status != 206 || ! resume || head.etag != resume->etag)
        return std::nullopt;
    auto const length = rangeLength(head.contentRange, resume->length, size);
    if (! length)
        return std::nullopt;
    return Placement { resume->length, *length };
}

// The part file, its sidecar and the sidecar's temporary name, in the store
// directory.
struct PartFiles
{
    int directory = -1;
    std::string part;
    std::string sidecar;
    std::string sidecarTemporary;
};

bool writeSidecar(PartFiles const& files, std::string const& etag, std::uint64_t length)
{
    std::string const text = etag + "\n" + std::to_string(length) + "\n";
    return replaceFileAt(files.directory, files.sidecar, files.sidecarTemporary,
                         std::as_bytes(std::span(text.data(), text.size())))
           == ReplaceFileResult::replaced;
}

// Writes one answer's body into the part file as it arrives, so memory holds
// no more of it than one block of partBufferBytes. The answer is judged on its
// head first. The part is opened without truncation or following a link and
// checked as one regular file with one link on the descriptor before a byte
// of it changes (a second link planted while the request was out names
// someone else's file); only then is it cut to where the body goes. Pieces are
// gathered into the block and written when it is full, and always before the
// part is synced, hashed or its length compared. Every syncBytes, every
// syncInterval in which bytes came, and by the store once the transfer has
// ended however it ended, the part is synced and the sidecar rewritten to name
// the synced length: a crash or a kill costs at most what came since.
class PartWriter final : public HttpBodyReceiver
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Failure
    {
        none,
        refused,   // the head failed the checks
        overlong,  // the body passed the length its head announced
        storage,   // opening, writing or syncing failed
    };

    PartWriter(PartFiles const& files_, std::uint64_t size_, std::optional<Sidecar> const& resume_,
               std::function<Clock::time_point()> const& now_)
        : files(files_), size(size_), resume(resume_), now(now_), block(std::make_unique<std::byte[]>(partBufferBytes))
    {
    }

    bool begin(HttpResponse const& head) override
    {
        auto const accepted = placementOf(head, resume, size);
        if (! accepted)
            return fail(Failure::refused);
        // A rewrite from the start drops the sidecar for good first, so that
        // no sidecar of an earlier answer ever vouches for bytes of this one.
        if (accepted->offset == 0
            && ((::unlinkat(files.directory, files.sidecar.c_str(), 0) != 0 && errno != ENOENT)
                || ::fsync(files.directory) != 0))
            return fail(Failure::storage);
        UniqueFd fd(::openat(files.directory, files.part.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (! fd.valid() || ! singleRegularFile(openShape(fd.get()))
            || ::ftruncate(fd.get(), static_cast<off_t>(accepted->offset)) != 0)
            return fail(Failure::storage);
        part = std::move(fd);
        placement = *accepted;
        etag = head.etag;
        synced = placement.offset;
        syncedAt = now();
        return true;
    }

    bool take(std::span<std::byte const> piece) override
    {
        if (piece.size() > placement.length - written)
            return fail(Failure::overlong);
        while (! piece.empty())
        {
            auto const n = std::min(piece.size(), partBufferBytes - buffered);
            std::memcpy(block.get() + buffered, piece.data(), n);
            buffered += n;
            written += n;
            piece = piece.subspan(n);
            if (buffered == partBufferBytes && ! flush())
                return fail(Failure::storage);
        }
        if ((length() - synced >= syncBytes || now() - syncedAt >= syncInterval) && ! sync())
            return fail(Failure::storage);
        return true;
    }

    // Writes out what the block holds.
    bool flush()
    {
        if (buffered == 0)
            return true;
        if (! writeAll(part.get(), block.get(), buffered))
            return false;
        buffered = 0;
        return true;
    }

    // Syncs the part and names its length in the sidecar.
    bool sync()
    {
        if (! flush())
            return false;
        auto const shape = openShape(part.get());
        if (::fsync(part.get()) != 0 || ! shape || shape->length != length()
            || ! writeSidecar(files, etag, length()))
            return false;
        synced = length();
        syncedAt = now();
        return true;
    }

    // Takes the part back to `to` bytes after a failure, with a sidecar that
    // names them; when that cannot be done, or nothing is left, the part and
    // its sidecar go. What the block still held is dropped.
    void backTo(std::uint64_t to, std::function<void()> const& removePartial)
    {
        buffered = 0;
        if (to == 0 || ::ftruncate(part.get(), static_cast<off_t>(to)) != 0 || ::fsync(part.get()) != 0
            || (synced != to && ! writeSidecar(files, etag, to)))
            removePartial();
    }

    bool began() const { return part.valid(); }
    int descriptor() const { return part.get(); }
    // The length the part has once the block is written out.
    std::uint64_t length() const { return placement.offset + written; }
    bool whole() const { return written == placement.length; }

    Failure failure = Failure::none;
    Placement placement;
    std::uint64_t synced = 0;   // the length the sidecar names
    std::uint64_t written = 0;  // body bytes of this answer taken, the block's included

private:
    bool fail(Failure why)
    {
        failure = why;
        return false;
    }

    PartFiles const& files;
    std::uint64_t const size;
    std::optional<Sidecar> const& resume;
    std::function<Clock::time_point()> const& now;
    // Made with the writer, outside the transport's callbacks.
    std::unique_ptr<std::byte[]> block;
    UniqueFd part;
    std::string etag;
    std::size_t buffered = 0;
    Clock::time_point syncedAt {};
};

bool samePackage(SelectedPackage const& a, SelectedPackage const& b)
{
    return a.id == b.id && a.sha256 == b.sha256 && a.size == b.size && a.inventorySha256 == b.inventorySha256
           && a.productIds == b.productIds && a.installScope == b.installScope;
}

}

DownloadStore::DownloadStore(fs::path directory_, HttpClient const& client_, PackageInventoryVerifier const& verifier_,
                             std::function<Clock::time_point()> now_)
    : directory(std::move(directory_)), client(client_), verifier(verifier_), now(std::move(now_))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium initialisation failed");
}

DownloadStore::~DownloadStore() = default;

StageResult DownloadStore::stage(SelectedPackage const& package)
{
    StageResult const failed { StageStatus::storageFailed, std::nullopt };
    if (! usable(package))
        return { StageStatus::invalidPackage, std::nullopt };

    auto const directoryPath = walkablePath(directory);
    if (directoryPath.empty())
        return failed;
    UniqueFd directoryFd(openDirectoryPath(directoryPath, true));
    if (! directoryFd.valid())
        return failed;
    int const dir = directoryFd.get();

    auto const& stem = package.sha256;
    std::string const partName = stem + ".part";
    std::string const etagName = stem + ".etag";
    std::string const etagTemporaryName = etagName + ".tmp";
    std::string const packageName = stem + ".package";
    std::string const lockName = stem + ".lock";

    UniqueFd lockFd(::openat(dir, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (! lockFd.valid())
        return failed;
    while (::flock(lockFd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return failed;
    PackageLock const lock(std::move(lockFd));

    // Every writer of this package holds the lock, so a temporary sidecar
    // found now was left by a writer that died; it would refuse every later
    // sidecar write. Whatever else stands at a name the store writes, and
    // would fail the stage only after the transfer, goes now or ends the
    // stage before a byte is fetched.
    if (! clearName(dir, etagTemporaryName, true) || ! clearName(dir, partName, false)
        || ! clearName(dir, etagName, false) || ! clearName(dir, packageName, false))
        return failed;

    auto const record = [&]() -> StageResult {
        auto const token = randomToken<StagedPackageToken>();
        PackageRecord entry { package, directoryPath / packageName, now() };
        std::lock_guard const guard(mutex);
        records.insert_or_assign(keyOf(token.bytes), std::move(entry));
        return { StageStatus::staged, token };
    };

    if (checkComplete(dir, packageName, package, verifier) == FileCheck::passed)
        return record();

    auto const removePartial = [&] {
        ::unlinkat(dir, partName.c_str(), 0);
        ::unlinkat(dir, etagName.c_str(), 0);
    };
    // Moves the checked part into place and records it.
    auto const place = [&]() -> StageResult {
        if (::renameat(dir, partName.c_str(), dir, packageName.c_str()) != 0 || ::fsync(dir) != 0)
            return failed;
        ::unlinkat(dir, etagName.c_str(), 0);
        if (::fsync(dir) != 0)
            return failed;
        return record();
    };

    // A part whose sidecar names the whole package was synced complete by a
    // stage that ended before its rename (a crash, a kill, a logout while it
    // was hashed or verified): it gets the complete-file check here, with no
    // request. Refused, it goes and the package is fetched anew; a check that
    // could not run keeps it for the next stage.
    if (auto const whole = entryShape(dir, partName); singleRegularFile(whole) && whole->length == package.size)
    {
        auto const sidecar = readSidecar(dir, etagName);
        if (sidecar && sidecar->length == package.size)
        {
            switch (checkComplete(dir, partName, package, verifier))
            {
                case FileCheck::passed: return place();
                case FileCheck::unusable: return failed;
                case FileCheck::digestMismatch:
                case FileCheck::refused: removePartial(); break;
            }
        }
    }

    // A part longer than its sidecar's length (a crash or a kill after a
    // write, before the next sync) resumes from that length: only what the
    // sidecar names was synced.
    std::optional<Sidecar> resume;
    auto const part = entryShape(dir, partName);
    if (singleRegularFile(part))
    {
        resume = readSidecar(dir, etagName);
        if (resume
            && (! strongEtag(resume->etag) || resume->length == 0 || resume->length >= package.size
                || resume->length > part->length))
            resume.reset();
    }
    if (! resume)
        removePartial();

    HttpRequest request;
    request.url = package.url;
    if (resume)
    {
        request.headers.push_back("Range: bytes=" + std::to_string(resume->length) + "-");
        request.headers.push_back("If-Range: " + resume->etag);
    }
    request.maxResponseBytes = package.size;
    request.connectTimeoutMilliseconds = connectMilliseconds;
    request.lowSpeedBytesPerSecond = lowestBytesPerSecond;
    request.lowSpeedSeconds = lowSpeedSeconds;

    PartFiles const files { dir, partName, etagName, etagTemporaryName };
    PartWriter writer(files, package.size, resume, now);
    auto const response = client.stream(request, writer);

    // A write that failed (a full disk) must not cost what was synced: the
    // part goes back to the length its sidecar names.
    if (writer.failure == PartWriter::Failure::storage)
    {
        if (writer.began())
            writer.backTo(writer.synced, removePartial);
        return failed;
    }
    if (writer.failure != PartWriter::Failure::none)
    {
        removePartial();
        return { StageStatus::badResponse, std::nullopt };
    }
    if (! writer.began())
    {
        // No body came. A transfer that failed (an error status, a refused
        // redirect, a cut before the body) leaves the part as it was; a
        // complete answer without a body is unusable.
        if (response.error != HttpError::none)
            return { StageStatus::transportFailed, std::nullopt };
        removePartial();
        return { StageStatus::badResponse, std::nullopt };
    }
    // A body over the limit is not the package: nothing of it is kept.
    if (response.error == HttpError::tooLarge)
    {
        writer.backTo(writer.placement.offset, removePartial);
        return { StageStatus::transportFailed, std::nullopt };
    }
    // Any other end after the body began (a close, a reset, a stall, a TLS
    // failure) keeps what came; a complete answer must have brought exactly
    // what it announced.
    bool const cut = response.error != HttpError::none;
    if (! cut && ! writer.whole())
    {
        removePartial();
        return { StageStatus::badResponse, std::nullopt };
    }

    // P read back for the complete-file check, and how that check went so far.
    std::optional<UniqueFd> complete;
    FileCheck hashed = FileCheck::unusable;
    auto const hashPart = [&] {
        complete.emplace(openForReading(dir, partName));
        hashed = hashComplete(complete->get(), package);
    };
    if (writer.length() == package.size)
    {
        // A complete file is hashed from the page cache while the disk
        // writes it back, so the sync below waits for what is left of that.
        // The hash is only acted on after the sync and the sidecar.
        if (! writer.flush())
        {
            writer.backTo(writer.synced, removePartial);
            return failed;
        }
        ::sync_file_range(writer.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
        hashPart();
    }
    if (! writer.sync())
    {
        writer.backTo(writer.synced, removePartial);
        return failed;
    }

    // Stored but short of the package: a whole answer (a range the server
    // limits) is incomplete, a cut one failed.
    if (writer.length() != package.size)
        return { writer.whole() ? StageStatus::incomplete : StageStatus::transportFailed, std::nullopt };

    if (! complete)
        hashPart();
    switch (verifyHashed(hashed, complete->get(), package, verifier))
    {
        case FileCheck::passed: break;
        case FileCheck::unusable: return failed;
        case FileCheck::digestMismatch:
            ::unlinkat(dir, partName.c_str(), 0);
            return { StageStatus::digestMismatch, std::nullopt };
        case FileCheck::refused:
            ::unlinkat(dir, partName.c_str(), 0);
            return { StageStatus::verificationFailed, std::nullopt };
    }

    return place();
}

void DownloadStore::discard(std::vector<StagedPackageToken> const& tokens)
{
    std::lock_guard const guard(mutex);
    for (auto const& token : tokens)
        records.erase(keyOf(token.bytes));
}

std::optional<std::vector<StorePackageHandle>> DownloadStore::consume(
    std::vector<std::pair<StagedPackageToken, SelectedPackage>> const& items, Clock::time_point now_)
{
    std::lock_guard const guard(mutex);

    // Every token of the request loses its record, whatever else fails.
    bool refused = false;
    std::vector<std::string> seen;
    std::vector<PackageRecord> claimed;
    seen.reserve(items.size());
    claimed.reserve(items.size());
    for (auto const& [token, package] : items)
    {
        auto key = keyOf(token.bytes);
        for (auto const& earlier : seen)
            if (earlier == key)
                refused = true;
        auto const found = records.find(key);
        if (found == records.end())
            refused = true;
        else
        {
            claimed.push_back(std::move(found->second));
            records.erase(found);
        }
        seen.push_back(std::move(key));
    }
    if (refused)
        return std::nullopt;

    for (std::size_t i = 0; i < items.size(); ++i)
        if (now_ - claimed[i].stagedAt > recordLifetime || ! samePackage(items[i].second, claimed[i].package))
            return std::nullopt;

    std::vector<std::shared_ptr<Snapshot>> snapshots;
    snapshots.reserve(claimed.size());
    for (auto const& entry : claimed)
    {
        auto copy = snapshot(entry);
        if (copy == nullptr)
            return std::nullopt;
        snapshots.push_back(std::move(copy));
    }

    std::vector<StorePackageHandle> handles;
    try
    {
        handles.reserve(claimed.size());
        for (std::size_t i = 0; i < claimed.size(); ++i)
        {
            auto handle = randomToken<StorePackageHandle>();
            while (leases.contains(keyOf(handle.bytes)))
                handle = randomToken<StorePackageHandle>();
            leases.emplace(keyOf(handle.bytes), LeaseRecord { claimed[i].package, snapshots[i] });
            handles.push_back(handle);
        }
    }
    catch (std::bad_alloc const&)
    {
        eraseHandlesUnlocked(handles);
        return std::nullopt;
    }
    return handles;
}

void DownloadStore::release(std::vector<StorePackageHandle> const& handles)
{
    std::lock_guard const guard(mutex);
    eraseHandlesUnlocked(handles);
}

void DownloadStore::eraseHandlesUnlocked(std::vector<StorePackageHandle> const& handles)
{
    for (auto const& handle : handles)
        leases.erase(keyOf(handle.bytes));
}

std::optional<StorePackageTransfer> DownloadStore::duplicate(StorePackageHandle const& handle) const
{
    std::lock_guard const guard(mutex);
    auto const found = leases.find(keyOf(handle.bytes));
    if (found == leases.end())
        return std::nullopt;
    int const copy = ::fcntl(found->second.snapshot->descriptor.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    return StorePackageTransfer(copy);
}

std::shared_ptr<DownloadStore::Snapshot> DownloadStore::snapshot(PackageRecord const& record) const
{
    auto const& package = record.package;
    UniqueFd file(::open(record.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (! file.valid())
        return nullptr;
    auto const shape = openShape(file.get());
    if (! singleRegularFile(shape) || shape->length != package.size)
        return nullptr;

    auto copy = std::make_shared<Snapshot>();
    copy->descriptor.reset(createSealableMemoryFile(memoryFileName));
    int const memory = copy->descriptor.get();
    if (memory < 0 || ! copyDescriptor(file.get(), memory, package.size) || ! addAllSeals(memory))
        return nullptr;
    auto const sealed = openShape(memory);
    if (! sealed || ! sealed->regular || sealed->length != package.size)
        return nullptr;
    if (hashDescriptor(memory, package.size) != package.sha256
        || verifier.verify(package, descriptorPath(memory)) != PackageVerificationResult::verified)
        return nullptr;
    return copy;
}

}
