/*
 * Shares one updater-service connection among the process's products that name the same endpoint
 * and channel factory. Each acquire adds a product to a shared Impl. Its worker thread connects,
 * registers the sorted product ids, requests a snapshot, then alternates between writing the
 * queue's head and reading frames in 50 ms slices, publishing each decoded snapshot. Commands are
 * queued under a try-lock, so a caller gets false instead of waiting. Check callbacks get the
 * answering snapshot, or null when their connection ends. stateMutex guards products and the
 * current channel; queueMutex guards the queue, the pending checks and the request counter.
 */
#include "plugin/updater/client/UpdaterClient.h"

#include "plugin/updater/client/UnixChannel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qw::update {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both caps make enqueue and check refuse rather than grow without bound.
constexpr std::size_t maxQueuedCommands = 64;
constexpr std::size_t maxPendingChecks = 64;
constexpr auto ioDeadline = 5s;
// Each read returns within this slice, so queued commands and heartbeats wait at most this long on
// a silent connection.
constexpr auto readSlice = 50ms;
constexpr auto productWait = 10ms;
// The back-off doubles from 25 ms and stops at 1000 ms: 25, 50, 100, 200, 400, 800, then 1000 for
// every later failure.
constexpr auto firstBackOff = 25ms;
constexpr auto longestBackOff = 1000ms;
// Heartbeats go out only while a check is pending, and at most one per interval.
constexpr auto heartbeatInterval = 1s;

struct RegistryKey
{
    std::string endpoint;
    UpdaterChannelFactory factory = nullptr;

    // Orders by endpoint, then by factory address; std::less gives a total order even for
    // unrelated function pointers.
    bool operator<(RegistryKey const& other) const
    {
        if (endpoint != other.endpoint)
            return endpoint < other.endpoint;
        return std::less<UpdaterChannelFactory>()(factory, other.factory);
    }
};

// A callback of ours runs on the worker: whatever it throws stays here.
void complete(CheckCallback const& callback, std::shared_ptr<const UpdaterSnapshot> const& snapshot) noexcept
{
    if (! callback)
        return;
    try
    {
        callback(snapshot);
    }
    catch (...)
    {
    }
}

// The published snapshot goes through the shared-pointer atomic functions.
// libstdc++ 12's std::atomic<std::shared_ptr> releases its internal lock bit
// with relaxed order after a load, so a later store races with that load's
// read of the pointer (ThreadSanitizer reports it). The free functions guard
// the pointer copy with a short mutex of their own, never one the worker
// holds across a socket operation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::shared_ptr<const UpdaterSnapshot> loadSnapshot(std::shared_ptr<const UpdaterSnapshot> const& slot)
{
    return std::atomic_load(&slot);
}

void publish(std::shared_ptr<const UpdaterSnapshot>& slot, std::shared_ptr<const UpdaterSnapshot> snapshot)
{
    std::atomic_store(&slot, std::move(snapshot));
}
#pragma GCC diagnostic pop

}

struct UpdaterClient::Impl
{
    Impl(std::string endpoint, UpdaterChannelFactory channelFactory, UpdaterClientTestHooks* hooks);
    ~Impl();

    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;

    void addProduct(std::string id);
    bool enqueue(UpdaterCommand command);
    bool check(CheckCallback callback);
    bool send(UpdaterChannel& channel, UpdaterCommand const& command);
    void finishChecks();
    void finishWrittenChecks();
    void run() noexcept;

    // One connection attempt; true when the connection decoded a snapshot
    // before it ended (then the next attempt starts at once).
    bool attempt(std::vector<std::string> const& ids, std::shared_ptr<UpdaterChannel> const& channel);
    bool connectedLoop(UpdaterChannel& channel);
    void forget(std::shared_ptr<UpdaterChannel> const& attemptChannel);
    void loop();

    std::string endpoint;
    UpdaterChannelFactory channelFactory = nullptr;
    UpdaterClientTestHooks* testHooks = nullptr;
    std::mutex stateMutex;
    std::mutex queueMutex;
    std::condition_variable wakeup;
    std::vector<std::string> products;
    std::deque<UpdaterCommand> commands;
    std::map<std::string, CheckCallback> pendingChecks;
    std::uint64_t requestSequence = 0;
    std::atomic<bool> productsChanged { false };
    std::atomic<bool> stopping { false };
    // Read and replaced only through loadSnapshot and publish.
    std::shared_ptr<const UpdaterSnapshot> snapshot { std::make_shared<const UpdaterSnapshot>() };
    // The channel of the attempt in progress, kept under stateMutex so that addProduct and the
    // destructor can interrupt it from other threads.
    std::shared_ptr<UpdaterChannel> channel;
    // Request ids of the checks that left the queue on the current connection
    // (written, or dropped by the encoder); worker only.
    std::vector<std::string> writtenChecks;
    std::thread worker;
};

UpdaterClient::Impl::Impl(std::string endpointOverride, UpdaterChannelFactory factory, UpdaterClientTestHooks* hooks)
    : endpoint(defaultEndpoint(std::move(endpointOverride))), channelFactory(factory), testHooks(hooks)
{
    // The worker starts in the constructor body, after every member it uses already exists.
    worker = std::thread([this] { run(); });
}

UpdaterClient::Impl::~Impl()
{
    std::shared_ptr<UpdaterChannel> current;
    {
        std::lock_guard lock(stateMutex);
        // stopping is raised under stateMutex, so the worker's wait on wakeup cannot miss it
        // between checking its predicate and sleeping.
        stopping = true;
        current = channel;
    }
    wakeup.notify_all();
    // The channel is interrupted outside the lock; whatever wait the worker is in then fails, the
    // connection ends, and the worker sees stopping.
    if (current)
        current->interrupt();
    if (worker.joinable())
        worker.join();
    // Checks still pending after the worker has ended are completed with null on this thread.
    finishChecks();
}

void UpdaterClient::Impl::addProduct(std::string id)
{
    std::lock_guard lock(stateMutex);
    // A product that is already registered changes nothing and causes no reconnection.
    if (std::find(products.begin(), products.end(), id) != products.end())
        return;
    products.push_back(std::move(id));
    // Sorting keeps the registered list the same, whatever order the products join in.
    std::sort(products.begin(), products.end());
    productsChanged = true;
    wakeup.notify_all();
    // Interrupting the live channel ends the current connection, so the next attempt registers the
    // new list; productsChanged also cuts any back-off wait short.
    if (channel)
        channel->interrupt();
}

bool UpdaterClient::Impl::enqueue(UpdaterCommand command)
{
    // This is a try-lock: while the worker holds the queue, the caller gets false at once instead
    // of waiting.
    std::unique_lock lock(queueMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    if (testHooks != nullptr && testHooks->onQueueLocked)
        testHooks->onQueueLocked();
    if (commands.size() >= maxQueuedCommands || stopping)
        return false;
    try
    {
        commands.push_back(std::move(command));
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
    wakeup.notify_all();
    return true;
}

bool UpdaterClient::Impl::check(CheckCallback callback)
{
    std::unique_lock lock(queueMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    if (commands.size() >= maxQueuedCommands || pendingChecks.size() >= maxPendingChecks || stopping)
        return false;
    try
    {
        // Ids count up from "1". requestSequence moves only once both the callback and the command
        // are stored, so a failed call leaves the next call the same id.
        auto const id = std::to_string(requestSequence + 1);
        auto const [entry, inserted] = pendingChecks.try_emplace(id, std::move(callback));
        try
        {
            commands.push_back(CheckCommand { id });
        }
        catch (...)
        {
            // A failed push takes back the callback it inserted, so no pending check is left
            // without a queued command.
            if (inserted)
                pendingChecks.erase(entry);
            throw;
        }
        ++requestSequence;
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
    wakeup.notify_all();
    return true;
}

bool UpdaterClient::Impl::send(UpdaterChannel& target, UpdaterCommand const& command)
{
    // An empty encoding means the encoder refused the command, and it counts as a failed send.
    auto const bytes = encodeCommand(command);
    if (bytes.empty())
        return false;
    return target.write(bytes, Clock::now() + ioDeadline);
}

void UpdaterClient::Impl::finishChecks()
{
    std::map<std::string, CheckCallback> swept;
    {
        std::lock_guard lock(queueMutex);
        // Swapping empties pendingChecks under the lock; the callbacks then run outside it.
        swept.swap(pendingChecks);
        // Only checks with a request id are removed: plain check() commands have no callback and
        // stay queued.
        std::erase_if(commands, [](UpdaterCommand const& command) {
            auto const* check = std::get_if<CheckCommand>(&command);
            return check != nullptr && ! check->requestId.empty();
        });
    }
    for (auto const& [id, callback] : swept)
        complete(callback, nullptr);
}

// At the end of a connection only the checks that left the queue on it lost
// their answer; the others stay queued for the connection that follows at
// once.
void UpdaterClient::Impl::finishWrittenChecks()
{
    std::map<std::string, CheckCallback> swept;
    {
        std::lock_guard lock(queueMutex);
        for (auto const& id : writtenChecks)
            if (auto const found = pendingChecks.find(id); found != pendingChecks.end())
                swept.insert(pendingChecks.extract(found));
    }
    writtenChecks.clear();
    for (auto const& [id, callback] : swept)
        complete(callback, nullptr);
}

void UpdaterClient::Impl::forget(std::shared_ptr<UpdaterChannel> const& attemptChannel)
{
    std::lock_guard lock(stateMutex);
    // The channel is cleared only if it is still this attempt's channel.
    if (channel == attemptChannel)
        channel.reset();
}

void UpdaterClient::Impl::run() noexcept
{
    try
    {
        loop();
    }
    catch (...)
    {
        // Nothing may leave a thread of ours inside the host. The client ends
        // as if it were being disposed of: queueing refuses from now on, and
        // disposal joins a thread that has already ended.
        stopping = true;
        try
        {
            {
                std::lock_guard lock(stateMutex);
                channel.reset();
            }
            finishChecks();
        }
        catch (...)
        {
        }
    }
}

void UpdaterClient::Impl::loop()
{
    auto backOff = Clock::duration(firstBackOff);
    for (;;)
    {
        std::vector<std::string> ids;
        {
            std::unique_lock lock(stateMutex);
            // With no products yet, the wait ends every 10 ms and the loop polls again; a
            // notification from addProduct or the destructor ends it sooner.
            wakeup.wait_until(lock, Clock::now() + productWait, [this] { return stopping || ! products.empty(); });
            if (stopping)
                return;
            ids = products;
            // The flag is cleared under the same lock the ids were copied under, so a product
            // added afterwards raises it again and ends this attempt.
            productsChanged = false;
        }
        if (ids.empty())
            continue;

        // Every attempt gets a new channel, since an interrupted one is spent.
        auto attemptChannel = channelFactory != nullptr ? channelFactory() : std::make_shared<UnixChannel>();
        {
            std::lock_guard lock(stateMutex);
            // stopping is checked again under the lock after the factory ran, so a destructor that
            // started meanwhile is never left with a channel it did not interrupt.
            if (stopping)
                return;
            channel = attemptChannel;
        }

        if (attempt(ids, attemptChannel))
        {
            // The service answered on this connection: it has ended for a
            // reason of its own (silence limit, a new product, a restart), so
            // join again at once.
            forget(attemptChannel);
            finishWrittenChecks();
            backOff = firstBackOff;
            continue;
        }

        // No connection, a refused registration, or a peer that closed or
        // spoke nonsense before any snapshot: wait before the next attempt,
        // so a service that turns this host away is not hammered.
        finishChecks();
        auto const wait = testHooks != nullptr && testHooks->onBackOff ? testHooks->onBackOff(backOff) : backOff;
        {
            std::unique_lock lock(stateMutex);
            if (channel == attemptChannel)
                channel.reset();
            // The back-off ends early when the client stops or a product joins.
            wakeup.wait_until(lock, Clock::now() + wait, [this] { return stopping || productsChanged; });
        }
        backOff = std::min<Clock::duration>(backOff * 2, longestBackOff);
    }
}

bool UpdaterClient::Impl::attempt(std::vector<std::string> const& ids, std::shared_ptr<UpdaterChannel> const& attemptChannel)
{
    // Without a channel, as when a factory returns null, the attempt fails and the loop backs off.
    if (! attemptChannel)
        return false;
    auto& target = *attemptChannel;
    if (! target.connect(endpoint, Clock::now() + ioDeadline))
        return false;
    // Registration and the first snapshot request go out before any queued command.
    if (! send(target, RegisterHost { ids }) || ! send(target, SnapshotCommand {}))
        return false;
    return connectedLoop(target);
}

bool UpdaterClient::Impl::connectedLoop(UpdaterChannel& target)
{
    bool answered = false;
    writtenChecks.clear();
    auto lastHeartbeat = Clock::now();
    for (;;)
    {
        std::optional<UpdaterCommand> next;
        std::size_t pending = 0;
        {
            std::lock_guard lock(queueMutex);
            // This is checked on each turn: a new product or a stop ends the connection, and the
            // result says whether any snapshot arrived.
            if (stopping || productsChanged)
                return answered;
            // The head is copied, not popped, so a failed write leaves it queued for the next
            // connection; only the worker pops, so the front is still this command below.
            if (! commands.empty())
                next = commands.front();
            pending = pendingChecks.size();
        }

        if (next)
        {
            // A command the encoder refuses would refuse on every connection:
            // it is dropped rather than left at the head of the queue.
            auto const bytes = encodeCommand(*next);
            if (! bytes.empty() && ! target.write(bytes, Clock::now() + ioDeadline))
                return answered;
            auto const* check = std::get_if<CheckCommand>(&*next);
            // Checks without a request id expect no answer and are not tracked.
            if (check != nullptr && ! check->requestId.empty())
                writtenChecks.push_back(check->requestId);
            std::lock_guard lock(queueMutex);
            if (! commands.empty())
                commands.pop_front();
        }

        if (pending > 0 && Clock::now() - lastHeartbeat >= heartbeatInterval)
        {
            if (! send(target, Heartbeat {}))
                return answered;
            lastHeartbeat = Clock::now();
        }

        // A timed-out read keeps any partial frame in the channel and loops back to the queue.
        auto result = target.read(Clock::now() + readSlice);
        if (result.status == ChannelReadStatus::failed)
            return answered;
        if (result.status == ChannelReadStatus::timedOut)
            continue;

        auto decoded = decodeSnapshot(result.bytes);
        // A frame that does not decode ends the connection.
        if (! decoded.snapshot)
            return answered;
        answered = true;

        CheckCallback callback;
        // An answer whose id has no pending check, because it was already answered or swept, only
        // updates the snapshot.
        if (! decoded.snapshot->checkRequestId.empty())
        {
            std::lock_guard lock(queueMutex);
            auto const found = pendingChecks.find(decoded.snapshot->checkRequestId);
            if (found != pendingChecks.end())
            {
                callback = std::move(found->second);
                pendingChecks.erase(found);
            }
        }

        auto published = std::make_shared<const UpdaterSnapshot>(std::move(*decoded.snapshot));
        // The snapshot is published before the callback runs, so a snapshot() call from inside the
        // callback already returns the same answer.
        publish(snapshot, published);
        complete(callback, published);
    }
}

UpdaterClient UpdaterClient::acquire(std::string endpoint, std::string productId)
{
    return acquireForTesting(std::move(endpoint), std::move(productId), nullptr, nullptr);
}

UpdaterClient UpdaterClient::acquireForTesting(std::string endpoint, std::string productId,
                                               UpdaterChannelFactory channelFactory, UpdaterClientTestHooks* hooks)
{
    // Entries hold weak pointers: the Impl lives while some UpdaterClient holds it, and an acquire
    // after the last handle is gone makes a new one.
    static std::map<RegistryKey, std::weak_ptr<Impl>> registry;
    static std::mutex registryMutex;

    // The key uses the resolved endpoint, so an empty override and the explicit default path share
    // one client.
    RegistryKey key { defaultEndpoint(std::move(endpoint)), channelFactory };
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(registryMutex);
        auto& entry = registry[key];
        impl = entry.lock();
        if (! impl)
        {
            // hooks are used only when this call creates the Impl; the hooks of later acquirers
            // are ignored.
            impl = std::make_shared<Impl>(key.endpoint, channelFactory, hooks);
            entry = impl;
        }
    }
    impl->addProduct(productId);
    return UpdaterClient(std::move(impl), std::move(productId));
}

UpdaterClient::UpdaterClient(std::shared_ptr<Impl> shared, std::string id)
    : impl(std::move(shared)), productId(std::move(id))
{
}

// The moved-from handle keeps no Impl, so its commands return false and its snapshot() gives the
// empty default.
UpdaterClient::UpdaterClient(UpdaterClient&& other) noexcept
    : impl(std::exchange(other.impl, {})), productId(std::exchange(other.productId, {}))
{
}

UpdaterClient& UpdaterClient::operator=(UpdaterClient&& other) noexcept
{
    if (this != &other)
    {
        impl = std::exchange(other.impl, {});
        productId = std::exchange(other.productId, {});
    }
    return *this;
}

UpdaterClient::~UpdaterClient() = default;

std::shared_ptr<const UpdaterSnapshot> UpdaterClient::snapshot() const
{
    if (impl)
        return loadSnapshot(impl->snapshot);
    static auto const none = std::make_shared<const UpdaterSnapshot>();
    return none;
}

bool UpdaterClient::check()
{
    // A plain check carries an empty request id, so no answer is matched to it.
    return impl && impl->enqueue(CheckCommand {});
}

bool UpdaterClient::retry()
{
    return impl && impl->enqueue(Retry {});
}

bool UpdaterClient::heartbeat()
{
    return impl && impl->enqueue(Heartbeat {});
}

bool UpdaterClient::respond(UpdateDecision decision)
{
    return impl && impl->enqueue(Respond { decision });
}

bool UpdaterClient::setMode(UpdateMode mode)
{
    return impl && impl->enqueue(SetMode { mode });
}

bool UpdaterClient::check(CheckCallback callback)
{
    return impl && impl->check(std::move(callback));
}

}
