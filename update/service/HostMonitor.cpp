/*
 * Keeps a registry of which peer processes hold which product ids. Each connection gets a fresh id
 * and a record, and identified peers are also counted per process identity with a per-product
 * count. Both maps change together under one mutex; `identify` runs before the lock is taken.
 */
#include "update/service/HostMonitor.h"

namespace qw::update {

std::size_t HostMonitor::IdentityHash::operator()(PeerIdentity const& identity) const noexcept
{
    // Mixes start time, pid and uid, so a pid reused by a later process with a different start
    // time usually lands in another bucket; equality still compares all three fields.
    std::uint64_t h = identity.startTime;
    h ^= (std::uint64_t) (std::int64_t) identity.pid + 0x9e3779b9u + (h << 6) + (h >> 2);
    h ^= (std::uint64_t) identity.uid + 0x9e3779b9u + (h << 6) + (h >> 2);
    return (std::size_t) h;
}

HostMonitor::HostMonitor() : HostMonitor(&platformIdentity) {}

HostMonitor::HostMonitor(std::function<PeerIdentityResult(int)> identifyPeer) : identify(std::move(identifyPeer)) {}

std::optional<std::uint64_t> HostMonitor::connected(int fd, std::vector<std::string> productIds)
{
    auto const peer = identify(fd);
    std::lock_guard lock(mutex);
    auto const id = nextId++;
    Connection connection;
    if (peer.status == PeerIdentityStatus::identified)
    {
        // Creates the process record on its first registration; a product listed twice counts
        // twice, so it needs two matching decrements.
        auto& process = processes[peer.identity];
        ++process.connections;
        for (auto const& product : productIds)
            ++process.products[product];
        connection.identity = peer.identity;
    }
    connection.productIds = std::move(productIds);
    connections.emplace(id, std::move(connection));
    return id;
}

void HostMonitor::connectionLost(std::uint64_t) {}

void HostMonitor::disconnected(std::uint64_t id)
{
    std::lock_guard lock(mutex);
    auto const found = connections.find(id);
    if (found == connections.end())
        return;
    if (found->second.identity)
    {
        if (auto process = processes.find(*found->second.identity); process != processes.end())
        {
            for (auto const& product : found->second.productIds)
            {
                auto entry = process->second.products.find(product);
                // A product reaches zero and leaves the map only when every registration that
                // listed it has ended.
                if (entry != process->second.products.end() && --entry->second == 0)
                    process->second.products.erase(entry);
            }
            if (--process->second.connections == 0)
                processes.erase(process);
        }
    }
    connections.erase(found);
}

void HostMonitor::processExited(std::uint64_t id)
{
    std::lock_guard lock(mutex);
    auto const found = connections.find(id);
    if (found == connections.end())
        return;
    // An unidentified connection has no process record, so only that one connection is dropped.
    if (! found->second.identity)
    {
        connections.erase(found);
        return;
    }
    auto const identity = *found->second.identity;
    processes.erase(identity);
    // Removes every connection of the same process, including ones still open, so their later
    // disconnected calls find nothing and return.
    std::erase_if(connections, [&](auto const& entry) { return entry.second.identity == identity; });
}

HostUse HostMonitor::state(std::vector<std::string> const& productIds) const
{
    std::lock_guard lock(mutex);
    // Unidentified registrations are checked first, so heldUnidentified wins over heldByHost when
    // both apply; an empty productIds list always gives free.
    for (auto const& [id, connection] : connections)
    {
        if (connection.identity)
            continue;
        for (auto const& product : productIds)
            for (auto const& registered : connection.productIds)
                if (product == registered)
                    return HostUse::heldUnidentified;
    }
    for (auto const& [identity, process] : processes)
        for (auto const& product : productIds)
            if (process.products.contains(product))
                return HostUse::heldByHost;
    return HostUse::free;
}

}
