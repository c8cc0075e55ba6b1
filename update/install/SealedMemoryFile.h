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
[[nodiscard]] int createSealableMemoryFile(char const* name);

// Adds the four seals in one call. False leaves the file as it was.
[[nodiscard]] bool addAllSeals(int fd);

// True when the descriptor's seals include all four.
[[nodiscard]] bool hasAllSeals(int fd);

// Copies bytes 0 to size - 1 of `from` into `to` at the same offsets with
// positional reads and writes in blocks of 65536 bytes (so neither offset
// moves), then requires `from` to end exactly at size and flushes `to`.
[[nodiscard]] bool copyDescriptor(int from, int to, std::uint64_t size);

// SHA-256 of exactly bytes 0 to size - 1 of the descriptor, read with
// positional reads in blocks of 65536 bytes, as 64 lower-case hexadecimal
// digits; empty (never equal to a digest) when the file is shorter or longer
// or cannot be read.
std::string hashDescriptor(int fd, std::uint64_t size);

// Writes all of bytes at the descriptor's offset, continuing after partial
// and interrupted writes; false on an error or a write of 0 bytes.
[[nodiscard]] bool writeAll(int fd, std::span<std::byte const> bytes);

// A sealed memory file holding exactly `bytes` (writes continued after partial
// writes), or -1; nothing is left open on failure.
[[nodiscard]] int sealedMemoryFileWith(char const* name, std::span<std::byte const> bytes);

}
