#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace qw::update {

// How an atomic write ended. Only `written` changed the target.
enum class AtomicWriteResult
{
    written,
    temporaryNotCreated,   // the temporary file exists already or cannot be made
    writeFailed,           // short write or failed fsync; temporary removed
    renameFailed,          // temporary removed, target unchanged
};

// Writes bytes to target atomically: the temporary file (in target's
// directory) is created exclusively without following links with mode 0600,
// written in full and synced, then renamed over target, and the directory is
// synced. A failed directory sync changes no result: the rename already made
// the new content the only one that can be seen.
AtomicWriteResult writeFileAtomically(std::filesystem::path const& target,
                                      std::filesystem::path const& temporary,
                                      std::span<std::byte const> bytes);

// Creates directory and every missing ancestor with mode 0700 (never the
// process umask's defaults). True when directory exists as a directory
// afterwards; existing directories keep their modes.
bool createPrivateDirectories(std::filesystem::path const& directory);

}
