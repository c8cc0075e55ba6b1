/*
 * Tests the strict reader for signed update documents, the JSON reader and writer, and the
 * canonical form that both rely on. Table-driven cases feed raw text through readSignedDocument
 * and compare the TextFault it reports. When a case passes, its parsed value is rendered with
 * json::canonical and compared with the expected bytes, so reading and writing are checked
 * together. Further tests cover duplicate-key refusal on a large object, the split between integer
 * and double values, and the depth rules of checkShape. They also cover double formatting against
 * JUCE, string escaping, the CRLF multi-line layout, and agreement with Python's json module run
 * as a child process.
 */
#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <limits>

namespace qw::update {
namespace {

using document::TextFault;

// One row of the signed-text table: a label shown by SCOPED_TRACE, the raw input bytes, the fault
// the reader must report, and the canonical output compared only when no fault is expected.
struct TextCase
{
    char const* name;
    // Held as std::string rather than char const* so that rows built with the s suffix keep their
    // embedded zero bytes.
    std::string text;
    TextFault fault;
    std::string canonicalText;   // checked when fault is none
};

// Wraps the text as bytes and runs the full signed-document reader, which returns both a fault
// and, on success, the parsed value.
document::DocumentText readText(std::string const& text)
{
    return document::readSignedDocument(document::asBytes(text));
}

// Builds depth opening brackets, the inner text, then depth closing brackets; nested(2, "1") gives
// [[1]]. Used to probe the nesting limit.
std::string nested(int depth, std::string const& inner)
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(SignedDocumentText, FollowsTheRulesOfSignedDocuments)
{
    using namespace std::string_literals;
    // Which fault a row expects shows which check catches it first. A raw line feed inside a
    // string is a shape fault, but a backslash before a raw control byte is a reader fault. A zero
    // byte ends the UTF-8 check, so the invalid byte after it surfaces as a shape fault instead.
    TextCase const cases[] = {
        { "member order and whitespace do not matter", "{ \"b\" : 1 ,\n\t\"a\":[ true , null ] }", TextFault::none, "{\"a\":[true,null],\"b\":1}" },
        { "all six whitespace bytes", " \t\n\v\f\r{}\v\f", TextFault::none, "{}" },
        { "keys sorted by bytes", "{\"b\":1,\"a\":2,\"ab\":3,\"B\":4,\"\xC3\xA9\":5,\"z\":6}", TextFault::none,
          "{\"B\":4,\"a\":2,\"ab\":3,\"b\":1,\"z\":6,\"\xC3\xA9\":5}" },
        { "string escapes", "[\"a\\tb\", \"\\u0001\", \"\\u001F\", \"\\/ \xC3\xA9\", \"\x7F\", \"\\\"\\\\\\b\\f\\n\\r\"]", TextFault::none,
          "[\"a\\tb\",\"\\u0001\",\"\\u001f\",\"/ \xC3\xA9\",\"\x7F\",\"\\\"\\\\\\b\\f\\n\\r\"]" },
        { "surrogate pair joined", "\"\\ud83d\\ude00\"", TextFault::none, "\"\xF0\x9F\x98\x80\"" },
        { "integers", "[1,-5,3000000000,01,-0,007,-2147483648,9223372036854775807,-9223372036854775808]", TextFault::none,
          "[1,-5,3000000000,1,0,7,-2147483648,9223372036854775807,-9223372036854775808]" },
        { "doubles stay doubles", "[1.5,2.0,1e2,-0.25,1e400]", TextFault::none, "[1.5,2.0,100.0,-0.25,null]" },
        { "eight nested containers", nested(8, "1"), TextFault::none, nested(8, "1") },
        { "a ninth container, even empty", nested(9, ""), TextFault::shape, "" },
        { "duplicate key", "{\"a\":1,\"a\":2}", TextFault::duplicateKey, "" },
        { "duplicate key written as an escape", "{\"a\":1,\"\\u0061\":2}", TextFault::duplicateKey, "" },
        { "key sets are per object", "{\"a\":{\"b\":1},\"b\":2}", TextFault::none, "{\"a\":{\"b\":1},\"b\":2}" },
        { "raw line feed in a string", "\"a\nb\"", TextFault::shape, "" },
        { "escaped line feed", "\"a\\nb\"", TextFault::none, "\"a\\nb\"" },
        { "backslash before a raw control byte", "\"a\\\nb\"", TextFault::reader, "" },
        { "literal followed by text", "truex", TextFault::shape, "" },
        { "literal followed by text in an array", "[truex]", TextFault::shape, "" },
        { "literal then number", "[true,1]", TextFault::none, "[true,1]" },
        { "empty document", "", TextFault::shape, "" },
        { "whitespace only", " \n ", TextFault::shape, "" },
        { "trailing comma", "[1,]", TextFault::shape, "" },
        { "overlong NUL", "\"\xC0\x80\"", TextFault::utf8, "" },
        { "encoded surrogate", "\"\xED\xA0\x80\"", TextFault::utf8, "" },
        { "above U+10FFFF", "\"\xF4\x90\x80\x80\"", TextFault::utf8, "" },
        { "lone continuation byte", "\"\x80\"", TextFault::utf8, "" },
        { "cut-off sequence", "\"\xE2\x82", TextFault::utf8, "" },
        { "smallest three-byte form", "\"\xE0\xA0\x80\"", TextFault::none, "\"\xE0\xA0\x80\"" },
        { "smallest four-byte form", "\"\xF0\x90\x80\x80\"", TextFault::none, "\"\xF0\x90\x80\x80\"" },
        { "UTF-8 rule stops at a zero byte", "\"a\"\0\xFF"s, TextFault::shape, "" },
        { "zero byte inside a string", "\"a\0b\""s, TextFault::shape, "" },
        { "integer that fits in no 64 bits", "[9223372036854775808]", TextFault::reader, "" },
        { "lone high surrogate", "\"\\ud800\"", TextFault::reader, "" },
        { "lone low surrogate", "\"\\udc00x\"", TextFault::reader, "" },
        { "high surrogate with a non-surrogate", "\"\\ud83d\\u0041\"", TextFault::reader, "" },
        { "escaped zero", "\"\\u0000\"", TextFault::reader, "" },
        { "unknown escape", "\"\\q\"", TextFault::reader, "" },
        { "number with two points", "1.2.3", TextFault::reader, "" },
        { "number with a plus sign", "+1", TextFault::reader, "" },
        { "number without exponent digits", "1e", TextFault::reader, "" },
        { "number without fraction digits", "1.", TextFault::reader, "" },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const result = readText(c.text);
        EXPECT_EQ(result.fault, c.fault);
        // Checking result.value as well avoids dereferencing an empty value when a row expected
        // success but the reader failed; that failure is already reported by the EXPECT above.
        if (c.fault == TextFault::none && result.value)
        {
            EXPECT_EQ(json::canonical(*result.value), c.canonicalText);
        }
    }
}

// Calls json::read directly, without the signed-document layer, so only the JSON reader's own
// duplicate check is exercised; keys are tracked per object, so equal keys in sibling or nested
// objects are allowed.
TEST(JsonReader, RefusesDuplicateKeysWithinOneObject)
{
    struct Case
    {
        char const* text;
        bool accepted;
    };
    Case const cases[] = {
        { R"({"a":1,"a":2})", false },
        { R"({"a":1,"\u0061":2})", false },
        { R"({"a":{"b":1},"b":2})", true },
        { R"([{"a":1},{"a":2}])", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json::read(c.text).has_value(), c.accepted) << c.text;

    // Builds one object with 10000 distinct keys k0 to k9999. The second read appends a repeat of
    // k0 at the very end, so that duplicate is found only after every other key has been seen.
    std::string many = "{";
    for (int i = 0; i < 10000; ++i)
        many += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    // The elapsed time spans both reads and is halved into a per-read figure recorded as a test
    // property; no limit is asserted on it.
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(json::read(many + "}"));
    EXPECT_FALSE(json::read(many + ",\"k0\":1}"));
    RecordProperty("tenThousandKeysMicroseconds",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start).count() / 2));
}

TEST(SignedDocumentText, KeepsIntegerAndDoubleKinds)
{
    // 3000000000 does not fit in 32 bits but must still read as an integer, and -0 reads as
    // integer zero rather than as a negative double.
    auto const value = json::read("[3000000000, 1.5, 1, -0]");
    ASSERT_TRUE(value);
    auto const& items = *value->array();
    ASSERT_TRUE(items[0].integer());
    EXPECT_EQ(*items[0].integer(), 3000000000LL);
    EXPECT_TRUE(items[1].number());
    ASSERT_TRUE(items[2].integer());
    ASSERT_TRUE(items[3].integer());
    EXPECT_EQ(*items[3].integer(), 0);
}

// The two rules differ only at the boundary. valuesUpToEight allows nine brackets when the
// innermost is empty, while containersBelowEight refuses them. Under valuesUpToEight, ten brackets
// or any value at the ninth level still fail.
TEST(EnvelopeShape, AcceptsAnEmptyContainerAtDepthEightButNoValueBelowIt)
{
    using document::DepthRule;
    EXPECT_TRUE(document::checkShape(nested(9, ""), DepthRule::valuesUpToEight).passed);
    EXPECT_FALSE(document::checkShape(nested(9, "1"), DepthRule::valuesUpToEight).passed);
    EXPECT_FALSE(document::checkShape(nested(10, ""), DepthRule::valuesUpToEight).passed);
    EXPECT_FALSE(document::checkShape(nested(9, ""), DepthRule::containersBelowEight).passed);
}

TEST(JsonWriter, SerialisesDoublesLikeJuceWithFifteenDecimalPlaces)
{
    // Where JUCE's own serialiser stays within 15 decimal places, both must
    // agree; below 0.1 ours stops at 15 places.
    double const sameAsJuce[] = { 364.0, 1e7, 12345678901.0, 1234567890123456.7, 1234567.8901234567, 123456.78901234567,
                                  12345.678901234567, 1.2345678901234567, 0.0000012345678901234567,
                                  0.5, 1.1, -10.0, 2.5e-7, 1e300, 0.1 };
    // Each value is checked with both signs against JUCE's own var-to-JSON output.
    for (auto const d : sameAsJuce)
    {
        SCOPED_TRACE(d);
        EXPECT_EQ(json::serialiseDouble(d), juce::JSON::toString(juce::var(d)).toStdString());
        EXPECT_EQ(json::serialiseDouble(-d), juce::JSON::toString(juce::var(-d)).toStdString());
    }
    // Below 0.1 the output is rounded to 15 places after the point, so 0.012345678901234567
    // becomes 0.012345678901235; shorter values are not padded with zeros, as 0.0123 shows.
    EXPECT_EQ(json::serialiseDouble(0.12345678901234567), "0.123456789012346");
    EXPECT_EQ(json::serialiseDouble(0.012345678901234567), "0.012345678901235");
    EXPECT_EQ(json::serialiseDouble(0.00012345678901234567), "0.000123456789012");
    EXPECT_EQ(json::serialiseDouble(0.0123), "0.0123");

    // Non-finite doubles have no JSON form, so canonical writes null for infinity and NaN,
    // matching the 1e400 row in the signed-text table.
    EXPECT_EQ(json::canonical(json::Value(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(json::canonical(json::Value(std::nan(""))), "null");
}

TEST(JsonWriter, WritesEveryInputAsValidJson)
{
    using namespace std::string_literals;
    EXPECT_EQ(json::writeString("a\0b"s), "\"a\\u0000b\"");
    EXPECT_EQ(json::writeString("\x07\x1F"), "\"\\u0007\\u001f\"");
    EXPECT_EQ(json::writeString("bad \xFF\xC3"), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(json::writeString("\xE2\x80\x99"), "\"\xE2\x80\x99\"");
}

// Each nesting level adds two spaces, every line ends in CR LF, and a space follows each colon;
// the canonical form has none of these.
TEST(JsonWriter, MultiLineFormUsesCrLfAndTwoSpaces)
{
    using json::Value;
    Value const value(Value::Object { { "a", Value(1) },
                                      { "list", Value(Value::Array { Value(Value::Object { { "b", Value("x") } }) }) } });
    EXPECT_EQ(json::multiLine(value),
              "{\r\n  \"a\": 1,\r\n  \"list\": [\r\n    {\r\n      \"b\": \"x\"\r\n    }\r\n  ]\r\n}");
}

// Canonical bytes must match an independent implementation of the same
// rules: Python's json with sorted keys, compact separators and raw UTF-8.
TEST(CanonicalJson, MatchesPythonsSortedCompactForm)
{
    // The fixtures cover an empty key, keys sharing prefixes, non-ASCII keys that must sort by
    // bytes, escaped surrogate pairs, control characters, and an integer above 2^53 that a double
    // would round.
    std::string const fixtures[] = {
        "{\"z\":1,\"a\":{\"ab\":[1,2,{\"b\":null}],\"a\":true,\"abc\":false},\"\":\"empty key\"}",
        "{\"text\":\"Caf\xC3\xA9 \xE2\x80\x99quoted\xE2\x80\x99 \xF0\x9F\x8E\xB5 \\ud83d\\ude00\",\"ctl\":\"\\u0001\\u001f\\t\\n\x7F\"}",
        "{\"\xC3\xA9\":1,\"e\":2,\"\xF0\x9F\x98\x80\":3,\"\xEF\xBF\xBF\":4,\"E\":5}",
        "[3000000000,-5,0,-2147483648,9007199254740993,\"/\\\\\\\"\"]",
        "{\"a\":\"\",\"aa\":\"\",\"aaa\":[],\"aab\":{}}",
    };

    test::TempDir dir("qw-canonical");
    // The script reads every file named on its command line and re-encodes it with sorted keys,
    // compact separators and no ASCII escaping. It writes each result followed by a zero byte, so
    // all outputs compare as one stream.
    std::vector<std::string> arguments { "/usr/bin/python3", "-c",
        "import json, sys\n"
        "for name in sys.argv[1:]:\n"
        "    with open(name, 'rb') as f:\n"
        "        value = json.loads(f.read().decode('utf-8'))\n"
        "    out = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
        "    sys.stdout.buffer.write(out.encode('utf-8') + b'\\0')\n" };
    std::string expected;
    for (std::size_t i = 0; i < std::size(fixtures); ++i)
    {
        auto const file = dir / ("fixture-" + std::to_string(i) + ".json");
        test::writeFile(file, fixtures[i]);
        arguments.push_back(file.string());
        auto const value = json::read(fixtures[i]);
        ASSERT_TRUE(value) << fixtures[i];
        // The expected stream mirrors the script's format: canonical text, then a zero byte, in
        // the same file order.
        expected += json::canonical(*value);
        expected += '\0';
    }

    auto const python = test::runProcess(arguments);
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    EXPECT_EQ(python.output, expected);
}

TEST(DocumentMembers, ExactAndStringReadMembersStrictly)
{
    // exact passes only when the object's key set equals the listed keys in any order, so a
    // missing or extra key fails. string returns nullopt both for an absent key and for a
    // non-string value, with no conversion of 1 to text.
    auto const value = json::read("{\"a\":\"x\",\"b\":1}");
    ASSERT_TRUE(value);
    auto const& object = *value->object();
    EXPECT_TRUE(document::exact(object, { "b", "a" }));
    EXPECT_FALSE(document::exact(object, { "a" }));
    EXPECT_FALSE(document::exact(object, { "a", "c" }));
    EXPECT_EQ(document::string(object, "a"), "x");
    EXPECT_EQ(document::string(object, "b"), std::nullopt);
    EXPECT_EQ(document::string(object, "c"), std::nullopt);
}

}
}
