/*
 * Tests for the internal frame reader, the escaper, the UTF-8 check and the key-set check. Most
 * tests are tables of named cases run in one loop, with each name streamed into its failure
 * messages. The refusal table pins which error code wins when a frame has two faults; the other
 * tables pin the limits the reader accepts and the exact bytes escaped produces.
 */
#include "update/protocol/socket/SocketFrame.h"
#include "update/protocol/socket/JsonText.h"

#include "support/FrameBytes.h"

#include <gtest/gtest.h>

namespace qw::update {
namespace {

using qw::test::frameOf;
using qw::test::rawFrame;

// Wraps inner in matching brackets: nested(2, "1") is "[[1]]".
std::string nested(int levels, std::string const& inner)
{
    return std::string((std::size_t) levels, '[') + inner + std::string((std::size_t) levels, ']');
}

// Starts with one empty array and wraps it levels - 1 times, so nestedEmptyArrays(17) is the value
// nested(17, "") must parse to.
Value nestedEmptyArrays(int levels)
{
    Value v { Array {} };
    for (int i = 1; i < levels; ++i)
        v = Value { Array { v } };
    return v;
}

struct FrameCase
{
    char const* name;
    std::vector<std::byte> frame;
    ProtocolError expected;
};

TEST(SocketFrame, RefusesEachFaultWithItsCode)
{
    std::vector<std::byte> threeBytes { std::byte { 0 }, std::byte { 0 }, std::byte { 1 } };
    // Several cases carry two faults and are named for the one that must win: an oversized prefix
    // beats too few bytes, and a zero byte beats bad UTF-8. As the case names show, rawFrame takes
    // its prefix apart from the bytes, while frameOf gives a matching one.
    FrameCase const cases[] = {
        { "three bytes", threeBytes, ProtocolError::incomplete },
        { "announces 65533 with only the prefix", rawFrame(65533, ""), ProtocolError::tooLong },
        { "tooLong before incomplete", rawFrame(0xFFFFFFFF, "{}"), ProtocolError::tooLong },
        { "prefix 10, 9 bytes", rawFrame(10, "123456789"), ProtocolError::incomplete },
        { "prefix 10, 11 bytes", rawFrame(10, "12345678901"), ProtocolError::trailingBytes },
        { "zero byte", frameOf(std::string("{\"a\":1}\0", 8)), ProtocolError::nulByte },
        { "nulByte before invalidUtf8", frameOf(std::string("\xC0\x80 \0", 4)), ProtocolError::nulByte },
        { "overlong C0 80", frameOf("\"\xC0\x80\""), ProtocolError::invalidUtf8 },
        { "surrogate ED A0 80", frameOf("\"\xED\xA0\x80\""), ProtocolError::invalidUtf8 },
        { "above U+10FFFF", frameOf("\"\xF4\x90\x80\x80\""), ProtocolError::invalidUtf8 },
        { "empty payload", frameOf(""), ProtocolError::syntax },
        { "only whitespace", frameOf(" \t\r\n"), ProtocolError::syntax },
        { "escaped key repeats the first", frameOf(R"({"a":1,"\u0061":2})"), ProtocolError::duplicateKey },
        { "repeat with a broken value after it", frameOf(R"({"k":1,"k":)"), ProtocolError::duplicateKey },
        { "element below sixteen levels", frameOf(nested(17, "1")), ProtocolError::tooDeep },
        { "tooDeep set first stays", frameOf(nested(17, "1") + "x"), ProtocolError::tooDeep },
        { "lone high surrogate", frameOf(R"("\ud83d")"), ProtocolError::syntax },
        { "lone low surrogate", frameOf(R"("\ude00")"), ProtocolError::syntax },
        { "raw tab in a string", frameOf("\"a\tb\""), ProtocolError::syntax },
        { "unknown escape", frameOf(R"("\x")"), ProtocolError::syntax },
        { "fraction", frameOf(R"({"v":1.5})"), ProtocolError::syntax },
        { "exponent", frameOf(R"({"v":1e3})"), ProtocolError::syntax },
        { "plus sign", frameOf(R"({"v":+1})"), ProtocolError::syntax },
        { "2^63", frameOf(R"({"v":9223372036854775808})"), ProtocolError::syntax },
        { "below -2^63", frameOf(R"({"v":-9223372036854775809})"), ProtocolError::syntax },
        { "null followed by a letter", frameOf("nullx"), ProtocolError::syntax },
        { "capital literal", frameOf("True"), ProtocolError::syntax },
        { "trailing comma in an object", frameOf(R"({"a":1,})"), ProtocolError::syntax },
        { "trailing comma in an array", frameOf("[1,]"), ProtocolError::syntax },
        { "two values", frameOf("{} {}"), ProtocolError::syntax },
        { "form feed is not whitespace", frameOf("\f{}"), ProtocolError::syntax },
        { "unterminated string", frameOf("\"abc"), ProtocolError::syntax },
    };
    for (auto const& c : cases)
    {
        // error is reset on each pass, so a code left over from the previous case cannot satisfy
        // the check.
        ProtocolError error = ProtocolError::none;
        EXPECT_FALSE(parseFrame(c.frame, error).has_value()) << c.name;
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

TEST(SocketFrame, ReadsValuesAtTheLimits)
{
    struct Good
    {
        char const* name;
        std::string payload;
        Value expected;
    };
    // The depth limit lies between the two tables: seventeen nested empty arrays read here, while
    // one element inside the seventeenth bracket is refused above as tooDeep.
    Good const cases[] = {
        { "seventeen nested empty arrays", nested(17, ""), nestedEmptyArrays(17) },
        { "empty array", " [ ] ", Value { Array {} } },
        { "surrogate pair", R"("\uD83D\uDE00")", Value { std::string("\xF0\x9F\x98\x80") } },
        { "two-byte escape", R"("\u00e9")", Value { std::string("\xC3\xA9") } },
        { "escaped zero is kept in the string", R"("\u0000")", Value { std::string("\0", 1) } },
        { "escaped tab", R"("\t\/")", Value { std::string("\t/") } },
        { "lowest integer", "-9223372036854775808", Value { INT64_MIN } },
        { "highest integer", "9223372036854775807", Value { INT64_MAX } },
        { "leading zeros", "007", Value { std::int64_t { 7 } } },
        { "minus zero", "-0", Value { std::int64_t { 0 } } },
        { "literals", "[null,true,false]", Value { Array { Value { nullptr }, Value { true }, Value { false } } } },
        { "member order kept", R"({"b":1,"a":"x"})",
          Value { Object { { "b", Value { std::int64_t { 1 } } }, { "a", Value { std::string("x") } } } } },
    };
    for (auto const& c : cases)
    {
        // Starting from syntax shows that a successful parse sets error back to none instead of
        // leaving it alone.
        ProtocolError error = ProtocolError::syntax;
        auto value = parseFrame(frameOf(c.payload), error);
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_EQ(error, ProtocolError::none) << c.name;
        EXPECT_EQ(*value, c.expected) << c.name;
    }
}

TEST(SocketFrame, ReadsAFrameOfTheLargestSize)
{
    // The payload is maxFramePayload bytes, quotes included; with a limit of 65532 the frame is
    // 65532 + 4 = 65536 bytes and the prefix reads 0000fffc.
    std::string payload = "\"" + std::string(maxFramePayload - 2, 'a') + "\"";
    auto frame = framed(payload);
    ASSERT_EQ(frame.size(), 65536u);
    EXPECT_EQ(qw::test::prefixHex(frame), "0000fffc");
    ProtocolError error = ProtocolError::syntax;
    EXPECT_TRUE(parseFrame(frame, error).has_value());

    // One byte over the limit gives no frame at all.
    EXPECT_TRUE(framed(std::string(maxFramePayload + 1, ' ')).empty());
}

TEST(SocketFrame, EscapesControlBytesOnly)
{
    EXPECT_EQ(escaped(std::string("\x01/\x7F", 3)), "\"\\u0001/\x7F\"");
    EXPECT_EQ(escaped(""), "\"\"");
    EXPECT_EQ(escaped(std::string("\"\\\b\t\n\f\r\x1f\0", 9)), R"("\"\\\b\t\n\f\r\u001f\u0000")");
    // An invalid byte such as 0xFF is copied through as well, since escaped makes no UTF-8 check.
    EXPECT_EQ(escaped("\xC3\xA9\xFF"), "\"\xC3\xA9\xFF\"");
}

TEST(SocketFrame, EscapedTextReadsBackAsTheSameBytes)
{
    // Every byte from 1 to 0x7F plus two multi-byte characters is escaped, framed and parsed, and
    // must come back byte for byte, so escaped and the reader must agree.
    std::string all;
    for (int b = 1; b < 0x80; ++b)
        all.push_back((char) b);
    all += "\xE2\x80\xA8\xF0\x9F\x98\x80";
    ProtocolError error = ProtocolError::syntax;
    auto value = parseFrame(framed(escaped(all)), error);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, Value { all });
}

TEST(SocketFrame, ValidatesUtf8)
{
    struct Case
    {
        char const* bytes;
        bool valid;
    };
    Case const cases[] = {
        { "", true },
        { "plain", true },
        { "\xC2\x80", true },
        { "\xEF\xBF\xBF", true },
        { "\xF4\x8F\xBF\xBF", true },
        { "\xC1\xBF", false },         // overlong two-byte
        { "\xE0\x9F\xBF", false },     // overlong three-byte
        { "\xF0\x8F\xBF\xBF", false }, // overlong four-byte
        { "\xED\xBF\xBF", false },     // low surrogate
        { "\xF8\x88\x80\x80\x80", false },
        { "\x80", false },
        { "\xE2\x82", false },         // cut off
        { "\xE2\x28\xA1", false },     // bad continuation
    };
    for (auto const& c : cases)
        EXPECT_EQ(isWellFormedUtf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    // A lone zero byte counts as well-formed UTF-8. The explicit length is needed because the char
    // const* table above stops at the first zero; frames refuse zero bytes through the separate
    // nulByte check.
    EXPECT_TRUE(isWellFormedUtf8(std::string_view("\0", 1)));
}

TEST(SocketFrame, KeySetCheckOrder)
{
    // Every member gets a null value, since exact looks only at keys.
    auto object = [](std::initializer_list<char const*> keys) {
        Object o;
        for (auto k : keys)
            o.emplace_back(k, Value { nullptr });
        return o;
    };
    struct Case
    {
        char const* name;
        Object object;
        ProtocolError expected;
    };
    // The case names record the order of checks: a forbidden key beats a missing one, a
    // capitalised forbidden name counts only as unexpected, and the earliest offending member in
    // text order decides.
    Case const cases[] = {
        { "exact", object({ "b", "a" }), ProtocolError::none },
        { "forbidden", object({ "a", "url", "b" }), ProtocolError::forbiddenKey },
        { "capitals are only unexpected", object({ "a", "URL", "b" }), ProtocolError::unexpectedKey },
        { "first in text order decides", object({ "zzz", "token" }), ProtocolError::unexpectedKey },
        { "forbidden before missing", object({ "executable" }), ProtocolError::forbiddenKey },
        { "missing", object({ "a" }), ProtocolError::missingKey },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exact(c.object, { "a", "b" }), c.expected) << c.name;
}

}
}
