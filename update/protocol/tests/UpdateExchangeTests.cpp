/*
 * Tests building an update-check request session and parsing the response against it.
 * makeUpdateExchangeSession validates the installation id, nonce, timestamp, updater version and
 * product list, then writes a multi-line JSON body, recording the status, nonce and id on the
 * session. parseUpdateExchangeResponse takes the response bytes and that session and reports a
 * status, returning the bytes as its body only on acceptance. The checks run in a fixed order, so
 * the tables compare raw integer statuses to show which check fires first. The UTC timestamp
 * formatter and the 43-character token rule are covered too.
 */
#include "update/protocol/UpdateExchange.h"

#include "update/protocol/testing/UpdateSigner.h"

#include <gtest/gtest.h>

namespace qw::update {
namespace {

namespace t = qw::update::testing;

// Valid token values from the signing test helpers; their length of 43 is what the substr and
// append cases below shorten or extend.
std::string const nonce(t::testNonce);
std::string const installationId(t::testInstallationId);
std::string const timestamp = "2026-12-15T08:00:00Z";

// Copies the session's byte body into a string so it can be compared with text literals.
std::string sessionBodyText(UpdateExchangeSession const& session)
{
    return { reinterpret_cast<char const*>(session.body.data()), session.body.size() };
}

// The defaults form a valid request, so each test varies only the argument it probes.
UpdateExchangeSession session(std::vector<InstalledProduct> const& products, std::string id = installationId,
                              std::string n = nonce, std::string generatedAt = timestamp, std::string version = "0.1.0")
{
    return makeUpdateExchangeSession(products, std::move(id), std::move(n), std::move(generatedAt), std::move(version));
}

// Pins the body's member order and layout: CRLF lines, two-space indents, and enum fields written
// as text. Platform, architecture and format are not set here, so they come from the product
// helper.
TEST(UpdateCheckRequest, WritesTheMultiLineBody)
{
    auto product = t::product("aloft", "1.0.0");
    product.installScope = InstallScope::system;
    product.installMechanism = InstallMechanism::apt;
    auto const built = session({ product });
    ASSERT_EQ(built.status, ExchangeSessionStatus::built);
    EXPECT_EQ(built.requestNonce, nonce);
    EXPECT_EQ(built.installationId, installationId);
    EXPECT_EQ(sessionBodyText(built),
              "{\r\n"
              "  \"schema\": \"quarrow.works.update-manifest.v1\",\r\n"
              "  \"type\": \"update-check-request\",\r\n"
              "  \"domain\": \"quarrow.works.updates.v1\",\r\n"
              "  \"requestNonce\": \"" + nonce + "\",\r\n"
              "  \"installationId\": \"" + installationId + "\",\r\n"
              "  \"updaterVersion\": \"0.1.0\",\r\n"
              "  \"protocolVersion\": 1,\r\n"
              "  \"generatedAt\": \"2026-12-15T08:00:00Z\",\r\n"
              "  \"installedProducts\": [\r\n"
              "    {\r\n"
              "      \"productId\": \"aloft\",\r\n"
              "      \"version\": \"1.0.0\",\r\n"
              "      \"platform\": \"linux\",\r\n"
              "      \"architecture\": \"x86_64\",\r\n"
              "      \"format\": \"VST3\",\r\n"
              "      \"installMechanism\": \"apt\",\r\n"
              "      \"installScope\": \"system\"\r\n"
              "    }\r\n"
              "  ]\r\n"
              "}");
}

TEST(UpdateCheckRequest, EscapesEveryStringAndNamesUnknownValuesEmpty)
{
    using namespace std::string_literals;
    // The id mixes a quote, backslash, slash, tab, control bytes, a zero byte, valid two-byte
    // UTF-8 and an invalid byte; the s suffix keeps the zero byte.
    auto product = t::product("a\"\\/\t\x01\x7f\0\xc3\xa9\xff"s, "1.0.0");
    // Casting 7 to Platform gives a value with no name; the body is still built and names it with
    // an empty string.
    product.platform = static_cast<Platform>(7);
    auto const built = session({ product });
    ASSERT_EQ(built.status, ExchangeSessionStatus::built);
    auto const body = sessionBodyText(built);
    EXPECT_NE(body.find("\"productId\": \"a\\\"\\\\/\\t\\u0001\x7f\\u0000\xc3\xa9\xef\xbf\xbd\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"platform\": \"\""), std::string::npos);
}

TEST(UpdateCheckRequest, RefusesInputInOrder)
{
    // status holds the raw enum value: 0 for built and 1 for refused input, matching the
    // ExchangeSessionStatus checks elsewhere in this file.
    struct Case
    {
        char const* name;
        std::size_t products;
        std::string id, nonce, generatedAt, version;
        std::int32_t status;
    };
    // The accepted limits are 1 to 64 products, an id and nonce of exactly 43 token characters,
    // and a timestamp of 20 characters ending in Z. A version with a leading zero in a part, or
    // with only two parts, is refused.
    Case const cases[] = {
        { "one product", 1, installationId, nonce, timestamp, "0.1.0", 0 },
        { "64 products", 64, installationId, nonce, timestamp, "0.1.0", 0 },
        { "no product", 0, installationId, nonce, timestamp, "0.1.0", 1 },
        { "65 products", 65, installationId, nonce, timestamp, "0.1.0", 1 },
        { "id of 42", 1, installationId.substr(1), nonce, timestamp, "0.1.0", 1 },
        { "id of 44", 1, installationId + "a", nonce, timestamp, "0.1.0", 1 },
        { "id with '+'", 1, "+" + installationId.substr(1), nonce, timestamp, "0.1.0", 1 },
        { "nonce of 42", 1, installationId, nonce.substr(1), timestamp, "0.1.0", 1 },
        { "nonce with '='", 1, installationId, nonce.substr(1) + "=", timestamp, "0.1.0", 1 },
        { "version 0.01.0", 1, installationId, nonce, timestamp, "0.01.0", 1 },
        { "version 0.1", 1, installationId, nonce, timestamp, "0.1", 1 },
        { "timestamp of 19", 1, installationId, nonce, timestamp.substr(1), "0.1.0", 1 },
        { "timestamp not ending in Z", 1, installationId, nonce, "2026-12-15T08:00:00+", "0.1.0", 1 },
        { "empty timestamp", 1, installationId, nonce, "", "0.1.0", 1 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<InstalledProduct> products(c.products, t::product("aloft"));
        auto const built = session(products, c.id, c.nonce, c.generatedAt, c.version);
        EXPECT_EQ(static_cast<std::int32_t>(built.status), c.status);
        // A refused session carries no body, yet it still echoes the id and nonce it was given.
        EXPECT_EQ(built.body.empty(), c.status != 0);
        EXPECT_EQ(built.installationId, c.id);
        EXPECT_EQ(built.requestNonce, c.nonce);
    }
}

TEST(UpdateCheckRequest, CapsTheBodyAt65536Bytes)
{
    // Grow one product id until the body has exactly 65536 bytes.
    auto product = t::product("x");
    // base is the body size with a one-byte id, so an id of 65536 - base + 1 bytes makes the body
    // exactly 65536; with base 600 that is a 64937-byte id, and 600 - 1 + 64937 = 65536.
    auto const base = session({ product }).body.size();
    product.productId = std::string(65536 - base + 1, 'x');
    auto const exact = session({ product });
    EXPECT_EQ(exact.status, ExchangeSessionStatus::built);
    EXPECT_EQ(exact.body.size(), 65536u);
    product.productId += "x";
    auto const over = session({ product });
    EXPECT_EQ(over.status, ExchangeSessionStatus::bodyTooLarge);
    EXPECT_TRUE(over.body.empty());
}

// A compact seven-member response. Only schema, type, requestNonce and installationId have their
// values checked in these tests; domain is accepted as a string or a number.
std::string envelope(std::string n = nonce, std::string id = installationId)
{
    return "{\"schema\":\"quarrow.works.update-manifest.v1\",\"type\":\"update-batch\",\"domain\":\"d\","
           "\"requestNonce\":\"" + n + "\",\"installationId\":\"" + id + "\",\"generatedAt\":0,\"members\":[]}";
}

std::int32_t check(std::string const& response, UpdateExchangeSession const& s)
{
    return static_cast<std::int32_t>(parseUpdateExchangeResponse(t::bytes(response), s).status);
}

// Replaces only the first occurrence; from must be present, since a missing match gives npos and
// std::string::replace then throws.
std::string replaced(std::string text, std::string const& from, std::string const& to)
{
    return text.replace(text.find(from), from.size(), to);
}

TEST(UpdateCheckResponse, ChecksTheEnvelopeInOrder)
{
    using namespace std::string_literals;
    auto const good = session({ t::product("aloft") });
    auto const refused = session({});
    ASSERT_EQ(refused.status, ExchangeSessionStatus::inputRefused);
    // Same bracket builder as nested in the document tests.
    auto const deep = [](int levels, std::string const& inner) {
        return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
    };
    // Pads with trailing spaces up to size; trailing whitespace is allowed, so only the size limit
    // decides these rows.
    auto const padded = [](std::string text, std::size_t size) { return text.append(size - text.size(), ' '); };

    struct Case
    {
        char const* name;
        std::string response;
        bool sessionBuilt;
        std::int32_t status;
    };
    // Status 0 means accepted, 2 too large, 3 a malformed envelope and 4 a nonce or id mismatch.
    // Size is checked before the session, since an unbuilt session with 131073 bytes still gives
    // 2. The unbuilt-session check comes next, giving 1, then the document shape and finally the
    // echo match.
    Case const cases[] = {
        { "accepted", envelope(), true, 0 },
        { "members in another order",
          "{\"members\":[],\"generatedAt\":0,\"installationId\":\"" + installationId + "\",\"requestNonce\":\"" + nonce
              + "\",\"domain\":1,\"type\":\"update-batch\",\"schema\":\"quarrow.works.update-manifest.v1\"}",
          true, 0 },
        { "131072 bytes", padded(envelope(), 131072), true, 0 },
        { "131073 bytes", padded(envelope(), 131073), true, 2 },
        { "session not built", envelope(), false, 1 },
        { "session not built and 131073 bytes", padded(envelope(), 131073), false, 2 },
        { "empty", "", true, 3 },
        { "encoded surrogate", replaced(envelope(), "\"d\"", "\"\xed\xa0\x80\""), true, 3 },
        { "overlong NUL", replaced(envelope(), "\"d\"", "\"\xc0\x80\""), true, 3 },
        { "NUL byte", envelope() + "\0"s, true, 3 },
        { "eighth member", replaced(envelope(), "{", "{\"extra\":1,"), true, 3 },
        { "no members member", replaced(envelope(), ",\"members\":[]", ""), true, 3 },
        { "duplicate key", replaced(envelope(), "{", "{\"type\":\"update-batch\","), true, 3 },
        { "duplicate key as an escape", replaced(envelope(), "{", "{\"\\u0074ype\":\"update-batch\","), true, 3 },
        { "nine containers, empty innermost", replaced(envelope(), "\"members\":[]", "\"members\":" + deep(8, "")), true, 0 },
        { "a value below nine containers", replaced(envelope(), "\"members\":[]", "\"members\":" + deep(9, "1")), true, 3 },
        { "raw tab in a string", replaced(envelope(), "\"d\"", "\"a\tb\""), true, 3 },
        { "escaped tab", replaced(envelope(), "\"d\"", "\"a\\tb\""), true, 0 },
        { "nonce a number", replaced(envelope(), "\"" + nonce + "\"", "5"), true, 3 },
        { "schema wrong", replaced(envelope(), "manifest.v1", "manifest.v2"), true, 3 },
        { "type wrong", replaced(envelope(), "\"update-batch\"", "\"update-check-request\""), true, 3 },
        { "not an object", "[]", true, 3 },
        { "trailing text", envelope() + "x", true, 3 },
        { "nonce differs in one character", envelope(nonce.substr(0, 42) + "B"), true, 4 },
        { "installation id differs", envelope(nonce, installationId.substr(0, 42) + "B"), true, 4 },
        { "whitespace around", " \r\n\t" + envelope() + "\n\v\f ", true, 0 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const result = parseUpdateExchangeResponse(t::bytes(c.response), c.sessionBuilt ? good : refused);
        EXPECT_EQ(static_cast<std::int32_t>(result.status), c.status);
        if (c.status == 0)
        {
            // On acceptance the body is the exact input, surrounding whitespace included, not a
            // re-serialised form.
            EXPECT_EQ(result.body, t::bytes(c.response));
        }
        else
        {
            EXPECT_TRUE(result.body.empty());
        }
    }
    // Confirms the check helper, which calls the same parser, agrees with the table on an accepted
    // response.
    EXPECT_EQ(check(envelope(), good), 0);
}

TEST(UtcTimestamp, FormatsWholeSecondsOfUtc)
{
    struct Case
    {
        std::int64_t seconds;
        char const* text;
    };
    // Seconds count from the epoch; -1 gives the last second before it, and the first second past
    // the last four-digit year yields an empty string.
    Case const cases[] = {
        { 0, "1970-01-01T00:00:00Z" },
        { 1781510400, "2026-06-15T08:00:00Z" },
        { 951782400, "2000-02-29T00:00:00Z" },
        { -1, "1969-12-31T23:59:59Z" },
        { -62135596800, "0001-01-01T00:00:00Z" },
        { 253402300799, "9999-12-31T23:59:59Z" },
        { 253402300800, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(utcTimestampOfSeconds(c.seconds), c.text) << c.seconds;

    using namespace std::chrono;
    // -1500 ms floors to -2 whole seconds, not -1, so partial seconds always round towards the
    // past; 1999 ms floors to 1.
    system_clock::time_point const beforeEpoch { milliseconds(-1500) };
    EXPECT_EQ(utcTimestamp(beforeEpoch), "1969-12-31T23:59:58Z") << "rounds towards the past";
    system_clock::time_point const afterEpoch { milliseconds(1999) };
    EXPECT_EQ(utcTimestamp(afterEpoch), "1970-01-01T00:00:01Z");

    // Only the shape of the current time is checked: 20 characters ending in Z.
    auto const now = currentUtcTimestamp();
    EXPECT_EQ(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
}

TEST(Token, HasFortyThreeSafeCharacters)
{
    // A token has exactly 43 characters drawn from letters, digits, underscore and hyphen; '+',
    // '=' and '.' are refused.
    EXPECT_TRUE(isToken(std::string(43, 'a')));
    EXPECT_TRUE(isToken("AZaz09_-" + std::string(35, '0')));
    EXPECT_FALSE(isToken(std::string(42, 'a')));
    EXPECT_FALSE(isToken(std::string(44, 'a')));
    EXPECT_FALSE(isToken("+" + std::string(42, 'a')));
    EXPECT_FALSE(isToken("=" + std::string(42, 'a')));
    EXPECT_FALSE(isToken("." + std::string(42, 'a')));
}

}
}
