#pragma once

// The service's package cache.
//
// `stage` brings one selected package into the store directory: it downloads
// it into "<sha256>.part", continues an interrupted download with a range
// request bound to a strong entity tag (kept in the "<sha256>.etag" sidecar),
// checks the complete file's length and SHA-256 before any archive code reads
// a byte, runs the package verifier, renames the file to "<sha256>.package"
// and records it in memory under a fresh random token. A package already
// complete in the store is only re-checked, never fetched again. Stages of one
// package serialise on the exclusive flock of "<sha256>.lock" (across
// processes too); stages of different packages run in parallel.
//
// `consume` turns the tokens of one approved update into leases on sealed
// in-memory copies of the packages, all or nothing: every token named is
// spent, each copy is hashed and verified again, so an install never trusts
// the file system a second time. Installers reach the copies only through
// `duplicate` (PackageTransferSource).
//
// A transfer has no total time limit (a large package over a slow link takes
// what it takes): it ends when its connection phase passes 30 s or its
// average speed stays below 1 KiB/s for 30 s. The body is written into the
// partial file as it arrives, once its head proved it usable (a 200 with a
// strong entity tag, or a 206 continuing the partial file), so memory does
// not grow with the package. However the transfer ends (a close, a reset, a
// stall, the process's death) what arrived is kept: a body that reached its
// full length is checked and staged, a shorter one answers transportFailed
// and the next stage resumes from it. A body over the package's size, a
// redirect or an error status is never kept.
//
// The trade-off: the partial file is synced, and the sidecar rewritten to
// name the synced length, every 4 MiB, every 2 s in which bytes came and when
// the transfer ends, not after every piece; a crash, a kill or a logout in the
// middle of a transfer costs what came since the last sync, the last 4 MiB or
// the last two seconds at most (a partial file longer than its sidecar is cut
// back to the sidecar's length on the next stage). Pieces are written to the
// partial file in blocks of 64 KiB, so a body in tiny pieces costs no more
// system calls than one in large ones. A partial file whose sidecar names the
// whole package (a stage that ended between its last sync and its rename) is
// checked and staged without a request. Before any request, whatever stands
// at one of the package's names and would fail the stage only after the
// transfer (an empty directory, a link, a FIFO) is removed; what cannot be
// removed fails the stage at once.

#include "update/install/PackageInventoryVerifier.h"
#include "update/install/PackageTransfer.h"
#include "update/protocol/HttpTransport.h"
#include "update/protocol/UpdateManifest.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qw::update {

// 32 random bytes naming one package staged in the download store; compared
// bytewise, opaque to everyone but the store.
struct StagedPackageToken
{
    std::array<std::byte, 32> bytes {};

    bool operator==(StagedPackageToken const&) const = default;
};

// A staged package awaiting approval: its token and the package as the signed
// batch selected it.
struct PendingPackage
{
    StagedPackageToken token;
    SelectedPackage package;
};

enum class StageStatus : std::int32_t
{
    staged = 0,             // complete, verified and recorded; the result's token names it
    invalidPackage = 1,     // the package description is unusable; nothing was touched
    transportFailed = 2,    // the transfer failed; what a cut transfer brought is kept for a resume
    badResponse = 3,        // the answer cannot be used, however it ended; partial file and sidecar removed
    storageFailed = 4,      // a file or directory operation of the store failed
    incomplete = 5,         // stored, but still shorter than the package; kept for a resume
    digestMismatch = 6,     // the complete file's SHA-256 differs; partial file removed
    verificationFailed = 7, // the package verifier refused the complete file; partial file removed
};

struct StageResult
{
    StageStatus status = StageStatus::storageFailed;
    std::optional<StagedPackageToken> token; // present exactly when staged
};

class DownloadStore : public PackageTransferSource
{
public:
    using Clock = std::chrono::steady_clock;

    // Keeps references to client and verifier (both must outlive the store);
    // touches no file. Throws std::runtime_error("libsodium initialisation
    // failed") when the crypto library cannot start. now must not be empty.
    DownloadStore(std::filesystem::path directory, HttpClient const& client, PackageInventoryVerifier const& verifier,
                  std::function<Clock::time_point()> now = [] { return Clock::now(); });
    ~DownloadStore() override;

    DownloadStore(DownloadStore const&) = delete;
    DownloadStore& operator=(DownloadStore const&) = delete;

    // Downloads, resumes or re-checks one package and records it. Blocks while
    // another stage of the same package holds its lock. Throws only when
    // memory is exhausted.
    [[nodiscard]] StageResult stage(SelectedPackage const& package);

    // Drops the records of the given tokens; unknown tokens are ignored and
    // no file is touched.
    void discard(std::vector<StagedPackageToken> const& tokens);

    // Spends every named token and, when every pair matches its record (same
    // package, staged at most 86400 s before now), returns one lease per item
    // in the items' order on a sealed, re-hashed and re-verified copy of the
    // package. Empty on any failure; the tokens are spent either way.
    [[nodiscard]] std::optional<std::vector<StorePackageHandle>> consume(
        std::vector<std::pair<StagedPackageToken, SelectedPackage>> const& items, Clock::time_point now);

    // Ends the given leases (unknown handles are ignored). Duplicates already
    // handed out stay valid.
    void release(std::vector<StorePackageHandle> const& handles);

    // A new close-on-exec descriptor of the lease's sealed copy, or empty.
    [[nodiscard]] std::optional<StorePackageTransfer> duplicate(StorePackageHandle const& handle) const override;

private:
    // Test support reads how many records are held (tokens a caller never
    // saw, such as those a retry stages for itself, leave no other trace).
    friend struct DownloadStoreRecordView;

    struct PackageRecord
    {
        SelectedPackage package;
        std::filesystem::path file;     // the ".package" file
        Clock::time_point stagedAt;
    };

    // One sealed package copy; closes its descriptor when the last owner goes.
    struct Snapshot
    {
        UniqueFd descriptor;
    };

    struct LeaseRecord
    {
        SelectedPackage package;
        std::shared_ptr<Snapshot> snapshot;
    };

    void eraseHandlesUnlocked(std::vector<StorePackageHandle> const& handles);
    std::shared_ptr<Snapshot> snapshot(PackageRecord const& record) const;

    std::filesystem::path directory;
    HttpClient const& client;
    PackageInventoryVerifier const& verifier;
    mutable std::mutex mutex;
    std::unordered_map<std::string, PackageRecord> records;
    std::unordered_map<std::string, LeaseRecord> leases;
    std::function<Clock::time_point()> now;
};

}
