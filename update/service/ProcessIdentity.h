#pragma once

// Identity of a peer process: its user id, process id and start time (field 22
// of /proc/<pid>/stat, clock ticks since boot), so that a recycled process id
// is never taken for the process that registered.
//
// Two readers of the stat file live here side by side, on purpose with
// different rules: the socket server's (one read of at most 4095 bytes,
// fields separated by single blanks, a start time of digits only) and the host
// monitor's (the first line, fields split at runs of white space, a start time
// read from its leading digits). They must not be merged: each side's
// behaviour on odd stat text is part of what it promises.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qw::update {

struct PeerIdentity
{
    std::uint32_t uid = 0;
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;

    bool operator==(PeerIdentity const&) const = default;
};

enum class PeerIdentityStatus : std::int32_t
{
    identified = 0,
    denied = 1,      // the failing call reported EACCES or EPERM
    unavailable = 2, // any other failure
};

struct PeerIdentityResult
{
    PeerIdentity identity; // all zero unless identified
    PeerIdentityStatus status = PeerIdentityStatus::unavailable;
};

// The socket server's rule for the text of one stat read: after the last ')'
// and the blank behind it, fields 3 to 21 each end at a single blank; field 22
// must be all decimal digits and fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> serverStatStartTime(std::string_view statText);

// The host monitor's rule for the first line of a stat file: the text two
// characters past the last ')' split at white space, the 20th piece read from
// its leading decimal digits (what follows them is ignored).
[[nodiscard]] std::optional<std::uint64_t> monitorStatStartTime(std::string_view statLine);

// The socket server's identification of a process it already knows the user
// id of (from the peer credentials): the given uid and pid with the start time.
[[nodiscard]] PeerIdentityResult readProcessIdentity(int pid, unsigned uid);

// The host monitor's identification of the peer of a connected unix socket:
// SO_PEERCRED, then the start time from the first line of the stat file.
[[nodiscard]] PeerIdentityResult platformIdentity(int fd);

}
