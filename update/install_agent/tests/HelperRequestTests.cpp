/*
 * Checks two small helpers of the agent: the mapping from a process status to an exit code, and
 * the test for a 64-digit lower-case hex string.
 */
#include "update/install_agent/HelperMain.h"
#include "update/install_agent/HelperRequest.h"

#include <gtest/gtest.h>

using namespace qw::update;

// notAttempted and values outside the enumeration, here 6 and -1 cast in, all get 75, the same
// code as failed.
TEST(InstallAgentExitCodes, FollowTheTableOfFiveAndFailOutsideIt)
{
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::installed), 0);
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::notAuthorised), 126);
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::failed), 75);
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::rolledBack), 76);
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::rollbackFailed), 77);
    EXPECT_EQ(exitCodeOf(LinuxProcessStatus::notAttempted), 75);
    EXPECT_EQ(exitCodeOf(static_cast<LinuxProcessStatus>(6)), 75);
    EXPECT_EQ(exitCodeOf(static_cast<LinuxProcessStatus>(-1)), 75);
}

// Both length and each character count: 63 or 65 digits, a final upper-case A or a g, and the
// empty string all fail.
TEST(LowerHex, TakesExactly64LowerCaseDigits)
{
    std::string const good(64, 'a');
    EXPECT_TRUE(lowerHex(good));
    EXPECT_TRUE(lowerHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(lowerHex(std::string(63, 'a')));
    EXPECT_FALSE(lowerHex(std::string(65, 'a')));
    EXPECT_FALSE(lowerHex(std::string(63, 'a') + "A"));
    EXPECT_FALSE(lowerHex(std::string(63, 'a') + "g"));
    EXPECT_FALSE(lowerHex(""));
}
