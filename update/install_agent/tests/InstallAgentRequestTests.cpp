// The agent's test copy as a program: the requests it refuses (65, nothing
// printed, nothing started, no cache), and the per-user road to a stand-in
// "lifecycle.py" whose exit status the agent reports. The user is "nobody",
// whose home is a temporary directory through a passwd copy in a private
// mount namespace.

#include "support/AgentTestSupport.h"

#include "update/install_agent/HelperMain.h"
#include "update/install/ShippingNativeInstaller.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/PrivatePolkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qw::update;
using namespace qw::update::agenttest;
using qw::test::TarEntry;
namespace qt = qw::update::testing;
using qt::Descriptor;

namespace {

// The default uid for agent runs and the owner of each home built below; the system-mode cases
// override it with 0.
uid_t const user = qw::test::nobodyUid;

// Writes the bytes it is given on 3 and 4 of the agent: what the script
// sees, then exits as its "directive" file says ("exit N" or "kill").
std::string const lifecycleScript = R"PY(import fcntl, hashlib, os, signal, sys
here = os.path.dirname(os.path.abspath(__file__))
open_fds = []
for fd in range(0, 256):
    try:
        os.fstat(fd)
        open_fds.append(str(fd))
    except OSError:
        pass
seals = fcntl.fcntl(3, 1034) if "3" in open_fds else -1
data = b""
if "3" in open_fds:
    data = os.pread(3, 1 << 24, 0)
with open(os.path.join(here, "lifecycle.log"), "a") as log:
    log.write("fds=%s seals=%d sha=%s argv=%s\n" % (",".join(open_fds), seals, hashlib.sha256(data).hexdigest(), " ".join(sys.argv[1:])))
words = open(os.path.join(here, "directive")).read().split()
if words[0] == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(int(words[1]))
)PY";

// nobody's home, with the agent's test copy and the stand-in script at the
// per-user agent path; linked: the passwd entry reaches it through a link.
struct UserHome
{
    // The steps run in order: the temporary directory is opened up to 0755, the agent copy and the
    // script go under home, the directive starts at "exit 0", and a passwd copy points nobody at
    // home or at the link. Only then is ownership handed over, so every file made before is
    // covered.
    explicit UserHome(bool linked = false)
    {
        ::chmod(dir.path().c_str(), 0755);
        // home must be set before agent() is used, since agent() is built from it.
        home = dir / "home";
        // Creates every level of the per-user agent path under home.
        std::filesystem::create_directories(agent().parent_path());
        std::filesystem::copy_file(agentCopy, agent());
        qw::test::writeFile(agent().parent_path() / "lifecycle.py", lifecycleScript);
        // Every home starts with a script that exits 0; the tests rewrite the directive per case.
        directive("exit 0");
        std::filesystem::path entryHome = home;
        // With linked, the passwd entry names dir/linked-home, a directory link to home. The files
        // stay under home, so agent() gives the same path either way.
        if (linked)
        {
            entryHome = dir / "linked-home";
            std::filesystem::create_directory_symlink(home, entryHome);
        }
        // The passwd copy sits in dir, outside home, so the chown loop below leaves it owned by
        // the test.
        qw::test::writeFile(dir / "passwd", qw::test::passwdWithHome("nobody", entryHome));
        // lchown changes links themselves and not their targets; the loop covers everything below
        // home, and home itself follows.
        for (auto const& entry : std::filesystem::recursive_directory_iterator(home))
            ::lchown(entry.path().c_str(), user, user);
        ::lchown(home.c_str(), user, user);
    }
    // Bind-mounts the passwd copy over /etc/passwd. Callers treat any non-empty answer as failure
    // and return 201, and they call it only inside a private mount namespace.
    std::string enter() const { return qw::test::bindOver(dir / "passwd", "/etc/passwd"); }
    // Built from the real home, not the link, so the tests reach the agent copy directly.
    std::filesystem::path agent() const { return home / userInstallAgentInHome; }
    // The script appends one line per run to this file next to itself.
    std::filesystem::path scriptLog() const { return agent().parent_path() / "lifecycle.log"; }
    // The script reads the first word, exit or kill, and takes the second word as its exit code.
    void directive(std::string const& text) const { qw::test::writeFile(agent().parent_path() / "directive", text); }

    // Initialised before the constructor body runs, so dir.path() is usable there.
    qw::test::TempDir dir {"qw-agent-home"};
    std::filesystem::path home;
};

// A signed archive of the per-user kind: one directory and one file inside it.
Release userRelease()
{
    // The archive's bytes are the same for every call, so the digest the tests compare against is
    // stable.
    return signedArchive({TarEntry::directory("Aloft.vst3/"),
                          TarEntry::file("Aloft.vst3/plugin.so", "plug-in bytes")});
}

// Writes the bytes into a memfd, then adds every seal except the ones given. Passing F_SEAL_WRITE
// leaves the file writable; passing allFileSeals leaves it with no seals. A short write gives an
// empty Descriptor.
Descriptor sealedWithout(std::string const& bytes, int seals)
{
    // MFD_ALLOW_SEALING is what lets F_ADD_SEALS succeed at all; MFD_CLOEXEC closes the descriptor
    // across exec.
    int const fd = ::memfd_create("qw-test-evidence", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return Descriptor();
    ::fcntl(fd, F_ADD_SEALS, allFileSeals & ~seals);
    return Descriptor(fd);
}

// A pipe preloaded with the bytes, with its write end closed, so a reader gets the bytes and then
// end-of-file. A pipe cannot carry seals, and that is what its case depends on.
Descriptor pipeHolding(std::string const& bytes)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Descriptor();
    [[maybe_unused]] auto const n = ::write(fds[1], bytes.data(), bytes.size());
    ::close(fds[1]);
    return Descriptor(fds[0]);
}

// Copies the byte vector into a string of the same length, embedded zero bytes included.
std::string text(std::vector<std::byte> const& bytes)
{
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

}

// Every case builds fresh descriptors and runs the agent. Each must exit with agentRefused, print
// nothing, leave no cache and start no script. The final run with the release's own descriptors
// shows that the refusals came from the one altered part, not from the setup.
TEST(InstallAgentRequest, RefusesEveryUnsoundRequestWithoutActing)
{
    UserHome const home;
    UserHome const linkedHome(true);
    auto const sound = userRelease();
    auto const soundDeb = signedDebian(servicePackage("quarrow-works-fixture", "1.0.0"));
    // The evidence is kept as text so the cases can reseal it, replace it or swap it with the
    // package.
    auto const evidence = text(sound.package.evidence);

    // foreignSpec keeps the sound package's inventory digest, and the release is signed by another
    // signer, so only the key is wrong.
    qt::ReleaseSpec foreignSpec;
    foreignSpec.inventorySha256 = sound.package.inventorySha256;
    auto const foreign = qt::signedRelease(sound.bytes, foreignSpec,
                                                qt::otherSigner("qw-production-000000000009-20261215-update", 7));
    // Copies that spec and changes only the product id; the release is signed with the default
    // signer.
    qt::ReleaseSpec outsideSpec = foreignSpec;
    outsideSpec.productId = "not-a-catalogue-product";
    auto const outside = qt::signedRelease(sound.bytes, outsideSpec);

    // longer adds one byte, and differing flips the low bit of the middle byte at the same length,
    // so the length check and the digest check are each tested on their own.
    std::string longer = sound.bytes + "x";
    std::string differing = sound.bytes;
    differing[differing.size() / 2] ^= 1;

    // The per-user agent path of a home, used as argv[0].
    auto const user_ = [&](UserHome const& h) { return h.agent().string(); };
    // A case defaults to inherited delivery and uid nobody; the debian-system cases set both.
    struct Case
    {
        std::string what;
        std::vector<std::string> argv;
        std::function<Descriptor()> package;
        std::function<Descriptor()> evidence;
        Delivery delivery = Delivery::inherited;
        uid_t uid = user;
    };
    auto const soundPackage = [&] { return qt::sealedFile(sound.bytes); };
    auto const soundEvidence = [&] { return qt::sealedFile(evidence); };
    // Captures the bytes by value, so each call makes a new sealed file from them.
    auto const of = [](std::string bytes) { return [bytes] { return qt::sealedFile(bytes); }; };
    std::string const system = systemInstallAgent;
    // All but one debian-system case run as uid 0, so each refusal comes from a single wrong
    // thing: nothing sent, package and evidence swapped, a normal user, a copy outside the system
    // path, or a per-user archive.
    std::vector<Case> const cases = {
        {"no argument", {user_(home)}, soundPackage, soundEvidence},
        {"two arguments", {user_(home), userModeWord, userModeWord}, soundPackage, soundEvidence},
        {"an unknown mode", {user_(home), "generic-system"}, soundPackage, soundEvidence},
        {"evidence of 0 bytes", {user_(home), userModeWord}, soundPackage, of("")},
        {"evidence of 65,537 bytes", {user_(home), userModeWord}, soundPackage, of(std::string(65537, '{'))},
        {"evidence without the write seal", {user_(home), userModeWord}, soundPackage,
         [&] { return sealedWithout(evidence, F_SEAL_WRITE); }},
        {"evidence in a pipe", {user_(home), userModeWord}, soundPackage, [&] { return pipeHolding(evidence); }},
        {"a foreign key", {user_(home), userModeWord}, soundPackage, of(text(foreign.evidence))},
        {"the other mode's kind", {user_(home), userModeWord}, of(soundDeb.bytes),
         of(text(soundDeb.package.evidence))},
        {"a product outside the catalogue", {user_(home), userModeWord}, soundPackage, of(text(outside.evidence))},
        {"a package one byte longer", {user_(home), userModeWord}, of(longer), soundEvidence},
        {"a package whose digest differs", {user_(home), userModeWord}, of(differing), soundEvidence},
        {"a package without its seals", {user_(home), userModeWord}, [&] { return sealedWithout(sound.bytes, allFileSeals); },
         soundEvidence},
        {"generic-user from the system path", {system, userModeWord}, soundPackage, soundEvidence},
        {"generic-user through a linked home", {user_(linkedHome), userModeWord}, soundPackage, soundEvidence},
        {"debian-system with nothing sent", {system, systemModeWord}, of(soundDeb.bytes),
         of(text(soundDeb.package.evidence)), Delivery::nothingSent, 0},
        {"debian-system with the two swapped", {system, systemModeWord}, of(text(soundDeb.package.evidence)),
         of(soundDeb.bytes), Delivery::overStandardInput, 0},
        {"debian-system as a normal user", {system, systemModeWord}, of(soundDeb.bytes),
         of(text(soundDeb.package.evidence)), Delivery::overStandardInput, user},
        {"debian-system from a copied path", {"/opt/elsewhere/InstallAgent", systemModeWord}, of(soundDeb.bytes),
         of(text(soundDeb.package.evidence)), Delivery::overStandardInput, 0},
        {"debian-system with a per-user package", {system, systemModeWord}, soundPackage, soundEvidence,
         Delivery::overStandardInput, 0},
    };

    EXPECT_EQ(withSystemRoot([&] {
                  // The passwd bind must succeed first; 201 marks a setup failure rather than a
                  // refusal.
                  if (! home.enter().empty())
                      return 201;
                  // A second agent copy at another path, for the copied-path case.
                  std::filesystem::create_directories("/opt/elsewhere");
                  std::filesystem::copy_file(agentCopy, "/opt/elsewhere/InstallAgent");
                  for (auto const& c : cases)
                  {
                      // Made inside the loop, so each run gets descriptors of its own.
                      auto const package = c.package();
                      auto const evidenceFd = c.evidence();
                      auto const run = runAgent(c.argv, package.fd, evidenceFd.fd, c.delivery, c.uid);
                      EXPECT_EQ(run.exitCode, agentRefused) << c.what;
                      EXPECT_EQ(run.output, "") << c.what;
                      // A listing of "-" means the cache does not exist, so a refusal must not
                      // create it.
                      EXPECT_EQ(cacheListing(), "-") << c.what;
                      EXPECT_EQ(fileOrNothing(home.scriptLog()), "-") << c.what << ": the script never runs";
                  }

                  // The same descriptors, soundly given, do reach the script.
                  auto const run = runAgent({user_(home), userModeWord}, sound.packageFd.fd, sound.evidenceFd.fd,
                                            Delivery::inherited, user);
                  // The same sound descriptors given the sound way must reach the script and exit
                  // 0.
                  EXPECT_EQ(run.exitCode, 0) << run.output;
                  return verdict();
              }),
              0);
}

// Bytes that do not match the signed digest never reach libarchive: the
// agent reads its descriptor by number and opens "/proc/self/fd/3" only for
// a package it has proved.
TEST(InstallAgentRequest, OpensThePackageByNameOnlyOnceItsDigestMatches)
{
    // The tests use three inputs: a flipped middle byte, one extra byte and the sound package.
    // Only the last may exit 0, and only its trace may show an open of "/proc/self/fd/3".
    UserHome const home;
    auto const sound = userRelease();
    std::string differing = sound.bytes;
    differing[differing.size() / 2] ^= 1;
    std::string const evidence = text(sound.package.evidence);
    EXPECT_EQ(qw::test::withPrivateMounts([&] {
                  if (! home.enter().empty())
                      return 201;
                  for (auto const& [bytes, expected] :
                       std::vector<std::pair<std::string, int>> {
                           {differing, agentRefused}, {sound.bytes + "x", agentRefused}, {sound.bytes, 0}})
                  {
                      // Lives in the home and is removed after each run, so each check reads only
                      // its own run's trace.
                      auto const trace = home.home / "trace";
                      auto const package = qt::sealedFile(bytes);
                      auto const evidenceFd = qt::sealedFile(evidence);
                      // The tracer goes in front of the agent: -f follows children, -o writes to
                      // trace, -e keeps only the three open calls, and -E puts
                      // noLeakCheckUnderTrace into the agent's environment.
                      auto const run = runAgent({home.agent().string(), userModeWord}, package.fd, evidenceFd.fd,
                                                Delivery::inherited, user,
                                                {"/usr/bin/strace", "-E", noLeakCheckUnderTrace, "-f", "-o", trace.string(), "-e",
                                                 "trace=open,openat,openat2"});
                      EXPECT_EQ(run.exitCode, expected) << run.output;
                      // Searches for the quoted path, so only an open of exactly that name counts.
                      bool const opened = qw::test::readFile(trace).find("\"/proc/self/fd/3\"") != std::string::npos;
                      EXPECT_EQ(opened, expected == 0);
                                            std::filesystem::remove(trace);
                  }
                  return verdict();
              }),
              0);
}

// Exits 0, 76, 77 and 126 pass through, 127 becomes 126, and 3, 65 and death by SIGKILL all become
// 75. Every run must log the same line: descriptors 0 to 3 only, the package on 3 with a digest
// equal to the release's sha256, and the single argument native-update.
TEST(InstallAgentRequest, ReportsTheUserScriptsExitStatus)
{
    UserHome const home;
    auto const sound = userRelease();
    struct Case
    {
        std::string directive;
        int expected;
    } const cases[] = {
        {"exit 0", 0}, {"exit 76", 76}, {"exit 77", 77}, {"exit 126", 126},
        {"exit 127", 126}, {"exit 3", 75}, {"kill", 75}, {"exit 65", 75},
    };
    EXPECT_EQ(qw::test::withPrivateMounts([&] {
                  if (! home.enter().empty())
                      return 201;
                  for (auto const& c : cases)
                  {
                      // The directive is set and the old log removed before each run, so the log
                      // holds this run's line alone.
                      home.directive(c.directive);
                      auto const package = qt::sealedFile(sound.bytes);
                      auto const evidenceFd = qt::sealedFile(text(sound.package.evidence));
                      std::filesystem::remove(home.scriptLog());
                      auto const run = runAgent({home.agent().string(), userModeWord}, package.fd, evidenceFd.fd,
                                                Delivery::inherited, user);
                      EXPECT_EQ(run.exitCode, c.expected) << c.directive << "\n" << run.output;
                      EXPECT_EQ(qw::test::readFile(home.scriptLog()),
                                "fds=0,1,2,3 seals=15 sha=" + sound.package.sha256 + " argv=native-update\n")
                          << c.directive;
                  }

                  // No interpreter to run: failed, nothing restored.
                  qw::test::TempDir const plain {"qw-not-python"};
                  // A non-executable file is bound over /usr/bin/python3 so the script cannot be
                  // started; 202 marks a failed mount.
                  qw::test::writeFile(plain / "python3", "not a program");
                  ::chmod((plain / "python3").c_str(), 0644);
                  if (! qw::test::bindOver(plain / "python3", "/usr/bin/python3").empty())
                      return 202;
                  std::filesystem::remove(home.scriptLog());
                  auto const package = qt::sealedFile(sound.bytes);
                  auto const evidenceFd = qt::sealedFile(text(sound.package.evidence));
                  auto const run = runAgent({home.agent().string(), userModeWord}, package.fd, evidenceFd.fd,
                                            Delivery::inherited, user);
                  // The agent reports 75, and the absent log shows that the script never ran.
                  EXPECT_EQ(run.exitCode, 75);
                  EXPECT_EQ(fileOrNothing(home.scriptLog()), "-");
                  return verdict();
              }),
              0);
}

// The service's own installer starts the agent in the user's home, which
// proves the package again and hands it to the script.
TEST(InstallAgentRequest, ServesTheShippingInstallerPerUser)
{
    // The shipping installer is run as nobody for each directive, and the script's exit maps to
    // its status: 0 is installed, 76 rolledBack, 77 rollbackFailed, and 1 failed.
    UserHome const home;
    auto const sound = userRelease();
    EXPECT_EQ(qw::test::withPrivateMounts([&] {
                  if (! home.enter().empty())
                      return 201;
                  struct Case
                  {
                      std::string directive;
                      NativeInstallStatus expected;
                  } const cases[] = {
                      {"exit 0", NativeInstallStatus::installed},
                      {"exit 76", NativeInstallStatus::rolledBack},
                      {"exit 77", NativeInstallStatus::rollbackFailed},
                      {"exit 1", NativeInstallStatus::failed},
                  };
                  for (auto const& c : cases)
                  {
                      home.directive(c.directive);
                      // Runs inside the mount namespace as nobody, so the bound passwd gives the
                      // installer the temporary home.
                      int const code = qw::test::runAsUser(user, [&] {
                          ShippingNativeInstaller installer(qt::testKeyRing());
                          qt::FakeSource source;
                          // No scope is passed here, unlike the system sequence, which asks for
                          // InstallScope::system.
                          auto const request = qt::requestOver(source, {{sound.package, sound.bytes}});
                          return static_cast<int>(installer.apply(request).status);
                      });
                      EXPECT_EQ(code, static_cast<int>(c.expected)) << c.directive;
                  }
                  // Four cases give four log lines: the script ran exactly once per apply.
                  EXPECT_EQ(qt::logLines(home.scriptLog()).size(), 4u);
                  return verdict();
              }),
              0);
}
