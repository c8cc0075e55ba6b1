/*
 * Tests the command codec and the registration gate. decodeCommand turns a framed payload into an
 * UpdaterCommand or a ProtocolError, and encodeCommand turns a command into a length-prefixed
 * frame or an empty one when it refuses. ProtocolSession::accept holds commands back until a
 * RegisterHost arrives. safeId and safeText are the value rules both directions share. Most tests
 * run a table of cases and stream each case name into the failure message.
 */
#include "update/protocol/socket/UpdaterCommand.h"

#include "support/FrameBytes.h"

#include <gtest/gtest.h>

namespace qw::update {
namespace {

using qw::test::frameOf;
using qw::test::payloadOf;
using qw::test::prefixHex;

// Produces the inside of a JSON array of quoted ids, for example count 3 gives "p0","p1","p2";
// count 0 gives an empty string, which makes an empty array.
std::string idList(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? ",\"p" : "\"p") + std::to_string(i) + "\"";
    return out;
}

// The same ids as idList, as a vector, so a decoded RegisterHost can be compared with the request.
std::vector<std::string> ids(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("p" + std::to_string(i));
    return out;
}

// Several payloads break more than one rule, so these cases fix the order decodeCommand checks in:
// frame syntax, then the top-level type, then the presence and type of command, then the name,
// then the key set, then missing keys, then value types, then values.
TEST(UpdaterCommand, DecodeRefusesWithTheFirstFailingStep)
{
    struct Case
    {
        char const* name;
        std::string payload;
        ProtocolError expected;
    };
    // One byte over the longest accepted request id; id64 in the next test is the longest
    // accepted.
    std::string const longId(65, 'a');
    // For the key set, the first offending key in document order decides between forbiddenKey and
    // unexpectedKey, and "URL" only counts as unexpected, so forbidden keys match
    // case-sensitively. requestId of the wrong type gives invalidValue, not wrongType as other
    // members do.
    Case const cases[] = {
        { "frame error passes through", "{\"command\":\"snapshot\"", ProtocolError::syntax },
        { "array at the top", "[]", ProtocolError::wrongType },
        { "string at the top", "\"snapshot\"", ProtocolError::wrongType },
        { "only a mode", R"({"mode":"manual"})", ProtocolError::missingKey },
        { "null command", R"({"command":null})", ProtocolError::wrongType },
        { "unknown name", R"({"command":"reboot"})", ProtocolError::unknownCommand },
        { "name is case sensitive", R"({"command":"Snapshot"})", ProtocolError::unknownCommand },
        { "name before key set", R"({"command":"reboot","url":"x"})", ProtocolError::unknownCommand },
        { "forbidden key", R"({"command":"snapshot","url":"x"})", ProtocolError::forbiddenKey },
        { "forbidden key in capitals", R"({"command":"snapshot","URL":"x"})", ProtocolError::unexpectedKey },
        { "unexpected before forbidden", R"({"command":"snapshot","x":1,"url":"x"})", ProtocolError::unexpectedKey },
        { "forbidden before unexpected", R"({"url":"x","command":"snapshot","x":1})", ProtocolError::forbiddenKey },
        { "unexpected before missing", R"({"command":"setMode","x":1})", ProtocolError::unexpectedKey },
        { "setMode without mode", R"({"command":"setMode"})", ProtocolError::missingKey },
        { "mode as a number", R"({"command":"setMode","mode":1})", ProtocolError::wrongType },
        { "mode with a capital", R"({"command":"setMode","mode":"Manual"})", ProtocolError::invalidValue },
        { "decision as null", R"({"command":"respond","decision":null})", ProtocolError::wrongType },
        { "unknown decision", R"({"command":"respond","decision":"later"})", ProtocolError::invalidValue },
        { "heartbeat with a member", R"({"command":"heartbeat","a":1})", ProtocolError::unexpectedKey },
        { "retry with a member", R"({"command":"retry","mode":"manual"})", ProtocolError::unexpectedKey },
        { "ids not an array", R"({"command":"registerHost","productIds":"aloft"})", ProtocolError::wrongType },
        { "no ids", R"({"command":"registerHost","productIds":[]})", ProtocolError::invalidValue },
        { "65 ids", "{\"command\":\"registerHost\",\"productIds\":[" + idList(65) + "]}", ProtocolError::invalidValue },
        { "repeated id", R"({"command":"registerHost","productIds":["a","b","a"]})", ProtocolError::duplicateEntry },
        { "number among ids", R"({"command":"registerHost","productIds":["a",7]})", ProtocolError::wrongType },
        { "upper-case id", R"({"command":"registerHost","productIds":["Aloft"]})", ProtocolError::invalidValue },
        { "leading hyphen", R"({"command":"registerHost","productIds":["-aloft"]})", ProtocolError::invalidValue },
        { "trailing hyphen", R"({"command":"registerHost","productIds":["aloft-"]})", ProtocolError::invalidValue },
        { "two hyphens", R"({"command":"registerHost","productIds":["a--b"]})", ProtocolError::invalidValue },
        { "bad id before a repeat", R"({"command":"registerHost","productIds":["a","A","a"]})", ProtocolError::invalidValue },
        { "escaped zero in an id", R"({"command":"registerHost","productIds":["a\u0000"]})", ProtocolError::invalidValue },
        { "empty request id", R"({"command":"check","requestId":""})", ProtocolError::invalidValue },
        { "request id as a number", R"({"command":"check","requestId":7})", ProtocolError::invalidValue },
        { "request id as null", R"({"command":"check","requestId":null})", ProtocolError::invalidValue },
        { "65-byte request id", "{\"command\":\"check\",\"requestId\":\"" + longId + "\"}", ProtocolError::invalidValue },
        { "check with another member", R"({"command":"check","x":"r1"})", ProtocolError::unexpectedKey },
    };
    for (auto const& c : cases)
    {
        // Each case must both yield no command and report exactly the expected error, not just any
        // refusal.
        auto const decoded = decodeCommand(frameOf(c.payload));
        EXPECT_FALSE(decoded.command.has_value()) << c.name;
        EXPECT_EQ(decoded.error, c.expected) << c.name;
    }
}

// Decoding is by JSON meaning, not by bytes: members may come in any order, whitespace including
// CR, LF and tab may surround tokens, and escapes are resolved before the name is matched, so the
// escaped name still decodes to Retry.
TEST(UpdaterCommand, DecodeAcceptsAnySpellingOfTheSameObject)
{
    struct Case
    {
        char const* name;
        std::string payload;
        UpdaterCommand expected;
    };
    std::string const id64(64, 'a');
    Case const cases[] = {
        { "check alone", R"({"command":"check"})", CheckCommand {} },
        { "64-byte request id", "{\"command\":\"check\",\"requestId\":\"" + id64 + "\"}", CheckCommand { id64 } },
        { "members reordered, whitespace", " {\r\n\"mode\" : \"manual\" ,\t\"command\":\"setMode\"} ", SetMode { UpdateMode::manual } },
        { "escaped name", R"({"command":"\u0072etry"})", Retry {} },
        { "ids keep their order", R"({"command":"registerHost","productIds":["b","a"]})", RegisterHost { { "b", "a" } } },
        { "respond", R"({"command":"respond","decision":"dismissAndManual"})", Respond { UpdateDecision::dismissAndManual } },
        { "heartbeat", R"({"command":"heartbeat"})", Heartbeat {} },
    };
    for (auto const& c : cases)
    {
        auto const decoded = decodeCommand(frameOf(c.payload));
        EXPECT_EQ(decoded.error, ProtocolError::none) << c.name;
        ASSERT_TRUE(decoded.command.has_value()) << c.name;
        EXPECT_EQ(*decoded.command, c.expected) << c.name;
    }

    // 64 ids is the upper limit (65 is refused above), and the decoded ids keep the sender's
    // order.
    auto const many = decodeCommand(frameOf("{\"command\":\"registerHost\",\"productIds\":[" + idList(64) + "]}"));
    ASSERT_TRUE(many.command.has_value());
    EXPECT_EQ(std::get<RegisterHost>(*many.command).productIds, ids(64));
}

// Encoding is byte-exact: command comes first, then the command's own members, with no spaces. A
// frame is a 4-byte prefix followed by the payload, and the prefix holds the payload length.
TEST(UpdaterCommand, EncodesTheExactTexts)
{
    struct Case
    {
        char const* name;
        UpdaterCommand command;
        std::string text;
    };
    Case const cases[] = {
        { "register aloft", RegisterHost { { "aloft" } }, R"({"command":"registerHost","productIds":["aloft"]})" },
        { "register keeps order", RegisterHost { { "quarrow-works-common", "aloft" } },
          R"({"command":"registerHost","productIds":["quarrow-works-common","aloft"]})" },
        { "snapshot", SnapshotCommand {}, R"({"command":"snapshot"})" },
        { "heartbeat", Heartbeat {}, R"({"command":"heartbeat"})" },
        { "retry", Retry {}, R"({"command":"retry"})" },
        { "check without id", CheckCommand {}, R"({"command":"check"})" },
        { "check with id", CheckCommand { "1" }, R"({"command":"check","requestId":"1"})" },
        { "set mode", SetMode { UpdateMode::automatic }, R"({"command":"setMode","mode":"automatic"})" },
        { "respond", Respond { UpdateDecision::notNow }, R"({"command":"respond","decision":"notNow"})" },
    };
    for (auto const& c : cases)
    {
        auto const frame = encodeCommand(c.command);
        EXPECT_EQ(payloadOf(frame), c.text) << c.name;
        // ASSERT so that frame[2] and frame[3] are only read when the frame has the expected size.
        ASSERT_EQ(frame.size(), c.text.size() + 4) << c.name;
        auto const n = c.text.size();
        // Bytes 2 and 3 carry the length high byte first; for a 49-byte payload they are 0x00 and
        // 0x31.
        EXPECT_EQ(frame[2], (std::byte) (n >> 8)) << c.name;
        EXPECT_EQ(frame[3], (std::byte) n) << c.name;
    }

    // The registration payload is 49 bytes, so the frame is 53 bytes and the prefix is 0x31 = 49.
    // The respond payload is 41 bytes, giving a 45-byte frame and prefix 0x29.
    auto const registerFrame = encodeCommand(RegisterHost { { "aloft" } });
    EXPECT_EQ(registerFrame.size(), 53u);
    EXPECT_EQ(prefixHex(registerFrame), "00000031");
    auto const respondFrame = encodeCommand(Respond { UpdateDecision::notNow });
    EXPECT_EQ(respondFrame.size(), 45u);
    EXPECT_EQ(prefixHex(respondFrame), "00000029");
    // Payload sizes equal the literal texts, for example {"command":"snapshot"} is 22 bytes; check
    // without an id carries no requestId member at all.
    EXPECT_EQ(payloadOf(encodeCommand(SnapshotCommand {})).size(), 22u);
    EXPECT_EQ(payloadOf(encodeCommand(Heartbeat {})).size(), 23u);
    EXPECT_EQ(payloadOf(encodeCommand(Retry {})).size(), 19u);
    EXPECT_EQ(payloadOf(encodeCommand(CheckCommand {})).size(), 19u);
    // Only the text up to the requestId value is pinned here.
    EXPECT_EQ(payloadOf(encodeCommand(CheckCommand { "r1" })).substr(0, 31), R"({"command":"check","requestId":)");
}

// encodeCommand signals refusal by returning an empty frame, under the same limits the decoder
// applies, so a refused command is never sent. Out-of-range enum values made by casts must also be
// refused.
TEST(UpdaterCommand, EncodeRefusesWhatTheReaderWouldRefuse)
{
    auto withRepeat = ids(3);
    withRepeat.push_back("p1");
    struct Case
    {
        char const* name;
        UpdaterCommand command;
    };
    Case const cases[] = {
        { "no ids", RegisterHost {} },
        { "65 ids", RegisterHost { ids(65) } },
        { "repeated id", RegisterHost { withRepeat } },
        { "aloft twice", RegisterHost { { "aloft", "aloft" } } },
        { "upper-case id", RegisterHost { { "Aloft" } } },
        { "leading hyphen", RegisterHost { { "-aloft" } } },
        { "two hyphens", RegisterHost { { "a--b" } } },
        { "id over the frame size", RegisterHost { { std::string(70000, 'a') } } },
        { "request id with a blank", CheckCommand { "a b" } },
        { "65-byte request id", CheckCommand { std::string(65, 'a') } },
        { "mode 3", SetMode { (UpdateMode) 3 } },
        { "mode -1", SetMode { (UpdateMode) -1 } },
        { "decision 4", Respond { (UpdateDecision) 4 } },
        { "negative decision", Respond { (UpdateDecision) -2 } },
    };
    for (auto const& c : cases)
        EXPECT_TRUE(encodeCommand(c.command).empty()) << c.name;

    // The 64-id boundary must still encode.
    EXPECT_FALSE(encodeCommand(RegisterHost { ids(64) }).empty());
}

// Before registration, every other command gets notRegistered and leaves registered false. The
// first RegisterHost sets it, a second one gets alreadyRegistered without clearing it, and other
// commands are then accepted.
TEST(UpdaterCommand, SessionHoldsTheFirstCommandToRegistration)
{
    ProtocolSession session;
    EXPECT_EQ(session.accept(Heartbeat {}), ProtocolError::notRegistered);
    EXPECT_FALSE(session.registered);
    EXPECT_EQ(session.accept(SnapshotCommand {}), ProtocolError::notRegistered);
    EXPECT_EQ(session.accept(RegisterHost { { "aloft" } }), ProtocolError::none);
    EXPECT_TRUE(session.registered);
    EXPECT_EQ(session.accept(RegisterHost { { "aloft" } }), ProtocolError::alreadyRegistered);
    EXPECT_TRUE(session.registered);
    EXPECT_EQ(session.accept(SnapshotCommand {}), ProtocolError::none);
}

TEST(UpdaterCommand, SafeIdAndSafeText)
{
    struct IdCase
    {
        std::string text;
        bool safe;
    };
    // A safe id is 1 to 64 bytes of lower-case letters, digits and hyphens, with no hyphen at
    // either end and no two hyphens in a row; underscores, blanks, dots, capitals and non-ASCII
    // bytes fail.
    IdCase const idCases[] = {
        { "aloft", true }, { "quarrow-works-common", true }, { "a1-b2", true }, { std::string(64, 'z'), true },
        { "", false }, { std::string(65, 'z'), false }, { "-a", false }, { "a-", false }, { "a--b", false },
        { "Aloft", false }, { "a_b", false }, { "a b", false }, { "a.b", false }, { "\xC3\xA9", false },
    };
    for (auto const& c : idCases)
        EXPECT_EQ(safeId(c.text), c.safe) << c.text;

    struct TextCase
    {
        char const* name;
        std::string text;
        bool safe;
    };
    // safeText allows the empty string and up to the given byte limit, and requires valid UTF-8.
    // It refuses tab, DEL, '<', '>' and the listed direction-control characters. U+2028, U+0085
    // and U+206A pass, so only a chosen set of characters is refused, not whole Unicode ranges.
    TextCase const textCases[] = {
        { "empty", "", true },
        { "1024 bytes", std::string(1024, 'x'), true },
        { "1025 bytes", std::string(1025, 'x'), false },
        { "line separator U+2028", "a\xE2\x80\xA8" "b", true },
        { "C1 control U+0085", "a\xC2\x85", true },
        { "right-to-left override U+202E", "a\xE2\x80\xAE" "b", false },
        { "arabic letter mark U+061C", "\xD8\x9C", false },
        { "left-to-right mark U+200E", "\xE2\x80\x8E", false },
        { "embedding U+202A", "\xE2\x80\xAA", false },
        { "isolate U+2066", "\xE2\x81\xA6", false },
        { "pop isolate U+2069", "\xE2\x81\xA9", false },
        { "U+206A is allowed", "\xE2\x81\xAA", true },
        { "tab", "a\tb", false },
        { "DEL", "a\x7F", false },
        { "less-than", "a<b", false },
        { "greater-than", "a>b", false },
        { "invalid UTF-8", "\xC3", false },
    };
    for (auto const& c : textCases)
        EXPECT_EQ(safeText(c.text, 1024), c.safe) << c.name;
}

}
}
