#pragma once

#include "update/protocol/Json.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The text checks every update document passes before its content is read:
// UTF-8 rules, a strict shape check of the whole text, and the JSON reader;
// plus the two member readers the document checks use.
namespace qw::update::document {

// The schema an update batch and each of its manifests name.
inline constexpr std::string_view manifestSchema = "quarrow.works.update-manifest.v1";

// How the shape check limits nesting. Signed documents refuse a ninth nested
// container even when it is empty; the response envelope refuses any value
// inside more than eight containers but accepts an empty container there, as
// does the installed-products manifest.
enum class DepthRule
{
    containersBelowEight,
    valuesUpToEight,
};

// duplicateKey carries the number of the batch refusal it becomes.
enum class ShapeStatus : std::int32_t
{
    none = 0,
    duplicateKey = 4,
};

struct ShapeResult
{
    bool passed = false;
    ShapeStatus status = ShapeStatus::none;
};

// The shape check of a whole text: optional whitespace (space, tab, LF, VT,
// FF, CR), one value, optional whitespace, nothing more. Strings may hold no
// unescaped byte below 0x20 (escapes are left to the reader); keys are
// decoded and must be unique within their object; literals are only matched
// on their own bytes; a number is any run of "0123456789+-.eE". An empty or
// whitespace-only text fails.
[[nodiscard]] ShapeResult checkShape(std::string_view text, DepthRule rule);

// The UTF-8 rule of signed documents: well-formed UTF-8 up to the first zero
// byte; what follows a zero byte is left to the shape check, which refuses it.
bool passesSignedUtf8Rule(std::string_view bytes);

// Well-formed UTF-8 holding no zero byte at all.
bool isWellFormedUtf8WithoutNul(std::string_view bytes);

enum class TextFault
{
    none,
    utf8,
    shape,
    duplicateKey,
    reader,
};

struct DocumentText
{
    TextFault fault = TextFault::none;
    std::optional<json::Value> value;   // present when fault is none
};

// The full check of a signed document's bytes (the caller bounds the size).
[[nodiscard]] DocumentText readSignedDocument(std::span<std::byte const> bytes);

// True when the object has exactly these members (names never repeat), in any
// order.
[[nodiscard]] bool exact(json::Value::Object const& object, std::initializer_list<std::string_view> names);

// The member's text when it exists and is a JSON string; a number or any other
// type is not turned into text.
[[nodiscard]] std::optional<std::string> string(json::Value::Object const& object, std::string_view name);

inline std::string_view asText(std::span<std::byte const> bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

inline std::span<std::byte const> asBytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

}
