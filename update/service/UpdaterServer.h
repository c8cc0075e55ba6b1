#pragma once

// The updater service's unix-socket server. Plug-in hosts of the same user
// connect to $XDG_RUNTIME_DIR/quarrow-works/updater.sock, register their
// product ids and send commands; the server answers through the operations it
// is built with and tells the host monitor which live process uses which
// product.
//
// One thread, non-blocking sockets and one poll every 250 ms. Every limit and
// deadline (16 connections, 5 s to complete a frame or deliver a reply, 5 s of
// silence for a registered host, two queued replies) ends in closing the
// connection without an answer: a misbehaving client can cost the server a
// place, never its memory or its loop.

#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "update/service/HostMonitor.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

struct UpdaterServerDependencies
{
    // Receives the registration notices; required, not owned, outlives the server.
    HostMonitor* hosts = nullptr;
    // Judges the sorted, de-duplicated product ids of a registration; required.
    std::function<bool(std::span<std::string const>)> validate;
    // Answers every command but RegisterHost, Heartbeat and a check with a
    // request id, with one framed reply (empty: no reply); required.
    std::function<std::vector<std::byte>(UpdaterCommand const&)> handle;
    // The clock of every deadline; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Told the new name whenever a socket node is moved aside; optional.
    std::function<void(std::string_view)> onQuarantined;
    // Starts a manual check for a request id and calls the function with the
    // snapshot and the success when it ends; optional.
    std::function<void(std::function<void(UpdaterSnapshot, bool)>)> check;
};

class UpdaterServer
{
public:
    // Status of start().
    enum Status : int
    {
        started = 0,
        badPath = 2,
        unsafeDirectory = 3,
        locked = 4,
        socketInTheWay = 5,
        quarantineFull = 6,
        systemCallFailed = 7,
    };

    // Touches no file and opens no descriptor.
    UpdaterServer(std::filesystem::path runtimeDirectory, UpdaterServerDependencies dependencies);
    // Stops and cleans up: the socket node is moved aside and the lock released.
    ~UpdaterServer();

    UpdaterServer(UpdaterServer const&) = delete;
    UpdaterServer& operator=(UpdaterServer const&) = delete;

    // Claims the service directory, takes the single-instance lock, moves a
    // stale socket aside and listens. Called once; after a failure the object
    // is only destroyed.
    [[nodiscard]] int start();

    // The client loop, until poll fails or a stop reaches it; the server is
    // then stopped and cleaned up.
    void run();

    // For tests: asks a running loop to end, from any thread. Only sets the
    // stop flag and wakes the loop; the loop's own thread closes everything.
    // The service never calls it.
    void requestStop();

    // The bound socket's path; empty until start() built it.
    std::filesystem::path socketPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}
