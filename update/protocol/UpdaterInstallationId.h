#pragma once

#include "update/protocol/DirectoryFiles.h"

#include <functional>
#include <string>

namespace qw::update {

// The installation id stored at path (an absolute path without "." or ".."
// components, symbolic links or a trailing separator), or a new one from
// generator, which is then stored there. Empty when it refuses.
//
// The directory is walked from "/" without following a link, missing
// directories are made with mode 0700, and the id is stored by the atomic
// replacement of DirectoryFiles.h (`calls` lets a test make one of its steps
// fail).
//
// A stored id is read only from a regular file of the effective user that is
// neither group- nor other-writable and holds exactly the 43 bytes of the id.
// Anything else at the path that is not a directory or a symbolic link (a
// damaged file, a FIFO, a socket, a device node) is replaced by a new id; the
// file is opened without blocking and checked again on the open descriptor,
// so nothing swapped in between is read or waited on.
std::string loadOrCreateUpdaterInstallationId(std::string const& path, std::function<std::string()> const& generator,
                                              ReplaceFileCalls calls = {});

// A new token from libsodium's random bytes: two 16-byte blocks with the
// version-4 and variant bits of a random UUID, as lower-case hex, first 43
// digits (the 13th is 4, the 17th one of 8 9 a b). Installation ids and
// request nonces are made this way. Empty when libsodium cannot start.
std::string makeRandomToken();

}
