// The elevated road through the real pkexec: a private system bus, polkitd
// and a rule that authorises the system agent path for "nobody" and refuses
// it for "daemon", all inside a private mount namespace with a tmpfs /opt
// that holds the stand-in agent at the system agent path.

#include "update/install/LinuxNativeInstaller.h"

#include "InstallTestSupport.h"
#include "VerifierTestSupport.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/PrivatePolkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qw::update;
using namespace qw::update::testing;

namespace {

std::filesystem::path const agentLog = std::filesystem::path(systemInstallAgent).parent_path() / "agent.log";

// Runs body (as root, in the namespace) with pkexec ready; 202 when the
// private polkit could not start (its reason is printed).
int withRealPkexec(bool slowRule, std::function<int()> const& body)
{
    return qw::test::withPrivateOpt([&] {
        // This runs inside the private /opt, so creating the agent directory and copying the agent
        // touch only the tmpfs.
        std::filesystem::create_directories(std::filesystem::path(systemInstallAgent).parent_path());
        std::filesystem::copy_file(agentProgram, systemInstallAgent);
        ::chmod(systemInstallAgent, 0755);
        // The polkit is started after the agent is in place; slowRule is passed through so its
        // rule can delay the answer.
        qw::test::PrivatePolkit const polkit({systemInstallAgent, slowRule});
        if (! polkit.problem().empty())
        {
            std::fprintf(stderr, "private polkit: %s\n", polkit.problem().c_str());
            return 202;
        }
        return body();
    });
}

// The installer with the shipping adapters and a package check that accepts
// every proved descriptor.
NativeInstallResult elevatedApply(std::vector<std::pair<SelectedPackage, std::string>> const& packages)
{
    FixedProcess process;
    FixedAuthorisation authorisation;
    StubPlatform platform;
    LinuxNativeInstaller installer(process, authorisation, platform,
                                   [](auto const&, auto const&) { return PackageVerificationResult::verified; },
                                   {"aloft", "halide"});
    FakeSource source;
    // A system-scope request with elevation allowed, so the agent runs elevated, as the euid
    // checks in the tests expect.
    auto const request = requestOver(source, packages, InstallScope::system, true);
    return installer.apply(request);
}

// Marks a one-product directive package as a system package and keeps the directive beside it for
// requestOver.
std::pair<SelectedPackage, std::string> pkexecPackage(std::string id, std::string product, std::string directive)
{
    return {asSystemPackage(directivePackage(std::move(id), directive, {std::move(product)})), directive};
}

// Hashes the evidence bytes as held in the package, for comparison with the sha4 field the agent
// reports for descriptor 4.
std::string evidenceDigest(SelectedPackage const& package)
{
    return qw::test::sha256Hex(
        std::string(reinterpret_cast<char const*>(package.evidence.data()), package.evidence.size()));
}

TEST(RealPkexec, DoesNotPassARawDescriptorOn3)
{
    EXPECT_EQ(withRealPkexec(false, [] {
                  // pkexec is spawned directly as nobody with a sealed package and evidence; the
                  // agent's fds field lists only 0, 1 and 2, so neither memory file reached it as
                  // descriptor 3.
                  int const ran = qw::test::runAsUser(qw::test::nobodyUid, [] {
                      std::string program = elevationProgram;
                      std::string agent = systemInstallAgent;
                      std::string mode = "report";
                      std::vector<char*> argv {program.data(), agent.data(), mode.data(), nullptr};
                      int const package = sealedMemoryFileWith("qw-test-package", byteView("exit 0"));
                      int const evidence = sealedMemoryFileWith("qw-test-evidence", byteView("evidence\n"));
                      return spawnFixed(program.c_str(), argv.data(), package, evidence, true)
                                     == LinuxProcessStatus::installed
                                 ? 0
                                 : 1;
                  });
                  auto const lines = logLines(agentLog);
                  // Returning 10 plus the child's status keeps a failed run or an unexpected log
                  // apart from a pass.
                  if (ran != 0 || lines.size() != 2)
                      return 10 + ran;
                  EXPECT_EQ(field(lines[0], "euid"), "0");
                  EXPECT_EQ(field(lines[0], "fds"), "0,1,2") << lines[0];
                  return 0;
              }),
              0);
}

TEST(RealPkexec, DeliversSealedPackageAndEvidenceToTheElevatedAgent)
{
    auto const package = pkexecPackage("aloft-deb", "aloft", "exit 0 aloft");
    EXPECT_EQ(withRealPkexec(false, [&] {
                  int const ran = qw::test::runAsUser(qw::test::nobodyUid, [&] {
                      ::umask(027);
                      auto const result = elevatedApply({package});
                      return result.status == NativeInstallStatus::installed
                                     && result.products
                                            == std::vector<ProductInstallResult> {{"aloft", ProductInstallStatus::installed}}
                                 ? 0
                                 : 1;
                  });
                  auto const lines = logLines(agentLog);
                  if (ran != 0 || lines.size() != 2)
                      return 10 + ran;
                  std::fprintf(stderr, "elevated agent saw: %s\n", lines[0].c_str());
                  EXPECT_EQ(field(lines[0], "mode"), systemModeWord);
                  EXPECT_EQ(field(lines[0], "euid"), "0");
                  // The agent sees the package on 3 and the evidence on 4, each sealed, and the
                  // reported hashes match the package's sha256 and its evidence.
                  EXPECT_EQ(field(lines[0], "fds"), "0,1,2,3,4");
                  EXPECT_EQ(field(lines[0], "seals3"), "15");
                  EXPECT_EQ(field(lines[0], "seals4"), "15");
                  EXPECT_EQ(field(lines[0], "sha3"), package.first.sha256);
                  EXPECT_EQ(field(lines[0], "sha4"), evidenceDigest(package.first));
                  EXPECT_EQ(lines[1], "end exit=0");
                  return 0;
              }),
              0);
}

TEST(RealPkexec, RefusedAuthorisationLeavesProductsUnchanged)
{
    auto const package = pkexecPackage("aloft-deb", "aloft", "exit 0 aloft");
    EXPECT_EQ(withRealPkexec(false, [&] {
                  // The rule refuses daemon, so apply reports notAuthorised and the product stays
                  // unchanged.
                  int const ran = qw::test::runAsUser(qw::test::daemonUid, [&] {
                      auto const result = elevatedApply({package});
                      return result.status == NativeInstallStatus::notAuthorised
                                     && result.products
                                            == std::vector<ProductInstallResult> {{"aloft", ProductInstallStatus::unchanged}}
                                 ? 0
                                 : 1;
                  });
                  // An empty log shows the refusal came before the agent started.
                  EXPECT_TRUE(logLines(agentLog).empty()) << "the agent never ran";
                  return ran;
              }),
              0);
}

// pkexec is killed when its parent dies and refuses a parent that has gone,
// so the elevated common package is waited for: while the rule takes its
// time (as a password dialog would), apply does not return.
TEST(RealPkexec, WaitsForTheElevatedCommonPackage)
{
    auto const common = pkexecPackage(std::string(commonPackageId), "halide", "sleep 300 exit 0");
    EXPECT_EQ(withRealPkexec(true, [&] {
                  int const ran = qw::test::runAsUser(qw::test::nobodyUid, [&] {
                      auto const result = elevatedApply({common});
                      // The log is read as soon as apply returns, so an end line with exit 0 shows
                      // apply waited through the slow authorisation and for the agent to finish.
                      auto const lines = logLines(agentLog);
                      bool const ended = lines.size() == 2 && lines[1] == "end exit=0";
                      return result.status == NativeInstallStatus::installed && ended ? 0 : 1;
                  });
                  return ran;
              }),
              0);
}

}
