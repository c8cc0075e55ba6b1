/*
 * Encodes and decodes one socket frame: a 4-byte big-endian payload length followed by that many
 * bytes of JSON text. parseFrame checks the prefix, the exact frame size, NUL bytes and UTF-8
 * before any JSON is read, then runs Parser over the payload. Parser moves position forward
 * through text and sets error only for too deep nesting or a duplicate key, so every other failure
 * is reported as syntax. Numbers are read only as 64-bit integers, and exact and field check and
 * look up the members of a decoded object.
 */
#include "update/protocol/socket/SocketFrame.h"

#include "update/protocol/socket/JsonText.h"

#include <array>
#include <set>

namespace qw::update {

namespace {

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// exact refuses these keys before it looks at the allowed list, so listing one as allowed does not
// let it through.
constexpr std::array<std::string_view, 8> forbiddenKeys {
    "url", "pid", "uid", "path", "token", "handle", "arguments", "executable"
};

}

void Parser::skipWhitespace()
{
    while (position < text.size() && isWhitespace(text[position]))
        ++position;
}

std::optional<std::string> Parser::string()
{
    if (position >= text.size() || text[position] != '"')
        return std::nullopt;
    ++position;

    std::string out;
    // Reads four hex digits at `position` into `unit`.
    auto readUnit = [this](std::uint32_t& unit) {
        if (text.size() - position < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            int const digit = hexDigit(text[position + (std::size_t) i]);
            if (digit < 0)
                return false;
            unit = unit * 16 + (std::uint32_t) digit;
        }
        position += 4;
        return true;
    };

    while (position < text.size())
    {
        char const c = text[position++];
        if (c == '"')
            return out;
        if ((unsigned char) c < 0x20)
            return std::nullopt;
        if (c != '\\')
        {
            out.push_back(c);
            continue;
        }
        if (position >= text.size())
            return std::nullopt;
        char const e = text[position++];
        switch (e)
        {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
            {
                std::uint32_t unit = 0;
                if (! readUnit(unit))
                    return std::nullopt;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return std::nullopt;
                if (unit >= 0xD800 && unit <= 0xDBFF)
                {
                    if (text.size() - position < 2 || text[position] != '\\' || text[position + 1] != 'u')
                        return std::nullopt;
                    position += 2;
                    std::uint32_t low = 0;
                    if (! readUnit(low) || low < 0xDC00 || low > 0xDFFF)
                        return std::nullopt;
                    unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
                }
                appendUtf8(out, unit);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

// Reads one value at position. depth counts the enclosing arrays and objects (0 at the top), and
// reaching maxValueDepth sets tooDeep before anything is read.
std::optional<Value> Parser::value(unsigned depth)
{
    if (depth >= maxValueDepth)
    {
        error = ProtocolError::tooDeep;
        return std::nullopt;
    }
    skipWhitespace();
    if (position >= text.size())
        return std::nullopt;

    char const c = text[position];
    std::size_t const remaining = text.size() - position;

    if (c == '{')
    {
        ++position;
        Object object;
        skipWhitespace();
        if (position < text.size() && text[position] == '}')
        {
            ++position;
            return Value { std::move(object) };
        }
        std::set<std::string> seen;
        for (;;)
        {
            skipWhitespace();
            auto key = string();
            if (! key)
                return std::nullopt;
            if (! seen.insert(*key).second)
            {
                error = ProtocolError::duplicateKey;
                return std::nullopt;
            }
            skipWhitespace();
            if (position >= text.size() || text[position] != ':')
                return std::nullopt;
            ++position;
            auto member = value(depth + 1);
            if (! member)
                return std::nullopt;
            object.emplace_back(std::move(*key), std::move(*member));
            skipWhitespace();
            if (position >= text.size())
                return std::nullopt;
            // After a member only ',' or '}' may follow. A trailing comma, as in {"a":1,}, fails
            // because string() finds '}' where a key must start.
            char const next = text[position++];
            if (next == '}')
                return Value { std::move(object) };
            if (next != ',')
                return std::nullopt;
        }
    }

    if (c == '[')
    {
        ++position;
        Array array;
        skipWhitespace();
        if (position < text.size() && text[position] == ']')
        {
            ++position;
            return Value { std::move(array) };
        }
        for (;;)
        {
            // A trailing comma in an array, as in [1,], fails here because ']' starts no value.
            auto element = value(depth + 1);
            if (! element)
                return std::nullopt;
            array.push_back(std::move(*element));
            skipWhitespace();
            if (position >= text.size())
                return std::nullopt;
            char const next = text[position++];
            if (next == ']')
                return Value { std::move(array) };
            if (next != ',')
                return std::nullopt;
        }
    }

    if (c == '"')
    {
        auto s = string();
        if (! s)
            return std::nullopt;
        return Value { std::move(*s) };
    }

    // The literals are matched as prefixes; anything glued on, as in nulls, is refused by
    // whichever check reads the next character.
    if (remaining >= 4 && text.substr(position, 4) == "null")
    {
        position += 4;
        return Value { nullptr };
    }
    if (remaining >= 4 && text.substr(position, 4) == "true")
    {
        position += 4;
        return Value { true };
    }
    if (remaining >= 5 && text.substr(position, 5) == "false")
    {
        position += 5;
        return Value { false };
    }

    // An integer in the signed 64-bit range, accumulated as a negative number
    // so that -2^63 fits.
    bool const negative = c == '-';
    if (negative)
        ++position;
    std::size_t const digitsStart = position;
    std::int64_t accumulated = 0;
    constexpr std::int64_t lowest = INT64_MIN;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9')
    {
        int const digit = text[position] - '0';
        // Refuses a digit that would take accumulated below INT64_MIN. With accumulated at
        // -922337203685477580, digit 8 gives exactly INT64_MIN and passes, while digit 9 makes the
        // bound -922337203685477579 and is refused.
        if (accumulated < (lowest + digit) / 10)
            return std::nullopt;
        accumulated = accumulated * 10 - digit;
        ++position;
    }
    // No digits at all, as with a lone '-' or a leading '+' or '.', refuses the value.
    if (position == digitsStart)
        return std::nullopt;
    if (! negative)
    {
        // 9223372036854775808 without a sign reaches INT64_MIN, which has no positive counterpart.
        if (accumulated == lowest)
            return std::nullopt;
        accumulated = -accumulated;
    }
    return Value { accumulated };
}

// Prefixes the text with its length as four big-endian bytes, so a 300-byte payload gets 00 00 01
// 2C. Text over maxFramePayload gives an empty vector.
std::vector<std::byte> framed(std::string json)
{
    if (json.size() > maxFramePayload)
        return {};
    auto const n = (std::uint32_t) json.size();
    std::vector<std::byte> frame;
    frame.reserve(json.size() + 4);
    frame.push_back((std::byte) (n >> 24));
    frame.push_back((std::byte) (n >> 16));
    frame.push_back((std::byte) (n >> 8));
    frame.push_back((std::byte) n);
    for (char c : json)
        frame.push_back((std::byte) c);
    return frame;
}

// Decodes exactly one whole frame. error is reset first and then names the first failed check, in
// this order: short prefix, oversize length, missing or extra bytes, NUL, UTF-8, then JSON.
std::optional<Value> parseFrame(std::span<const std::byte> frame, ProtocolError& error)
{
    error = ProtocolError::none;
    if (frame.size() < 4)
    {
        error = ProtocolError::incomplete;
        return std::nullopt;
    }
    std::uint32_t const n = ((std::uint32_t) frame[0] << 24) | ((std::uint32_t) frame[1] << 16)
                          | ((std::uint32_t) frame[2] << 8) | (std::uint32_t) frame[3];
    if (n > maxFramePayload)
    {
        error = ProtocolError::tooLong;
        return std::nullopt;
    }
    if (frame.size() < (std::size_t) n + 4)
    {
        error = ProtocolError::incomplete;
        return std::nullopt;
    }
    if (frame.size() > (std::size_t) n + 4)
    {
        error = ProtocolError::trailingBytes;
        return std::nullopt;
    }

    std::string_view const payload(reinterpret_cast<char const*>(frame.data() + 4), n);
    // NUL is well-formed UTF-8, so it needs its own check.
    if (payload.find('\0') != std::string_view::npos)
    {
        error = ProtocolError::nulByte;
        return std::nullopt;
    }
    if (! isWellFormedUtf8(payload))
    {
        error = ProtocolError::invalidUtf8;
        return std::nullopt;
    }

    Parser parser;
    parser.text = payload;
    parser.skipWhitespace();
    auto result = parser.value(0);
    parser.skipWhitespace();
    // Whitespace may surround the value but nothing else may follow it; "{} x" parses {} and then
    // fails here as syntax.
    if (! result || parser.position != payload.size())
    {
        error = parser.error != ProtocolError::none ? parser.error : ProtocolError::syntax;
        return std::nullopt;
    }
    return result;
}

// Wraps text in quotes and escapes it byte by byte, so multi-byte UTF-8 passes through unchanged.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text)
        appendEscapedByte(out, static_cast<unsigned char>(c));
    out.push_back('"');
    return out;
}

bool forbiddenKey(std::string_view key)
{
    for (auto k : forbiddenKeys)
        if (k == key)
            return true;
    return false;
}

// Checks members in object order and returns the first problem, a forbidden key or else a key not
// in allowed. Only when all members pass does it look for each allowed key, in the list's order,
// and report the first missing one.
ProtocolError exact(Object const& object, std::initializer_list<std::string_view> allowed)
{
    for (auto const& [key, value] : object)
    {
        if (forbiddenKey(key))
            return ProtocolError::forbiddenKey;
        bool known = false;
        for (auto a : allowed)
            known = known || a == key;
        if (! known)
            return ProtocolError::unexpectedKey;
    }
    for (auto a : allowed)
        if (field(object, a) == nullptr)
            return ProtocolError::missingKey;
    return ProtocolError::none;
}

// Returns the first member with key, or nullptr; the pointer points into object and lasts only
// while object is unchanged.
Value const* field(Object const& object, std::string_view key)
{
    for (auto const& member : object)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

}
