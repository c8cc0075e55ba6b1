#pragma once

// Which plug-in host processes have registered which product ids with the
// service. The socket server reports each registration and its end; the
// apply side asks `state` before installing and waits on anything but `free`.
// A registration whose peer cannot be identified is still held (as
// `heldUnidentified`), so an update is never applied under a host the
// service could not see.
//
// The notices are virtual so that a test can record them; the service uses
// this class as it is.

#include "update/install/HostUse.h"
#include "update/service/ProcessIdentity.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qw::update {

class HostMonitor : public HostUseSource
{
public:
    struct IdentityHash
    {
        std::size_t operator()(PeerIdentity const& identity) const noexcept;
    };

    struct Connection
    {
        std::optional<PeerIdentity> identity;
        std::vector<std::string> productIds; // as registered, duplicates kept
    };

    struct Process
    {
        std::uint64_t connections = 0;
        std::unordered_map<std::string, std::uint64_t> products;
    };

    HostMonitor();
    explicit HostMonitor(std::function<PeerIdentityResult(int)> identify);
    ~HostMonitor() override = default;

    HostMonitor(HostMonitor const&) = delete;
    HostMonitor& operator=(HostMonitor const&) = delete;

    // Registers the peer on the connected socket `fd`; the id is never reused.
    [[nodiscard]] virtual std::optional<std::uint64_t> connected(int fd, std::vector<std::string> productIds);
    // The registration's socket closed while its process may still run: it stays in force.
    virtual void connectionLost(std::uint64_t id);
    virtual void disconnected(std::uint64_t id);
    // Ends every registration of the process behind `id`.
    virtual void processExited(std::uint64_t id);

    HostUse state(std::vector<std::string> const& productIds) const override;

private:
    std::function<PeerIdentityResult(int)> identify;
    mutable std::mutex mutex;
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, Connection> connections;
    std::unordered_map<PeerIdentity, Process, IdentityHash> processes;
};

}
