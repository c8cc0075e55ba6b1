/*
 * Tests that UpdaterServer::start checks the runtime directory and its service subdirectory, takes
 * an exclusive lock, binds the socket with private modes, and moves stale sockets aside under
 * quarantine names within a limit. The fixture gives each test a fresh runtime directory of mode
 * 0700 and builds servers whose dependencies accept every registration, return empty replies and
 * record each quarantined name. Helpers inspect nodes with lstat so links are not followed, probe
 * the lock with a non-blocking flock, and make stale sockets by binding and then closing. Most
 * tests compare open descriptors before and after, so a refused start must leave none open.
 */
#include "update/service/UpdaterServer.h"

#include "tests/support/TempDir.h"
#include "tests/support/UnixSocketClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using qw::test::writeFile;

// The service path is the subdirectory the server makes under runtime; the tests examine its mode,
// lock and socket there.
struct StartFixture : ::testing::Test
{
    qw::test::TempDir temp { "qw-start" };
    fs::path runtime = temp / "run";
    fs::path service = runtime / "quarrow-works";
    HostMonitor hosts;
    std::vector<std::string> quarantined;

    void SetUp() override
    {
        // The mode must be exactly 0700: a runtime directory of mode 0750 is refused as
        // unsafeDirectory.
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
    }

    // The onQuarantined callback captures this, so every server built here must be destroyed
    // before the fixture.
    UpdaterServerDependencies dependencies()
    {
        UpdaterServerDependencies d;
        d.hosts = &hosts;
        d.validate = [](std::span<std::string const>) { return true; };
        d.handle = [](UpdaterCommand const&) { return std::vector<std::byte> {}; };
        d.onQuarantined = [this](std::string_view name) { quarantined.emplace_back(name); };
        return d;
    }

    // Each call builds a new server. A temporary such as server(x)->start() is destroyed at the
    // end of its statement, which frees the lock before the next check.
    std::unique_ptr<UpdaterServer> server(fs::path const& directory)
    {
        return std::make_unique<UpdaterServer>(directory, dependencies());
    }
};

// lstat means a symbolic link named like the socket is not counted as one.
bool isSocket(fs::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::uint64_t inodeOf(fs::path const& path)
{
    struct stat info {};
    // A missing node gives 0, so comparing a missing node with a recorded inode fails.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Leaves a bound socket node with no listener at `path`: a stale socket.
void staleSocket(fs::path const& path)
{
    // Binding creates the socket node. Closing without listen leaves a node that no one answers. A
    // failed ASSERT returns only from this helper.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    ::close(fd);
}

// A missing lock file counts as free. LOCK_NB makes the probe fail at once instead of waiting.
// flock locks belong to the open file description, so the probe conflicts even with a lock held in
// this same process.
bool lockIsFree(fs::path const& lock)
{
    int const fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool const free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Every entry with the prefix is counted, whatever its type or owner.
std::vector<std::string> quarantineNames(fs::path const& directory)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().starts_with(".updater.sock.quarantine-"))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(StartFixture, RefusesUnusableRuntimeDirectories)
{
    fs::create_directory(temp / "real");
    ::chmod((temp / "real").c_str(), 0700);
    fs::create_directory_symlink(temp / "real", temp / "link");
    fs::create_directory(temp / "wide");
    ::chmod((temp / "wide").c_str(), 0750);
    writeFile(temp / "plain", "");

    struct Case
    {
        char const* name;
        fs::path directory;
        int expected;
    };
    // A path with an unusable shape gives badPath, while a node that is missing, linked, too open
    // or not a directory gives unsafeDirectory; a trailing separator falls into the second group.
    Case const cases[] = {
        { "root", "/", UpdaterServer::badPath },
        { "relative", "run", UpdaterServer::badPath },
        { "doubled separator", fs::path(temp.path().string() + "//run"), UpdaterServer::badPath },
        { "dot component", temp / "." / "run", UpdaterServer::badPath },
        { "dot-dot component", temp / "run" / ".." / "run", UpdaterServer::badPath },
        { "trailing separator", fs::path(runtime.string() + "/"), UpdaterServer::unsafeDirectory },
        { "reached through a link", temp / "link", UpdaterServer::unsafeDirectory },
        { "mode 0750", temp / "wide", UpdaterServer::unsafeDirectory },
        { "missing", temp / "missing", UpdaterServer::unsafeDirectory },
        { "a file", temp / "plain", UpdaterServer::unsafeDirectory },
    };
    auto const before = qw::test::openDescriptors();
    for (auto const& c : cases)
        EXPECT_EQ(server(c.directory)->start(), c.expected) << c.name;
    EXPECT_EQ(qw::test::openDescriptors(), before);

    fs::create_directory(temp / "real" / "inner");
    ::chmod((temp / "real" / "inner").c_str(), 0700);
    // A link in a parent component is refused as well, not only a link at the last component.
    EXPECT_EQ(server(temp / "link" / "inner")->start(), UpdaterServer::unsafeDirectory) << "link in a parent";

    // Only root can chown to another user, here uid 65534.
    if (::getuid() == 0)
    {
        fs::create_directory(temp / "foreign");
        ::chmod((temp / "foreign").c_str(), 0700);
        ASSERT_EQ(::chown((temp / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_EQ(server(temp / "foreign")->start(), UpdaterServer::unsafeDirectory) << "owned by another user";

        fs::create_directory(service);
        ASSERT_EQ(::chown(service.c_str(), 65534, 65534), 0);
        EXPECT_EQ(server(runtime)->start(), UpdaterServer::unsafeDirectory) << "foreign service directory";
        fs::remove_all(service);
    }
    EXPECT_EQ(qw::test::openDescriptors(), before);
}

TEST_F(StartFixture, StartsWithPrivateModesAndCleansUp)
{
    fs::create_directory(service);
    ::chmod(service.c_str(), 0755);
    auto const before = qw::test::openDescriptors();
    {
        auto s = server(runtime);
        // The server keeps the directory private: the service directory becomes 0700, the lock
        // 0600 and the socket 0600, even though the directory was made 0755 beforehand.
        ASSERT_EQ(s->start(), UpdaterServer::started);
        EXPECT_EQ(test::permissionsOf(service), 0700u);
        EXPECT_EQ(test::permissionsOf(service / "updater.lock"), 0600u);
        EXPECT_EQ(test::permissionsOf(service / "updater.sock") & 0777, 0600u);
        EXPECT_TRUE(isSocket(service / "updater.sock"));
        EXPECT_FALSE(lockIsFree(service / "updater.lock"));
        qw::test::UnixSocketClient client(service / "updater.sock");
        EXPECT_TRUE(client.connected());
    }
    // Destroying a server that never ran moves its socket aside and frees the lock.
    EXPECT_FALSE(fs::exists(fs::symlink_status(service / "updater.sock")));
    EXPECT_EQ(quarantineNames(service).size(), 1u);
    EXPECT_TRUE(lockIsFree(service / "updater.lock"));
    EXPECT_EQ(qw::test::openDescriptors(), before);
}

TEST_F(StartFixture, SecondInstanceIsRefusedAndLeavesTheSocket)
{
    auto first = server(runtime);
    ASSERT_EQ(first->start(), UpdaterServer::started);
    // The second start must refuse with locked before it touches the socket, so the inode stays
    // the same and the first server can still be reached.
    auto const inode = inodeOf(service / "updater.sock");
    auto const before = qw::test::openDescriptors();
    EXPECT_EQ(server(runtime)->start(), UpdaterServer::locked);
    EXPECT_EQ(inodeOf(service / "updater.sock"), inode);
    EXPECT_TRUE(quarantined.empty());
    EXPECT_EQ(qw::test::openDescriptors(), before);
    qw::test::UnixSocketClient client(service / "updater.sock");
    EXPECT_TRUE(client.connected());
}

TEST_F(StartFixture, StaleSocketIsMovedAside)
{
    fs::create_directory(service);
    ::chmod(service.c_str(), 0700);
    staleSocket(service / "updater.sock");
    auto const staleInode = inodeOf(service / "updater.sock");

    auto s = server(runtime);
    ASSERT_EQ(s->start(), UpdaterServer::started);
    ASSERT_EQ(quarantined.size(), 1u);
    auto const& name = quarantined[0];
    // The prefix ".updater.sock.quarantine-" is 25 characters, and 32 lowercase hex digits follow
    // it.
    ASSERT_EQ(name.size(), 25u + 32u);
    EXPECT_TRUE(name.starts_with(".updater.sock.quarantine-"));
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 25), std::string::npos) << name;
    EXPECT_EQ(inodeOf(service / name), staleInode);
    EXPECT_NE(inodeOf(service / "updater.sock"), staleInode);
    EXPECT_EQ(test::permissionsOf(service / "updater.sock") & 0777, 0600u);
}

TEST_F(StartFixture, ThingsInTheWayOfTheSocketAreLeftAlone)
{
    fs::create_directory(service);
    ::chmod(service.c_str(), 0700);
    struct Case
    {
        char const* name;
        std::function<void(fs::path const&)> make;
    };
    Case const cases[] = {
        { "regular file", [](fs::path const& p) { writeFile(p, "x"); } },
        { "directory", [](fs::path const& p) { fs::create_directory(p); } },
        { "symbolic link", [this](fs::path const& p) { fs::create_symlink(temp / "nowhere", p); } },
    };
    auto const before = qw::test::openDescriptors();
    for (auto const& c : cases)
    {
        auto const node = service / "updater.sock";
        c.make(node);
        auto const inode = inodeOf(node);
        // Each kind of node is refused as socketInTheWay and left with the same inode, and the
        // lock is free again afterwards.
        EXPECT_EQ(server(runtime)->start(), UpdaterServer::socketInTheWay) << c.name;
        EXPECT_EQ(inodeOf(node), inode) << c.name;
        EXPECT_TRUE(lockIsFree(service / "updater.lock")) << c.name;
        fs::remove(node);
    }
    EXPECT_TRUE(quarantined.empty());
    EXPECT_EQ(qw::test::openDescriptors(), before);

    if (::getuid() == 0)
    {
        auto const node = service / "updater.sock";
        staleSocket(node);
        // lchown changes the owner of the socket node itself; a socket owned by another user is
        // refused rather than quarantined.
        ASSERT_EQ(::lchown(node.c_str(), 65534, 65534), 0);
        auto const inode = inodeOf(node);
        EXPECT_EQ(server(runtime)->start(), UpdaterServer::socketInTheWay) << "socket of another user";
        EXPECT_EQ(inodeOf(node), inode) << "socket of another user left in place";
        EXPECT_TRUE(quarantined.empty());
    }
}

TEST_F(StartFixture, QuarantineLimit)
{
    // 1024 former sockets of the service and a stale one: the oldest go
    // before the stale one is moved aside, and a few newest stay.
    fs::create_directory(service);
    ::chmod(service.c_str(), 0700);
    // This produces names shaped like the server's own, for example 31 zeros then "1" for i = 1.
    auto const name = [this](int i) {
        char text[64];
        std::snprintf(text, sizeof text, ".updater.sock.quarantine-%032x", i);
        return service / text;
    };
    staleSocket(name(0));
    // The sleep makes name(0) strictly the oldest by time, so the test can check that the oldest
    // is removed first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // older than the rest by more than a clock tick
    for (int i = 1; i < 1024; ++i)
        staleSocket(name(i));
    writeFile(service / ".updater.sock.quarantine-a-regular-file", "");
    bool const asRoot = ::geteuid() == 0;
    if (asRoot)
    {
        staleSocket(service / ".updater.sock.quarantine-of-another-user");
        ::lchown((service / ".updater.sock.quarantine-of-another-user").c_str(), 65534, 65534);
    }
    staleSocket(service / "updater.sock");

    {
        auto s = server(runtime);
        EXPECT_EQ(s->start(), UpdaterServer::started);
        ASSERT_EQ(quarantined.size(), 1u);
        EXPECT_TRUE(isSocket(service / quarantined[0]));
    }
    // The stop moved the socket aside the same way.
    EXPECT_FALSE(fs::exists(fs::symlink_status(service / "updater.sock")));
    // The expected count is 8 + 1, plus 1 when running as root: seven older names kept plus the
    // newest, the regular file, and the socket of the other user when root.
    EXPECT_EQ(quarantineNames(service).size(), 8u + 1 + asRoot) << "seven kept, the newest, and the nodes not ours";
    EXPECT_TRUE(fs::exists(service / ".updater.sock.quarantine-a-regular-file"));
    if (asRoot)
    {
        EXPECT_TRUE(isSocket(service / ".updater.sock.quarantine-of-another-user"));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(name(0)))) << "the oldest went";
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(server(runtime)->start(), UpdaterServer::started);
        // Each restart quarantines again and trims again, so the count stays level.
        EXPECT_EQ(quarantineNames(service).size(), 8u + 1 + asRoot) << "restarts never pile the names up";
    }
}

TEST_F(StartFixture, QuarantineNamesThatAreNotOursStillReachTheLimit)
{
    fs::create_directory(service);
    ::chmod(service.c_str(), 0700);
    // The 1024 regular files carry the prefix without the hex shape, yet they still count toward
    // the limit.
    for (int i = 0; i < 1024; ++i)
        writeFile(service / (".updater.sock.quarantine-" + std::to_string(i)), "");

    {
        auto s = server(runtime);
        EXPECT_EQ(s->start(), UpdaterServer::started);
    }
    // The stop could not move the socket aside, so it stays in the way.
    EXPECT_TRUE(fs::exists(fs::symlink_status(service / "updater.sock")));
    auto const before = qw::test::openDescriptors();
    // A start refused with quarantineFull must release the lock and leave no descriptor open.
    EXPECT_EQ(server(runtime)->start(), UpdaterServer::quarantineFull);
    EXPECT_EQ(qw::test::openDescriptors(), before);
    EXPECT_TRUE(lockIsFree(service / "updater.lock"));
    EXPECT_EQ(quarantineNames(service).size(), 1024u) << "regular files are left alone";

    // Removing one name leaves 1023, which is room for one more quarantine.
    fs::remove(service / ".updater.sock.quarantine-0");
    EXPECT_EQ(server(runtime)->start(), UpdaterServer::started) << "1023 names still allow one more";
}

TEST_F(StartFixture, ALockWithAnotherLinkIsRefusedAndKeepsItsMode)
{
    fs::create_directory(service);
    ::chmod(service.c_str(), 0700);
    auto const planted = temp / "planted";
    writeFile(planted, "");
    ::chmod(planted.c_str(), 0644);
    // The hard link gives the lock file a second name. The start refuses it and must not chmod it,
    // so the mode stays 0644.
    fs::create_hard_link(planted, service / "updater.lock");
    auto const before = qw::test::openDescriptors();
    EXPECT_EQ(server(runtime)->start(), UpdaterServer::unsafeDirectory);
    EXPECT_EQ(qw::test::openDescriptors(), before);
    EXPECT_EQ(test::permissionsOf(planted), 0644u);
}

TEST_F(StartFixture, OverLongSocketPathIsRefusedWithTheLockReleased)
{
    // "/quarrow-works/updater.sock" adds 27 bytes; make the whole path exactly 108.
    auto deep = temp.path();
    // 108 is the size of sun_path on Linux, so a 108-byte path leaves no room for the terminating
    // NUL. The target directory length is 81.
    std::size_t const target = 108 - 27;
    ASSERT_LT(deep.native().size() + 2, target);
    while (deep.native().size() < target)
    {
        // room leaves one byte for the separator. Above 60, the slice stops at least 2 bytes short
        // so a further component fits. Example: a 10-byte temp path gives room 69 and a 60-byte
        // part (length 71), then room 9 and a 9-byte part (length 81).
        auto const room = target - deep.native().size() - 1;
        deep /= std::string(room <= 60 ? room : std::min<std::size_t>(60, room - 2), 'd');
        fs::create_directory(deep);
        ::chmod(deep.c_str(), 0700);
    }
    ASSERT_EQ(deep.native().size() + 27, 108u) << deep;
    auto const before = qw::test::openDescriptors();
    EXPECT_EQ(server(deep)->start(), UpdaterServer::badPath);
    EXPECT_EQ(qw::test::openDescriptors(), before);
    // The path is refused after the lock was taken, and the lock must be released again with no
    // socket node left behind.
    EXPECT_TRUE(lockIsFree(deep / "quarrow-works" / "updater.lock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(deep / "quarrow-works" / "updater.sock")));
}

}
}
