/*
 * Checks that DownloadStore's stage call turns each mix of files already in the store directory
 * and one scripted HTTP answer into the expected status. It checks the resulting .part, .etag and
 * .package contents, the headers of the request sent, and the request a following stage would
 * send. The fixture builds a store over a temporary directory, with a scripted client and a
 * verifier whose verdict can be set. Each table case rebuilds the directory, stages once, then
 * stages again against a transport error to see what the first call left to resume. Other tests
 * cover invalid packages, directory modes and links, non-regular entries at the store's names,
 * sync timing driven by a fake clock, write batching counted from /proc/self/io, sidecar order
 * around rewrites, and token discard.
 */
#include "update/install/DownloadStore.h"

#include "support/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>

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

// The 1000-byte body every table case is built from; the fixture's package and so every store file
// name derive from it.
std::string const bytes = packageBytes(1000);
// With sidecar(400) this forms a resumable part, so the next request asks for bytes from offset
// 400.
std::string const first400 = bytes.substr(0, 400);
// A strong entity tag with its quotes, which the store is expected to send back verbatim in
// If-Range.
std::string const v1 = "\"v1\"";
// Same length as bytes but with byte 500's low bit flipped, so a part whose length matches its
// sidecar still fails the digest and must be fetched again.
std::string const oneByteChanged = bytes.substr(0, 500) + static_cast<char>(bytes[500] ^ 1) + bytes.substr(501);
// Header lines expected on a resume from the 400-byte part tagged v1.
std::string const rangeAt400 = "Range: bytes=400-";
std::string const ifRangeV1 = "If-Range: \"v1\"";

// Builds the sidecar exactly as the store is expected to write it: the tag on one line, the
// decimal length on the next, each ending in LF. For example, sidecar(400) gives the quoted v1
// tag, LF, 400, LF. The table feeds CR LF, missing-LF and third-line variants to show that only
// this form allows a resume.
std::string sidecar(std::uint64_t length, std::string const& tag = v1)
{
    return tag + "\n" + std::to_string(length) + "\n";
}

void putFile(fs::path const& path, std::string const& content)
{
    testing::writePrivateFile(path, content);
}

// Because symlink_status does not follow links, a link or any non-regular entry reads as nullopt
// rather than as its target's content. The error_code overload keeps a missing path from throwing.
std::optional<std::string> fileContent(fs::path const& path)
{
    std::error_code error;
    if (! fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    return test::readFile(path);
}

// Seeded or expected contents of the three store files for the package; nullopt means no regular
// file at that name. Brace order matters: two values set part and etag, and { {}, {}, x } sets
// only the package.
struct Files
{
    std::optional<std::string> part {};
    std::optional<std::string> etag {};
    std::optional<std::string> package {};
};

using Headers = std::vector<std::string>;

// One row of the staging table: the state before, the answer scripted, and what must hold after
// this stage and the next one.
struct StagingCase
{
    char const* name;
    Files before;
    // The single response pushed to the client; nullopt when the store is expected to decide
    // without asking the network.
    std::optional<HttpResponse> answer;
    // Status of the first stage; a token must come back exactly when this is staged.
    StageStatus status;
    Files after;
    std::optional<Headers> headers; // of this call's request; none: no request was sent
    std::optional<Headers> next;    // of the next call's request; none: the next call sends none
    // Copied into verifier.native.accept before staging; false drives the cases where verification
    // refuses the package.
    bool verifierAccepts = true;
};

// Swaps the status code of a scripted answer while keeping its body and tag, so 204, 302 and 404
// can be tried with otherwise valid responses.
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

// The updates directory is only a path inside the temporary directory and is not created here;
// tests create it or leave that to the store, and InvalidPackageTouchesNothing relies on it
// staying absent.
class StoreDirectory : public ::testing::Test
{
protected:
    test::TempDir temp { "qw-store" };
    fs::path const directory = temp / "updates";
    ScriptedHttpClient client;
    SettableVerifier verifier;
    // Derived from bytes, so its sha256 names every store file and its size bounds each request.
    SelectedPackage const package = packageFor(bytes);

    // Store paths are the package's sha256 followed by a suffix such as .part, .etag, .etag.tmp,
    // .package or .lock.
    fs::path file(std::string const& suffix) const { return directory / (package.sha256 + suffix); }

    // Each call builds a new store over the same directory, client and verifier, so recorded
    // requests accumulate on the shared client until it is cleared.
    DownloadStore store() { return DownloadStore(directory, client, verifier.pair); }
};

TEST_F(StoreDirectory, StagingRules)
{
    // Reading one row: "short 206" starts from a 400-byte part and gets bytes 400 to 599, so it
    // ends incomplete with a 600-byte part and sidecar(600), and the next stage asks for
    // bytes=600- with the same If-Range.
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
        { "whole part with a whole sidecar is staged without a request", { bytes, sidecar(1000) }, std::nullopt,
          StageStatus::staged, { {}, {}, bytes }, std::nullopt, std::nullopt },
        { "whole part with one byte changed is fetched anew", { oneByteChanged, sidecar(1000) }, answer200(bytes, v1),
          StageStatus::staged, { {}, {}, bytes }, Headers {}, std::nullopt },
        { "whole part the verifier refuses is removed and fetched anew", { bytes, sidecar(1000) }, std::nullopt,
          StageStatus::transportFailed, {}, Headers {}, Headers {}, false },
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
        // Each case starts from an empty, owner-only directory so that nothing from the previous
        // case leaks in.
        fs::remove_all(directory);
        fs::create_directory(directory);
        fs::permissions(directory, fs::perms::owner_all);
        if (c.before.part)
            putFile(file(".part"), *c.before.part);
        if (c.before.etag)
            putFile(file(".etag"), *c.before.etag);
        if (c.before.package)
            putFile(file(".package"), *c.before.package);
        // Clearing is relied on to drop both pending answers and recorded requests, since the
        // request count is checked afterwards.
        client.clear();
        if (c.answer)
            client.push(*c.answer);
        // Set before the store is built so that the whole stage sees this case's verdict.
        verifier.native.accept = c.verifierAccepts;

        auto store = this->store();
        auto const result = store.stage(package);
        EXPECT_EQ(result.status, c.status);
        // A token is present exactly when the status is staged.
        EXPECT_EQ(result.token.has_value(), c.status == StageStatus::staged);
        EXPECT_EQ(fileContent(file(".part")), c.after.part);
        EXPECT_EQ(fileContent(file(".etag")), c.after.etag);
        EXPECT_EQ(fileContent(file(".package")), c.after.package);
        // Whatever the outcome, no temporary sidecar survives a stage.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file(".etag.tmp"))));

        // Expectations only, so that one case's failure hides no other.
        auto const requests = client.requests();
        // One request exactly when the row names this call's headers; a row with nullopt must be
        // settled from disk alone.
        EXPECT_EQ(requests.size(), c.headers ? 1u : 0u);
        if (c.headers && requests.size() == 1)
        {
            EXPECT_EQ(requests[0].url, package.url);
            EXPECT_EQ(requests[0].headers, *c.headers);
            // The response limit equals the package size, and the tooLarge cases script what
            // happens when a body passes it.
            EXPECT_EQ(requests[0].maxResponseBytes, package.size);
            // There is no overall deadline and no cancel flag: a 30-second connect timeout and a
            // low-speed cutoff below 1024 bytes per second for 30 seconds are expected instead.
            EXPECT_EQ(requests[0].timeoutMilliseconds, 0);
            EXPECT_EQ(requests[0].connectTimeoutMilliseconds, 30000);
            EXPECT_EQ(requests[0].lowSpeedBytesPerSecond, 1024);
            EXPECT_EQ(requests[0].lowSpeedSeconds, 30);
            EXPECT_EQ(requests[0].cancelled, nullptr);
        }
        // Every entry left in the store must be owner read/write only, whether the stage succeeded
        // or not.
        for (auto const& [name, mode] : testing::entryModes(directory))
            EXPECT_EQ(mode, 0600u) << name;

        // The second stage probes what the first left behind. When a request is expected, its
        // headers show the resume point and the scripted transport error makes it fail. Otherwise
        // no request may go out and the package must still be staged.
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

// Every malformed package must be rejected before any effect: the store directory is never created
// and no request is sent. One store serves all the cases.
TEST_F(StoreDirectory, InvalidPackageTouchesNothing)
{
    // Copies the fixture's valid package and applies a single change, so each case differs in one
    // field.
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
    // Checked after every case, so validation must come before the directory is created.
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_EQ(client.requestCount(), 0u);
}

// One download serves three stages: the client answers once, yet each stage returns a distinct
// token and calls the platform verifier again.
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
    // Under umask 022, directories made with default modes would get group and other bits, so
    // owner_all afterwards shows the store sets modes itself. The old mask is restored at the end.
    auto const previous = ::umask(022);
    // None of these three levels exists yet; the store must create each one.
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
    // The store directory is now a symbolic link to another directory. The store must fail with
    // storageFailed before any request and leave the target empty.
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
    // Each case expects a request with no Range even though the sidecar names 400 bytes: a part
    // reached through a link is not resumed from.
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
        // This sidecar would allow a resume from byte 400 if the part were taken as is.
        putFile(file(".etag"), sidecar(400));

        client.clear();
        client.push(answer200(bytes, v1));
        auto store = this->store();
        auto const result = store.stage(package);
        ASSERT_EQ(result.status, StageStatus::staged);
        ASSERT_EQ(client.requestCount(), 1u);
        EXPECT_EQ(client.requests()[0].headers, c.headers);
        // The linked file keeps its content and its single link, and the package name ends up as
        // its own regular file.
        EXPECT_EQ(test::readFile(outside), c.outside);
        EXPECT_EQ(fs::hard_link_count(outside), 1u);
        EXPECT_FALSE(fs::is_symlink(file(".package")));
        EXPECT_EQ(fs::hard_link_count(file(".package")), 1u);

        // The staged package must still be consumable through its token, giving exactly one
        // handle.
        auto const handles = store.consume({ { *result.token, package } }, std::chrono::steady_clock::now());
        ASSERT_TRUE(handles);
        EXPECT_EQ(handles->size(), 1u);
    }
}

// A leftover .etag.tmp, as a regular file or as a link, is removed by a stage without anything
// being written through the link.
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

// Something other than a regular file where the store keeps its files never
// costs a fetch: an empty directory or a FIFO at one of the names it writes
// is removed and the package staged; a directory that cannot be removed ends
// the stage before any request, and nothing blocks on a FIFO.
TEST_F(StoreDirectory, WhatStandsAtTheStoresNamesIsClearedOrFailsAtOnce)
{
    enum class Kind { emptyDirectory, fullDirectory, fifo };
    struct Case
    {
        char const* suffix;
        Kind kind;
        StageStatus status;
    };
    // Thirteen cases: each of the four file names holding an empty directory, a non-empty
    // directory or a FIFO, plus an empty directory at .lock.
    std::vector<Case> cases;
    for (char const* suffix : { ".part", ".etag", ".etag.tmp", ".package" })
    {
        cases.push_back({ suffix, Kind::emptyDirectory, StageStatus::staged });
        cases.push_back({ suffix, Kind::fullDirectory, StageStatus::storageFailed });
        cases.push_back({ suffix, Kind::fifo, StageStatus::staged });
    }
    // Unlike the other names, .lock held by even an empty directory makes the stage fail before
    // any request.
    cases.push_back({ ".lock", Kind::emptyDirectory, StageStatus::storageFailed });
    for (auto const& c : cases)
    {
        // The trace names the suffix and the kind, so a failure points at its case.
        SCOPED_TRACE(std::string(c.suffix)
                     + (c.kind == Kind::fifo ? " FIFO" : c.kind == Kind::emptyDirectory ? " empty directory" : " directory"));
        fs::remove_all(directory);
        fs::create_directory(directory);
        if (c.kind == Kind::fifo)
            ASSERT_EQ(::mkfifo(file(c.suffix).c_str(), 0600), 0);
        else
            fs::create_directory(file(c.suffix));
        if (c.kind == Kind::fullDirectory)
            putFile(file(c.suffix) / "inside", "x");
        client.clear();
        client.push(answer200(bytes, v1));
        auto store = this->store();
        EXPECT_EQ(store.stage(package).status, c.status);
        if (c.status == StageStatus::staged)
        {
            EXPECT_EQ(client.requestCount(), 1u);
            EXPECT_TRUE(fileContent(file(".package")) == bytes);
        }
        else
        {
            EXPECT_EQ(client.requestCount(), 0u);
            // The directory that blocked the stage must be left in place.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(file(c.suffix))));
        }
    }
}

// The store's own steady clock, moved by the test.
struct FakeClock
{
    // Starts at the steady clock's epoch and moves only when a test adds to it.
    std::chrono::steady_clock::time_point now {};
    // The returned function captures this, so the FakeClock must outlive any store given it; both
    // tests declare it before the store.
    std::function<std::chrono::steady_clock::time_point()> function() { return [this] { return now; }; }
};

// A body that trickles in is synced every two seconds in which bytes came,
// not only every 4 MiB: what the sidecar names at each piece is the part's
// length at the last such sync, and the part holds exactly that on disk.
TEST_F(StoreDirectory, SlowBodyIsSyncedEveryTwoSeconds)
{
    FakeClock clock;
    DownloadStore store(directory, client, verifier.pair, clock.function());
    std::vector<std::pair<std::optional<std::string>, std::uintmax_t>> seen;
    // The 1000-byte body arrives as ten 100-byte pieces.
    client.pieceBytes = 100;
    // Before each piece, records the sidecar and the part's size on disk (0 while the part is
    // absent), then advances the fake clock by 700 ms.
    client.beforePiece = [&](std::size_t) {
        std::error_code error;
        auto const onDisk = fs::file_size(file(".part"), error);
        seen.emplace_back(fileContent(file(".etag")), error ? 0 : onDisk);
        clock.now += std::chrono::milliseconds(700);
    };
    client.push(answer200(bytes, v1));
    ASSERT_EQ(store.stage(package).status, StageStatus::staged);

    // Piece k arrives (k + 1) * 0.7 s after the body began: the third (2.1 s)
    // is synced, then every third one after it.
    std::vector<std::pair<std::optional<std::string>, std::uintmax_t>> const expected {
        { std::nullopt, 0 }, { std::nullopt, 0 }, { std::nullopt, 0 }, { sidecar(300), 300 }, { sidecar(300), 300 },
        { sidecar(300), 300 }, { sidecar(600), 600 }, { sidecar(600), 600 }, { sidecar(600), 600 }, { sidecar(900), 900 },
    };
    // The sidecar never names more than the part holds, and before the first sync there is neither
    // sidecar nor part.
    EXPECT_EQ(seen, expected);
}

// Reads the process-wide count of write system calls from the syscw field of /proc/self/io; the
// offset 7 skips the field's label. Returns 0 when the field is absent, which the test's
// greater-than-zero check would catch.
std::uint64_t writeCallsSoFar()
{
    auto const io = test::readFile("/proc/self/io");
    auto const at = io.find("syscw: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// A body in one-byte pieces costs about one write per 64 KiB, not one per
// piece.
TEST_F(StoreDirectory, TinyPiecesAreWrittenInBlocks)
{
    // A 1 MiB body (1u << 20 = 1048576 bytes) delivered in 1048576 one-byte pieces.
    auto const large = packageBytes(1u << 20, 3);
    auto const largePackage = packageFor(large);
    FakeClock clock;
    DownloadStore store(directory, client, verifier.pair, clock.function());
    client.pieceBytes = 1;
    client.push(answer200(large, v1));
    // The count is cumulative for the process, so only the difference across this stage is
    // measured.
    auto const before = writeCallsSoFar();
    ASSERT_EQ(store.stage(largePackage).status, StageStatus::staged);
    auto const writes = writeCallsSoFar() - before;
    std::cout << "writes for 1 MiB in 1-byte pieces: " << writes << "\n";
    EXPECT_GT(writes, 0u);
    // Allows 2 * (1048576 / 65536) + 16 = 48 write calls, far fewer than one per piece.
    EXPECT_LE(writes, 2 * (large.size() / 65536) + 16);
    EXPECT_EQ(test::readFile(directory / (largePackage.sha256 + ".package")), large);
}

// The sidecar follows the part. A part cut back after a sync (a body over the
// limit keeps nothing of itself) gets a sidecar naming what is left, so the
// next stage resumes from there instead of fetching everything again.
TEST_F(StoreDirectory, SidecarFollowsThePartWhenItIsCutBack)
{
    // Starts from a 400-byte part and its sidecar, so the answer below resumes from byte 400.
    fs::create_directories(directory);
    putFile(file(".part"), first400);
    putFile(file(".etag"), sidecar(400));
    FakeClock clock;
    DownloadStore store(directory, client, verifier.pair, clock.function());
    client.pieceBytes = 100;
    client.beforePiece = [&](std::size_t) { clock.now += std::chrono::milliseconds(700); };
    // Five 100-byte pieces arrive 700 ms apart, so syncs occur during the body before the transfer
    // ends as tooLarge. The part and sidecar must both return to 400 bytes.
    client.push(failedWith(answer206(bytes.substr(400, 500), v1, "bytes 400-999/1000"), HttpError::tooLarge));
    ASSERT_EQ(store.stage(package).status, StageStatus::transportFailed);
    EXPECT_EQ(fileContent(file(".part")), first400);
    EXPECT_EQ(fileContent(file(".etag")), sidecar(400));
}

// An answer that rewrites the part from its first byte drops the earlier
// sidecar before a byte of it lands: at no moment of the transfer (when a
// crash or a kill could come) does the directory hold a sidecar naming the
// old answer beside the new answer's bytes.
TEST_F(StoreDirectory, SidecarOfAnEarlierAnswerGoesBeforeARewrite)
{
    // 300000 bytes in 16384-byte pieces makes 19 pieces. The clock is never advanced and the body
    // stays under the 4 MiB sync size, so the new answer writes no sidecar mid-transfer; any
    // sidecar seen before a piece is the old one.
    auto const large = packageBytes(300000, 4);
    auto const largePackage = packageFor(large);
    auto const inStore = [&](char const* suffix) { return directory / (largePackage.sha256 + suffix); };
    fs::create_directories(directory);
    putFile(inStore(".part"), large.substr(0, 400));
    putFile(inStore(".etag"), sidecar(400));
    FakeClock clock;
    DownloadStore store(directory, client, verifier.pair, clock.function());
    std::vector<std::pair<std::size_t, std::string>> stale;
    client.pieceBytes = 16384;
    // Records the offset and content of any sidecar found before each piece; a correct rewrite
    // leaves this list empty.
    client.beforePiece = [&](std::size_t at) {
        if (auto const found = fileContent(inStore(".etag")))
            stale.emplace_back(at, *found);
    };
    client.push(answer200(large, "\"v2\""));
    ASSERT_EQ(store.stage(largePackage).status, StageStatus::staged);
    EXPECT_EQ(stale, (std::vector<std::pair<std::size_t, std::string>> {}));
}

// Discard invalidates only the tokens it is given: the other token for the same package stays
// consumable, and the package file stays.
TEST_F(StoreDirectory, DiscardDropsOnlyTheNamedTokens)
{
    client.push(answer200(bytes, v1));
    auto store = this->store();
    // Two stages of one package, served by one response, yield two separate tokens.
    auto const kept = store.stage(package).token;
    auto const dropped = store.stage(package).token;
    ASSERT_TRUE(kept && dropped);
    // A default-constructed token is passed alongside the real one, and discarding it must not
    // disturb the token that is kept.
    store.discard({ *dropped, StagedPackageToken {} });
    auto const now = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.consume({ { *dropped, package } }, now));
    EXPECT_TRUE(store.consume({ { *kept, package } }, now));
    EXPECT_TRUE(fs::exists(file(".package")));
}

}
}
