/*
 * Implements the updater channel on a non-blocking AF_UNIX stream socket. Every wait goes through
 * waitFor, which polls the socket together with the read end of a wake-up pipe. interrupt() sets a
 * flag and writes a byte into that pipe; because the byte is never read back, every later poll
 * also sees it and fails. read() assembles length-prefixed frames in frameBuffer, and received
 * counts the bytes held across calls.
 */
#include "plugin/updater/client/UnixChannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::update {

namespace {

constexpr std::size_t prefixBytes = 4;
constexpr std::uint32_t maxPayload = 65532;
constexpr std::size_t maxPathBytes = sizeof(sockaddr_un::sun_path) - 1; // 107

}

UnixChannel::UnixChannel()
{
    resetFrame();
    int fds[2];
    // If the pipe cannot be made, wakeReadFd stays invalid and connect refuses every attempt.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeReadFd.reset(fds[0]);
        wakeWriteFd.reset(fds[1]);
    }
}

UnixChannel::~UnixChannel()
{
    closeSocket();
}

void UnixChannel::closeSocket()
{
    socketFd.reset();
}

void UnixChannel::resetFrame()
{
    frameBuffer.assign(prefixBytes, std::byte { 0 });
    received = 0;
}

int UnixChannel::pollSliceMs(std::chrono::steady_clock::duration remaining)
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    // For example, 0.4 ms left gives 1, 37.9 ms gives 37 and 250 ms gives 100.
    if (ms < 1)
        return 1;
    return ms > 100 ? 100 : static_cast<int>(ms);
}

UnixChannel::WaitEnd UnixChannel::waitFor(int fd, short events, Deadline deadline)
{
    for (;;)
    {
        // The flag is checked before every slice, so an interrupt is seen even on a channel whose
        // pipe could not be written.
        if (interrupted.load())
            return WaitEnd::failed;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WaitEnd::deadline;

        pollfd entries[2] = { { fd, events, 0 }, { wakeReadFd.get(), POLLIN, 0 } };
        int const ready = ::poll(entries, 2, pollSliceMs(deadline - now));
        if (ready > 0)
        {
            // A wake-up byte, a late interrupt, or only events that were not asked for, such as
            // POLLHUP or POLLERR, all end the wait as failed.
            if (entries[1].revents == 0 && ! interrupted.load() && (entries[0].revents & events) != 0)
                return WaitEnd::ready;
            return WaitEnd::failed;
        }
        if (ready < 0 && errno != EINTR)
            return WaitEnd::failed;
    }
}

bool UnixChannel::wait(int fd, short events, Deadline deadline)
{
    return waitFor(fd, events, deadline) == WaitEnd::ready;
}

bool UnixChannel::connect(std::string_view endpoint, Deadline deadline)
{
    closeSocket();
    resetFrame();
    // These are rejected before any socket is made: a spent channel, an empty path (as
    // defaultEndpoint gives without a runtime directory), a path too long for sun_path, or a
    // missing wake-up pipe.
    if (interrupted.load() || endpoint.empty() || endpoint.size() > maxPathBytes || ! wakeReadFd.valid())
        return false;

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (! fd.valid() || interrupted.load())
        return false;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and the path was bounded above, so a terminating zero always
    // follows the copied path.
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());

    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0)
    {
        socketFd = std::move(fd);
        if (interrupted.load())
        {
            closeSocket();
            return false;
        }
    }
    else if (errno == EINPROGRESS)
    {
        // For a non-blocking socket, EINPROGRESS means the connection finishes later; writability
        // then marks its end, whether it succeeded or not, and SO_ERROR below tells which.
        socketFd = std::move(fd);
        if (interrupted.load() || ! wait(socketFd.get(), POLLOUT, deadline))
        {
            closeSocket();
            return false;
        }
    }
    else
        return false;

    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socketFd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        return true;
    closeSocket();
    return false;
}

void UnixChannel::adoptForTesting(int fd)
{
    closeSocket();
    resetFrame();
    socketFd.reset(fd);
}

bool UnixChannel::write(std::span<const std::byte> bytes, Deadline deadline)
{
    std::size_t sent = 0;
    // A short send leaves sent behind the end, and the loop waits for writability again before
    // sending the rest.
    while (sent < bytes.size())
    {
        if (! socketFd.valid() || ! wait(socketFd.get(), POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE raised in the
        // host process.
        auto const n = ::send(socketFd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

ChannelReadResult UnixChannel::read(Deadline deadline)
{
    // Fills the buffer up to `target` bytes; nothing on success.
    auto fill = [&](std::size_t target) -> std::optional<ChannelReadStatus> {
        // received lives in the channel, so bytes from a read that timed out are kept and the next
        // call continues the same frame.
        while (received < target)
        {
            if (! socketFd.valid())
                return ChannelReadStatus::failed;
            switch (waitFor(socketFd.get(), POLLIN, deadline))
            {
            case WaitEnd::ready: break;
            case WaitEnd::deadline: return ChannelReadStatus::timedOut;
            case WaitEnd::failed: return ChannelReadStatus::failed;
            }
            auto const n = ::recv(socketFd.get(), frameBuffer.data() + received, target - received, 0);
            if (n > 0)
                received += static_cast<std::size_t>(n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                return ChannelReadStatus::failed;
        }
        return std::nullopt;
    };

    if (auto const status = fill(prefixBytes))
        return { *status, {} };

    // The prefix is big-endian: bytes 00 00 01 02 give a length of 258, so the buffer grows to 262
    // and fill waits for 258 more bytes.
    std::uint32_t const length = (std::to_integer<std::uint32_t>(frameBuffer[0]) << 24)
        | (std::to_integer<std::uint32_t>(frameBuffer[1]) << 16)
        | (std::to_integer<std::uint32_t>(frameBuffer[2]) << 8)
        | std::to_integer<std::uint32_t>(frameBuffer[3]);
    if (length > maxPayload)
        return { ChannelReadStatus::failed, {} };

    frameBuffer.resize(prefixBytes + length, std::byte { 0 });
    if (auto const status = fill(prefixBytes + length))
        return { *status, {} };

    // The whole buffer moves into the result, and resetFrame then gives the channel a fresh 4-byte
    // buffer for the next frame.
    ChannelReadResult result { ChannelReadStatus::frameReady, std::move(frameBuffer) };
    resetFrame();
    return result;
}

void UnixChannel::interrupt() noexcept
{
    interrupted.store(true);
    // The pipe is non-blocking and the write's result is ignored, so interrupt does not block even
    // when the pipe is full.
    if (wakeWriteFd.valid())
    {
        unsigned char const byte = 1;
        [[maybe_unused]] auto const ignored = ::write(wakeWriteFd.get(), &byte, 1);
    }
}

std::shared_ptr<UpdaterChannel> makePlatformUpdaterChannelForTesting()
{
    return std::make_shared<UnixChannel>();
}

std::string defaultEndpoint(std::string override)
{
    if (! override.empty())
        return override;
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty runtime directory gives an empty path, which connect refuses.
    if (runtime == nullptr || *runtime == '\0')
        return {};
    return std::string(runtime) + "/quarrow-works/updater.sock";
}

}
