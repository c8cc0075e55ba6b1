#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include <sys/mount.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using testing::packageBytes;
using testing::packageFor;
using testing::SettableVerifier;
using testing::writePrivateFile;

constexpr std::size_t packageSize = 100000;
constexpr std::size_t chunk = 30000;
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
        auto const body = "\"bodyFile\":\"" + file.string() + "\"";
        auto const largeBody = "\"bodyFile\":\"" + largeFile.string() + "\"";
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
            "\"/slow-cut-resume.deb\":{\"stall\":2,\"range\":true,\"cutAfter\":20000," + body + "," + v1Headers + "}}");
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
// server waits 2 s before answering) names another file; writing the answer,
// whole or cut, leaves that file as it was.
TEST_F(StoreOverHttps, LinkPlantedDuringTheRequestIsNotWritten)
{
    struct Case
    {
        char const* path;
        std::size_t kept;   // bytes of the part before the stage
        StageStatus status;
    };
    Case const cases[] = {
        { "/slow.deb", 0, StageStatus::storageFailed },
        { "/slow-cut.deb", 0, StageStatus::transportFailed },
        { "/slow-cut-resume.deb", 10000, StageStatus::transportFailed },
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
        EXPECT_EQ(result.status, c.status);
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
