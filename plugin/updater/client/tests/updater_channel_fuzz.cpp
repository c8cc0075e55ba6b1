// Bytes from the service reach the plug-in through the channel's frame reader
// and the snapshot decoder. The input's first byte chooses how the rest is cut
// into the chunks that arrive on a socketpair; every frame the reader hands
// out must be a whole frame within the payload limit.

#include "plugin/updater/client/UnixChannel.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "tests/support/FuzzTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace qw::update;
    using namespace std::chrono_literals;
    if (size == 0)
        return 0;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    UnixChannel channel;
    channel.adoptForTesting(fds[0]);

    // 1 to 4096 bytes, but at most 32 chunks: each chunk ends in a 1 ms wait.
    std::size_t const chunk = std::max(std::size_t { 1 } << (data[0] % 13), size / 32 + 1);
    std::size_t at = 1;
    bool open = true;
    while (open && at < size)
    {
        std::size_t const n = std::min(chunk, size - at);
        if (::send(fds[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            std::abort();
        at += n;
        if (at == size)
            ::shutdown(fds[1], SHUT_WR);
        for (;;)
        {
            auto result = channel.read(std::chrono::steady_clock::now() + 1ms);
            if (result.status == ChannelReadStatus::timedOut)
                break;
            if (result.status == ChannelReadStatus::failed)
            {
                open = false;
                break;
            }
            auto const& b = result.bytes;
            if (b.size() < 4)
                std::abort();
            std::uint32_t const prefix = (std::to_integer<std::uint32_t>(b[0]) << 24)
                | (std::to_integer<std::uint32_t>(b[1]) << 16) | (std::to_integer<std::uint32_t>(b[2]) << 8)
                | std::to_integer<std::uint32_t>(b[3]);
            if (prefix > 65532 || b.size() != prefix + 4u)
                std::abort();
            (void) decodeSnapshot(b);
        }
    }
    ::close(fds[1]);
    return 0;
}
