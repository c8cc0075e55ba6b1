#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace qw::core {

// The largest state block a user preset may carry. A preset file is capped at
// the same size, so a text that claims more cannot be genuine.
inline constexpr std::size_t kMaxStateBytes = 1u << 20;

// Decodes the framework's MemoryBlock text encoding ("<byte count>." followed
// by six bits per character, least significant bit first, from the alphabet
// ".A-Za-z0-9+"). Unlike juce::MemoryBlock::fromBase64Encoding, which allocates
// whatever length the prefix claims and skips characters it does not know, this
// checks the whole text before it allocates: a decimal prefix of at most
// kMaxStateBytes, exactly (8 * n + 5) / 6 body characters, every one of them in
// the alphabet. Anything else gives no value.
[[nodiscard]] std::optional<juce::MemoryBlock> decodeStateText(std::string_view text);

}
