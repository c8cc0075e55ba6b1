/*
 * Shared helpers for the updater client tests: a Unix socket listener in a temporary directory,
 * length-prefixed framing, a process-wide ChannelLog, a BackOffLog for back-off waits, and channel
 * factories. The recording channels wrap a real UnixChannel and log each connect, decoded write
 * and decoded read into ChannelLog with a steady_clock time stamp, which the tests then count and
 * order. BackOffLog plugs into the client's test hooks, records each wait the client chooses and
 * can replace it with its stretch value.
 */
#include "ClientTestSupport.h"

#include "plugin/updater/client/UnixChannel.h"
#include "update/protocol/socket/UpdaterSnapshot.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::test {

using namespace std::chrono_literals;

Listener::Listener() : dir("qw-chan"), socket(dir / "updater.sock")
{
    listen();
}

// Pads the directory prefix with 'p' to exactly pathLength characters: prefix "/tmp/x/" (7 chars)
// with length 10 gives "/tmp/x/ppp"; throws when the prefix alone reaches that length.
Listener::Listener(std::size_t pathLength) : dir("qw-chan")
{
    auto const prefix = dir.path().string() + "/";
    if (prefix.size() >= pathLength)
        throw std::runtime_error("listener path");
    socket = prefix + std::string(pathLength - prefix.size(), 'p');
    listen();
}

void Listener::listen()
{
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const text = socket.string();
    // The path needs a spare byte for its terminator, so a length equal to sun_path's size is
    // refused; address was zeroed, so the copy ends terminated.
    if (fd < 0 || text.size() >= sizeof address.sun_path)
        throw std::runtime_error("listener");
    std::memcpy(address.sun_path, text.data(), text.size());
    // Allows a backlog of 8 pending connections.
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("listener bind");
}

Listener::~Listener()
{
    if (fd >= 0)
        ::close(fd);
}

int Listener::accept()
{
    pollfd entry { fd, POLLIN, 0 };
    // Waits at most 2000 ms; a timeout or poll error returns -1 instead of blocking in accept.
    if (::poll(&entry, 1, 2000) != 1)
        return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void sendAll(int fd, std::vector<std::byte> const& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead of
        // SIGPIPE, and any error or zero-byte send throws.
        auto const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send");
        sent += static_cast<std::size_t>(n);
    }
}

std::vector<std::byte> frameOf(std::string const& text)
{
    // Four-byte big-endian length, then the text: "abc" becomes 00 00 00 03 followed by its three
    // bytes.
    auto const n = static_cast<std::uint32_t>(text.size());
    std::vector<std::byte> out { std::byte(n >> 24), std::byte(n >> 16), std::byte(n >> 8), std::byte(n) };
    for (char c : text)
        out.push_back(static_cast<std::byte>(c));
    return out;
}

ChannelLog& ChannelLog::shared()
{
    // Function-local static, so every channel and test in the process shares one log.
    static ChannelLog log;
    return log;
}

void ChannelLog::reset()
{
    std::lock_guard lock(mutex);
    log.clear();
}

void ChannelLog::add(ChannelEvent event)
{
    std::lock_guard lock(mutex);
    log.push_back(std::move(event));
}

std::vector<ChannelEvent> ChannelLog::events() const
{
    std::lock_guard lock(mutex);
    return log;
}

std::size_t ChannelLog::count(ChannelEvent::Kind kind, int command) const
{
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto const& event : log)
        n += event.kind == kind && (command < 0 || event.command == command) ? 1 : 0;
    return n;
}

BackOffLog::BackOffLog()
{
    // Called with the wait the client chose; records it in milliseconds.
    hooks.onBackOff = [this](std::chrono::steady_clock::duration chosen) {
        {
            std::lock_guard lock(mutex);
            log.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(chosen));
        }
        auto const stretched = stretch.load();
        // A nonzero stretch, in steady_clock ticks, replaces the chosen wait; zero keeps it.
        return stretched != 0 ? std::chrono::steady_clock::duration(stretched) : chosen;
    };
}

std::vector<std::chrono::milliseconds> BackOffLog::waits() const
{
    std::lock_guard lock(mutex);
    return log;
}

std::size_t BackOffLog::count() const
{
    std::lock_guard lock(mutex);
    return log.size();
}

std::vector<std::chrono::milliseconds> backOffSchedule(std::size_t n)
{
    std::vector<std::chrono::milliseconds> out;
    auto wait = 25ms;
    for (std::size_t i = 0; i < n; ++i)
    {
        out.push_back(wait);
        // Doubling capped at 1000 ms: n = 9 gives 25, 50, 100, 200, 400, 800, 1000, 1000, 1000.
        wait = std::min<std::chrono::milliseconds>(wait * 2, 1000ms);
    }
    return out;
}

namespace {

class RecordingChannel final : public update::UpdaterChannel
{
public:
    explicit RecordingChannel(bool refuse) : refuseConnect(refuse) {}

    bool connect(std::string_view endpoint, Deadline deadline) override
    {
        // Logged before the real connect, so refused and failed attempts still count as connects.
        ChannelLog::shared().add({ ChannelEvent::connect, std::chrono::steady_clock::now(), -1, {} });
        return ! refuseConnect && real.connect(endpoint, deadline);
    }

    bool write(std::span<const std::byte> bytes, Deadline deadline) override
    {
        ChannelEvent event { ChannelEvent::write, std::chrono::steady_clock::now(), -1, {} };
        // Decodes the outgoing frame to log its command index and, for a check, its request id;
        // bytes that do not decode are logged with command -1.
        auto const decoded = update::decodeCommand(bytes);
        if (decoded.command)
        {
            event.command = static_cast<int>(decoded.command->index());
            if (auto const* check = std::get_if<update::CheckCommand>(&*decoded.command))
                event.detail = check->requestId;
        }
        ChannelLog::shared().add(event);
        return real.write(bytes, deadline);
    }

    update::ChannelReadResult read(Deadline deadline) override
    {
        // Only complete frames are logged, with the reply's message or "<undecodable>".
        auto result = real.read(deadline);
        if (result.status == update::ChannelReadStatus::frameReady)
        {
            auto const decoded = update::decodeSnapshot(result.bytes);
            ChannelLog::shared().add({ ChannelEvent::read, std::chrono::steady_clock::now(), -1,
                                       decoded.snapshot ? decoded.snapshot->message : std::string("<undecodable>") });
        }
        return result;
    }

    void interrupt() noexcept override { real.interrupt(); }

private:
    bool refuseConnect = false;
    update::UnixChannel real;
};

}

std::shared_ptr<update::UpdaterChannel> recordingChannel()
{
    return std::make_shared<RecordingChannel>(false);
}

// Same channel as recordingChannel, but a separate factory, which the tests use to get a
// connection of its own.
std::shared_ptr<update::UpdaterChannel> otherRecordingChannel()
{
    return std::make_shared<RecordingChannel>(false);
}

std::shared_ptr<update::UpdaterChannel> refusingChannel()
{
    // Logs each connect attempt, then reports it refused without touching the socket.
    return std::make_shared<RecordingChannel>(true);
}

}
