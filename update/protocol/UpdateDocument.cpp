/*
 * Checks and reads a signed update document in three stages: the bytes must pass a UTF-8 rule,
 * then the Shape scanner must accept the text under a depth rule, and only then does json::read
 * build the value. Shape moves one position through the text and sets its status when an object
 * repeats a key. That lets readSignedDocument report a duplicate key apart from other shape
 * faults. The exact and string helpers then check the member names and string members of a read
 * object.
 */
#include "update/protocol/UpdateDocument.h"

#include "update/protocol/socket/JsonText.h"

#include <set>

namespace qw::update::document {

namespace {

bool isWhitespace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class Shape
{
public:
    Shape(std::string_view t, DepthRule r) : text(t), rule(r) {}

    std::string_view text;
    DepthRule rule;
    std::size_t position = 0;
    ShapeStatus status = ShapeStatus::none;

    bool atEnd() const { return position >= text.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text[position]); }

    void skipWhitespace()
    {
        while (! atEnd() && isWhitespace(peek()))
            ++position;
    }

    // Reads a string from its opening quote; true with position after the
    // closing quote.
    bool string()
    {
        // The caller leaves position on the opening quote. An empty string "" returns at once,
        // after its closing quote.
        ++position;
        if (atEnd())
            return false;
        if (peek() == '"')
        {
            ++position;
            return true;
        }
        bool escaped = false;
        while (! atEnd())
        {
            auto const c = peek();
            ++position;
            // The byte after a backslash is skipped, so \" does not end the string. Which escapes
            // are allowed is not checked here but by decodeString or json::read.
            if (escaped)
            {
                escaped = false;
                continue;
            }
            if (c == '\\')
                escaped = true;
            else if (c == '"')
                return true;
            else if (c < 0x20)
                return false;
        }
        return false;
    }

    bool literal(std::string_view word)
    {
        // Only the prefix is compared, so "trueX" passes here. It then fails because the caller
        // needs a separator, a closing bracket or the end after it.
        if (text.size() - position < word.size() || text.substr(position, word.size()) != word)
            return false;
        position += word.size();
        return true;
    }

    bool value(int depth)
    {
        skipWhitespace();
        if (atEnd())
            return false;
        // Top-level values are at depth 0. Under valuesUpToEight any value deeper than 8 is
        // refused. Under containersBelowEight only a '{' or '[' at depth 8 or more is refused, so
        // at most eight containers nest.
        if (rule == DepthRule::valuesUpToEight && depth > 8)
            return false;

        auto const c = peek();
        if ((c == '{' || c == '[') && rule == DepthRule::containersBelowEight && depth >= 8)
            return false;

        switch (c)
        {
            case '"': return string();
            case '[': return array(depth);
            case '{': return object(depth);
            case 't': return literal("true");
            case 'n': return literal("null");
            case 'f': return literal("false");
            // Any other byte goes here. A loose run of number characters such as "1-+e" passes the
            // shape check, and json::read applies the strict number rule later.
            default: return number();
        }
    }

    bool array(int depth)
    {
        ++position;
        skipWhitespace();
        if (! atEnd() && peek() == ']')
        {
            ++position;
            return true;
        }
        for (;;)
        {
            if (! value(depth + 1))
                return false;
            skipWhitespace();
            if (atEnd())
                return false;
            if (peek() == ']')
            {
                ++position;
                return true;
            }
            if (peek() != ',')
                return false;
            ++position;
            skipWhitespace();
        }
    }

    bool object(int depth)
    {
        std::set<std::string> keys;
        ++position;
        skipWhitespace();
        if (! atEnd() && peek() == '}')
        {
            ++position;
            return true;
        }
        for (;;)
        {
            if (atEnd() || peek() != '"')
                return false;
            auto const keyStart = position;
            if (! string())
                return false;
            auto key = json::decodeString(text.substr(keyStart, position - keyStart));
            if (! key)
                return false;
            // The status tells readSignedDocument that the shape fault was a duplicate key and not
            // a syntax fault.
            if (! keys.insert(std::move(*key)).second)
            {
                status = ShapeStatus::duplicateKey;
                return false;
            }
            skipWhitespace();
            if (atEnd() || peek() != ':')
                return false;
            ++position;
            if (! value(depth + 1))
                return false;
            skipWhitespace();
            if (atEnd())
                return false;
            if (peek() == '}')
            {
                ++position;
                return true;
            }
            if (peek() != ',')
                return false;
            ++position;
            skipWhitespace();
        }
    }

    bool number()
    {
        static constexpr std::string_view numberBytes = "0123456789-+.eE";
        auto const start = position;
        while (! atEnd() && numberBytes.find(static_cast<char>(peek())) != std::string_view::npos)
            ++position;
        return position != start;
    }
};

}

ShapeResult checkShape(std::string_view text, DepthRule rule)
{
    Shape shape(text, rule);
    shape.skipWhitespace();
    auto const accepted = shape.value(0);
    if (accepted)
        shape.skipWhitespace();
    // After the value only whitespace may remain; any other trailing byte fails the check.
    return { accepted && shape.atEnd(), shape.status };
}

bool passesSignedUtf8Rule(std::string_view bytes)
{
    // Only the bytes before the first NUL are checked. Any bytes after it are left to the shape
    // check and the reader.
    auto const zero = bytes.find('\0');
    return isWellFormedUtf8(bytes.substr(0, zero));
}

bool isWellFormedUtf8WithoutNul(std::string_view bytes)
{
    return bytes.find('\0') == std::string_view::npos && isWellFormedUtf8(bytes);
}

DocumentText readSignedDocument(std::span<std::byte const> bytes)
{
    std::string const text(asText(bytes));
    if (! passesSignedUtf8Rule(text))
        return { TextFault::utf8, std::nullopt };

    auto const shape = checkShape(text, DepthRule::containersBelowEight);
    // Faults are reported in stage order, so a text that fails the UTF-8 rule never reaches the
    // shape check or the reader.
    if (! shape.passed)
        return { shape.status == ShapeStatus::duplicateKey ? TextFault::duplicateKey : TextFault::shape, std::nullopt };

    auto value = json::read(text);
    if (! value)
        return { TextFault::reader, std::nullopt };
    return { TextFault::none, std::move(value) };
}

bool exact(json::Value::Object const& object, std::initializer_list<std::string_view> names)
{
    // The counts must match and each name must be present. With distinct names, this means the
    // object has exactly those members.
    if (object.size() != names.size())
        return false;
    for (auto const name : names)
    {
        bool found = false;
        for (auto const& member : object)
            if (member.first == name)
                found = true;
        if (! found)
            return false;
    }
    return true;
}

// The first member with that name decides the result: its string, or empty when it is not a
// string. A missing member also gives empty.
std::optional<std::string> string(json::Value::Object const& object, std::string_view name)
{
    for (auto const& member : object)
        if (member.first == name)
        {
            if (auto const* s = member.second.string())
                return *s;
            return std::nullopt;
        }
    return std::nullopt;
}

}
