#pragma once

// Internal to the updater client: the unix-socket channel and the socket path
// it is pointed at. Only the client and its tests include this header.
//
// The socket is non-blocking and paired with a wake-up pipe; every wait polls
// both in slices of at most 100 ms, so an interrupt ends a blocked wait at
// once instead of at the end of a slice. The price is one pipe per channel,
// and a channel that has been interrupted is spent: the client makes a new
// one for every connection attempt.

#include "plugin/updater/client/UpdaterChannel.h"
#include "update/protocol/socket/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace qw::update {

class UnixChannel final : public UpdaterChannel
{
public:
    UnixChannel();
    ~UnixChannel() override;

    UnixChannel(UnixChannel const&) = delete;
    UnixChannel& operator=(UnixChannel const&) = delete;

    [[nodiscard]] bool connect(std::string_view endpoint, Deadline deadline) override;
    [[nodiscard]] bool write(std::span<const std::byte> bytes, Deadline deadline) override;
    [[nodiscard]] ChannelReadResult read(Deadline deadline) override;
    void interrupt() noexcept override;

    // For tests: the connected socket, or -1.
    int descriptor() const { return socketFd.get(); }
    // For tests: takes over a connected stream socket (one end of a
    // socketpair, say) as if connect had made it.
    void adoptForTesting(int fd);

    // Waits until `fd` reports one of `events`; false on the deadline, an
    // interrupt, a wake-up byte or any other poll outcome.
    [[nodiscard]] bool wait(int fd, short events, Deadline deadline);

    // The poll time-out for what is left before the deadline: at least 1 ms,
    // at most 100 ms, whole milliseconds truncated.
    static int pollSliceMs(std::chrono::steady_clock::duration remaining);

private:
    enum class WaitEnd { ready, deadline, failed };
    WaitEnd waitFor(int fd, short events, Deadline deadline);
    void closeSocket();
    void resetFrame();

    UniqueFd socketFd;
    UniqueFd wakeReadFd;
    UniqueFd wakeWriteFd;
    std::atomic<bool> interrupted { false };
    std::vector<std::byte> frameBuffer;
    std::size_t received = 0;
};

// The socket path the client uses: a non-empty override unchanged, else
// $XDG_RUNTIME_DIR/quarrow-works/updater.sock, else empty (never connects).
std::string defaultEndpoint(std::string override);

}
