#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qw::update::json {

// A parsed JSON value of update documents, settings and manifests.
//
// The project keeps its own JSON module because signatures are made over the
// exact bytes of the canonical writer: JUCE 7's writer escapes non-ASCII
// characters and DEL, and its reader keeps the last of duplicate keys,
// accepts unknown escapes and ignores trailing text, any of which would change
// what a signature covers. Objects keep their members in document order (the
// canonical writer sorts them, the multi-line writer keeps the order).
class Value
{
public:
    using Array = std::vector<Value>;
    using Member = std::pair<std::string, Value>;
    using Object = std::vector<Member>;

    enum class Kind { null, boolean, integer, number, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    explicit Value(bool b) : data(b) {}
    explicit Value(int i) : data(static_cast<std::int64_t>(i)) {}
    explicit Value(std::int64_t i) : data(i) {}
    explicit Value(double d) : data(d) {}
    explicit Value(std::string s) : data(std::move(s)) {}
    explicit Value(char const* s) : data(std::string(s)) {}
    explicit Value(Array a) : data(std::move(a)) {}
    explicit Value(Object o) : data(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data.index()); }
    bool isNull() const { return kind() == Kind::null; }

    bool const* boolean() const { return std::get_if<bool>(&data); }
    std::int64_t const* integer() const { return std::get_if<std::int64_t>(&data); }
    double const* number() const { return std::get_if<double>(&data); }
    std::string const* string() const { return std::get_if<std::string>(&data); }
    Array const* array() const { return std::get_if<Array>(&data); }
    Object const* object() const { return std::get_if<Object>(&data); }
    Array* array() { return std::get_if<Array>(&data); }
    Object* object() { return std::get_if<Object>(&data); }

    // The value of the first member named key of an object; null when this is
    // not an object or has no such member.
    Value const* member(std::string_view key) const;

    bool operator==(Value const&) const = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> data;
};

// Reads one JSON text (RFC 8259 with these rules): whitespace is space, tab,
// LF, VT, FF and CR; strings must be well-formed UTF-8 without raw control
// characters; only the standard escapes are known, surrogate pairs are joined
// and a lone surrogate or \u0000 is refused; a duplicate key in one object is
// refused (keys compared after decoding); numbers are '-'? digits, an optional
// fraction and an optional exponent, leading zeros allowed ("01" reads 1,
// "-0" reads 0); digits without fraction or exponent are an integer and must
// fit in 64 bits, others are doubles; nothing but whitespace may follow the
// value. Containers nest at most maxDepth deep. Empty on any fault.
[[nodiscard]] std::optional<Value> read(std::string_view text, int maxDepth = 64);

// Decodes one JSON string token, quotes included, by the reader's rules.
[[nodiscard]] std::optional<std::string> decodeString(std::string_view token);

// The canonical text: members sorted by the bytes of their keys, no
// whitespace outside strings, strings as writeString, integers in decimal,
// doubles as serialiseDouble (non-finite ones as null).
std::string canonical(Value const& value);

// The multi-line text: CR LF line breaks, two spaces of indentation per
// level, members in their order, "key": value with one space after the colon.
std::string multiLine(Value const& value);

// A JSON string of text: quotation mark and backslash escaped, backspace, tab,
// LF, FF and CR as \b \t \n \f \r, every other byte below 0x20 as \u00xx
// (lower-case hex), everything else as its UTF-8 bytes. A byte that is not
// part of well-formed UTF-8 is written as U+FFFD, so the text is always
// valid JSON.
std::string writeString(std::string_view text);

// A finite double in the shortest of JUCE's serialised forms, with at most 15
// decimal places: fixed notation between 1e-5 and 1e6 ("364.0", "0.5"),
// scientific outside it ("1.0e7", "1.5e-6").
std::string serialiseDouble(double value);

}
