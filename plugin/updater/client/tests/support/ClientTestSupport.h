#pragma once

// What the channel and client tests share: a bare listening unix socket to
// play a peer by hand, and channels that the client's
// plain-function factories can hand out while a test watches them.

#include "plugin/updater/client/UpdaterChannel.h"
#include "plugin/updater/client/UpdaterClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "update/protocol/socket/UpdaterCommand.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qw::test {

// A listening socket in a temporary directory; accepts one peer at a time.
class Listener
{
public:
    Listener();
    // One whose path has exactly this many bytes (the name is padded).
    explicit Listener(std::size_t pathLength);
    ~Listener();
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    std::string path() const { return socket.string(); }
    // The next peer's descriptor (the caller closes it), or -1 after 2 s.
    int accept();

private:
    void listen();

    TempDir dir;
    std::filesystem::path socket;
    int fd = -1;
};

// Sends all bytes on a descriptor.
void sendAll(int fd, std::vector<std::byte> const& bytes);
std::vector<std::byte> frameOf(std::string const& text);

// What a recording channel saw: each connect and write (decoded back into the
// command it carried) and each snapshot frame read, with its time.
struct ChannelEvent
{
    enum Kind { connect, write, read } kind;
    std::chrono::steady_clock::time_point at;
    int command = -1;        // the command's alternative index, for writes
    std::string detail;      // request id of a check, message of a read snapshot
};

class ChannelLog
{
public:
    static ChannelLog& shared();
    void reset();
    void add(ChannelEvent event);
    std::vector<ChannelEvent> events() const;
    std::size_t count(ChannelEvent::Kind kind, int command = -1) const;

private:
    mutable std::mutex mutex;
    std::vector<ChannelEvent> log;
};

// The waits the client's worker chose before each new attempt, through its
// test hooks (give `hooks` to acquireForTesting; it must outlive the client).
// With `stretch` set, the worker waits that long instead.
class BackOffLog
{
public:
    BackOffLog();
    BackOffLog(BackOffLog const&) = delete;
    BackOffLog& operator=(BackOffLog const&) = delete;

    std::vector<std::chrono::milliseconds> waits() const;
    std::size_t count() const;

    update::UpdaterClientTestHooks hooks;
    std::atomic<std::chrono::steady_clock::rep> stretch { 0 }; // steady-clock ticks; 0: as chosen

private:
    mutable std::mutex mutex;
    std::vector<std::chrono::milliseconds> log;
};

// The schedule of the first `n` waits: 25 ms doubling to 1 s, then 1 s.
std::vector<std::chrono::milliseconds> backOffSchedule(std::size_t n);

// A real unix channel whose every call is logged in ChannelLog::shared().
std::shared_ptr<update::UpdaterChannel> recordingChannel();
// A second factory with the same behaviour (a different sharing key).
std::shared_ptr<update::UpdaterChannel> otherRecordingChannel();
// A channel whose connect always fails (logged as a connect).
std::shared_ptr<update::UpdaterChannel> refusingChannel();

}
