#pragma once

// The plug-in's shared connection to the per-user updater service.
//
// Every handle of one process that resolves to the same socket path (and
// channel factory) shares one Impl: one connection, one worker thread, one
// command queue, one table of pending checks and one published snapshot. The
// worker registers the union of the handles' product ids, asks for the
// service's state, sends what the handles queue, keeps the connection alive
// with heartbeats while a check waits, publishes every snapshot it reads and
// reconnects with back-off (25 ms doubling to 1 s) when the service is absent
// or refuses the host.
//
// Callers never block on the worker: snapshot() is an atomic shared-pointer load, and the
// queueing operations only try their lock and report refusal as false (busy
// lock, 64 queued commands, 64 pending checks, or disposal under way). The
// price is that a command can be refused under contention; the editor simply
// sees its effect, or its absence, in later snapshots.
//
// Threads: any thread may use a handle. Check callbacks run on the worker
// thread (on the disposing thread for the final sweep) with no lock held;
// they may queue commands but must not release the process's last handle,
// since disposal joins the worker. A callback that throws is contained: the
// other callbacks still run and the worker goes on.

#include "plugin/updater/client/UpdaterChannel.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qw::update {

// Seams for tests. onQueueLocked, when set, is called by each of the five
// plain queueing operations right after taking the queue lock and before its
// capacity test, so a test can hold an operation there. onBackOff, when set,
// is called by the worker with each wait it is about to make before a new
// attempt, and the worker waits what it returns instead: a test reads the
// schedule there, or stretches a wait that disposal must cut short.
struct UpdaterClientTestHooks
{
    std::function<void()> onQueueLocked;
    std::function<std::chrono::steady_clock::duration(std::chrono::steady_clock::duration)> onBackOff;
};

using UpdaterChannelFactory = std::shared_ptr<UpdaterChannel> (*)();
using CheckCallback = std::function<void(std::shared_ptr<const UpdaterSnapshot>)>;

class UpdaterClient
{
public:
    struct Impl;

    // The handle for a product on the socket at `endpoint` (empty: the default
    // path under $XDG_RUNTIME_DIR). Starts the shared worker when this is the
    // first live handle for that path.
    static UpdaterClient acquire(std::string endpoint, std::string productId);

    // As acquire, with a channel factory (null: unix sockets) and test hooks.
    // The factory is part of the sharing key; the hooks are not: a later
    // acquisition for the same key gets the existing client and its hooks.
    static UpdaterClient acquireForTesting(std::string endpoint, std::string productId,
                                           UpdaterChannelFactory channelFactory, UpdaterClientTestHooks* hooks);

    UpdaterClient(UpdaterClient&& other) noexcept;
    UpdaterClient& operator=(UpdaterClient&& other) noexcept;
    UpdaterClient(UpdaterClient const&) = delete;
    UpdaterClient& operator=(UpdaterClient const&) = delete;
    // Releases the shared client; the product stays registered while others
    // hold it. The last handle stops the worker and completes pending checks
    // with an empty pointer before it returns.
    ~UpdaterClient();

    // The last snapshot the service sent (the default record until then);
    // never null, never waits.
    std::shared_ptr<const UpdaterSnapshot> snapshot() const;

    // Queue one command; false when refused (nothing queued).
    [[nodiscard]] bool check();
    [[nodiscard]] bool retry();
    [[nodiscard]] bool heartbeat();
    [[nodiscard]] bool respond(UpdateDecision decision);
    [[nodiscard]] bool setMode(UpdateMode mode);

    // Queues a check with a fresh request id and keeps the callback until the
    // service answers it (the answering snapshot) or, first, a connection
    // attempt fails or the connection it was written on ends (an empty
    // pointer); a check not yet written when a connection ends goes out on
    // the next one. On false the callback was not kept and is
    // never called.
    [[nodiscard]] bool check(CheckCallback callback);

    std::string const& product() const { return productId; }

private:
    UpdaterClient(std::shared_ptr<Impl> impl, std::string productId);

    std::shared_ptr<Impl> impl;
    std::string productId;
};

}
