#include "update/protocol/Json.h"

#include "update/protocol/socket/JsonText.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace qw::update::json {

namespace {

bool isJsonWhitespace(unsigned char c)
{
    // Vertical tab and form feed are skipped as well as JSON's four whitespace characters.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod in the "C" locale whatever the process locale; the reader only
// hands it tokens of the JSON number grammar (no hex, nan or inf). An
// overflow gives an infinity, which the writers turn into null.
double readDouble(std::string const& token)
{
    // Made once on first use; when newlocale fails, the process locale's strtod is used instead.
    static locale_t const cLocale = newlocale(LC_ALL_MASK, "C", locale_t {});
    if (cLocale == locale_t {})
        return std::strtod(token.c_str(), nullptr);
    return strtod_l(token.c_str(), nullptr, cLocale);
}

class Reader
{
public:
    Reader(std::string_view t, int depthLimit) : text(t), maxDepth(depthLimit) {}

    // Whitespace may surround the single value; anything after it, as in "{} x", rejects the whole
    // text.
    std::optional<Value> document()
    {
        skipWhitespace();
        auto value = parseValue(0);
        if (! value)
            return std::nullopt;
        skipWhitespace();
        if (position != text.size())
            return std::nullopt;
        return value;
    }

    // No whitespace is skipped: the token must be one quoted string from its first byte to its
    // last. The depth limit is never consulted here.
    std::optional<std::string> stringToken()
    {
        auto s = parseString();
        if (! s || position != text.size())
            return std::nullopt;
        return s;
    }

private:
    std::string_view text;
    std::size_t position = 0;
    int maxDepth;

    bool atEnd() const { return position >= text.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text[position]); }

    void skipWhitespace()
    {
        while (! atEnd() && isJsonWhitespace(peek()))
            ++position;
    }

    // substr stops at the end, so a cut "tru" fails; a longer word such as "truex" passes here and
    // is refused by whatever checks the next byte.
    bool literal(std::string_view word)
    {
        if (text.substr(position, word.size()) != word)
            return false;
        position += word.size();
        return true;
    }

    std::optional<Value> parseValue(int depth)
    {
        if (atEnd())
            return std::nullopt;
        // Any other first byte goes to parseNumber, which refuses whatever has no digit, such as
        // "+1" or "x".
        switch (peek())
        {
            case '{': return parseObject(depth);
            case '[': return parseArray(depth);
            case '"':
            {
                auto s = parseString();
                if (! s)
                    return std::nullopt;
                return Value(std::move(*s));
            }
            case 't': if (literal("true")) return Value(true); return std::nullopt;
            case 'f': if (literal("false")) return Value(false); return std::nullopt;
            case 'n': if (literal("null")) return Value(); return std::nullopt;
            default: return parseNumber();
        }
    }

    std::optional<Value> parseObject(int depth)
    {
        // The container at depth 0 is allowed whenever maxDepth is at least 1; maxDepth 2 admits
        // {"a":[1]} but refuses {"a":[[1]]}, and maxDepth 0 admits only scalars.
        if (depth >= maxDepth)
            return std::nullopt;
        ++position;
        Value::Object members;
        std::unordered_set<std::string> keys;
        skipWhitespace();
        if (! atEnd() && peek() == '}')
        {
            ++position;
            return Value(std::move(members));
        }
        for (;;)
        {
            if (atEnd() || peek() != '"')
                return std::nullopt;
            auto key = parseString();
            if (! key)
                return std::nullopt;
            // A key seen twice in the same object rejects the whole document; keys are tracked per
            // object only.
            if (! keys.insert(*key).second)
                return std::nullopt;
            skipWhitespace();
            if (atEnd() || peek() != ':')
                return std::nullopt;
            ++position;
            skipWhitespace();
            auto value = parseValue(depth + 1);
            if (! value)
                return std::nullopt;
            // Members keep their input order; only canonical sorts them.
            members.emplace_back(std::move(*key), std::move(*value));
            skipWhitespace();
            if (atEnd())
                return std::nullopt;
            if (peek() == '}')
            {
                ++position;
                return Value(std::move(members));
            }
            if (peek() != ',')
                return std::nullopt;
            ++position;
            skipWhitespace();
        }
    }

    std::optional<Value> parseArray(int depth)
    {
        if (depth >= maxDepth)
            return std::nullopt;
        ++position;
        Value::Array items;
        skipWhitespace();
        if (! atEnd() && peek() == ']')
        {
            ++position;
            return Value(std::move(items));
        }
        for (;;)
        {
            // A trailing comma as in "[1,]" fails here, since ']' is not a value.
            auto value = parseValue(depth + 1);
            if (! value)
                return std::nullopt;
            items.push_back(std::move(*value));
            skipWhitespace();
            if (atEnd())
                return std::nullopt;
            if (peek() == ']')
            {
                ++position;
                return Value(std::move(items));
            }
            if (peek() != ',')
                return std::nullopt;
            ++position;
            skipWhitespace();
        }
    }

    std::optional<std::uint32_t> hex4()
    {
        // Ensures four bytes remain, so the peek calls below stay in range.
        if (text.size() - position < 4)
            return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
        {
            auto const c = peek();
            ++position;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> parseString()
    {
        if (atEnd() || peek() != '"')
            return std::nullopt;
        ++position;
        std::string out;
        for (;;)
        {
            if (atEnd())
                return std::nullopt;
            auto const c = peek();
            if (c == '"')
            {
                ++position;
                return out;
            }
            // Raw control bytes must be escaped; an unescaped tab or newline rejects the string.
            if (c < 0x20)
                return std::nullopt;
            if (c == '\\')
            {
                ++position;
                if (atEnd())
                    return std::nullopt;
                auto const e = peek();
                ++position;
                switch (e)
                {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u':
                    {
                        auto cp = hex4();
                        if (! cp || *cp == 0)
                            return std::nullopt;
                        // A low surrogate may only follow a high one.
                        if (*cp >= 0xDC00 && *cp <= 0xDFFF)
                            return std::nullopt;
                        if (*cp >= 0xD800 && *cp <= 0xDBFF)
                        {
                            if (text.substr(position, 2) != "\\u")
                                return std::nullopt;
                            position += 2;
                            auto low = hex4();
                            if (! low || *low < 0xDC00 || *low > 0xDFFF)
                                return std::nullopt;
                            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        }
                        appendUtf8(out, *cp);
                        break;
                    }
                    default: return std::nullopt;
                }
                continue;
            }
            // Other bytes are copied as whole UTF-8 sequences; a length of 0 rejects the string.
            auto const length = utf8SequenceLength(text, position);
            if (length == 0)
                return std::nullopt;
            out.append(text.substr(position, length));
            position += length;
        }
    }

    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Follows the JSON number shape of sign, digits, fraction and exponent, each part needing at
    // least one digit: "1." and "1e+" are refused, as is a leading '+'.
    std::optional<Value> parseNumber()
    {
        auto const start = position;
        if (! atEnd() && peek() == '-')
            ++position;
        auto const digitsStart = position;
        while (! atEnd() && isDigit(peek()))
            ++position;
        if (position == digitsStart)
            return std::nullopt;
        bool isDouble = false;
        if (! atEnd() && peek() == '.')
        {
            isDouble = true;
            ++position;
            auto const fractionStart = position;
            while (! atEnd() && isDigit(peek()))
                ++position;
            if (position == fractionStart)
                return std::nullopt;
        }
        if (! atEnd() && (peek() == 'e' || peek() == 'E'))
        {
            isDouble = true;
            ++position;
            if (! atEnd() && (peek() == '+' || peek() == '-'))
                ++position;
            auto const exponentStart = position;
            while (! atEnd() && isDigit(peek()))
                ++position;
            if (position == exponentStart)
                return std::nullopt;
        }

        std::string const token(text.substr(start, position - start));
        // Any fraction or exponent makes a double, so 1.0 and 1e2 read as number, not integer.
        if (isDouble)
        {
            return Value(readDouble(token));
        }

        bool const negative = token[0] == '-';
        std::uint64_t magnitude = 0;
        // The test magnitude > (max - digit) / 10 rejects exactly the steps where magnitude * 10 +
        // digit would pass 2^64 - 1, before it wraps.
        for (auto i = digitsStart; i < position; ++i)
        {
            auto const digit = static_cast<std::uint64_t>(text[i] - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
        constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Negative values reach one further: "-9223372036854775808" is magnitude 2^63, which has
        // no positive int64 to negate, so it is returned as min() directly.
        if (negative)
        {
            if (magnitude > maxPositive + 1)
                return std::nullopt;
            if (magnitude == maxPositive + 1)
                return Value(std::numeric_limits<std::int64_t>::min());
            return Value(-static_cast<std::int64_t>(magnitude));
        }
        // Integers above int64's maximum are refused rather than read as doubles.
        if (magnitude > maxPositive)
            return std::nullopt;
        return Value(static_cast<std::int64_t>(magnitude));
    }
};

void writeCanonical(std::string& out, Value const& value);

void writeScalar(std::string& out, Value const& value)
{
    // Arrays and objects write nothing here; both writers deal with them before calling.
    switch (value.kind())
    {
        case Value::Kind::null: out += "null"; break;
        case Value::Kind::boolean: out += *value.boolean() ? "true" : "false"; break;
        case Value::Kind::integer: out += std::to_string(*value.integer()); break;
        case Value::Kind::number:
        {
            auto const d = *value.number();
            // Infinities and NaN, which JSON cannot carry, become null.
            out += std::isfinite(d) ? serialiseDouble(d) : std::string("null");
            break;
        }
        case Value::Kind::string: out += writeString(*value.string()); break;
        case Value::Kind::array:
        case Value::Kind::object: break;
    }
}

// Keys sort by std::string comparison and no whitespace is written: {"b":1,"a":[true]} comes out
// as {"a":[true],"b":1}. Arrays keep their order.
void writeCanonical(std::string& out, Value const& value)
{
    if (auto const* object = value.object())
    {
        // Sorting pointers leaves the Value untouched and copies no member.
        std::vector<Value::Member const*> members;
        members.reserve(object->size());
        for (auto const& m : *object)
            members.push_back(&m);
        std::sort(members.begin(), members.end(), [](auto a, auto b) { return a->first < b->first; });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i)
        {
            if (i != 0)
                out += ',';
            out += writeString(members[i]->first);
            out += ':';
            writeCanonical(out, members[i]->second);
        }
        out += '}';
    }
    else if (auto const* array = value.array())
    {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i)
        {
            if (i != 0)
                out += ',';
            writeCanonical(out, (*array)[i]);
        }
        out += ']';
    }
    else
    {
        writeScalar(out, value);
    }
}

// Each nested line is indented two spaces per level; an empty object comes out as "{", CR LF, then
// "}" at the current indent.
void writeMultiLine(std::string& out, Value const& value, int level)
{
    auto const indent = [&](int l) { out.append(static_cast<std::size_t>(l) * 2, ' '); };
    if (auto const* object = value.object())
    {
        out += "{\r\n";
        for (std::size_t i = 0; i < object->size(); ++i)
        {
            indent(level + 1);
            out += writeString((*object)[i].first);
            out += ": ";
            writeMultiLine(out, (*object)[i].second, level + 1);
            if (i + 1 != object->size())
                out += ',';
            out += "\r\n";
        }
        indent(level);
        out += '}';
    }
    else if (auto const* array = value.array())
    {
        out += "[\r\n";
        for (std::size_t i = 0; i < array->size(); ++i)
        {
            indent(level + 1);
            writeMultiLine(out, (*array)[i], level + 1);
            if (i + 1 != array->size())
                out += ',';
            out += "\r\n";
        }
        indent(level);
        out += ']';
    }
    else
    {
        writeScalar(out, value);
    }
}

// Shortens a printf-formatted number the way JUCE's serialiser does: trailing
// zeros of the fraction go (one zero after the point stays), and the
// exponent loses its '+' sign and its leading zeros ("1.500000e+07" becomes
// "1.5e7"; an exponent of zero disappears).
std::string reduceLengthOfFloatString(std::string const& input)
{
    // Scans from the last byte toward index 1 (index 0, a sign or the first digit, is never
    // trimmed). trimStart to trimEnd marks fraction zeros to drop, and exponentTrimStart to
    // exponentTrimEnd the '+' and leading zeros of the exponent.
    auto const start = std::size_t { 0 };
    auto const end = input.size();
    auto trimStart = end;
    auto trimEnd = trimStart;
    auto exponentTrimStart = end;
    auto exponentTrimEnd = exponentTrimStart;
    char currentChar = '\0';

    for (auto c = end - 1; c > start; --c)
    {
        currentChar = input[c];
        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            // Keeps one zero after the point: "2.000" trims from index 3, giving "2.0".
            if (trimStart == c + 1 && trimStart != end && input[trimStart] == '0')
                ++trimStart;
            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto cNext = c + 1;
            if (cNext != end)
            {
                if (input[cNext] == '-')
                    ++cNext;
                exponentTrimStart = cNext;
                if (cNext != end && input[cNext] == '+')
                    ++cNext;
                exponentTrimEnd = cNext;
            }
            // For "e+00" every exponent digit is zero, exponentTrimEnd reaches the end, and the
            // whole exponent from 'e' is dropped.
            while (cNext != end && input[cNext++] == '0')
                exponentTrimEnd = cNext;
            if (exponentTrimEnd == end)
                exponentTrimStart = c;
            // Fraction trimming restarts before the 'e', so the zeros scanned next are those
            // ending the mantissa.
            trimStart = c;
            trimEnd = trimStart;
        }
    }

    auto const piece = [&](std::size_t from, std::size_t to) { return input.substr(from, to - from); };
    // Trimming needs the scan to have stopped at '.': "1500", with no point, keeps its zeros.
    // "0.000000000000000e+00" ends as "0.0" and "1.000000000000000e+06" as "1.0e6".
    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            return piece(start, exponentTrimStart) + piece(exponentTrimEnd, end);
        if (exponentTrimStart == exponentTrimEnd)
            return piece(start, trimStart) + piece(trimEnd, end);
        if (trimEnd == exponentTrimStart)
            return piece(start, trimStart) + piece(exponentTrimEnd, end);
        return piece(start, trimStart) + piece(trimEnd, exponentTrimStart) + piece(exponentTrimEnd, end);
    }
    return input;
}

std::string formatDouble(double value, int decimals, bool scientific)
{
    // to_chars gives printf's "%.*f" / "%.*e" digits without depending on
    // the process locale.
    char buffer[512];
    // decimals is the count of digits after the point in both formats; a conversion error writes
    // null, as a non-finite number would.
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      scientific ? std::chars_format::scientific : std::chars_format::fixed,
                                      decimals);
    if (result.ec != std::errc {})
        return "null";
    return std::string(buffer, result.ptr);
}

}

Value const* Value::member(std::string_view key) const
{
    // Linear search returning the first member with the key; null for a non-object or a missing
    // key.
    if (auto const* o = object())
        for (auto const& m : *o)
            if (m.first == key)
                return &m.second;
    return nullptr;
}

std::optional<Value> read(std::string_view text, int maxDepth)
{
    return Reader(text, maxDepth).document();
}

std::optional<std::string> decodeString(std::string_view token)
{
    // Depth 0 is harmless here: parseString never reads the depth limit.
    return Reader(token, 0).stringToken();
}

std::string canonical(Value const& value)
{
    std::string out;
    writeCanonical(out, value);
    return out;
}

std::string multiLine(Value const& value)
{
    std::string out;
    writeMultiLine(out, value, 0);
    return out;
}

std::string writeString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();)
    {
        auto const c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 are kept only as complete UTF-8 sequences; an invalid byte is replaced
        // by a fixed three-byte sequence and scanning goes on at the very next byte.
        if (c >= 0x80)
        {
            auto const length = utf8SequenceLength(text, i);
            if (length == 0)
            {
                out += "\xEF\xBF\xBD";
                ++i;
            }
            else
            {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        appendEscapedByte(out, c);
        ++i;
    }
    out += '"';
    return out;
}

std::string serialiseDouble(double value)
{
    constexpr int maximumDecimalPlaces = 15;
    auto const absValue = std::abs(value);

    // Large magnitudes and small ones, zero included, use scientific digits: 0.0 gives "0.0", -0.0
    // gives "-0.0" and 1e6 gives "1.0e6".
    if (absValue >= 1.0e6 || absValue <= 1.0e-5)
        return reduceLengthOfFloatString(formatDouble(value, maximumDecimalPlaces, true));

    // Below 1e6 the cast to int cannot overflow; a whole value such as -3.0 is written with one
    // decimal as "-3.0".
    auto const asInt = static_cast<int>(value);
    if (static_cast<double>(asInt) == value)
        return formatDouble(value, 1, false);

    // Digit counts run from 10 to 20 by magnitude, but the min below caps them at 15, so every
    // value under 10 gets 15 decimals: 0.25 formats as "0.250000000000000" and trims to "0.25".
    auto const decimals = [absValue] {
        if (absValue < 1.0)
        {
            if (absValue >= 1.0e-3)
            {
                if (absValue >= 1.0e-1) return 16;
                if (absValue >= 1.0e-2) return 17;
                return 18;
            }
            if (absValue >= 1.0e-4) return 19;
            return 20;
        }
        if (absValue < 1.0e3)
        {
            if (absValue < 1.0e1) return 15;
            if (absValue < 1.0e2) return 14;
            return 13;
        }
        if (absValue < 1.0e4) return 12;
        if (absValue < 1.0e5) return 11;
        return 10;
    }();

    return reduceLengthOfFloatString(formatDouble(value, std::min(decimals, maximumDecimalPlaces), false));
}

}
