#pragma once

// Sealed in-memory files: the one form in which package and evidence bytes
// travel from the service to an installer and from there to the install
// agent. Once the four seals (seal, shrink, grow, write) are on, nobody -- this
// process, a child, or whoever receives a duplicate -- can change, resize or
// reseal the contents, so bytes proved once stay proved.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qw::update {

// F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE.
inline constexpr int allFileSeals = 15;

// A new close-on-exec memory file that allows sealing, or -1.
int createSealableMemoryFile(char const* name);

// Adds the four seals in one call. False leaves the file as it was.
bool addAllSeals(int fd);

// True when the descriptor's seals include all four.
bool hasAllSeals(int fd);

// A sealed memory file holding exactly `bytes` (writes continued after partial
// writes), or -1; nothing is left open on failure.
int sealedMemoryFileWith(char const* name, std::span<std::byte const> bytes);

// SHA-256 of bytes 0 to size - 1 of the descriptor as 64 lower-case hex
// digits, read with positioned reads (the offset is never used or moved).
// Empty -- which never equals a digest -- when a read fails or ends early, or
// when the descriptor holds anything after `size` bytes.
std::string descriptorSha256(int fd, std::uint64_t size);

}
