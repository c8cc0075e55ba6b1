// The agent's cache as root sees it: the agent's test copy run as root with
// the package and evidence sent over standard input, as pkexec's target gets
// them, inside a private system root. Unsound cache states refuse the
// transaction before dpkg runs; leftovers of interrupted runs do not block.

#include "support/AgentTestSupport.h"

#include "update/install_agent/HelperMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qw::update;
using namespace qw::update::agenttest;

namespace {

// The cached copy of a committed release, "<name>-<sha>.deb".
std::filesystem::path debOf(Release const& r)
{
    return agentCache / (fixturePackageName + "-" + r.package.sha256 + ".deb");
}

// Reseals the release's files before every run and starts the system agent in system mode, with
// both descriptors sent over standard input; prefix puts a command such as strace in front of the
// agent.
AgentRun runAsRoot(Release& release, std::vector<std::string> const& prefix = {})
{
    release.reseal();
    return runAgent({systemInstallAgent, systemModeWord}, release.packageFd.fd, release.evidenceFd.fd,
                    Delivery::overStandardInput, 0, prefix);
}

std::string dpkgRecords()
{
    // Any dpkg run that touches the status database or the log changes this concatenation, so
    // equal records before and after a run show that dpkg did not act.
    return fileOrNothing("/var/lib/dpkg/status") + fileOrNothing("/var/log/dpkg.log");
}

ino_t inodeOf(std::filesystem::path const& path)
{
    // lstat gives a symbolic link's own inode rather than its target's; the inode shows whether a
    // run replaced the file or left it in place.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_ino;
}

bool processRuns(std::string const& commandLine)
{
    for (auto const& entry : std::filesystem::directory_iterator("/proc"))
    {
        auto line = fileOrNothing(entry.path() / "cmdline");
        // Arguments in cmdline are separated by NULs, so turning them into spaces lets a search
        // such as "sleep 1000 " match a whole argument list.
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(commandLine) != std::string::npos)
            return true;
    }
    return false;
}

std::string upper(std::string text)
{
    // The character goes through unsigned char so that toupper never sees a negative value.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}

TEST(DebianCache, RefusesUnsoundCacheStatesBeforeDpkgAndRecoversFromLeftovers)
{
    auto v1 = signedDebian(servicePackage(fixturePackageName, "1.0.0"));
    auto v2 = signedDebian(servicePackage(fixturePackageName, "2.0.0"));
    // The third argument is the health program, here one that never ends.
    auto stuck = signedDebian(servicePackage(fixturePackageName, "4.0.0", "sleep 1000"));
    auto v5 = signedDebian(servicePackage(fixturePackageName, "5.0.0"));

    EXPECT_EQ(withSystemRoot([&] {
                  // A committed first release gives every later run a preceding package and a
                  // sound cache to spoil.
                  auto const first = runAsRoot(v1);
                  EXPECT_EQ(first.exitCode, 0) << first.output;
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");

                  std::string const sha1 = v1.package.sha256;
                  struct Case
                  {
                      std::string what;
                      std::function<void()> spoil;
                      std::function<void()> mend;
                  };
                  // Captures text by copy so that each returned action keeps its own contents; the
                  // chmod to 0600 leaves the contents as the only thing that differs from a sound
                  // record.
                  auto const writeCurrent = [&](std::string const& text) {
                      return [&, text] {
                          qw::test::writeFile(fixtureCurrentFile, text);
                          ::chmod(fixtureCurrentFile.c_str(), 0600);
                      };
                  };
                  auto const restoreCurrent = writeCurrent(sha1 + "\n");
                  // The real cache is moved here while a symbolic link takes its name.
                  std::filesystem::path const real = agentCache.string() + ".real";
                  // Each case breaks exactly one rule of the cache layout: the record's case, its
                  // length of 64 or 66 bytes, its type, a cached package's bytes, and the modes,
                  // owner or link status of the two directories. mend undoes exactly that change.
                  std::vector<Case> const cases = {
                      {".current in upper case", writeCurrent(upper(sha1) + "\n"), restoreCurrent},
                      {".current without its line feed", writeCurrent(sha1), restoreCurrent},
                      {".current of 66 bytes", writeCurrent(sha1 + "\n\n"), restoreCurrent},
                      {".current a directory",
                       [&] {
                           std::filesystem::remove(fixtureCurrentFile);
                           std::filesystem::create_directory(fixtureCurrentFile);
                       },
                       [&] {
                           std::filesystem::remove(fixtureCurrentFile);
                           restoreCurrent();
                       }},
                      {"the preceding .deb altered", [&] { qw::test::writeFile(debOf(v1), v1.bytes + "x"); },
                       [&] { qw::test::writeFile(debOf(v1), v1.bytes); }},
                      {"the new package's .deb with wrong bytes", [&] { qw::test::writeFile(debOf(v2), "wrong"); },
                       [&] { std::filesystem::remove(debOf(v2)); }},
                      {"cache directory writable by its group", [&] { ::chmod(agentCache.c_str(), 0770); },
                       [&] { ::chmod(agentCache.c_str(), 0700); }},
                      {"parent directory writable by others", [&] { ::chmod("/var/cache/quarrow-works", 0757); },
                       [&] { ::chmod("/var/cache/quarrow-works", 0755); }},
                      {"cache directory owned by uid 1", [&] { ::chown(agentCache.c_str(), 1, 0); },
                       [&] { ::chown(agentCache.c_str(), 0, 0); }},
                      {"cache directory a symbolic link",
                       [&] {
                           std::filesystem::rename(agentCache, real);
                           std::filesystem::create_directory_symlink(real, agentCache);
                       },
                       [&] {
                           std::filesystem::remove(agentCache);
                           std::filesystem::rename(real, agentCache);
                       }},
                  };
                  // Every case must leave the cache exactly as this listing shows.
                  auto const listing = cacheListing();
                  for (auto const& c : cases)
                  {
                      auto const records = dpkgRecords();
                      c.spoil();
                      auto const run = runAsRoot(v2);
                      // The cache is mended before anything is asserted, so a failing case cannot
                      // leave it spoiled for the cases after it.
                      c.mend();
                      // 75 is the code these refusals give; an empty output and unchanged dpkg
                      // records show that dpkg never started.
                      EXPECT_EQ(run.exitCode, 75) << c.what << "\n" << run.output;
                      EXPECT_EQ(run.output, "") << c.what << ": dpkg never ran";
                      EXPECT_EQ(dpkgRecords(), records) << c.what;
                      EXPECT_EQ(cacheListing(), listing) << c.what;
                  }
                  // No spoiled state let the update through, so 1.0.0 is still installed.
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");

                  // Leftovers of interrupted runs do not block the next one.
                  auto const candidate2 = agentCache / (fixturePackageName + "-" + v2.package.sha256 + ".candidate");
                  auto const temporary = agentCache / (fixturePackageName + ".current.tmp");
                  qw::test::writeFile(candidate2, "partial");
                  qw::test::writeFile(temporary, "partial");
                  auto const second = runAsRoot(v2);
                  EXPECT_EQ(second.exitCode, 0) << second.output;
                  EXPECT_FALSE(std::filesystem::exists(candidate2));
                  EXPECT_FALSE(std::filesystem::exists(temporary));
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v2.package.sha256 + "\n");
                  // The preceding release stays cached next to the new one.
                  EXPECT_EQ(fileOrNothing(debOf(v1)), v1.bytes);
                  EXPECT_EQ(fileOrNothing(debOf(v2)), v2.bytes);

                  // B to B reuses the .deb in place...
                  auto const inode = inodeOf(debOf(v2));
                  auto const same = runAsRoot(v2);
                  EXPECT_EQ(same.exitCode, 0) << same.output;
                  // An unchanged inode shows that the run for the same release did not write a new
                  // copy.
                  EXPECT_EQ(inodeOf(debOf(v2)), inode);

                  // ...and keeps it when the run fails: with dpkg's frontend lock
                  // held, install and restore both fail and the old version stays.
                  int const lock = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
                  struct flock whole {};
                  whole.l_type = F_WRLCK;
                  whole.l_whence = SEEK_SET;
                  // F_SETLK with l_len left at 0 takes a write lock on the whole file, so dpkg
                  // cannot take its frontend lock.
                  EXPECT_EQ(::fcntl(lock, F_SETLK, &whole), 0);
                  auto const records = dpkgRecords();
                  auto const locked = runAsRoot(v2);
                  ::close(lock);
                  // 77 is the code when both the install and the restore fail; the record and the
                  // .deb of v2 are untouched.
                  EXPECT_EQ(locked.exitCode, 77) << locked.output;
                  EXPECT_EQ(dpkgRecords(), records);
                  EXPECT_EQ(fileOrNothing(debOf(v2)), v2.bytes);
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v2.package.sha256 + "\n");
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 2.0.0");

                  // A health program that never ends is killed at the limit (3 s in
                  // the test deployment, never sooner), and the preceding version
                  // comes back. Its `sleep 1000` ending by itself would hold the run
                  // far past the test's time-out.
                  auto const before = std::chrono::steady_clock::now();
                  // The stuck release installs, but its health check never ends.
                  auto const hung = runAsRoot(stuck);
                  auto const took = std::chrono::steady_clock::now() - before;
                  // 76 is the code when the preceding release was installed again.
                  EXPECT_EQ(hung.exitCode, 76) << hung.output;
                  EXPECT_GE(took, std::chrono::seconds(3));
                  std::fprintf(stderr, "health check that never ends: %lld ms\n",
                               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 2.0.0");
                  EXPECT_FALSE(processRuns("sleep 1000 ")) << "the health program's group is gone";
                  // The stuck release was never committed, so no cached copy of it remains.
                  EXPECT_FALSE(std::filesystem::exists(debOf(stuck)));

                  // The commit's order on disk: the .deb is renamed into place and
                  // its directory flushed before the record names it.
                  auto const trace = std::filesystem::path("/run/qw-agent-trace");
                  // -f follows the agent's children, and -y prints each descriptor's path in angle
                  // brackets, which the directory and ".current.tmp>" matches below rely on.
                  auto const traced = runAsRoot(v5, {"/usr/bin/strace", "-E", noLeakCheckUnderTrace, "-f", "-y", "-o", trace.string(), "-e",
                                                     "trace=openat,rename,renameat,renameat2,fsync,fdatasync"});
                  EXPECT_EQ(traced.exitCode, 0) << traced.output;
                  std::istringstream lines(qw::test::readFile(trace));
                  std::string const dir = "<" + agentCache.string() + ">";
                  std::string const sha5 = v5.package.sha256;
                  // The steps must appear in this order in the trace, each one on a later line
                  // than the one before; any lines in between are ignored.
                  std::vector<std::pair<std::string, std::function<bool(std::string const&)>>> const order = {
                      {"rename to .deb", [&](auto const& l) {
                           return l.find("rename(\"" + agentCache.string() + "/" + fixturePackageName + "-" + sha5 + ".candidate\"")
                                      != std::string::npos
                                  && l.find(".deb\"") != std::string::npos;
                       }},
                      {"fsync of the directory", [&](auto const& l) { return l.find("fsync(") != std::string::npos && l.find(dir) != std::string::npos; }},
                      {"fsync of .current.tmp", [&](auto const& l) { return l.find("fsync(") != std::string::npos && l.find(".current.tmp>") != std::string::npos; }},
                      {"rename to .current", [&](auto const& l) { return l.find("rename(") != std::string::npos && l.find(".current.tmp\", \"" + fixtureCurrentFile.string() + "\"") != std::string::npos; }},
                      {"fsync of the directory again", [&](auto const& l) { return l.find("fsync(") != std::string::npos && l.find(dir) != std::string::npos; }},
                  };
                  std::size_t next = 0;
                  std::vector<std::string> seen;
                  // Reading stops once every step has been found.
                  for (std::string line; std::getline(lines, line) && next < order.size();)
                      if (order[next].second(line))
                      {
                          seen.push_back(line);
                          ++next;
                      }
                  // Names the first step that never showed up in the trace.
                  EXPECT_EQ(next, order.size()) << "missing: " << (next < order.size() ? order[next].first : "");
                  for (auto const& l : seen)
                      std::fprintf(stderr, "commit: %s\n", l.c_str());
                  // withSystemRoot passes on this verdict, and the test expects it to be 0.
                  return verdict();
              }),
              0);
}

// dpkg runs with /dev/null as input, so a conffile edited on the machine
// stops an update at dpkg's prompt: the update rolls back, and the restore of
// the old release (whose conffile is the one installed) goes through.
TEST(DebianCache, ALocallyEditedConffileRollsTheUpdateBack)
{
    // The path is listed in the package's conffiles, so dpkg treats the file as configuration that
    // the machine may edit.
    std::string const conffile = "/opt/quarrow-works/etc/fixture.conf";
    auto withConffile = [&](std::string const& version) {
        auto deb = servicePackage(fixturePackageName, version);
        // Each version ships its own contents for the conffile, so an edit on the machine differs
        // from both releases.
        deb.files.push_back(qw::test::TarEntry::directory("opt/quarrow-works/etc/"));
        deb.files.push_back(qw::test::TarEntry::file("opt/quarrow-works/etc/fixture.conf", "setting " + version + "\n"));
        deb.conffiles = conffile + "\n";
        return signedDebian(deb);
    };
    auto v1 = withConffile("1.0.0");
    auto v2 = withConffile("2.0.0");
    EXPECT_EQ(withSystemRoot([&] {
                  auto const first = runAsRoot(v1);
                  EXPECT_EQ(first.exitCode, 0) << first.output;
                  // Editing the installed file makes v2's copy clash with a local change.
                  qw::test::writeFile(conffile, "edited here\n");
                  auto const update = runAsRoot(v2);
                  // dpkg stops at its conffile prompt (no answer on standard
                  // input) and fails; what it says goes nowhere, not into the
                  // agent's output and from there the service's.
                  EXPECT_EQ(update.exitCode, 76) << update.output;
                  // None of dpkg's prompt text reaches the agent's output.
                  EXPECT_EQ(update.output, "");
                  // The restore of v1 succeeded, since v1's conffile is the one the edit was made
                  // to.
                  EXPECT_EQ(dpkgState(fixturePackageName), "install ok installed 1.0.0");
                  EXPECT_EQ(fileOrNothing(fixtureCurrentFile), v1.package.sha256 + "\n");
                  return verdict();
              }),
              0);
}
