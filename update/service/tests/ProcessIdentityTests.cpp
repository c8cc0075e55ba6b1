/*
 * Compares the two readers of a process's start time from a stat line, which the table shows keep
 * different rules, and checks that identifying a socket peer and reading by pid give the same
 * identity for this process.
 */
#include "update/service/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace qw::update {
namespace {

// A stat line with `name` as the command and field 22 set to `startTime`.
std::string statLine(std::string const& name, std::string const& startTime, std::string const& after = " 5 6\n")
{
    // Fields 1 to 3 are the pid, the name in parentheses and the state; fields 4 to 21 hold their
    // own numbers, so startTime lands in field 22.
    std::string line = "42 (" + name + ") S";
    for (int field = 4; field <= 21; ++field)
        line += " " + std::to_string(field);
    return line + " " + startTime + after;
}

TEST(ProcessIdentity, TheTwoStatReadersKeepTheirOwnRules)
{
    struct Case
    {
        char const* name;
        std::string text;
        std::optional<std::uint64_t> server;
        std::optional<std::uint64_t> monitor;
    };
    std::string fields3to21 = "S";
    for (int field = 4; field <= 21; ++field)
        fields3to21 += " " + std::to_string(field);
    // The server reader splits on single blanks and wants only digits ending at a blank or at the
    // end of the text, so a "\n" right after, letters, or an empty field fail, and a doubled blank
    // shifts field 22 onto 21. The monitor reader collapses blanks and takes the leading digits,
    // giving 77, 123, and 5 from the next field. Both reject a sign and values past 64 bits.
    Case const cases[] = {
        { "plain", statLine("host", "123"), 123, 123 },
        { "start time last on the line", statLine("host", "77", "\n"), std::nullopt, 77 },
        { "start time at the very end", statLine("host", "77", ""), 77, 77 },
        { "name holding ') ' and more", statLine("a) b (c) d", "9000"), 9000, 9000 },
        { "letters after the digits", statLine("host", "123abc"), std::nullopt, 123 },
        { "no digits", statLine("host", "abc"), std::nullopt, std::nullopt },
        { "empty start time", statLine("host", ""), std::nullopt, 5 },
        { "largest value", statLine("host", "18446744073709551615"), 18446744073709551615ull, 18446744073709551615ull },
        { "over 64 bits", statLine("host", "18446744073709551616"), std::nullopt, std::nullopt },
        { "sign", statLine("host", "+5"), std::nullopt, std::nullopt },
        { "double blanks", "42 (host) S  4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23", 21, 22 },
        { "fewer than 20 fields", "42 (host) " + fields3to21, std::nullopt, std::nullopt },
        { "no closing parenthesis", "42 host S 4 5 6", std::nullopt, std::nullopt },
        { "nothing after the name", "42 (host)", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(serverStatStartTime(c.text), c.server) << c.name;
        EXPECT_EQ(monitorStatStartTime(c.text), c.monitor) << c.name;
    }
}

TEST(ProcessIdentity, BothReadersIdentifyALiveProcessAlike)
{
    int pair[2];
    // A connected pair: the peer of one end is this process itself.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto const byPeer = platformIdentity(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    auto const byPid = readProcessIdentity(::getpid(), ::getuid());

    ASSERT_EQ(byPeer.status, PeerIdentityStatus::identified);
    ASSERT_EQ(byPid.status, PeerIdentityStatus::identified);
    EXPECT_EQ(byPeer.identity, byPid.identity);
    EXPECT_EQ(byPid.identity.pid, ::getpid());
    EXPECT_GT(byPid.identity.startTime, 0u);

    // A pid the test expects no live process to hold, and an invalid descriptor, both read as
    // unavailable.
    EXPECT_EQ(readProcessIdentity(0x3fffffff, 0).status, PeerIdentityStatus::unavailable);
    EXPECT_EQ(platformIdentity(-1).status, PeerIdentityStatus::unavailable);
}

}
}
