#pragma once

// What the apply side asks of the plug-in hosts before it installs: whether
// any host process that registered one of the products still holds it. The
// service's host monitor answers; this layer only asks, so it never sees the
// socket server's bookkeeping.

#include <cstdint>
#include <string>
#include <vector>

namespace qw::update {

enum class HostUse : std::int32_t
{
    free = 0,
    heldByHost = 1,
    heldUnidentified = 2,
};

class HostUseSource
{
public:
    virtual ~HostUseSource() = default;

    virtual HostUse state(std::vector<std::string> const& productIds) const = 0;
};

}
