#pragma once

// The updater service's claim on its directory in the user's runtime
// directory: $XDG_RUNTIME_DIR/quarrow-works, reached from "/" one component at
// a time without following a link, made 0700 and the user's, with the
// single-instance lock updater.lock (0600) inside it held exclusively. The
// socket server claims it before it touches its socket node, so a second
// instance, or a directory another user could write, ends the start before
// anything is moved aside.

#include "update/protocol/socket/UniqueFd.h"

#include <filesystem>

namespace qw::update {

enum class RuntimeDirectoryStatus
{
    claimed,
    // The runtime directory is not an absolute, lexically normal path below "/".
    badPath,
    // A component is a link or no directory; the runtime directory is not the
    // user's with mode 0700; the service directory or the lock is not the
    // user's own directory or file (a lock with another link included).
    unsafeDirectory,
    // Another instance holds the lock.
    locked,
    systemCallFailed,
};

struct RuntimeDirectoryClaim
{
    RuntimeDirectoryStatus status = RuntimeDirectoryStatus::systemCallFailed;
    // The service directory (quarrow-works) and the held lock inside it; both
    // invalid unless claimed.
    UniqueFd directory;
    UniqueFd lock;
};

// The name of the service directory in the runtime directory.
inline constexpr char const* serviceDirectoryName = "quarrow-works";

// Claims the service directory in `runtimeDirectory`, creating it when it is
// missing. The claim holds the lock for as long as its descriptors stay open.
[[nodiscard]] RuntimeDirectoryClaim claimRuntimeDirectory(std::filesystem::path const& runtimeDirectory);

}
