#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsServer.h"

#include <gtest/gtest.h>

#include <memory>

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
        auto const body = "\"bodyFile\":\"" + file.string() + "\"";
        auto const etag = [](char const* tag) { return std::string("\"headers\":[[\"ETag\",\"\\\"") + tag + "\\\"\"]]"; };
        server = std::make_unique<test::TlsServer>(
            directory->path(), std::vector<test::TlsServer::Listener> { { 443, certificate } },
            "{\"/fresh.deb\":{" + body + "," + etag("v1") + "},"
            "\"/chunked.deb\":{\"range\":true,\"rangeLimit\":" + std::to_string(chunk) + "," + body + "," + etag("v1") + "},"
            "\"/changed.deb\":{\"range\":true,\"rangeLimit\":" + std::to_string(chunk) + "," + body + "," + etag("v2") + "},"
            "\"/cut.deb\":{\"range\":true,\"cutAfter\":5000," + body + "," + etag("v1") + "}}");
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

TEST_F(StoreOverHttps, CutTransferKeepsThePartForTheSameResume)
{
    crashedAt(10000);
    EXPECT_EQ(store.stage(at("/cut.deb")).status, StageStatus::transportFailed);
    EXPECT_EQ(test::readFile(file(".part")), bytes().substr(0, 10000));
    EXPECT_EQ(test::readFile(file(".etag")), "\"v1\"\n10000\n");
    EXPECT_EQ(store.stage(at("/cut.deb")).status, StageStatus::transportFailed);
    auto const lines = rangeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "bytes=10000-");
    EXPECT_EQ(lines[1].first, "bytes=10000-");
    EXPECT_EQ(store.stage(at("/chunked.deb")).status, StageStatus::incomplete);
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
