#pragma once

// Internal to the socket codec: the frame layout, the strict message reader
// and the JSON string writer. Other code reaches them only through the
// command and snapshot encoders and decoders; the codec's tests and fuzz
// target include this header directly.
//
// The reader is deliberately narrower than general JSON: one value per frame,
// integers only (no fractions or exponents), no duplicate keys, nesting below
// 17 levels, four whitespace bytes, and well-formed UTF-8 without zero bytes.
// Its rules differ from those of the signed-document reader, so the two are
// kept apart.

#include "update/protocol/socket/ProtocolError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qw::update {

struct Value;
struct Member;
using Object = std::vector<Member>;
using Array = std::vector<Value>;

// One parsed JSON value. Objects keep their members in text order with unique
// keys; strings hold the decoded bytes (an escape may put any byte there).
struct Value
{
    std::variant<std::nullptr_t, bool, std::int64_t, std::string, Object, Array> data;

    bool operator==(Value const& other) const;
};

// One object member: the decoded key and its value.
struct Member
{
    std::string first;
    Value second;

    Member(std::string key, Value value) : first(std::move(key)), second(std::move(value)) {}
    bool operator==(Member const&) const = default;
};

inline bool Value::operator==(Value const& other) const
{
    return data == other.data;
}

// The string a value holds, or null when there is no value or it is not a string.
inline std::string const* asString(Value const* value)
{
    return value != nullptr ? std::get_if<std::string>(&value->data) : nullptr;
}

inline constexpr unsigned maxValueDepth = 17;

// The reader's state over one payload.
struct Parser
{
    ProtocolError error = ProtocolError::none;
    std::string_view text;
    std::size_t position = 0;

    [[nodiscard]] std::optional<Value> value(unsigned depth);
    [[nodiscard]] std::optional<std::string> string();
    void skipWhitespace();
};

// The frame of one JSON text: the 4-byte big-endian length, then the bytes;
// empty when the text is longer than the payload limit.
std::vector<std::byte> framed(std::string json);

// Checks one whole frame, length prefix included, and parses its payload. On
// failure returns nothing and sets `error`; the first failing check decides.
[[nodiscard]] std::optional<Value> parseFrame(std::span<const std::byte> frame, ProtocolError& error);

// The text as a quoted JSON string literal. Bytes from 0x7F up pass through
// unchanged; no UTF-8 check is made.
std::string escaped(std::string_view text);

// Key-set check of one parsed object: a forbidden key, then a key outside
// `allowed` (walking members in text order), then a missing key.
[[nodiscard]] ProtocolError exact(Object const& object, std::initializer_list<std::string_view> allowed);

// The first member with this key, or null.
Value const* field(Object const& object, std::string_view key);

// Keys that no message of the protocol may carry.
[[nodiscard]] bool forbiddenKey(std::string_view key);

}
