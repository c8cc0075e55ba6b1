/*
 * Decodes the framework's MemoryBlock text only after the whole text has passed its checks. It
 * reads a bounded decimal length up to the first dot, requires exactly the body length that count
 * implies, and rejects any body character outside the alphabet. Only then does it allocate a
 * zeroed block of that length and write in the set bits.
 */
#include "plugin/processor/StateText.h"

#include <array>
#include <cstdint>

namespace qw::core {
namespace {

constexpr std::string_view kAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Every byte starts at -1 and each alphabet character then gets its position, so a negative entry
// later marks a character that is not allowed.
constexpr std::array<std::int8_t, 256> makeDecodingTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecodingTable = makeDecodingTable();

// Reads the decimal length prefix; no sign, no blanks, at least one digit.
std::optional<std::size_t> readLength(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;

    std::size_t value = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        // Checking after every digit keeps the value from ever overflowing: a long run of digits
        // fails as soon as it passes kMaxStateBytes.
        if (value > kMaxStateBytes)
            return std::nullopt;
    }
    return value;
}

}

std::optional<juce::MemoryBlock> decodeStateText(std::string_view text)
{
    auto const dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;

    auto const length = readLength(text.substr(0, dot));
    if (! length)
        return std::nullopt;

    auto const body = text.substr(dot + 1);
    // The body must hold whole characters for 8 bits per byte, rounded up: 3 bytes give 24 bits
    // and (24 + 5) / 6 = 4 characters, and 1 byte gives (8 + 5) / 6 = 2 characters.
    if (body.size() != (8 * *length + 5) / 6)
        return std::nullopt;

    for (char c : body)
        if (kDecodingTable[static_cast<unsigned char>(c)] < 0)
            return std::nullopt;

    // The block starts zeroed, so the loop below only has to set the one bits.
    juce::MemoryBlock block(*length, true);
    auto* bytes = static_cast<std::uint8_t*>(block.getData());
    std::size_t const totalBits = 8 * *length;

    for (std::size_t i = 0; i < body.size(); ++i)
    {
        auto const value = static_cast<unsigned>(kDecodingTable[static_cast<unsigned char>(body[i])]);
        for (unsigned bit = 0; bit < 6; ++bit)
        {
            auto const index = 6 * i + bit;
            // Bits past the last byte are padding and are dropped: for 1 byte, the second
            // character holds bits 6 to 11, and only bits 6 and 7 are kept.
            if (index >= totalBits)
                break;
            if ((value >> bit) & 1u)
                bytes[index / 8] = static_cast<std::uint8_t>(bytes[index / 8] | (1u << (index % 8)));
        }
    }
    return block;
}

}
