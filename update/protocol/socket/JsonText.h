#pragma once

// Byte-level pieces of JSON text that the socket codec and the update
// documents' JSON module share: UTF-8 well-formedness, the UTF-8 bytes of a
// code point, and the escape of one byte inside a string. The readers and
// writers built on them keep their own rules (whitespace, depth, numbers, what
// happens to malformed bytes), so only these pieces live here. No JUCE.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qw::update {

// Length of the well-formed UTF-8 sequence starting at text[i] (RFC 3629: no
// overlong form, no surrogate, nothing above U+10FFFF, not cut off), or 0.
// i must be inside text.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// True when every byte of text belongs to a well-formed UTF-8 sequence.
bool isWellFormedUtf8(std::string_view text);

// Appends the UTF-8 bytes of a code point up to U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Appends one byte of a JSON string's content: quotation mark and backslash
// escaped, backspace, tab, LF, FF and CR as \b \t \n \f \r, every other byte
// below 0x20 as \u00xx (lower-case hex), any other byte as it is.
void appendEscapedByte(std::string& out, unsigned char byte);

}
