/*
 * Checks that a memory file made by sealedMemoryFileWith reads back its bytes, carries exactly
 * allFileSeals and close-on-exec, and refuses writes, resizes and further seals. It also checks
 * that hasAllSeals answers false for a file with only some seals and for an ordinary file.
 */
#include "update/install/SealedMemoryFile.h"

#include "InstallTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(SealedMemoryFile, HoldsTheBytesAndRefusesEveryChange)
{
    int const fd = qw::update::sealedMemoryFileWith("qw-test", qw::update::testing::byteView("package"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), qw::update::allFileSeals);
    EXPECT_TRUE(qw::update::hasAllSeals(fd));
    EXPECT_TRUE((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);

    char buffer[16] {};
    // The 16-byte read at offset 0 returns 7, so the file holds exactly "package" with nothing
    // after it.
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 7);
    EXPECT_EQ(std::string_view(buffer, 7), "package");

    EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
    EXPECT_LT(::ftruncate(fd, 3), 0);
    // Growing must fail as well as shrinking, so both size seals are in force.
    EXPECT_LT(::ftruncate(fd, 30), 0);
    // Adding any seal fails once the seal-seal is set.
    EXPECT_LT(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
    ::close(fd);
}

TEST(SealedMemoryFile, PartialSealsAreNotEnough)
{
    int const fd = qw::update::createSealableMemoryFile("qw-test");
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(qw::update::hasAllSeals(fd));
    // The write seal is left out, so the set stays short of allFileSeals and can no longer be
    // completed.
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
    EXPECT_FALSE(qw::update::hasAllSeals(fd));
    ::close(fd);

    // An ordinary file cannot carry seals, so the seal query fails on it and hasAllSeals must
    // still answer false.
    int const plain = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(qw::update::hasAllSeals(plain));
    ::close(plain);
}

}
