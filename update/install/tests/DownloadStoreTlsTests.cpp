#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qw::update {
namespace {

// What each fsync of this program synced, while a test records them: the
// file's name, its length, and the content of a sidecar being written.
struct SyncRecord
{
    std::string name;
    std::uint64_t length = 0;
    std::string sidecar;
};

std::atomic<bool> recordingSyncs { false };
std::mutex syncRecordsMutex;
std::vector<SyncRecord> syncRecords;

void recordSync(int fd)
{
    auto const link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX] = {};
    auto const n = ::readlink(link.c_str(), target, sizeof target - 1);
    struct stat info {};
    if (n <= 0 || ::fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode))
        return;
    SyncRecord record { std::filesystem::path(std::string(target, static_cast<std::size_t>(n))).filename().string(),
                        static_cast<std::uint64_t>(info.st_size), {} };
    if (record.name.ends_with(".etag.tmp") && info.st_size < 4096)
    {
        // Opened anew: the store writes it through a write-only descriptor.
        int const reader = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
        record.sidecar.resize(static_cast<std::size_t>(info.st_size));
        if (reader < 0 || ::pread(reader, record.sidecar.data(), record.sidecar.size(), 0) != info.st_size)
            record.sidecar.clear();
        if (reader >= 0)
            ::close(reader);
    }
    std::lock_guard const guard(syncRecordsMutex);
    syncRecords.push_back(std::move(record));
}

}
}

// Every fsync of this test program comes here first, so that a test can see
// what the store had synced when it wrote each sidecar.
extern "C" int fsync(int fd)
{
    if (qw::update::recordingSyncs.load())
        qw::update::recordSync(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using testing::packageBytes;
using testing::packageFor;
using testing::SettableVerifier;
using testing::writePrivateFile;

constexpr std::size_t packageSize = 100000;
constexpr std::size_t chunk = 30000;
constexpr std::size_t cutEvery = 60000;
// libcurl judges the speed by its average over the last few seconds, so a
// silence right after a burst is given up 30 to about 37 s in; the server
// stays silent longer than that, so only the low-speed limit can end it.
constexpr int pauseSeconds = 60;

// The store against a real HTTPS server on 127.0.0.1, inside private network
// and mount namespaces that trust the test CA.
class StoreOverHttps : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        directory = std::make_unique<test::TempDir>("qw-store-https");
        certificates = std::make_unique<test::TestCertificates>(directory->path());
        auto const certificate = certificates->issue("server", { "IP:127.0.0.1", "DNS:localhost" });
        problem = test::enterPrivateNetworkTrusting(certificates->caFile());
        if (! problem.empty())
            return;
        auto const file = directory->path() / "package.deb";
        test::writeFile(file, bytes());
        auto const largeFile = directory->path() / "large.deb";
        test::writeFile(largeFile, largeBytes());
        auto const mediumFile = directory->path() / "medium.deb";
        test::writeFile(mediumFile, mediumBytes());
        auto const streamedFile = directory->path() / "streamed.deb";
        test::writeFile(streamedFile, streamedBytes());
        auto const body = "\"bodyFile\":\"" + file.string() + "\"";
        auto const largeBody = "\"bodyFile\":\"" + largeFile.string() + "\"";
        auto const mediumBody = "\"bodyFile\":\"" + mediumFile.string() + "\"";
        auto const etag = [](char const* tag) { return std::string("\"headers\":[[\"ETag\",\"\\\"") + tag + "\\\"\"]]"; };
        auto const v1Headers = etag("v1");
        server = std::make_unique<test::TlsServer>(
            directory->path(), std::vector<test::TlsServer::Listener> { { 443, certificate } },
            "{\"/fresh.deb\":{" + body + "," + v1Headers + "},"
            "\"/chunked.deb\":{\"range\":true,\"rangeLimit\":" + std::to_string(chunk) + "," + body + "," + v1Headers + "},"
            "\"/changed.deb\":{\"range\":true,\"rangeLimit\":" + std::to_string(chunk) + "," + body + "," + etag("v2") + "},"
            "\"/cut.deb\":{\"range\":true,\"cutAfter\":5000," + body + "," + v1Headers + "},"
            "\"/cut-once.deb\":{\"range\":true,\"cutAfter\":50000,\"faultyRequests\":1," + body + "," + v1Headers + "},"
            "\"/paused-once.deb\":{\"range\":true,\"pauseAfter\":50000,\"pauseFor\":" + std::to_string(pauseSeconds)
                + ",\"faultyRequests\":1," + body + "," + v1Headers + "},"
            "\"/trickled.deb\":{\"trickle\":[1024,0.125]," + largeBody + "," + v1Headers + "},"
            "\"/slow.deb\":{\"stall\":2," + body + "," + v1Headers + "},"
            "\"/slow-cut.deb\":{\"stall\":2,\"cutAfter\":50000," + body + "," + v1Headers + "},"
            "\"/slow-cut-resume.deb\":{\"stall\":2,\"range\":true,\"cutAfter\":20000," + body + "," + v1Headers + "},"
            "\"/streamed.deb\":{\"bodyFile\":\"" + streamedFile.string() + "\"," + v1Headers + "},"
            "\"/closed.deb\":{\"range\":true,\"cutAfter\":" + std::to_string(cutEvery) + "," + mediumBody + "," + v1Headers + "},"
            "\"/reset.deb\":{\"range\":true,\"resetAfter\":" + std::to_string(cutEvery) + "," + mediumBody + "," + v1Headers + "},"
            "\"/reset-at-end.deb\":{\"unannounced\":true,\"resetAfter\":" + std::to_string(packageSize) + "," + body
                + "," + v1Headers + "}}");
    }

    static void TearDownTestSuite()
    {
        server.reset();
        certificates.reset();
        directory.reset();
    }

    void SetUp() override
    {
        if (! problem.empty())
            GTEST_SKIP() << problem;
        server->clearRequests();
    }

    static std::string const& bytes()
    {
        static std::string const b = packageBytes(packageSize, 5);
        return b;
    }

    // Cut or reset after every 60 000 bytes of an answer: five answers.
    static std::string const& mediumBytes()
    {
        static std::string const b = packageBytes(5 * cutEvery, 7);
        return b;
    }

    // Synced twice on its way in, and at its end.
    static std::string const& streamedBytes()
    {
        static std::string const b = packageBytes(10u << 20, 8);
        return b;
    }

    // 60 s of body at 8 KiB/s.
    static std::string const& largeBytes()
    {
        static std::string const b = packageBytes(60 * 8192, 6);
        return b;
    }

    static SelectedPackage at(std::string const& path) { return packageFor(bytes(), "https://127.0.0.1" + path); }

    // The Range and If-Range values of each logged request ("" when absent).
    static std::vector<std::pair<std::string, std::string>> rangeLines()
    {
        auto const value = [](std::string const& line, std::string const& name) -> std::string {
            auto const key = "[\"" + name + "\", \"";
            auto const at = line.find(key);
            if (at == std::string::npos)
                return {};
            auto const begin = at + key.size();
            return line.substr(begin, line.find("\"]", begin) - begin);
        };
        std::vector<std::pair<std::string, std::string>> lines;
        for (auto const& request : server->requests())
            lines.emplace_back(value(request, "Range"), value(request, "If-Range"));
        return lines;
    }

    fs::path file(std::string const& suffix) const { return storeDirectory / (at("/").sha256 + suffix); }

    // Whether P holds exactly the package's first `length` bytes (compared
    // here, so that a failure does not print the bytes).
    bool partHolds(std::size_t length) const { return test::readFile(file(".part")) == bytes().substr(0, length); }

    // P and E as a crash after storing the first `length` bytes leaves them.
    void crashedAt(std::size_t length) const
    {
        fs::create_directories(storeDirectory);
        writePrivateFile(file(".part"), bytes().substr(0, length));
        writePrivateFile(file(".etag"), "\"v1\"\n" + std::to_string(length) + "\n");
    }

    inline static std::unique_ptr<test::TempDir> directory;
    inline static std::unique_ptr<test::TestCertificates> certificates;
    inline static std::unique_ptr<test::TlsServer> server;
    inline static std::string problem;

    test::TempDir temp { "qw-store-files" };
    fs::path const storeDirectory = temp / "updates";
    HttpTransport transport;
    SettableVerifier verifier;
    DownloadStore store { storeDirectory, transport, verifier.pair };
};

TEST_F(StoreOverHttps, FreshDownload)
{
    auto const result = store.stage(at("/fresh.deb"));
    ASSERT_EQ(result.status, StageStatus::staged);
    EXPECT_EQ(test::readFile(file(".package")), bytes());
    EXPECT_FALSE(fs::exists(file(".part")));
    EXPECT_FALSE(fs::exists(file(".etag")));
    EXPECT_EQ(rangeLines(), (std::vector<std::pair<std::string, std::string>> { { "", "" } }));
    EXPECT_EQ(store.stage(at("/fresh.deb")).status, StageStatus::staged);
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(StoreOverHttps, ResumesInLimitedChunksAfterACrash)
{
    crashedAt(10000);
    auto const package = at("/chunked.deb");
    EXPECT_EQ(store.stage(package).status, StageStatus::incomplete);
    EXPECT_EQ(test::readFile(file(".etag")), "\"v1\"\n40000\n");
    EXPECT_EQ(store.stage(package).status, StageStatus::incomplete);
    EXPECT_EQ(fs::file_size(file(".part")), 70000u);
    EXPECT_EQ(store.stage(package).status, StageStatus::staged);
    EXPECT_EQ(test::readFile(file(".package")), bytes());
    std::string const tag = "\\\"v1\\\"";
    EXPECT_EQ(rangeLines(), (std::vector<std::pair<std::string, std::string>> {
                                { "bytes=10000-", tag }, { "bytes=40000-", tag }, { "bytes=70000-", tag } }));
}

TEST_F(StoreOverHttps, ChangedEntityTagGetsTheWholePackage)
{
    crashedAt(10000);
    EXPECT_EQ(store.stage(at("/chunked.deb")).status, StageStatus::incomplete);
    auto const result = store.stage(at("/changed.deb"));
    ASSERT_EQ(result.status, StageStatus::staged);
    EXPECT_EQ(test::readFile(file(".package")), bytes());
    auto const lines = rangeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].first, "bytes=40000-");
}

// A download cut half-way keeps its first half, and the next stage asks for
// the rest only.
TEST_F(StoreOverHttps, CutDownloadResumesWhereItStopped)
{
    auto const package = at("/cut-once.deb");
    EXPECT_EQ(store.stage(package).status, StageStatus::transportFailed);
    EXPECT_EQ(fs::file_size(file(".part")), 50000u);
    EXPECT_TRUE(partHolds(50000));
    EXPECT_EQ(test::readFile(file(".etag")), "\"v1\"\n50000\n");
    ASSERT_EQ(store.stage(package).status, StageStatus::staged);
    EXPECT_TRUE(test::readFile(file(".package")) == bytes());
    std::string const tag = "\\\"v1\\\"";
    EXPECT_EQ(rangeLines(), (std::vector<std::pair<std::string, std::string>> { { "", "" }, { "bytes=50000-", tag } }));
}

// A resumed answer that is cut again adds what it brought.
TEST_F(StoreOverHttps, CutResumeAppendsWhatCame)
{
    crashedAt(10000);
    EXPECT_EQ(store.stage(at("/cut.deb")).status, StageStatus::transportFailed);
    EXPECT_EQ(fs::file_size(file(".part")), 15000u);
    EXPECT_TRUE(partHolds(15000));
    EXPECT_EQ(test::readFile(file(".etag")), "\"v1\"\n15000\n");
    EXPECT_EQ(store.stage(at("/chunked.deb")).status, StageStatus::incomplete);
    auto const lines = rangeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "bytes=10000-");
    EXPECT_EQ(lines[1].first, "bytes=15000-");
}

// The body is written as it arrives, and every sidecar names a length the
// part had when it was last synced: every 4 MiB on the way, and at the end
// (the store's clock stands still, so no sync comes from the time a transfer
// takes).
TEST_F(StoreOverHttps, SidecarNamesOnlySyncedBytes)
{
    auto const package = packageFor(streamedBytes(), "https://127.0.0.1/streamed.deb");
    auto const stoodStill = std::chrono::steady_clock::now();
    DownloadStore stillStore(storeDirectory, transport, verifier.pair, [stoodStill] { return stoodStill; });
    {
        std::lock_guard const guard(syncRecordsMutex);
        syncRecords.clear();
    }
    recordingSyncs = true;
    auto const result = stillStore.stage(package);
    recordingSyncs = false;
    ASSERT_EQ(result.status, StageStatus::staged);

    std::lock_guard const guard(syncRecordsMutex);
    std::optional<std::uint64_t> partSynced;
    std::vector<std::uint64_t> named;
    for (auto const& record : syncRecords)
        if (record.name == package.sha256 + ".part")
            partSynced = record.length;
        else if (record.name == package.sha256 + ".etag.tmp")
        {
            ASSERT_TRUE(record.sidecar.starts_with("\"v1\"\n")) << record.sidecar;
            named.push_back(std::stoull(record.sidecar.substr(5)));
            ASSERT_TRUE(partSynced) << "a sidecar before any sync of the part";
            EXPECT_EQ(named.back(), *partSynced) << "the sidecar names bytes that were not synced";
        }
    ASSERT_EQ(named.size(), 3u);
    EXPECT_GE(named[0], 4u << 20);
    EXPECT_GE(named[1], named[0] + (4u << 20));
    EXPECT_EQ(named[2], package.size);
}

// A connection reset in the middle of the body keeps what came, as a close
// does: a server that ends every answer after 60 000 bytes of a 300 000-byte
// package delivers it in five stages either way, and no byte comes twice.
TEST_F(StoreOverHttps, ResetKeepsWhatCameAsACloseDoes)
{
    std::string const tag = "\\\"v1\\\"";
    std::vector<std::pair<std::string, std::string>> const ranges {
        { "", "" }, { "bytes=60000-", tag }, { "bytes=120000-", tag }, { "bytes=180000-", tag }, { "bytes=240000-", tag }
    };
    for (auto const* path : { "/closed.deb", "/reset.deb" })
    {
        SCOPED_TRACE(path);
        fs::remove_all(storeDirectory);
        server->clearRequests();
        auto const package = packageFor(mediumBytes(), std::string("https://127.0.0.1") + path);
        int stages = 0;
        auto status = StageStatus::transportFailed;
        while (status != StageStatus::staged && stages < 8)
        {
            ++stages;
            status = store.stage(package).status;
        }
        EXPECT_EQ(status, StageStatus::staged);
        EXPECT_EQ(stages, 5);
        EXPECT_EQ(rangeLines(), ranges);
        EXPECT_TRUE(test::readFile(storeDirectory / (package.sha256 + ".package")) == mediumBytes());
        std::cout << path << ": " << stages << " stages, " << server->requests().size() << " requests\n";
    }
}

// An answer whose connection is reset right after its last byte (no length
// was announced, so only the end of the connection ends the body) is whole:
// it is checked and staged at once.
TEST_F(StoreOverHttps, WholeAnswerEndedByAResetIsStaged)
{
    EXPECT_EQ(store.stage(at("/reset-at-end.deb")).status, StageStatus::staged);
    EXPECT_TRUE(test::readFile(file(".package")) == bytes());
    EXPECT_EQ(server->requests().size(), 1u);
}

// A body that keeps coming, however slowly, is never cut for the time it
// takes: 480 KiB at 8 KiB/s arrive whole in one request.
TEST_F(StoreOverHttps, TrickledBodyArrivesWhole)
{
    auto const package = packageFor(largeBytes(), "https://127.0.0.1/trickled.deb");
    auto const began = std::chrono::steady_clock::now();
    auto const result = store.stage(package);
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(result.status, StageStatus::staged);
    EXPECT_TRUE(test::readFile(storeDirectory / (package.sha256 + ".package")) == largeBytes());
    EXPECT_EQ(server->requests().size(), 1u);
    std::cout << "trickled: " << largeBytes().size() << " bytes in one request, " << seconds << " s\n";
}

// A server that stops sending for longer than the low-speed limit allows
// fails the transfer; what came before the silence is kept and the next stage
// continues from it.
TEST_F(StoreOverHttps, StalledBodyFailsAndKeepsWhatCame)
{
    auto const package = at("/paused-once.deb");
    auto const began = std::chrono::steady_clock::now();
    EXPECT_EQ(store.stage(package).status, StageStatus::transportFailed);
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(fs::file_size(file(".part")), 50000u);
    EXPECT_TRUE(partHolds(50000));
    EXPECT_EQ(test::readFile(file(".etag")), "\"v1\"\n50000\n");
    ASSERT_EQ(store.stage(package).status, StageStatus::staged);
    EXPECT_TRUE(test::readFile(file(".package")) == bytes());
    auto const lines = rangeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].first, "bytes=50000-");
    std::cout << "stalled transfer given up after " << seconds << " s\n";
}

// A second link planted at the partial file while the request is out (the
// server waits 2 s before answering) names another file; the answer, whole or
// cut, fresh or resumed, is not stored and that file stays as it was.
TEST_F(StoreOverHttps, LinkPlantedDuringTheRequestIsNotWritten)
{
    struct Case
    {
        char const* path;
        std::size_t kept;   // bytes of the part before the stage
    };
    Case const cases[] = {
        { "/slow.deb", 0 },
        { "/slow-cut.deb", 0 },
        { "/slow-cut-resume.deb", 10000 },
    };
    std::string const theirs = "someone else's file";
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.path);
        fs::remove_all(storeDirectory);
        if (c.kept != 0)
            crashedAt(c.kept);
        server->clearRequests();
        auto const outside = temp / "outside";
        fs::remove(outside);
        writePrivateFile(outside, theirs);

        StageResult result;
        std::thread stage([&] { result = store.stage(at(c.path)); });
        bool const asked = server->waitForRequests(1);
        if (asked)
        {
            fs::remove(file(".part"));
            fs::create_hard_link(outside, file(".part"));
        }
        stage.join();
        ASSERT_TRUE(asked);
        EXPECT_EQ(result.status, StageStatus::storageFailed);
        EXPECT_EQ(test::readFile(outside), theirs);
    }
}

TEST_F(StoreOverHttps, MissingPackageIsATransportFailure)
{
    crashedAt(10000);
    EXPECT_EQ(store.stage(at("/missing.deb")).status, StageStatus::transportFailed);
    EXPECT_EQ(fs::file_size(file(".part")), 10000u);
}

// A small tmpfs: a fresh download that does not fit leaves nothing but the
// lock; an append that does not fit goes back to the stored length, so the
// next call resumes where the last complete answer ended.
TEST_F(StoreOverHttps, FullDiskIsAStorageFailure)
{
    auto const small = temp / "small";
    fs::create_directory(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k,mode=0700"), 0);
    auto const sha = at("/").sha256;
    auto const inStore = [&](std::string const& suffix) { return small / "updates" / (sha + suffix); };
    auto const left = [&] {
        std::string names;
        for (auto const& entry : fs::directory_iterator(small / "updates"))
            names += entry.path().filename().string().substr(64) + "=" + std::to_string(fs::file_size(entry.path())) + " ";
        return names;
    };
    {
        DownloadStore full(small / "updates", transport, verifier.pair);
        EXPECT_EQ(full.stage(at("/fresh.deb")).status, StageStatus::storageFailed);
        EXPECT_EQ(left(), ".lock=0 ");
        std::cout << "left after a fresh download: " << left() << "\n";

        writePrivateFile(inStore(".part"), bytes().substr(0, 10000));
        writePrivateFile(inStore(".etag"), "\"v1\"\n10000\n");
        server->clearRequests();
        EXPECT_EQ(full.stage(at("/chunked.deb")).status, StageStatus::storageFailed);
        EXPECT_EQ(test::readFile(inStore(".part")), bytes().substr(0, 10000));
        EXPECT_EQ(test::readFile(inStore(".etag")), "\"v1\"\n10000\n");
        std::cout << "left after an append: " << left() << "\n";
        EXPECT_EQ(full.stage(at("/chunked.deb")).status, StageStatus::storageFailed);
        auto const lines = rangeLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].first, "bytes=10000-");
    }
    ::umount2(small.c_str(), MNT_DETACH);
}

}
}
