#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using testing::answer200;
using testing::answer206;
using testing::packageBytes;
using testing::packageFor;
using testing::ScriptedHttpClient;
using testing::SettableVerifier;
using testing::transportError;

std::string const bytes = packageBytes(1000);
std::string const first400 = bytes.substr(0, 400);
std::string const v1 = "\"v1\"";
std::string const rangeAt400 = "Range: bytes=400-";
std::string const ifRangeV1 = "If-Range: \"v1\"";

std::string sidecar(std::uint64_t length, std::string const& tag = v1)
{
    return tag + "\n" + std::to_string(length) + "\n";
}

void putFile(fs::path const& path, std::string const& content)
{
    testing::writePrivateFile(path, content);
}

std::optional<std::string> fileContent(fs::path const& path)
{
    std::error_code error;
    if (! fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    return test::readFile(path);
}

struct Files
{
    std::optional<std::string> part {};
    std::optional<std::string> etag {};
    std::optional<std::string> package {};
};

using Headers = std::vector<std::string>;

struct StagingCase
{
    char const* name;
    Files before;
    std::optional<HttpResponse> answer;
    StageStatus status;
    Files after;
    std::optional<Headers> headers; // of this call's request; none: no request was sent
    std::optional<Headers> next;    // of the next call's request; none: the next call sends none
    bool verifierAccepts = true;
};

HttpResponse withStatus(HttpResponse response, std::int64_t status)
{
    response.status = status;
    return response;
}

// An answer whose transfer failed after this much of it arrived.
HttpResponse failedWith(HttpResponse response, HttpError error)
{
    response.error = error;
    return response;
}

class StoreDirectory : public ::testing::Test
{
protected:
    test::TempDir temp { "qw-store" };
    fs::path const directory = temp / "updates";
    ScriptedHttpClient client;
    SettableVerifier verifier;
    SelectedPackage const package = packageFor(bytes);

    fs::path file(std::string const& suffix) const { return directory / (package.sha256 + suffix); }

    DownloadStore store() { return DownloadStore(directory, client, verifier.pair); }
};

TEST_F(StoreDirectory, StagingRules)
{
    std::vector<StagingCase> const cases {
        { "fresh 200", {}, answer200(bytes, v1), StageStatus::staged, { {}, {}, bytes }, Headers {}, std::nullopt },
        { "complete package, no request", { {}, {}, bytes }, std::nullopt, StageStatus::staged, { {}, {}, bytes },
          std::nullopt, std::nullopt },
        { "206 without range headers", {}, answer206(bytes, v1, "bytes 0-999/1000"), StageStatus::badResponse, {},
          Headers {}, Headers {} },
        { "resume to the end", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400-999/1000"),
          StageStatus::staged, { {}, {}, bytes }, Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "resume, leading zeros in the range", { first400, sidecar(400) },
          answer206(bytes.substr(400), v1, "bytes 0400-0999/01000"), StageStatus::staged, { {}, {}, bytes },
          Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "short 206", { first400, sidecar(400) }, answer206(bytes.substr(400, 200), v1, "bytes 400-599/1000"),
          StageStatus::incomplete, { bytes.substr(0, 600), sidecar(600) }, Headers { rangeAt400, ifRangeV1 },
          Headers { "Range: bytes=600-", ifRangeV1 } },
        { "200 to a resume replaces the part", { first400, sidecar(400) }, answer200(bytes, "\"v2\""), StageStatus::staged,
          { {}, {}, bytes }, Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "206 with another entity tag", { first400, sidecar(400) }, answer206(bytes.substr(400), "\"v2\"", "bytes 400-999/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 starting elsewhere", { first400, sidecar(400) }, answer206(bytes.substr(300), v1, "bytes 300-999/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 with another total", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400-999/2000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 with an asterisk range", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes */1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 with a total past 64 bits", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400-999/18446744073709551616"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 with a signed start", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes +400-999/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 with blanks in the range", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400 - 999/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 whose first byte is past its last", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400-399/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 without a total", { first400, sidecar(400) }, answer206(bytes.substr(400), v1, "bytes 400-999"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 body shorter than its range", { first400, sidecar(400) },
          answer206(bytes.substr(400, 500), v1, "bytes 400-999/1000"), StageStatus::badResponse, {},
          Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 ending at the total", { first400, sidecar(400) }, answer206(bytes.substr(400) + "x", v1, "bytes 400-1000/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "cut 206 longer than its range", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400) + "x", v1, "bytes 400-999/1000"), HttpError::interrupted),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "206 without an entity tag", { first400, sidecar(400) }, answer206(bytes.substr(400), "", "bytes 400-999/1000"),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "200 without an entity tag", {}, answer200(bytes, ""), StageStatus::badResponse, {}, Headers {}, Headers {} },
        { "200 with a weak entity tag", {}, answer200(bytes, "W/\"v1\""), StageStatus::badResponse, {}, Headers {},
          Headers {} },
        { "entity tag with a trailing blank", {}, answer200(bytes, "\"v1\" "), StageStatus::badResponse, {}, Headers {},
          Headers {} },
        { "entity tag with a control byte", {}, answer200(bytes, "\"v\x01\""), StageStatus::badResponse, {}, Headers {},
          Headers {} },
        { "entity tag with DEL", {}, answer200(bytes, "\"v\x7f\""), StageStatus::badResponse, {}, Headers {}, Headers {} },
        { "entity tag of two quotes", {}, answer200(bytes, "\"\""), StageStatus::staged, { {}, {}, bytes }, Headers {},
          std::nullopt },
        { "entity tag with bytes above 0x7f", {}, answer200(bytes, "\"\xc3\xa9\xff\""), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "status 204", {}, withStatus(answer200(bytes, v1), 204), StageStatus::badResponse, {}, Headers {}, Headers {} },
        { "200 one byte short", { first400, sidecar(400) }, answer200(bytes.substr(1), v1), StageStatus::badResponse, {},
          Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "HTTP error keeps the part", { first400, sidecar(400) }, transportError(HttpError::httpStatus, 404),
          StageStatus::transportFailed, { first400, sidecar(400) }, Headers { rangeAt400, ifRangeV1 },
          Headers { rangeAt400, ifRangeV1 } },
        { "cut 200 keeps what came", {}, failedWith(answer200(bytes.substr(0, 300), v1), HttpError::interrupted),
          StageStatus::transportFailed, { bytes.substr(0, 300), sidecar(300) }, Headers {},
          Headers { "Range: bytes=300-", ifRangeV1 } },
        { "timed-out 206 appends what came", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400, 200), v1, "bytes 400-999/1000"), HttpError::timedOut),
          StageStatus::transportFailed, { bytes.substr(0, 600), sidecar(600) }, Headers { rangeAt400, ifRangeV1 },
          Headers { "Range: bytes=600-", ifRangeV1 } },
        { "cut 200 to a resume replaces the part", { first400, sidecar(400) },
          failedWith(answer200(bytes.substr(0, 100), "\"v2\""), HttpError::interrupted), StageStatus::transportFailed,
          { bytes.substr(0, 100), sidecar(100, "\"v2\"") }, Headers { rangeAt400, ifRangeV1 },
          Headers { "Range: bytes=100-", "If-Range: \"v2\"" } },
        { "cut 200 with a weak tag is refused", { first400, sidecar(400) },
          failedWith(answer200(bytes.substr(0, 500), "W/\"v1\""), HttpError::interrupted),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "cut 206 with another tag is refused", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400, 200), "\"v2\"", "bytes 400-999/1000"), HttpError::interrupted),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "cut 206 starting elsewhere is refused", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(300, 200), v1, "bytes 300-999/1000"), HttpError::interrupted),
          StageStatus::badResponse, {}, Headers { rangeAt400, ifRangeV1 }, Headers {} },
        { "cut before any body keeps the part", { first400, sidecar(400) },
          failedWith(answer206("", v1, "bytes 400-999/1000"), HttpError::timedOut), StageStatus::transportFailed,
          { first400, sidecar(400) }, Headers { rangeAt400, ifRangeV1 }, Headers { rangeAt400, ifRangeV1 } },
        { "cut 200 before any body keeps the part", { first400, sidecar(400) },
          failedWith(answer200("", "\"v2\""), HttpError::interrupted), StageStatus::transportFailed,
          { first400, sidecar(400) }, Headers { rangeAt400, ifRangeV1 }, Headers { rangeAt400, ifRangeV1 } },
        { "cut 200 that came whole is staged", {}, failedWith(answer200(bytes, v1), HttpError::interrupted),
          StageStatus::staged, { {}, {}, bytes }, Headers {}, std::nullopt },
        { "cut 206 that came whole is staged", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400), v1, "bytes 400-999/1000"), HttpError::transferFailed),
          StageStatus::staged, { {}, {}, bytes }, Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "whole range of a 206 cut short of the package", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400, 200), v1, "bytes 400-599/1000"), HttpError::interrupted),
          StageStatus::incomplete, { bytes.substr(0, 600), sidecar(600) }, Headers { rangeAt400, ifRangeV1 },
          Headers { "Range: bytes=600-", ifRangeV1 } },
        { "body over the limit is not stored", {}, failedWith(answer200(bytes.substr(0, 300), v1), HttpError::tooLarge),
          StageStatus::transportFailed, {}, Headers {}, Headers {} },
        { "body over the limit leaves the part as it was", { first400, sidecar(400) },
          failedWith(answer206(bytes.substr(400, 300), v1, "bytes 400-999/1000"), HttpError::tooLarge),
          StageStatus::transportFailed, { first400, sidecar(400) }, Headers { rangeAt400, ifRangeV1 },
          Headers { rangeAt400, ifRangeV1 } },
        { "cut redirect is not stored", {}, failedWith(withStatus(answer200("moved", v1), 302), HttpError::interrupted),
          StageStatus::transportFailed, {}, Headers {}, Headers {} },
        { "cut error status is not stored", { first400, sidecar(400) },
          failedWith(withStatus(answer200("not found", v1), 404), HttpError::interrupted),
          StageStatus::transportFailed, { first400, sidecar(400) }, Headers { rangeAt400, ifRangeV1 },
          Headers { rangeAt400, ifRangeV1 } },
        { "empty part starts over", { "", sidecar(0) }, answer200(bytes, v1), StageStatus::staged, { {}, {}, bytes },
          Headers {}, std::nullopt },
        { "full-length part starts over", { bytes, sidecar(1000) }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "part longer than its sidecar resumes from the sidecar", { bytes.substr(0, 700), sidecar(400) },
          answer206(bytes.substr(400), v1, "bytes 400-999/1000"), StageStatus::staged, { {}, {}, bytes },
          Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "part longer than its sidecar is cut back to it", { bytes.substr(0, 700), sidecar(400) },
          answer206(bytes.substr(400, 100), v1, "bytes 400-499/1000"), StageStatus::incomplete,
          { bytes.substr(0, 500), sidecar(500) }, Headers { rangeAt400, ifRangeV1 },
          Headers { "Range: bytes=500-", ifRangeV1 } },
        { "full-length part with a shorter sidecar resumes", { bytes, sidecar(400) },
          answer206(bytes.substr(400), v1, "bytes 400-999/1000"), StageStatus::staged, { {}, {}, bytes },
          Headers { rangeAt400, ifRangeV1 }, std::nullopt },
        { "part shorter than its sidecar starts over", { first400, sidecar(500) }, answer200(bytes, v1),
          StageStatus::staged, { {}, {}, bytes }, Headers {}, std::nullopt },
        { "sidecar naming 0 starts over", { first400, sidecar(0) }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "sidecar with a weak tag", { first400, sidecar(400, "W/\"v1\"") }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "sidecar with CR LF", { first400, "\"v1\"\r\n400\r\n" }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "sidecar without final LF", { first400, "\"v1\"\n400" }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "sidecar with a third line", { first400, "\"v1\"\n400\n\n" }, answer200(bytes, v1), StageStatus::staged,
          { {}, {}, bytes }, Headers {}, std::nullopt },
        { "part without sidecar", { first400, {} }, answer200(bytes, v1), StageStatus::staged, { {}, {}, bytes }, Headers {},
          std::nullopt },
        { "digest mismatch", {}, answer200(packageBytes(1000, 2), v1), StageStatus::digestMismatch,
          { {}, sidecar(1000) }, Headers {}, Headers {} },
        { "verifier refuses", {}, answer200(bytes, v1), StageStatus::verificationFailed, { {}, sidecar(1000) },
          Headers {}, Headers {}, false },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory);
        fs::create_directory(directory);
        fs::permissions(directory, fs::perms::owner_all);
        if (c.before.part)
            putFile(file(".part"), *c.before.part);
        if (c.before.etag)
            putFile(file(".etag"), *c.before.etag);
        if (c.before.package)
            putFile(file(".package"), *c.before.package);
        client.clear();
        if (c.answer)
            client.push(*c.answer);
        verifier.native.accept = c.verifierAccepts;

        auto store = this->store();
        auto const result = store.stage(package);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.token.has_value(), c.status == StageStatus::staged);
        EXPECT_EQ(fileContent(file(".part")), c.after.part);
        EXPECT_EQ(fileContent(file(".etag")), c.after.etag);
        EXPECT_EQ(fileContent(file(".package")), c.after.package);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file(".etag.tmp"))));

        // Expectations only, so that one case's failure hides no other.
        auto const requests = client.requests();
        EXPECT_EQ(requests.size(), c.headers ? 1u : 0u);
        if (c.headers && requests.size() == 1)
        {
            EXPECT_EQ(requests[0].url, package.url);
            EXPECT_EQ(requests[0].headers, *c.headers);
            EXPECT_EQ(requests[0].maxResponseBytes, package.size);
            EXPECT_EQ(requests[0].timeoutMilliseconds, 0);
            EXPECT_EQ(requests[0].connectTimeoutMilliseconds, 30000);
            EXPECT_EQ(requests[0].lowSpeedBytesPerSecond, 1024);
            EXPECT_EQ(requests[0].lowSpeedSeconds, 30);
            EXPECT_EQ(requests[0].cancelled, nullptr);
        }
        for (auto const& [name, mode] : testing::entryModes(directory))
            EXPECT_EQ(mode, 0600u) << name;

        client.clear();
        client.push(transportError());
        auto const again = store.stage(package);
        auto const nextRequests = client.requests();
        EXPECT_EQ(nextRequests.size(), c.next ? 1u : 0u);
        if (c.next && nextRequests.size() == 1)
        {
            EXPECT_EQ(nextRequests[0].headers, *c.next);
            EXPECT_EQ(again.status, StageStatus::transportFailed);
        }
        else
            EXPECT_EQ(again.status, StageStatus::staged);
    }
}

TEST_F(StoreDirectory, InvalidPackageTouchesNothing)
{
    auto with = [&](auto change) {
        auto p = package;
        change(p);
        return p;
    };
    std::vector<std::pair<char const*, SelectedPackage>> const cases {
        { "no id", with([](SelectedPackage& p) { p.id.clear(); }) },
        { "63-digit sha256", with([](SelectedPackage& p) { p.sha256.pop_back(); }) },
        { "upper-case sha256", with([](SelectedPackage& p) { p.sha256[0] = 'A'; }) },
        { "non-hex sha256", with([](SelectedPackage& p) { p.sha256[10] = 'g'; }) },
        { "size 0", with([](SelectedPackage& p) { p.size = 0; }) },
        { "63-character inventory digest", with([](SelectedPackage& p) { p.inventorySha256.pop_back(); }) },
        { "no product id", with([](SelectedPackage& p) { p.productIds.clear(); }) },
    };
    auto store = this->store();
    for (auto const& [name, bad] : cases)
    {
        SCOPED_TRACE(name);
        auto const result = store.stage(bad);
        EXPECT_EQ(result.status, StageStatus::invalidPackage);
        EXPECT_FALSE(result.token);
    }
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_EQ(client.requestCount(), 0u);
}

TEST_F(StoreDirectory, CompletePackageGivesANewTokenEveryTime)
{
    client.push(answer200(bytes, v1));
    auto store = this->store();
    auto const first = store.stage(package);
    auto const second = store.stage(package);
    auto const third = store.stage(package);
    ASSERT_EQ(first.status, StageStatus::staged);
    ASSERT_EQ(second.status, StageStatus::staged);
    ASSERT_EQ(third.status, StageStatus::staged);
    EXPECT_NE(first.token->bytes, second.token->bytes);
    EXPECT_NE(second.token->bytes, third.token->bytes);
    EXPECT_EQ(client.requestCount(), 1u);
    EXPECT_EQ(verifier.platform.calls, 3);
}

TEST_F(StoreDirectory, DirectoryIsMadePrivateAndNeverALink)
{
    auto const previous = ::umask(022);
    auto const nested = temp / "data" / "quarrow-works" / "updates";
    {
        DownloadStore store(nested, client, verifier.pair);
        client.push(answer200(bytes, v1));
        EXPECT_EQ(store.stage(package).status, StageStatus::staged);
    }
    for (auto const& made : { temp / "data", temp / "data" / "quarrow-works", nested })
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;

    auto const elsewhere = temp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, directory);
    auto store = this->store();
    client.clear();
    client.push(answer200(bytes, v1));
    EXPECT_EQ(store.stage(package).status, StageStatus::storageFailed);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(client.requestCount(), 0u);
    ::umask(previous);
}

// Links where the store keeps its files never lead it to write through them:
// the package is fetched once, the link is replaced, and the staged package
// can be consumed.
TEST_F(StoreDirectory, LinksInTheStoreAreReplacedNotFollowed)
{
    enum class Kind { symbolic, hard };
    struct Case
    {
        char const* name;
        char const* suffix;
        Kind kind;
        std::string outside;   // content of the file the link names
        Headers headers;       // of the one request
    };
    std::vector<Case> const cases {
        { "symbolic link at the package", ".package", Kind::symbolic, bytes, {} },
        { "second hard link at the package", ".package", Kind::hard, bytes, {} },
        { "symbolic link at the part", ".part", Kind::symbolic, first400, {} },
        { "second hard link at the part", ".part", Kind::hard, first400, {} },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory);
        fs::create_directory(directory);
        auto const outside = temp / "outside";
        fs::remove(outside);
        putFile(outside, c.outside);
        if (c.kind == Kind::symbolic)
            fs::create_symlink(outside, file(c.suffix));
        else
            fs::create_hard_link(outside, file(c.suffix));
        putFile(file(".etag"), sidecar(400));

        client.clear();
        client.push(answer200(bytes, v1));
        auto store = this->store();
        auto const result = store.stage(package);
        ASSERT_EQ(result.status, StageStatus::staged);
        ASSERT_EQ(client.requestCount(), 1u);
        EXPECT_EQ(client.requests()[0].headers, c.headers);
        EXPECT_EQ(test::readFile(outside), c.outside);
        EXPECT_EQ(fs::hard_link_count(outside), 1u);
        EXPECT_FALSE(fs::is_symlink(file(".package")));
        EXPECT_EQ(fs::hard_link_count(file(".package")), 1u);

        auto const handles = store.consume({ { *result.token, package } }, std::chrono::steady_clock::now());
        ASSERT_TRUE(handles);
        EXPECT_EQ(handles->size(), 1u);
    }
}

TEST_F(StoreDirectory, LeftoverTemporarySidecarIsCleared)
{
    for (bool const link : { false, true })
    {
        SCOPED_TRACE(link ? "symbolic link" : "regular file");
        fs::remove_all(directory);
        fs::create_directory(directory);
        auto const outside = temp / "outside";
        fs::remove(outside);
        putFile(outside, "not the store's");
        if (link)
            fs::create_symlink(outside, file(".etag.tmp"));
        else
            putFile(file(".etag.tmp"), "half a sidec");

        client.clear();
        client.push(answer200(bytes, v1));
        auto store = this->store();
        EXPECT_EQ(store.stage(package).status, StageStatus::staged);
        EXPECT_EQ(test::readFile(outside), "not the store's");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file(".etag.tmp"))));
    }
}

// Something other than a regular file where the store keeps its files gives a
// clear status at once; nothing blocks on a FIFO.
TEST_F(StoreDirectory, FifosAndDirectoriesInPlaceOfFiles)
{
    struct Case
    {
        char const* suffix;
        bool fifo;
        StageStatus status;
    };
    std::vector<Case> const cases {
        { ".part", true, StageStatus::staged },        { ".part", false, StageStatus::storageFailed },
        { ".etag", true, StageStatus::staged },        { ".etag", false, StageStatus::storageFailed },
        { ".package", true, StageStatus::staged },     { ".package", false, StageStatus::storageFailed },
        { ".etag.tmp", true, StageStatus::staged },    { ".etag.tmp", false, StageStatus::storageFailed },
        { ".lock", false, StageStatus::storageFailed },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.suffix) + (c.fifo ? " FIFO" : " directory"));
        fs::remove_all(directory);
        fs::create_directory(directory);
        if (c.fifo)
            ASSERT_EQ(::mkfifo(file(c.suffix).c_str(), 0600), 0);
        else
            fs::create_directory(file(c.suffix));
        client.clear();
        client.push(answer200(bytes, v1));
        auto store = this->store();
        EXPECT_EQ(store.stage(package).status, c.status);
    }
}

TEST_F(StoreDirectory, DiscardDropsOnlyTheNamedTokens)
{
    client.push(answer200(bytes, v1));
    auto store = this->store();
    auto const kept = store.stage(package).token;
    auto const dropped = store.stage(package).token;
    ASSERT_TRUE(kept && dropped);
    store.discard({ *dropped, StagedPackageToken {} });
    auto const now = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.consume({ { *dropped, package } }, now));
    EXPECT_TRUE(store.consume({ { *kept, package } }, now));
    EXPECT_TRUE(fs::exists(file(".package")));
}

}
}
