/*
 * Checks how HostMonitor turns connect, lost-connection, disconnect and process-exit notices into
 * a HostUse for a product id, with peer identity faked per descriptor. Each table row plays a
 * script of notices and then asks about "aloft" and about ids nobody registered. A second test
 * checks that registration ids only ever grow.
 */
#include "update/service/HostMonitor.h"

#include <gtest/gtest.h>

#include <map>

namespace qw::update {
namespace {

using Ids = std::vector<std::string>;

// Descriptors stand for peers: 1 and 2 are one process, 3 another, and
// anything else cannot be identified.
PeerIdentityResult fakeIdentity(int fd)
{
    // Descriptors 1 and 2 give the same identity, which lets one exit end both registrations in
    // the exit rows.
    if (fd == 1 || fd == 2)
        return { PeerIdentity { 1000, 10, 555 }, PeerIdentityStatus::identified };
    if (fd == 3)
        return { PeerIdentity { 1000, 11, 556 }, PeerIdentityStatus::identified };
    // Any other descriptor, 9 in the table, cannot be identified.
    return { {}, PeerIdentityStatus::unavailable };
}

TEST(HostMonitor, CountsClaimsPerRegistration)
{
    // One script of notices per row, then the expected state of "aloft".
    enum Step { connect1, connect2, connect3, connectUnknown, connectTwice, lose, drop, exit };
    struct Action
    {
        Step step;
        int which = 0; // index of the registration the notice names
    };
    struct Case
    {
        char const* name;
        std::vector<Action> actions;
        HostUse expected;
    };
    // Going by the rows, a claim lasts until its registration is dropped or its process exits, a
    // lost connection keeps it, an unidentified claim outranks a host's, and an id listed twice in
    // one registration is released by a single drop.
    Case const cases[] = {
        { "nothing registered", {}, HostUse::free },
        { "one host", { { connect1 } }, HostUse::heldByHost },
        { "one of two registrations dropped", { { connect1 }, { connect2 }, { drop, 0 } }, HostUse::heldByHost },
        { "both registrations dropped", { { connect1 }, { connect2 }, { drop, 0 }, { drop, 1 } }, HostUse::free },
        { "exit of either ends both", { { connect1 }, { connect2 }, { exit, 1 } }, HostUse::free },
        { "exit leaves another process", { { connect1 }, { connect3 }, { exit, 0 } }, HostUse::heldByHost },
        { "lost connection keeps the claim", { { connect1 }, { lose, 0 } }, HostUse::heldByHost },
        { "unidentified peer", { { connectUnknown } }, HostUse::heldUnidentified },
        { "unidentified wins over a host", { { connect1 }, { connectUnknown } }, HostUse::heldUnidentified },
        { "unidentified dropped", { { connectUnknown }, { drop, 0 } }, HostUse::free },
        { "unidentified exit removes only it", { { connect1 }, { connectUnknown }, { exit, 1 } }, HostUse::heldByHost },
        { "id listed twice released at once", { { connectTwice }, { drop, 0 } }, HostUse::free },
        { "unknown ids are ignored", { { connect1 }, { drop, 99 }, { exit, 98 }, { lose, 97 } }, HostUse::heldByHost },
    };
    for (auto const& c : cases)
    {
        HostMonitor monitor(fakeIdentity);
        std::vector<std::uint64_t> ids;
        for (auto const& action : c.actions)
        {
            // Indexes the ids issued so far; a larger number is passed as the id itself, which the
            // last row treats as never issued.
            auto id = [&] { return action.which < (int) ids.size() ? ids[(std::size_t) action.which] : (std::uint64_t) action.which; };
            switch (action.step)
            {
                case connect1: ids.push_back(*monitor.connected(1, { "aloft", "other" })); break;
                case connect2: ids.push_back(*monitor.connected(2, { "aloft" })); break;
                case connect3: ids.push_back(*monitor.connected(3, { "aloft" })); break;
                case connectUnknown: ids.push_back(*monitor.connected(9, { "aloft" })); break;
                case connectTwice: ids.push_back(*monitor.connected(1, { "aloft", "aloft" })); break;
                case lose: monitor.connectionLost(id()); break;
                case drop: monitor.disconnected(id()); break;
                case exit: monitor.processExited(id()); break;
            }
        }
        // Empty and unregistered product lists read as free, whatever was registered.
        EXPECT_EQ(monitor.state({ "aloft" }), c.expected) << c.name;
        EXPECT_EQ(monitor.state({}), HostUse::free) << c.name;
        EXPECT_EQ(monitor.state({ "never-registered" }), HostUse::free) << c.name;
    }
}

// Ids increase across a drop, an exit and an unidentified peer, so an old id never names a newer
// registration.
TEST(HostMonitor, IdsAreNeverReused)
{
    HostMonitor monitor(fakeIdentity);
    auto const first = *monitor.connected(1, { "aloft" });
    monitor.disconnected(first);
    auto const second = *monitor.connected(1, { "aloft" });
    monitor.processExited(second);
    auto const third = *monitor.connected(9, { "aloft" });
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

}
}
