#pragma once

// The byte channel under the plug-in's updater client: whole updater socket
// frames (a 4-byte big-endian length, then at most 65532 bytes) over one
// connection. Every blocking operation takes an absolute deadline on the
// steady clock, and interrupt() from any other thread cuts every current and
// later wait short, so the worker that owns a channel can always be stopped.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qw::update {

enum class ChannelReadStatus : int
{
    frameReady = 0,
    timedOut = 1,
    failed = 2,
};

struct ChannelReadResult
{
    ChannelReadStatus status = ChannelReadStatus::failed;
    // With frameReady: one whole frame, length prefix included; else empty.
    std::vector<std::byte> bytes;
};

class UpdaterChannel
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    virtual ~UpdaterChannel() = default;

    // Opens a new connection to the socket path; true when connected.
    [[nodiscard]] virtual bool connect(std::string_view endpoint, Deadline deadline) = 0;
    // True when every byte went out before the deadline.
    [[nodiscard]] virtual bool write(std::span<const std::byte> bytes, Deadline deadline) = 0;
    // The next whole frame, timedOut (partial data stays buffered), or failed.
    [[nodiscard]] virtual ChannelReadResult read(Deadline deadline) = 0;
    // Any thread, any time, never throws; the channel is spent afterwards.
    virtual void interrupt() noexcept = 0;
};

// A fresh unix-socket channel, as the client's worker makes for itself. Its
// signature is that of the channel factory tests give the client.
std::shared_ptr<UpdaterChannel> makePlatformUpdaterChannelForTesting();

}
