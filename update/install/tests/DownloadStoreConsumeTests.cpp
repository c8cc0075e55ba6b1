/*
 * Exercises `DownloadStore::consume`, which redeems tokens from `stage`, each with its
 * `SelectedPackage` and a time, for handles to sealed memory copies. `duplicate` turns a live
 * handle into a descriptor that can be passed on, and `release` ends the lease without closing
 * descriptors already duplicated. The tests pin when a token is spent, which package fields it is
 * bound to, and that a changed file on disk is refused. They also check that the sealed copy is
 * verified again, and that no file reaches the platform check before its SHA-256 matches.
 */
#include "update/install/DownloadStore.h"
#include "update/install/SealedMemoryFile.h"

#include "support/StoreTestSupport.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::answer200;
using testing::answer206;
using testing::packageBytes;
using testing::packageFor;
using testing::ScriptedHttpClient;
using testing::SettableVerifier;
using Clock = std::chrono::steady_clock;
using Items = std::vector<std::pair<StagedPackageToken, SelectedPackage>>;

// Asks for one byte more than expected, so a longer file shows up as a mismatch. `pread` reads
// from offset 0 without moving the file offset, and a failed read gives an empty string.
std::string readAll(int fd, std::size_t length)
{
    std::string bytes(length + 1, '\0');
    auto const n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

class Consumption : public ::testing::Test
{
protected:
    test::TempDir temp { "qw-consume" };
    ScriptedHttpClient client;
    SettableVerifier verifier;
    Clock::time_point stagedAt = Clock::now();
    // The store's clock is fixed at `stagedAt`, and each consume passes its own time, so a test
    // chooses the token's age per call.
    DownloadStore store { temp / "updates", client, verifier.pair, [this] { return stagedAt; } };

    std::string const bytes = packageBytes(200000);
    SelectedPackage const package = packageFor(bytes);

    StagedPackageToken staged(SelectedPackage const& p, std::string const& content)
    {
        // Only the first stage downloads; later stages reuse the complete package file and make no
        // request.
        if (! fs::exists(temp / "updates" / (p.sha256 + ".package")))
            client.push(answer200(content, "\"v1\""));
        auto const result = store.stage(p);
        EXPECT_EQ(result.status, StageStatus::staged);
        return result.token.value_or(StagedPackageToken {});
    }

    StagedPackageToken staged() { return staged(package, bytes); }

    fs::path packageFile() const { return temp / "updates" / (package.sha256 + ".package"); }
};

TEST_F(Consumption, SealedCopyHoldsThePackageAndRefusesEveryChange)
{
    auto const handles = store.consume({ { staged(), package } }, stagedAt);
    ASSERT_TRUE(handles);
    ASSERT_EQ(handles->size(), 1u);
    auto transfer = store.duplicate(handles->front());
    ASSERT_TRUE(transfer);
    int const fd = transfer->descriptor();

    // 15 is `F_SEAL_SEAL`, `F_SEAL_SHRINK`, `F_SEAL_GROW` and `F_SEAL_WRITE` together. The
    // descriptor is close-on-exec, starts at offset 0, holds exactly the package and hashes to its
    // signed digest.
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), 15);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(readAll(fd, bytes.size()), bytes);
    EXPECT_EQ(hashDescriptor(fd, package.size), package.sha256);
    char name[256] {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1), 0);
    // The `/proc` link of a memfd names it "/memfd:" followed by the name given at creation.
    EXPECT_EQ(std::string(name).rfind("/memfd:qw-update-package", 0), 0u) << name;

    // Writing, shrinking, growing, adding a seal and preallocating past the end each fail, and the
    // bytes read afterwards are unchanged.
    EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
    EXPECT_LT(::ftruncate(fd, 10), 0);
    EXPECT_LT(::ftruncate(fd, static_cast<off_t>(bytes.size() + 1)), 0);
    EXPECT_LT(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
    EXPECT_LT(::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size() + 4096)), 0);
    EXPECT_EQ(readAll(fd, bytes.size()), bytes);
}

TEST_F(Consumption, RecordsLiveForExactlyADay)
{
    auto const first = staged();
    auto const second = staged();
    // At exactly a day the token still consumes; one second more refuses.
    EXPECT_TRUE(store.consume({ { first, package } }, stagedAt + 86400s));
    EXPECT_FALSE(store.consume({ { second, package } }, stagedAt + 86401s));
    // The refused attempt above already spent `second`, so it fails even at the staging time.
    EXPECT_FALSE(store.consume({ { second, package } }, stagedAt));
}

TEST_F(Consumption, EveryNamedTokenIsSpentWhateverTheOutcome)
{
    // An empty request succeeds with an empty list rather than a refusal.
    EXPECT_EQ(store.consume({}, stagedAt), std::vector<StorePackageHandle> {});

    auto const repeated = staged();
    // A token named twice in one call fails the call and is spent.
    EXPECT_FALSE(store.consume({ { repeated, package }, { repeated, package } }, stagedAt));
    EXPECT_FALSE(store.consume({ { repeated, package } }, stagedAt));

    auto const valid = staged();
    StagedPackageToken unknown;
    unknown.bytes.fill(std::byte { 7 });
    // One unknown token fails the call and also spends the valid token beside it.
    EXPECT_FALSE(store.consume({ { valid, package }, { unknown, package } }, stagedAt));
    EXPECT_FALSE(store.consume({ { valid, package } }, stagedAt));

    auto const stale = staged();
    auto const fresh = staged();
    // One stale token in the group spends the fresh one too.
    EXPECT_FALSE(store.consume({ { fresh, package }, { stale, package } }, stagedAt + 86401s + 1ms));
    EXPECT_FALSE(store.consume({ { fresh, package } }, stagedAt));

    auto const afterwards = staged();
    EXPECT_TRUE(store.consume({ { afterwards, package } }, stagedAt));
    // Tokens keep working after all these refusals, and only the very first stage needed a
    // download.
    EXPECT_EQ(client.requestCount(), 1u);
}

TEST_F(Consumption, ItemMustMatchTheStagedPackage)
{
    auto twoProducts = package;
    twoProducts.productIds = { "aloft", "common" };
    struct Case
    {
        char const* name;
        void (*change)(SelectedPackage&);
        bool passes;
    };
    // The URL, evidence, platform signature and install mechanism may differ at consumption. The
    // product ids (in order and count), id, digest, size, inventory digest and scope must match
    // what was staged.
    std::vector<Case> const cases {
        { "same package", [](SelectedPackage&) {}, true },
        { "other url", [](SelectedPackage& p) { p.url = "https://mirror.example/other.deb"; }, true },
        { "other evidence", [](SelectedPackage& p) { p.evidence = testing::bytesOf("{}"); }, true },
        { "other platform signature", [](SelectedPackage& p) { p.platformSignature = "other"; }, true },
        { "other install mechanism", [](SelectedPackage& p) { p.installMechanism = InstallMechanism::generic; }, true },
        { "product ids reordered", [](SelectedPackage& p) { std::swap(p.productIds[0], p.productIds[1]); }, false },
        { "a product id fewer", [](SelectedPackage& p) { p.productIds.pop_back(); }, false },
        { "other id", [](SelectedPackage& p) { p.id += "-2"; }, false },
        { "other sha256", [](SelectedPackage& p) { p.sha256[0] = p.sha256[0] == 'a' ? 'b' : 'a'; }, false },
        { "other size", [](SelectedPackage& p) { ++p.size; }, false },
        { "other inventory digest", [](SelectedPackage& p) { p.inventorySha256[0] = 'b'; }, false },
        { "other scope", [](SelectedPackage& p) { p.installScope = InstallScope::user; }, false },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // `twoProducts` has two ids, so swapping them actually reorders the list.
        auto const token = staged(twoProducts, bytes);
        auto item = twoProducts;
        c.change(item);
        auto const handles = store.consume({ { token, item } }, stagedAt);
        ASSERT_EQ(handles.has_value(), c.passes);
        // Releases passing cases so that no lease carries into the next case.
        if (handles)
            store.release(*handles);
    }
}

TEST_F(Consumption, PackageFileChangedAfterStagingIsRefused)
{
    struct Case
    {
        char const* name;
        void (*change)(fs::path const& file, fs::path const& scratch);
    };
    // Each change happens after staging: an extra hard link, a longer or shorter file, one changed
    // byte at the same length, or a symbolic link in the file's place.
    std::vector<Case> const cases {
        { "second hard link", [](fs::path const& file, fs::path const& scratch) { fs::create_hard_link(file, scratch); } },
        { "one byte longer",
          [](fs::path const& file, fs::path const&) {
              std::ofstream(file, std::ios::app | std::ios::binary) << 'x';
          } },
        { "one byte shorter",
          [](fs::path const& file, fs::path const&) { fs::resize_file(file, fs::file_size(file) - 1); } },
        { "same length, other bytes",
          [](fs::path const& file, fs::path const&) {
              std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
              f.seekp(100);
              f.put('!');
          } },
        { "replaced by a symbolic link",
          [](fs::path const& file, fs::path const& scratch) {
              fs::rename(file, scratch);
              fs::create_symlink(scratch, file);
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const token = staged();
        auto const scratch = temp / "scratch";
        c.change(packageFile(), scratch);
        // Read after the change so that the next check shows consume refused without repairing or
        // rewriting the file.
        auto const before = test::readFile(packageFile());
        EXPECT_FALSE(store.consume({ { token, package } }, stagedAt));
        EXPECT_EQ(test::readFile(packageFile()), before);
        // With the file gone, the next `staged()` downloads again.
        fs::remove(packageFile());
        fs::remove(scratch);
    }
}

TEST_F(Consumption, SealedCopyIsVerifiedAgain)
{
    auto const token = staged();
    // The store checks the sealed copy once more with the native verifier, and that check alone
    // can refuse; the package file stays on disk.
    auto const calls = verifier.native.calls.load();
    verifier.native.accept = false;
    EXPECT_FALSE(store.consume({ { token, package } }, stagedAt));
    EXPECT_EQ(verifier.native.calls, calls + 1);
    EXPECT_TRUE(fs::exists(packageFile()));
}

TEST_F(Consumption, HandlesFollowTheItemsAndDuplicatesOutliveTheirLease)
{
    auto const otherBytes = packageBytes(70000, 9);
    auto const other = packageFor(otherBytes, "https://127.0.0.1/other.deb");
    // Handles come back in item order, one distinct handle per item.
    auto const handles = store.consume({ { staged(other, otherBytes), other }, { staged(), package } }, stagedAt);
    ASSERT_TRUE(handles);
    ASSERT_EQ(handles->size(), 2u);
    EXPECT_NE((*handles)[0], (*handles)[1]);

    auto first = store.duplicate((*handles)[0]);
    auto second = store.duplicate((*handles)[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(readAll(first->descriptor(), otherBytes.size()), otherBytes);
    EXPECT_EQ(readAll(second->descriptor(), bytes.size()), bytes);

    store.release(*handles);
    // Releasing twice does no harm. Afterwards neither a released handle nor a default one
    // duplicates, yet descriptors duplicated earlier still read their packages.
    store.release(*handles);
    EXPECT_FALSE(store.duplicate((*handles)[0]));
    EXPECT_FALSE(store.duplicate(StorePackageHandle {}));
    EXPECT_EQ(readAll(first->descriptor(), otherBytes.size()), otherBytes);
    EXPECT_EQ(readAll(second->descriptor(), bytes.size()), bytes);
}

// A platform check that hashes whatever it is handed: it proves that no file
// reaches verification before its SHA-256 matched the signed value.
class DigestSpy final : public PlatformSignatureVerifier
{
public:
    explicit DigestSpy(std::string digest) : expected(std::move(digest)) {}
    bool verify(fs::path const& file, std::string_view) const override
    {
        // Records, for each call, whether the file it was handed hashes to the signed digest.
        seen.push_back(test::sha256Hex(test::readFile(file)) == expected);
        return true;
    }
    std::string expected;
    mutable std::vector<bool> seen;
};

TEST_F(Consumption, NothingReachesTheVerifierBeforeItsDigestMatched)
{
    DigestSpy spy(package.sha256);
    PackageInventoryVerifier const spied { &spy, &verifier.native };
    // No clock is passed here, so the later consume uses the real clock.
    DownloadStore spiedStore(temp / "spied", client, spied);

    auto const wrong = packageBytes(bytes.size(), 3);
    client.push(answer200(wrong, "\"v1\""));
    // A full download of the wrong bytes at the right size fails on its digest without reaching
    // the spy.
    EXPECT_EQ(spiedStore.stage(package).status, StageStatus::digestMismatch);

    auto const part = temp / "spied" / (package.sha256 + ".part");
    auto const etag = temp / "spied" / (package.sha256 + ".etag");
    // A resumed download whose first 1000 bytes on disk are wrong fails the same way, again before
    // the spy.
    testing::writePrivateFile(part, wrong.substr(0, 1000));
    testing::writePrivateFile(etag, "\"v1\"\n1000\n");
    client.push(answer206(bytes.substr(1000), "\"v1\"", "bytes 1000-199999/200000"));
    EXPECT_EQ(spiedStore.stage(package).status, StageStatus::digestMismatch);
    EXPECT_TRUE(spy.seen.empty());

    testing::writePrivateFile(part, bytes.substr(0, 100000));
    testing::writePrivateFile(etag, "\"v1\"\n100000\n");
    client.push(answer206(bytes.substr(100000), "\"v1\"", "bytes 100000-199999/200000"));
    // A correct resume from 100000 bytes stages, and the spy sees one file with a matching digest.
    auto const token = spiedStore.stage(package).token;
    ASSERT_TRUE(token);
    EXPECT_EQ(spy.seen, std::vector<bool>(1, true));
    auto const again = spiedStore.stage(package).token;
    ASSERT_TRUE(again);
    EXPECT_TRUE(spiedStore.consume({ { *token, package } }, Clock::now()));
    // Restaging from the complete file and consuming the token add two more calls, each on a file
    // whose digest matched.
    EXPECT_EQ(spy.seen, std::vector<bool>(3, true));
}

}
}
