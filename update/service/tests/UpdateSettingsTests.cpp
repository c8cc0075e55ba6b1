/*
 * Tests UpdateSettings, which loads and saves a small JSON file of update mode and last successful
 * check time. A load judges the file's place, type, owner, mode and size as well as its content,
 * and any rejection reads as manual mode with an issue. Saves write exact compact text through an
 * atomic replace whose steps can be swapped for failing ones, and SettingsDependencies can replace
 * the read and write entirely. The last test runs mode changes and check records on two threads to
 * show that neither overwrites the other.
 */
#include "update/service/UpdateSettings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

namespace fs = std::filesystem;
using qw::test::readFile;
using qw::test::writeFile;

// Defaults to no time and no issue, which is what a file with a null time loads as.
SettingsState state(UpdateMode mode, std::optional<std::int64_t> time = std::nullopt, SettingsIssue issue = SettingsIssue::none)
{
    return SettingsState { mode, time, issue };
}

// Sorted so a comparison does not depend on directory order; the tests use it to catch leftover
// temporary files.
std::vector<std::string> directoryNames(fs::path const& directory)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// load() with a time bound: a reader blocked in opening a FIFO is released by
// opening the FIFO's write end, so a hang fails the test instead of stalling it.
std::optional<SettingsState> loadPromptly(fs::path const& file)
{
    // Loads on a thread of its own, because opening a FIFO for reading can block.
    auto pending = std::async(std::launch::async, [&file] { return UpdateSettings(file).load(); });
    if (pending.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        return pending.get();
    // A nonblocking open of the write end releases a reader blocked on the FIFO; the wait must
    // finish here, since the async future's destructor would block anyway.
    int const writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    pending.wait();
    if (writer >= 0)
        ::close(writer);
    // No state here makes the expectation fail instead of the test hanging.
    return std::nullopt;
}

struct SettingsFile : ::testing::Test
{
    qw::test::TempDir temp { "qw-settings" };
    fs::path directory = temp / "quarrow-works";
    fs::path file = directory / "updater.json";

    void SetUp() override
    {
        // The directory starts private, so only the case under test can make a load unsafe.
        fs::create_directory(directory);
        ::chmod(directory.c_str(), 0700);
    }

    void put(std::string const& text, unsigned mode = 0600)
    {
        writeFile(file, text);
        ::chmod(file.c_str(), mode);
    }
};

TEST_F(SettingsFile, LoadJudgesTheFile)
{
    std::string const valid = R"({"mode":"automatic","lastSuccessfulCheckUtc":5})";
    std::string padded = R"({ "lastSuccessfulCheckUtc" : null , "mode" : "notify" })";
    // Pads with blanks after the brace to exactly 1024 bytes, the largest size accepted; one byte
    // more gives unsafeFile, not invalidContent.
    padded.insert(1, 1024 - padded.size(), ' ');
    struct Case
    {
        char const* name;
        std::function<void()> prepare;
        SettingsState expected;
    };
    // Content rules the rows show: exactly the two keys with no duplicates, a case-sensitive mode,
    // a time that is null or a non-negative integer within int64, nothing but blanks after the
    // object, and JSON escapes decoded. Every rejection reads as manual with no time.
    Case const cases[] = {
        { "valid", [&] { put(valid); }, state(UpdateMode::automatic, 5) },
        { "time 0", [&] { put(R"({"mode":"manual","lastSuccessfulCheckUtc":0})"); }, state(UpdateMode::manual, 0) },
        { "64-bit time", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":17000000000})"); },
          state(UpdateMode::notify, 17000000000) },
        { "1024 bytes padded", [&] { put(padded); }, state(UpdateMode::notify) },
        { "1025 bytes", [&] { put(padded + " "); }, state(UpdateMode::manual, {}, SettingsIssue::unsafeFile) },
        { "empty", [&] { put(""); }, state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "array", [&] { put("[]"); }, state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "mode in capitals", [&] { put(R"({"mode":"Automatic","lastSuccessfulCheckUtc":null})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "third property", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":null,"x":1})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "missing property", [&] { put(R"({"mode":"notify"})"); }, state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "negative time", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":-1})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "fractional time", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":1.5})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "time as a string", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":"0"})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "time as a boolean", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":true})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "text after the object", [&] { put(valid + "x"); }, state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "second object after the first", [&] { put(valid + "{}"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "trailing white space", [&] { put(valid + " \n"); }, state(UpdateMode::automatic, 5) },
        { "duplicate key", [&] { put(R"({"mode":"notify","mode":"manual","lastSuccessfulCheckUtc":null})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "time beyond 64 bits", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":9223372036854775808})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "largest 64-bit time", [&] { put(R"({"mode":"notify","lastSuccessfulCheckUtc":9223372036854775807})"); },
          state(UpdateMode::notify, 9223372036854775807) },
        { "unknown escape", [&] { put(R"({"mode":"\manual","lastSuccessfulCheckUtc":null})"); },
          state(UpdateMode::manual, {}, SettingsIssue::invalidContent) },
        { "known escape in the mode", [&] { put(R"({"mode":"\u006eotify","lastSuccessfulCheckUtc":null})"); },
          state(UpdateMode::notify) },
        { "group-readable file", [&] { put(valid, 0640); }, state(UpdateMode::manual, {}, SettingsIssue::unsafeFile) },
        { "link in place of the file", [&] {
              writeFile(temp / "elsewhere.json", valid);
              fs::create_symlink(temp / "elsewhere.json", file);
          }, state(UpdateMode::manual, {}, SettingsIssue::unsafeFile) },
        { "directory in place of the file", [&] { fs::create_directory(file); },
          state(UpdateMode::manual, {}, SettingsIssue::unsafeFile) },
        { "FIFO in place of the file", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
          state(UpdateMode::manual, {}, SettingsIssue::unsafeFile) },
    };
    for (auto const& c : cases)
    {
        // remove_all clears a directory or FIFO left by the previous row as well as a plain file.
        fs::remove_all(file);
        c.prepare();
        EXPECT_EQ(loadPromptly(file), c.expected) << c.name;
    }
}

TEST_F(SettingsFile, MissingFileReadsAsNotifyAndCreatesNothing)
{
    // A missing file is no issue: it reads as notify with no time, and loading writes nothing.
    EXPECT_EQ(UpdateSettings(file).load(), state(UpdateMode::notify));
    EXPECT_TRUE(directoryNames(directory).empty());
}

TEST_F(SettingsFile, UnsafePlacesAreRefused)
{
    put(R"({"mode":"automatic","lastSuccessfulCheckUtc":5})");
    fs::create_directory_symlink(directory, temp / "link");
    auto const unsafe = state(UpdateMode::manual, {}, SettingsIssue::unsafeFile);
    // The same file reached through a linked directory, a relative path or a "." component is
    // refused.
    EXPECT_EQ(UpdateSettings(temp / "link" / "updater.json").load(), unsafe);
    EXPECT_EQ(UpdateSettings(fs::path("relative/updater.json")).load(), unsafe);
    EXPECT_EQ(UpdateSettings(directory / "." / "updater.json").load(), unsafe);

    // Changing owners needs root; without it only the path rules are checked.
    if (::getuid() == 0)
    {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UpdateSettings(file).load(), unsafe) << "file of another user";
        // Back to root, so the next load fails only on the directory's owner.
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UpdateSettings(file).load(), unsafe) << "directory of another user";
    }
}

TEST_F(SettingsFile, LoadRepairsTheDirectoryMode)
{
    ::chmod(directory.c_str(), 0755);
    // A directory that is too open is tightened to 0700 by the load itself.
    UpdateSettings(file).load();
    EXPECT_EQ(test::permissionsOf(directory), 0700u);
}

TEST_F(SettingsFile, SavesTheExactText)
{
    UpdateSettings settings(file);
    // The saved text is compact JSON with the mode before the time; the sizes 56 and 47 pin down
    // that no blanks or newline are added.
    ASSERT_TRUE(settings.save(state(UpdateMode::automatic, 1700000000)));
    EXPECT_EQ(readFile(file), R"({"mode":"automatic","lastSuccessfulCheckUtc":1700000000})");
    EXPECT_EQ(readFile(file).size(), 56u);
    EXPECT_EQ(test::permissionsOf(file), 0600u);

    // The issue is not stored.
    ASSERT_TRUE(settings.save(state(UpdateMode::notify, std::nullopt, SettingsIssue::ioError)));
    EXPECT_EQ(readFile(file), R"({"mode":"notify","lastSuccessfulCheckUtc":null})");
    EXPECT_EQ(readFile(file).size(), 47u);

    // A negative time or an out-of-range mode is refused before anything is written, leaving the
    // last file and no temporary file.
    EXPECT_FALSE(settings.save(state(UpdateMode::manual, -1)));
    EXPECT_FALSE(settings.save(state((UpdateMode) 7)));
    EXPECT_EQ(readFile(file), R"({"mode":"notify","lastSuccessfulCheckUtc":null})");
    EXPECT_EQ(directoryNames(directory), std::vector<std::string> { "updater.json" });
}

TEST_F(SettingsFile, WriteCreatesEveryMissingDirectoryPrivate)
{
    auto const deep = temp / "a" / "b" / "updater.json";
    // setMode on a missing file creates both missing parent directories with mode 0700 and writes
    // a null time.
    ASSERT_TRUE(UpdateSettings(deep).setMode(UpdateMode::manual));
    EXPECT_EQ(test::permissionsOf(temp / "a"), 0700u);
    EXPECT_EQ(test::permissionsOf(temp / "a" / "b"), 0700u);
    EXPECT_EQ(readFile(deep), R"({"mode":"manual","lastSuccessfulCheckUtc":null})");
}

TEST_F(SettingsFile, ApplyAndSetModeRewriteTheFile)
{
    UpdateSettings settings(file);
    put("not json");
    // apply on unparseable content yields manual with no time and rewrites the file, so the issue
    // is gone.
    auto const applied = settings.apply(UpdateDecision::notNow);
    EXPECT_EQ(applied, state(UpdateMode::manual));
    EXPECT_EQ(readFile(file), R"({"mode":"manual","lastSuccessfulCheckUtc":null})");

    put(R"({"mode":"notify","lastSuccessfulCheckUtc":42})");
    // Decisions change only the mode, and time 42 is carried through; updateOnce leaves in place
    // the automatic mode set just before it.
    EXPECT_EQ(settings.apply(UpdateDecision::updateAndAutomatic), state(UpdateMode::automatic, 42));
    EXPECT_EQ(settings.apply(UpdateDecision::updateOnce), state(UpdateMode::automatic, 42));
    EXPECT_EQ(settings.apply(UpdateDecision::dismissAndManual), state(UpdateMode::manual, 42));
    EXPECT_EQ(readFile(file), R"({"mode":"manual","lastSuccessfulCheckUtc":42})");

    ASSERT_TRUE(settings.setMode(UpdateMode::notify));
    EXPECT_EQ(readFile(file), R"({"mode":"notify","lastSuccessfulCheckUtc":42})");
}

TEST(UpdateSettings, ReadErrorKeepsNoTimeAndFailedSaveIsReported)
{
    std::vector<std::string> written;
    bool writeSucceeds = true;
    // Read and write are replaced by lambdas: every read fails, and writes are captured and
    // succeed while writeSucceeds holds.
    UpdateSettings settings(SettingsDependencies {
        [] { return SettingsReadResult { SettingsReadStatus::readError, {} }; },
        [&](std::span<const std::byte> bytes) {
            written.emplace_back(reinterpret_cast<char const*>(bytes.data()), bytes.size());
            return writeSucceeds;
        },
    });
    EXPECT_EQ(settings.load(), state(UpdateMode::manual, {}, SettingsIssue::ioError));
    // A read error does not stop setMode from writing; the time is null because none could be
    // read.
    EXPECT_TRUE(settings.setMode(UpdateMode::automatic));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], R"({"mode":"automatic","lastSuccessfulCheckUtc":null})");

    writeSucceeds = false;
    // Under apply, a failed write is reported as ioError.
    EXPECT_EQ(settings.apply(UpdateDecision::notNow), state(UpdateMode::manual, {}, SettingsIssue::ioError));
}

TEST(UpdateSettings, RecordingACheckKeepsTheLaterTimeAndTheMode)
{
    struct Case
    {
        char const* name;
        SettingsReadResult read;
        std::int64_t now;
        SettingsState expected;
    };
    auto ok = [](std::string const& text) {
        auto const* data = reinterpret_cast<std::byte const*>(text.data());
        return SettingsReadResult { SettingsReadStatus::ok, std::vector<std::byte>(data, data + text.size()) };
    };
    // Recording keeps the later of the stored time and now (5000 stays over 1000), keeps the mode,
    // leaves a rejected file manual while adding the time, and holds a negative now at 0.
    Case const cases[] = {
        { "first success", { SettingsReadStatus::missing, {} }, 1000, state(UpdateMode::notify, 1000) },
        { "later time", ok(R"({"mode":"automatic","lastSuccessfulCheckUtc":500})"), 1000, state(UpdateMode::automatic, 1000) },
        { "clock set back", ok(R"({"mode":"automatic","lastSuccessfulCheckUtc":5000})"), 1000, state(UpdateMode::automatic, 5000) },
        { "rejected file stays manual", ok("[]"), 1000, state(UpdateMode::manual, 1000) },
        { "clock before the epoch", { SettingsReadStatus::missing, {} }, -5, state(UpdateMode::notify, 0) },
    };
    for (auto const& c : cases)
    {
        std::string written;
        UpdateSettings settings(SettingsDependencies {
            [&] { return c.read; },
            [&](std::span<const std::byte> bytes) {
                written.assign(reinterpret_cast<char const*>(bytes.data()), bytes.size());
                return true;
            },
        });
        auto const recorded = settings.recordSuccessfulCheck(c.now);
        EXPECT_TRUE(recorded.saved) << c.name;
        EXPECT_EQ(recorded.state, c.expected) << c.name;
        EXPECT_EQ(written, UpdateSettings::text(c.expected)) << c.name;
    }

    UpdateSettings failing(SettingsDependencies {
        [] { return SettingsReadResult { SettingsReadStatus::missing, {} }; },
        [](std::span<const std::byte>) { return false; },
    });
    // saved reports a failed write.
    EXPECT_FALSE(failing.recordSuccessfulCheck(10).saved);
}

// Injected steps of the atomic write. Function pointers cannot capture, so
// the test's observations go through these.
std::string lastTemporaryName;
int failingCall(int, mode_t) { errno = EIO; return -1; }
int failingSync(int) { errno = EIO; return -1; }
ssize_t failingWrite(int, void const*, std::size_t) { errno = ENOSPC; return -1; }
// Writes one byte per call, so the writer has to loop until every byte is written.
ssize_t shortWrite(int fd, void const* data, std::size_t size) { return ::write(fd, data, size > 1 ? 1 : size); }
int failingRename(int, char const*, int, char const*) { errno = EXDEV; return -1; }
// Keeps the temporary name for the naming test, then renames for real.
int recordingRename(int from, char const* oldName, int to, char const* newName)
{
    lastTemporaryName = oldName;
    return ::renameat(from, oldName, to, newName);
}

TEST_F(SettingsFile, AtomicWriteFailuresLeaveAWholeFile)
{
    std::string const before = R"({"mode":"automatic","lastSuccessfulCheckUtc":5})";
    std::string const after = R"({"mode":"manual","lastSuccessfulCheckUtc":5})";
    struct Case
    {
        char const* name;
        ReplaceFileCalls calls;
        bool result;
        std::string const& content;
    };
    // Failures before the rename leave the old text. A failed directory flush comes after the
    // rename, so the new text is in place yet the call reports false. No row leaves a temporary
    // file.
    Case const cases[] = {
        { "write fails", { .write = failingWrite }, false, before },
        { "short writes continue", { .write = shortWrite }, true, after },
        { "mode fails", { .fchmod = failingCall }, false, before },
        { "file flush fails", { .fsync = failingSync }, false, before },
        { "rename fails", { .renameat = failingRename }, false, before },
        { "directory flush fails", { .fsyncDirectory = failingSync }, false, after },
    };
    for (auto const& c : cases)
    {
        put(before);
        // Only the given step is swapped; the short-write row succeeding shows that the steps left
        // out stay real.
        UpdateSettings settings(UpdateSettings::productionDependencies(file, c.calls));
        EXPECT_EQ(settings.setMode(UpdateMode::manual), c.result) << c.name;
        EXPECT_EQ(readFile(file), c.content) << c.name;
        EXPECT_EQ(directoryNames(directory), std::vector<std::string> { "updater.json" }) << c.name << ": temporary file left";
    }
}

TEST_F(SettingsFile, TemporaryNamesCountUpPerProcess)
{
    UpdateSettings settings(UpdateSettings::productionDependencies(file, { .renameat = recordingRename }));
    // Temporary names are the file's name with a .tmp-<pid>-<counter> suffix, in the same
    // directory.
    std::string const prefix = ".updater.json.tmp-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(settings.setMode(UpdateMode::manual));
    auto const first = lastTemporaryName;
    ASSERT_TRUE(settings.setMode(UpdateMode::notify));
    auto const second = lastTemporaryName;
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    ASSERT_TRUE(second.starts_with(prefix)) << second;
    // Consecutive saves through one object use counter values one apart.
    EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);

    // An existing file of the next name is never reused or removed.
    auto const next = prefix + std::to_string(std::stoull(second.substr(prefix.size())) + 1);
    // A file already at the next name makes the save fail rather than be overwritten or removed,
    // and the settings keep the last saved text.
    writeFile(directory / next, "squatter");
    EXPECT_FALSE(settings.setMode(UpdateMode::automatic));
    EXPECT_EQ(readFile(directory / next), "squatter");
    EXPECT_EQ(readFile(file), R"({"mode":"notify","lastSuccessfulCheckUtc":null})");
}

TEST_F(SettingsFile, ModeChangesAndCheckRecordsNeverUndoEachOther)
{
    // Two threads each check, right after every write, that their own change was not lost to the
    // other's.
    UpdateSettings settings(file);
    ASSERT_TRUE(settings.save(state(UpdateMode::notify)));
    std::atomic<bool> lostMode { false };
    std::atomic<bool> lostTime { false };
    constexpr int rounds = 150;

    std::thread modes([&] {
        for (int i = 0; i < rounds; ++i)
        {
            auto const m = i % 2 == 0 ? UpdateMode::automatic : UpdateMode::manual;
            static_cast<void>(settings.setMode(m)); // the reads judge it
            if (settings.load().mode != m)
                lostMode = true;
        }
    });
    std::thread checks([&] {
        for (int i = 1; i <= rounds; ++i)
        {
            auto const recorded = settings.recordSuccessfulCheck(1000 + i);
            // The time read back may be higher than the one just recorded, but never lower.
            if (! recorded.saved || settings.load().lastSuccessfulCheckUtc < 1000 + i)
                lostTime = true;
        }
    });
    modes.join();
    checks.join();
    EXPECT_FALSE(lostMode.load());
    EXPECT_FALSE(lostTime.load());
    // The last mode written is manual, since round 149 is odd, and the last time is 1000 + 150.
    EXPECT_EQ(settings.load(), state(UpdateMode::manual, 1000 + rounds));
}

}
}
