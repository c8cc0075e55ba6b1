/*
 * Connects to a unix stream socket and reads length-prefixed frames through one private buffer
 * that fill() grows and readFrame() or drain() empty. fill() waits with poll until a deadline and
 * appends what one recv returns. readFrame() calls it until the 4-byte big-endian prefix and its
 * whole payload are buffered, and keeps any later bytes for the next call. A failed connect leaves
 * the descriptor at -1, which connected() reports. openDescriptors() lists this process's open
 * descriptors from /proc/self/fd.
 */
#include "tests/support/UnixSocketClient.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::test {

UnixSocketClient::UnixSocketClient(std::filesystem::path const& socket)
{
    sockaddr_un address {};
    auto const& text = socket.native();
    // A path as long as sun_path would leave no room for the terminating zero that the zeroed
    // struct supplies, so the client stays unconnected with fd -1.
    if (text.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        close();
}

UnixSocketClient::~UnixSocketClient()
{
    close();
}

void UnixSocketClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool UnixSocketClient::send(std::span<const std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, so send()
        // returns false and the test process keeps running.
        ssize_t const n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is treated like an error, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        done += (std::size_t) n;
    }
    return true;
}

int UnixSocketClient::fill(std::chrono::steady_clock::time_point until)
{
    for (;;)
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A deadline that has passed counts as a timeout. One less than a millisecond away
        // truncates to 0, so poll returns at once and also reports a timeout.
        if (left.count() < 0)
            return 0;
        pollfd p { fd, POLLIN, 0 };
        int const ready = ::poll(&p, 1, (int) left.count());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ready == 0 ? 0 : -1;
        std::byte chunk[65536];
        ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // recv returning 0 means end of file; it is reported as -1 (closed), the same as an error.
        if (n <= 0)
            return -1;
        buffer.insert(buffer.end(), chunk, chunk + n);
        return 1;
    }
}

std::optional<std::vector<std::byte>> UnixSocketClient::readFrame(std::chrono::milliseconds timeout)
{
    auto const until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (buffer.size() >= 4)
        {
            // Example: prefix bytes 00 00 01 02 give n = 258, so the frame is returned, prefix
            // included, once 262 bytes are buffered.
            std::size_t const n = ((std::size_t) buffer[0] << 24) | ((std::size_t) buffer[1] << 16)
                                | ((std::size_t) buffer[2] << 8) | (std::size_t) buffer[3];
            if (buffer.size() >= n + 4)
            {
                std::vector<std::byte> frame(buffer.begin(), buffer.begin() + (std::ptrdiff_t) (n + 4));
                buffer.erase(buffer.begin(), buffer.begin() + (std::ptrdiff_t) (n + 4));
                return frame;
            }
        }
        // A timeout and a close both give nothing, and bytes already buffered stay for a later
        // call.
        if (fill(until) <= 0)
            return std::nullopt;
    }
}

UnixSocketClient::Drained UnixSocketClient::drain(std::chrono::milliseconds timeout)
{
    auto const until = std::chrono::steady_clock::now() + timeout;
    Drained result;
    for (;;)
    {
        int const r = fill(until);
        if (r <= 0)
        {
            // The loop ends only on a timeout (closed false) or on a close or error (closed true).
            // Everything buffered, including a partial frame left by readFrame, is handed over.
            result.closed = r < 0;
            result.received = std::move(buffer);
            buffer.clear();
            return result;
        }
    }
}

std::set<int> openDescriptors()
{
    std::set<int> out;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return out;
    // The directory stream holds a descriptor of its own while listing, so it is left out of the
    // set.
    int const own = ::dirfd(directory);
    while (auto const* entry = ::readdir(directory))
    {
        // Skips the "." and ".." entries, whose names stoi cannot parse.
        if (entry->d_name[0] == '.')
            continue;
        int const n = std::stoi(entry->d_name);
        if (n != own)
            out.insert(n);
    }
    ::closedir(directory);
    return out;
}

}
