/*
 * Tests loadOrCreateUpdaterInstallationId, which returns an id stored in a file or creates one
 * from a generator. The file is created with mode 0600 inside directories with mode 0700.
 * IdFixture gives each test a temporary data directory and a generator that counts its calls, so
 * each test can tell whether an id was read back or newly made. The tests cover what is accepted,
 * what is replaced, what is refused with an empty result, bad generator output, a race with
 * another process, and failures at each step of the atomic replacement. A last test checks the
 * shape of makeRandomToken.
 */
#include "update/protocol/UpdaterInstallationId.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;

// Both ids are 43 characters long, the length a stored id must have to be accepted.
std::string const storedId = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
std::string const newId = "0123456789abcdef0123456789abcdef0123456789a";

// Each instance owns a fresh temporary directory. `file` sits two levels below `data`, so creating
// it also creates `data` and the directory in between.
struct IdFixture
{
    test::TempDir dir { "qw-installation-id" };
    fs::path data = dir / "share";
    fs::path file = data / "quarrow-works" / "updater-installation-id";
    int calls = 0;

    // Captures `this`, so the returned generator must not outlive the fixture. Each call bumps
    // `calls` and returns `id`.
    std::function<std::string()> generator(std::string id = newId)
    {
        return [this, id] {
            ++calls;
            return id;
        };
    }

    std::string load() { return loadOrCreateUpdaterInstallationId(file.string(), generator()); }

    // Writes content directly with chosen permissions, to set up what the loader will find before
    // it runs.
    void store(std::string const& content, mode_t mode = 0600)
    {
        fs::create_directories(file.parent_path());
        test::writeFile(file, content);
        ::chmod(file.c_str(), mode);
    }

    // Uses lstat, so a symbolic link reports its own mode and type rather than those of its
    // target.
    mode_t modeOf(fs::path const& p) const
    {
        struct stat info {};
        ::lstat(p.c_str(), &info);
        return info.st_mode;
    }

    // Counts every entry in the id file's directory. A temporary file left behind by a failed
    // store would raise the count.
    std::size_t entries() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] auto const& e : fs::directory_iterator(file.parent_path()))
            ++n;
        return n;
    }
};

TEST(UpdaterInstallationId, CreatesTheIdAndItsPrivateDirectories)
{
    IdFixture f;
    EXPECT_EQ(f.load(), newId);
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(test::readFile(f.file), newId);
    // Only the permission bits are compared. The file must be 0600, and both directories created
    // on the way must be 0700.
    EXPECT_EQ(f.modeOf(f.file) & 07777, 0600u);
    EXPECT_EQ(f.modeOf(f.file.parent_path()) & 07777, 0700u);
    EXPECT_EQ(f.modeOf(f.data) & 07777, 0700u);
    EXPECT_EQ(f.entries(), 1u) << "no temporary file left";

    EXPECT_EQ(f.load(), newId);
    // On the second load the valid stored file is read back and `calls` stays at 1.
    EXPECT_EQ(f.calls, 1) << "a stored id is read back without the generator";
}

TEST(UpdaterInstallationId, ReturnsAValidStoredId)
{
    IdFixture f;
    // A file readable by others is still accepted. Only group or other write bits cause a stored
    // id to be replaced (see the cases below).
    f.store(storedId, 0644);
    EXPECT_EQ(f.load(), storedId);
    EXPECT_EQ(f.calls, 0);
}

TEST(UpdaterInstallationId, ReplacesWhatIsNoValidIdFile)
{
    struct Case
    {
        char const* name;
        std::function<void(IdFixture&)> prepare;
    };
    // Each case leaves something at the id path that is not a valid id file: a wrong length, a
    // character outside the allowed set, write permission for group or others, another owner, or a
    // file that is not regular. The loader must replace it with a new regular file that the caller
    // owns, has mode 0600 and holds the generated id.
    Case const cases[] = {
        { "44 bytes", [](IdFixture& f) { f.store(storedId + "\n"); } },
        { "42 bytes", [](IdFixture& f) { f.store(storedId.substr(1)); } },
        { "not a token", [](IdFixture& f) { f.store("+" + storedId.substr(1)); } },
        { "group-writable", [](IdFixture& f) { f.store(storedId, 0620); } },
        { "other-writable", [](IdFixture& f) { f.store(storedId, 0602); } },
        { "owned by another user",
          [](IdFixture& f) {
              f.store(storedId);
              ASSERT_EQ(::chown(f.file.c_str(), ::geteuid() + 1000, ::getegid()), 0);
          } },
        { "a FIFO",
          [](IdFixture& f) {
              fs::create_directories(f.file.parent_path());
              ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
          } },
        { "a socket",
          [](IdFixture& f) {
              fs::create_directories(f.file.parent_path());
              auto const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              sockaddr_un address {};
              address.sun_family = AF_UNIX;
              std::strncpy(address.sun_path, f.file.c_str(), sizeof address.sun_path - 1);
              ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
              ::close(fd);
          } },
        { "a device node",
          [](IdFixture& f) {
              fs::create_directories(f.file.parent_path());
              // Making a device node needs privileges the test may not have, so the case is
              // skipped rather than failed.
              if (::mknod(f.file.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                  GTEST_SKIP() << "cannot make a device node here";
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        IdFixture f;
        c.prepare(f);
        EXPECT_EQ(f.load(), newId);
        EXPECT_EQ(f.calls, 1);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.file)));
        EXPECT_EQ(test::readFile(f.file), newId);
        EXPECT_EQ(f.modeOf(f.file) & 07777, 0600u);
        struct stat info {};
        ::lstat(f.file.c_str(), &info);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST(UpdaterInstallationId, RefusesLinksAndDirectories)
{
    {
        IdFixture f;
        f.store(storedId);
        auto const target = f.dir / "elsewhere";
        fs::rename(f.file, target);
        fs::create_symlink(target, f.file);
        // A symbolic link at the id path gives an empty result. The link is left as it is and no
        // id is generated.
        EXPECT_EQ(f.load(), "") << "a link at the id file";
        EXPECT_TRUE(fs::is_symlink(f.file));
        EXPECT_EQ(f.calls, 0);
    }
    {
        IdFixture f;
        fs::create_directories(f.dir / "real-share");
        fs::create_symlink(f.dir / "real-share", f.data);
        // When the data directory itself is a link, nothing is written through it into its target.
        EXPECT_EQ(f.load(), "") << "the data directory is a link";
        EXPECT_FALSE(fs::exists(f.dir / "real-share" / "quarrow-works" / "updater-installation-id"));
    }
    {
        IdFixture f;
        fs::create_directories(f.file);
        EXPECT_EQ(f.load(), "") << "a directory at the id file";
        EXPECT_TRUE(fs::is_directory(f.file));
        // A directory in the way also gives an empty result. The single entry counted is that
        // directory, so no temporary file was left beside it.
        EXPECT_EQ(f.entries(), 1u) << "no temporary file left";
    }
}

TEST(UpdaterInstallationId, RefusesPathsThatAreNotPlainAbsolute)
{
    IdFixture f;
    auto const base = f.data.string();
    struct Case
    {
        std::string path;
        bool accepted;
    };
    // Paths must be absolute, without "." or ".." parts and without a trailing slash. Doubled
    // slashes are accepted.
    Case const cases[] = {
        { "relative/quarrow-works/updater-installation-id", false },
        { base + "/./quarrow-works/updater-installation-id", false },
        { base + "/x/../quarrow-works/updater-installation-id", false },
        { base + "/quarrow-works/updater-installation-id/", false },
        { base + "//quarrow-works//updater-installation-id", true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(loadOrCreateUpdaterInstallationId(c.path, f.generator()).empty(), ! c.accepted);
    }
}

TEST(UpdaterInstallationId, WritesNothingForABadGeneratorResult)
{
    // The bad results are one character short, a character outside the allowed set, and empty.
    // None of them may be written.
    for (auto const& bad : { newId.substr(1), "+" + newId.substr(1), std::string() })
    {
        SCOPED_TRACE(bad);
        IdFixture f;
        EXPECT_EQ(loadOrCreateUpdaterInstallationId(f.file.string(), f.generator(bad)), "");
        // A count of 0 means the id's directory exists but was left empty.
        EXPECT_EQ(f.entries(), 0u);
    }
    IdFixture f;
    // A generator that holds no function also gives an empty result.
    EXPECT_EQ(loadOrCreateUpdaterInstallationId(f.file.string(), {}), "");
}

TEST(UpdaterInstallationId, FallsBackToAnIdStoredByAnotherProcess)
{
    IdFixture f;
    fs::create_directories(f.file.parent_path());
    // The temporary file's name is the id path plus ".tmp-" and this process id. If a file of that
    // name already exists, the store cannot go ahead.
    auto const leftover = f.file.string() + ".tmp-" + std::to_string(::getpid());
    test::writeFile(leftover, "old");

    // The leftover file is neither removed nor overwritten, and no id file is created.
    EXPECT_EQ(f.load(), "") << "no valid file and no temporary file";
    EXPECT_EQ(test::readFile(leftover), "old");
    EXPECT_FALSE(fs::exists(f.file));

    // The other process stores its id while this one generates.
    auto const racing = [&] {
        // The racing generator writes a valid stored id before returning its own. The loader then
        // returns the stored id instead of its own newly made one.
        test::writeFile(f.file, storedId);
        ::chmod(f.file.c_str(), 0600);
        return newId;
    };
    EXPECT_EQ(loadOrCreateUpdaterInstallationId(f.file.string(), racing), storedId);
}

// These stand in for individual system calls. Each one sets errno and returns -1, as a failing
// call does.
int failingCall(int) { errno = EIO; return -1; }
int failingRename(int, char const*, int, char const*) { errno = EXDEV; return -1; }
ssize_t failingWrite(int, void const*, std::size_t) { errno = ENOSPC; return -1; }

TEST(UpdaterInstallationId, StoresThroughTheAtomicReplacement)
{
    struct Case
    {
        char const* name;
        ReplaceFileCalls calls;
        std::string expected;
    };
    // Designated initialisers replace one call and leave the rest at their defaults. Failing to
    // write, flush the file or rename returns "" and leaves no file behind. Failing to flush the
    // directory happens after the rename, so the new id is already in place and is returned.
    Case const cases[] = {
        { "write fails", { .write = failingWrite }, "" },
        { "file flush fails", { .fsync = failingCall }, "" },
        { "rename fails", { .renameat = failingRename }, "" },
        { "directory flush fails", { .fsyncDirectory = failingCall }, newId },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        IdFixture f;
        EXPECT_EQ(loadOrCreateUpdaterInstallationId(f.file.string(), f.generator(), c.calls), c.expected);
        EXPECT_EQ(f.entries(), c.expected.empty() ? 0u : 1u) << "no temporary file left";
        if (! c.expected.empty())
        {
            EXPECT_EQ(test::readFile(f.file), c.expected);
        }
    }
}

TEST(RandomToken, IsFortyThreeHexDigitsOfTwoVersionFourUuids)
{
    std::set<std::string> seen;
    // In each token, index 12 is the version digit '4' and index 16 is one of 8, 9, a or b, the
    // UUID version and variant positions. All 32 tokens must differ.
    for (int i = 0; i < 32; ++i)
    {
        auto const token = makeRandomToken();
        ASSERT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_EQ(token[12], '4');
        EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 32u);
}

}
}
