/*
 * Tests UniqueFd as the sole owner of a descriptor. Pipe ends are handed to owners that are moved,
 * assigned, released and reset, and fcntl then shows which ends are still open. Each descriptor
 * must be closed exactly once, or never if it was released.
 */
#include "update/protocol/socket/UniqueFd.h"

#include <gtest/gtest.h>

#include <array>

#include <fcntl.h>
#include <unistd.h>

namespace qw::update {
namespace {

bool isOpen(int fd)
{
    // fcntl with F_GETFD returns -1 when fd is not an open descriptor, so this does not read or
    // change the descriptor.
    return ::fcntl(fd, F_GETFD) != -1;
}

std::array<int, 2> pipeEnds()
{
    std::array<int, 2> ends {-1, -1};
    // EXPECT rather than ASSERT, so if pipe2 fails the test goes on with both ends at -1.
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return ends;
}

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsOverOnRelease)
{
    auto const [a, b] = pipeEnds();
    {
        UniqueFd owner(a);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), a);

        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid()) << "a moved-from owner owns nothing";
        EXPECT_EQ(moved.get(), a);

        UniqueFd other(b);
        other = std::move(moved);
        EXPECT_FALSE(isOpen(b)) << "assignment closes the descriptor it replaces";
        EXPECT_TRUE(isOpen(a));
    }
    EXPECT_FALSE(isOpen(a)) << "the last owner closes on destruction";

    auto const [c, d] = pipeEnds();
    int released = -1;
    {
        UniqueFd owner(c);
        released = owner.release();
        EXPECT_FALSE(owner.valid());
        // reset takes ownership of d, so the owner closes d when the block ends even though c was
        // handed out.
        owner.reset(d);
    }
    EXPECT_EQ(released, c);
    EXPECT_TRUE(isOpen(c)) << "a released descriptor stays open";
    EXPECT_FALSE(isOpen(d));
    ::close(c);

    UniqueFd none;
    EXPECT_EQ(none.get(), -1);
    none.reset();
    EXPECT_FALSE(none.valid());
}

}
}
