/*
 * Tests the snapshot codec. It covers the defaults of UpdaterSnapshot, the exact text
 * encodeSnapshot writes, the order in which decodeSnapshot reports errors, the free spellings it
 * accepts, the limits encoding refuses with an empty frame, and a seeded round trip of random
 * snapshots. The helpers build payloads by string concatenation so that single members can be
 * swapped for bad ones.
 */
#include "update/protocol/socket/UpdaterSnapshot.h"

#include "support/FrameBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace qw::update {
namespace {

using qw::test::frameOf;
using qw::test::payloadOf;
using qw::test::prefixHex;

// Exactly the payload encodeSnapshot writes for a default snapshot in manual mode, including the
// blank between "]" and ",". It has no checkRequestId or checkSucceeded members because the
// request id is empty.
std::string const exampleText = R"({"mode":"manual","state":"idle","message":"","products":[] ,"updateOutcome":"none"})";

// A snapshot text with `products` in place of the row list and `tail` before
// the closing brace.
std::string textWith(std::string const& products, std::string const& tail = "", std::string const& state = "\"idle\"",
                     std::string const& message = "\"\"")
{
    // state and message are inserted as raw JSON tokens, so callers pass quotes themselves, and
    // "0" or "null" turns the member into a number or null. mode and updateOutcome stay fixed at
    // notify and none.
    return R"({"mode":"notify","state":)" + state + R"(,"message":)" + message + R"(,"products":[)" + products
         + R"(],"updateOutcome":"none")" + tail + "}";
}

std::string row(std::string const& id, std::string const& extra = "")
{
    // extra is placed before the closing brace, so callers can add a fourth member to the row.
    return R"({"productId":")" + id + R"(","installedVersion":"1.0.0","availableVersion":"1.1.0")" + extra + "}";
}

std::string rows(int count)
{
    std::string out;
    // Ids p0, p1 and so on are all distinct and valid, so only the row-count limit can trip.
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? "," : "") + row("p" + std::to_string(i));
    return out;
}

TEST(UpdaterSnapshot, DefaultIsNotifyIdleAndEmpty)
{
    UpdaterSnapshot const s;
    EXPECT_EQ(s.mode, UpdateMode::notify);
    EXPECT_EQ(s.state, UpdaterState::idle);
    EXPECT_TRUE(s.message.empty());
    EXPECT_TRUE(s.products.empty());
    EXPECT_EQ(s.updateOutcome, UpdateOutcome::none);
    EXPECT_TRUE(s.checkRequestId.empty());
    EXPECT_FALSE(s.checkSucceeded);
}

TEST(UpdaterSnapshot, EncodesTheExactText)
{
    UpdaterSnapshot example;
    example.mode = UpdateMode::manual;
    // The 83-byte payload gives an 87-byte frame whose prefix is 0x53 = 83, and decoding the frame
    // must give back the same record.
    auto const frame = encodeSnapshot(example);
    EXPECT_EQ(exampleText.size(), 83u);
    EXPECT_EQ(frame.size(), 87u);
    EXPECT_EQ(prefixHex(frame), "00000053");
    EXPECT_EQ(payloadOf(frame), exampleText);
    auto const decoded = decodeSnapshot(frame);
    ASSERT_TRUE(decoded.snapshot.has_value());
    EXPECT_EQ(*decoded.snapshot, example);

    UpdaterSnapshot full;
    full.state = UpdaterState::available;
    full.message = "An update is \"ready\"";
    full.products = { { "aloft", "1.0.0", "1.1.0" }, { "quarrow-works-common", "", "2" } };
    full.updateOutcome = UpdateOutcome::accepted;
    full.checkRequestId = "r1";
    // With a request id set, the pair checkRequestId and checkSucceeded is appended after
    // updateOutcome. Quotes in the message are written as backslash escapes, and empty versions
    // are written as empty strings.
    full.checkSucceeded = true;
    EXPECT_EQ(payloadOf(encodeSnapshot(full)),
              R"({"mode":"notify","state":"available","message":"An update is \"ready\"","products":[)"
              R"({"productId":"aloft","installedVersion":"1.0.0","availableVersion":"1.1.0"},)"
              R"({"productId":"quarrow-works-common","installedVersion":"","availableVersion":"2"})"
              R"(] ,"updateOutcome":"accepted","checkRequestId":"r1","checkSucceeded":true})");
    // checkSucceeded is written even when false, as long as the request id is present.
    full.checkSucceeded = false;
    auto const text = payloadOf(encodeSnapshot(full));
    EXPECT_TRUE(text.ends_with(R"(,"checkRequestId":"r1","checkSucceeded":false})")) << text;
}

// Mixed-fault payloads fix the decoder's order: frame syntax, top-level type, key set, scalar
// member types, enum names, type of products, the row count, the request id value, then the rows
// themselves.
TEST(UpdaterSnapshot, DecodeRefusesWithTheFirstFailingStep)
{
    struct Case
    {
        char const* name;
        std::string payload;
        ProtocolError expected;
    };
    // Appended by textWith to build payloads with or without the request-id pair: an id without
    // checkSucceeded is missingKey, and checkSucceeded without an id is unexpectedKey.
    std::string const id = R"(,"checkRequestId":"r1")";
    // Wrong types in the request-id pair give invalidValue rather than wrongType, and an escaped
    // zero is refused after unescaping, as in the command tests.
    Case const cases[] = {
        { "frame error passes through", exampleText + "x", ProtocolError::syntax },
        { "array at the top", "[]", ProtocolError::wrongType },
        { "request id without success", textWith("", id), ProtocolError::missingKey },
        { "success without request id", textWith("", R"(,"checkSucceeded":true)"), ProtocolError::unexpectedKey },
        { "success as a string", textWith("", id + R"(,"checkSucceeded":"true")"), ProtocolError::invalidValue },
        { "request id as a number", textWith("", R"(,"checkRequestId":1,"checkSucceeded":true)"), ProtocolError::invalidValue },
        { "empty request id", textWith("", R"(,"checkRequestId":"","checkSucceeded":true)"), ProtocolError::invalidValue },
        { "no products", R"({"mode":"notify","state":"idle","message":"","updateOutcome":"none"})", ProtocolError::missingKey },
        { "forbidden key", textWith("", R"(,"path":"/tmp")"), ProtocolError::forbiddenKey },
        { "products null", R"({"mode":"notify","state":"idle","message":"","products":null,"updateOutcome":"none"})",
          ProtocolError::wrongType },
        { "65 rows", textWith(rows(65)), ProtocolError::invalidValue },
        { "repeated product", textWith(row("aloft") + "," + row("aloft")), ProtocolError::duplicateEntry },
        { "row with a fourth member", textWith(row("aloft", R"(,"size":"1")")), ProtocolError::unexpectedKey },
        { "row with a path", textWith(row("aloft", R"(,"path":"/x")")), ProtocolError::forbiddenKey },
        { "row not an object", textWith("\"aloft\""), ProtocolError::wrongType },
        { "row version as a number", textWith(R"({"productId":"a","installedVersion":1,"availableVersion":"2"})"),
          ProtocolError::wrongType },
        { "product id with a capital", textWith(row("Aloft")), ProtocolError::invalidValue },
        { "version with a less-than sign", textWith(R"({"productId":"a","installedVersion":"<1","availableVersion":"2"})"),
          ProtocolError::invalidValue },
        { "version of 65 bytes",
          textWith(R"({"productId":"a","installedVersion":")" + std::string(65, '1') + R"(","availableVersion":"2"})"),
          ProtocolError::invalidValue },
        { "state with a capital", textWith("", "", "\"Idle\""), ProtocolError::invalidValue },
        { "state as a number", textWith("", "", "0"), ProtocolError::wrongType },
        { "message of 1025 bytes", textWith("", "", "\"idle\"", "\"" + std::string(1025, 'm') + "\""), ProtocolError::invalidValue },
        { "message with a less-than sign", textWith("", "", "\"idle\"", "\"a<b\""), ProtocolError::invalidValue },
        { "message with U+202E", textWith("", "", "\"idle\"", "\"\\u202e\""), ProtocolError::invalidValue },
        { "message with an escaped zero", textWith("", "", "\"idle\"", "\"\\u0000\""), ProtocolError::invalidValue },
        { "message null", textWith("", "", "\"idle\"", "null"), ProtocolError::wrongType },
        { "unknown outcome", R"({"mode":"notify","state":"idle","message":"","products":[],"updateOutcome":"fine"})",
          ProtocolError::invalidValue },
        { "key set before scalar types", textWith("", R"(,"x":1)", "0"), ProtocolError::unexpectedKey },
        { "scalar types before names", textWith("", "", "\"Idle\"", "null"), ProtocolError::wrongType },
        { "names before products type", R"({"mode":"x","state":"idle","message":"","products":7,"updateOutcome":"none"})",
          ProtocolError::invalidValue },
        { "products type before request id", R"({"mode":"notify","state":"idle","message":"","products":7,)"
                                             R"("updateOutcome":"none","checkRequestId":7,"checkSucceeded":1})",
          ProtocolError::wrongType },
        { "product count before request id", textWith(rows(65), R"(,"checkRequestId":7,"checkSucceeded":1)"),
          ProtocolError::invalidValue },
        { "request id before rows", textWith(row("aloft") + "," + row("aloft"), R"(,"checkRequestId":"-","checkSucceeded":true)"),
          ProtocolError::invalidValue },
    };
    for (auto const& c : cases)
    {
        auto const decoded = decodeSnapshot(frameOf(c.payload));
        EXPECT_FALSE(decoded.snapshot.has_value()) << c.name;
        EXPECT_EQ(decoded.error, c.expected) << c.name;
    }
}

TEST(UpdaterSnapshot, DecodeAcceptsFreeSpellingAndTheLimits)
{
    // Members in any order and whitespace around tokens are accepted, and the JSON escape in
    // message decodes to the two UTF-8 bytes expected below. A request id with checkSucceeded
    // false matches the record's default of false.
    auto const reordered = decodeSnapshot(frameOf(
        " { \"updateOutcome\" : \"withheld\", \"products\" : [ { \"availableVersion\":\"\", \"productId\":\"a\","
        " \"installedVersion\":\"\" } ], \"checkSucceeded\":false, \"message\":\"\\u00e9\", \"state\":\"current\","
        " \"checkRequestId\":\"r1\", \"mode\":\"automatic\" } "));
    ASSERT_EQ(reordered.error, ProtocolError::none);
    UpdaterSnapshot expected;
    expected.mode = UpdateMode::automatic;
    expected.state = UpdaterState::current;
    expected.message = "\xC3\xA9";
    expected.products = { { "a", "", "" } };
    expected.updateOutcome = UpdateOutcome::withheld;
    expected.checkRequestId = "r1";
    EXPECT_EQ(*reordered.snapshot, expected);

    // Both upper limits at once, 64 rows and a 1024-byte message, still decode, and rows keep
    // their order up to the last one.
    auto const longest = decodeSnapshot(frameOf(textWith(rows(64), "", "\"idle\"", "\"" + std::string(1024, 'm') + "\"")));
    ASSERT_EQ(longest.error, ProtocolError::none);
    EXPECT_EQ(longest.snapshot->products.size(), 64u);
    EXPECT_EQ(longest.snapshot->products[63].productId, "p63");
}

TEST(UpdaterSnapshot, EncodeRefusesARecordOutsideTheLimits)
{
    // Builds a default snapshot with one change applied, so each case differs from a valid record
    // in a single field.
    auto with = [](auto change) {
        UpdaterSnapshot s;
        change(s);
        return s;
    };
    struct Case
    {
        char const* name;
        UpdaterSnapshot snapshot;
    };
    // Every case must make encodeSnapshot return an empty frame. This includes a success flag with
    // no request id, because the pair is only ever written together.
    Case const cases[] = {
        { "message of 1025 bytes", with([](auto& s) { s.message.assign(1025, 'm'); }) },
        { "message over the frame size", with([](auto& s) { s.message.assign(70000, 'm'); }) },
        { "message with a less-than sign", with([](auto& s) { s.message = "<b>"; }) },
        { "message with U+202E", with([](auto& s) { s.message = "\xE2\x80\xAE"; }) },
        { "65 rows", with([](auto& s) {
              for (int i = 0; i < 65; ++i)
                  s.products.push_back({ "p" + std::to_string(i), "1", "2" });
          }) },
        { "repeated product id", with([](auto& s) { s.products = { { "a", "1", "2" }, { "a", "1", "3" } }; }) },
        { "malformed product id", with([](auto& s) { s.products = { { "A", "1", "2" } }; }) },
        { "version of 65 bytes", with([](auto& s) { s.products = { { "a", std::string(65, '1'), "2" } }; }) },
        { "version with a tab", with([](auto& s) { s.products = { { "a", "1\t", "2" } }; }) },
        { "malformed request id", with([](auto& s) { s.checkRequestId = "r 1"; }) },
        { "success without request id", with([](auto& s) { s.checkSucceeded = true; }) },
        { "state 8", with([](auto& s) { s.state = (UpdaterState) 8; }) },
        { "mode 3", with([](auto& s) { s.mode = (UpdateMode) 3; }) },
        { "outcome 5", with([](auto& s) { s.updateOutcome = (UpdateOutcome) 5; }) },
    };
    for (auto const& c : cases)
        EXPECT_TRUE(encodeSnapshot(c.snapshot).empty()) << c.name;

    // A message of exactly 1024 bytes is at the limit and must still encode.
    EXPECT_FALSE(encodeSnapshot(with([](auto& s) { s.message.assign(1024, 'm'); })).empty());
}

TEST(UpdaterSnapshot, EverySnapshotWrittenReadsBackEqual)
{
    // Fixed seed 7 makes the 500 rounds the same on every run; pick(n) returns a value from 0 to
    // n-1.
    std::mt19937 random(7);
    auto pick = [&](int n) { return (int) (random() % (unsigned) n); };
    // The pieces cover characters that need escaping (quote, backslash), a slash, and multi-byte
    // UTF-8 of two, three and four bytes, so escaping and unescaping are both exercised.
    std::string const pieces[] = { "a", "1.0", "\"", "\\", "/", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", " ", "-" };
    auto text = [&](int maxPieces) {
        std::string out;
        for (int i = pick(maxPieces + 1); i > 0; --i)
            out += pieces[pick(10)];
        return out;
    };
    int written = 0;
    for (int round = 0; round < 500; ++round)
    {
        UpdaterSnapshot s;
        // pick(3), pick(8) and pick(5) stay within the valid enum values, since the refused cases
        // above start at mode 3, state 8 and outcome 5.
        s.mode = (UpdateMode) pick(3);
        s.state = (UpdaterState) pick(8);
        s.message = text(40);
        s.updateOutcome = (UpdateOutcome) pick(5);
        for (int i = pick(6); i > 0; --i)
            s.products.push_back({ "p" + std::to_string(pick(8)), text(5), text(5) });
        if (pick(2) == 1)
        {
            // Each round uses its own id "r<round>", which always passes the request-id rules.
            s.checkRequestId = "r" + std::to_string(round);
            s.checkSucceeded = pick(2) == 1;
        }
        auto const frame = encodeSnapshot(s);
        if (frame.empty())
            continue; // a repeated id or an over-long version: refused as a whole
        ++written;
        auto const decoded = decodeSnapshot(frame);
        ASSERT_EQ(decoded.error, ProtocolError::none) << payloadOf(frame);
        EXPECT_EQ(*decoded.snapshot, s) << payloadOf(frame);
    }
    // The test needs more than 200 of the 500 snapshots to be written, so refusals cannot leave
    // the round trip mostly unchecked.
    EXPECT_GT(written, 200);
}

}
}
