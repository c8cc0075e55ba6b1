#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace qw::test {

// A blocking-connect, poll-driven client of a unix stream socket for tests
// that talk length-prefixed frames (4-byte big-endian length, then payload)
// to a real server.
class UnixSocketClient
{
public:
    explicit UnixSocketClient(std::filesystem::path const& socket);
    ~UnixSocketClient();
    UnixSocketClient(UnixSocketClient const&) = delete;
    UnixSocketClient& operator=(UnixSocketClient const&) = delete;

    bool connected() const { return fd >= 0; }
    int descriptor() const { return fd; }

    // Writes all bytes; false when the peer has gone.
    bool send(std::span<const std::byte> bytes);

    // The next whole frame (prefix included), or nothing when none arrives in
    // time or the peer closed first.
    std::optional<std::vector<std::byte>> readFrame(std::chrono::milliseconds timeout);

    struct Drained
    {
        bool closed = false;              // the peer closed (end of file or reset)
        std::vector<std::byte> received;  // whatever arrived before
    };
    // Reads until the peer closes or the time runs out.
    Drained drain(std::chrono::milliseconds timeout);

    void close();

private:
    // Waits for bytes and appends them to `buffer`; 1 data, 0 timeout, -1 closed.
    int fill(std::chrono::steady_clock::time_point until);

    int fd = -1;
    std::vector<std::byte> buffer;
};

// The descriptor numbers open in this process (from /proc/self/fd).
std::set<int> openDescriptors();

}
