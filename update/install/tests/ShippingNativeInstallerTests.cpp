// The release identity check and the production installer: signed releases
// made by the test signer, real packages, and the self-handover's real
// _Exit(0) watched from a parent process.

#include "update/install/LinuxReleaseIdentity.h"
#include "update/install/ShippingNativeInstaller.h"

#include "InstallTestSupport.h"

#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>

using namespace qw::update;
using namespace qw::update::testing;

namespace {

// Each case signs a release carrying c.identity and checks it against c.file. Only the exact
// identity text, a regular file that exists and a key the ring knows pass. A one-character-short,
// one-character-long or altered text fails, and so does a directory or a missing path.
TEST(LinuxReleaseIdentity, ProvesIdentityFileAndEvidence)
{
    qw::test::TempDir const dir;
    auto const file = dir / "package";
    qw::test::writeFile(file, "package bytes");
    LinuxReleaseIdentity const identity(testKeyRing());
    std::string const text(releaseIdentityText);
    std::string oneByteOff = text;
    // Same length as the real text but not equal to it.
    oneByteOff[10] = static_cast<char>(oneByteOff[10] + 1);

    struct Case
    {
        char const* what;
        std::string identity;
        std::filesystem::path file;
        // The signer of the evidence; the "a foreign key" case uses otherSigner, whose key
        // testKeyRing must not accept.
        UpdateSigner signer;
        bool expected;
    };
    std::vector<Case> const cases = {
        {"release", text, file, UpdateSigner(), true},
        {"28 characters", text.substr(0, 28), file, UpdateSigner(), false},
        {"30 characters", text + ".", file, UpdateSigner(), false},
        {"one byte off", oneByteOff, file, UpdateSigner(), false},
        {"the test signer's short identity", "Quarrow Works.", file, UpdateSigner(), false},
        {"a directory", text, dir.path(), UpdateSigner(), false},
        {"no file", text, dir / "missing", UpdateSigner(), false},
        {"a foreign key", text, file, otherSigner("qw-production-000000000002-20261215-update", 7), false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        ReleaseSpec spec;
        spec.identity = c.identity;
        auto const package = signedRelease("package bytes", spec, c.signer);
        EXPECT_EQ(identity.verifyPackage(package, c.file), c.expected);
        // A bare path and identity string with no signed evidence is refused in every case, even
        // for the valid release text.
        EXPECT_FALSE(identity.verify(c.file, c.identity));
    }

    // Evidence that selects another package than the one described.
    auto package = signedRelease("package bytes", {});
    package.size += 1;
    EXPECT_FALSE(identity.verifyPackage(package, file));
}

// The installer checks the release identity first and then the content check for the package type:
// a system-scope deb and a plain tar, each with an inventory digest built from its own entries.
TEST(ShippingNativeInstaller, VerifiesSignedReleasesFully)
{
    qw::test::TempDir const dir;
    ShippingNativeInstaller const installer(testKeyRing());

    qw::test::DebianPackage deb;
    deb.name = "aloft-deb";
    deb.files = {qw::test::TarEntry::directory("opt/"),
                 qw::test::TarEntry::file("opt/quarrow-works/aloft.txt", "granular freeze\n")};
    auto const debBytes = deb.bytes();
    ReleaseSpec debSpec;
    debSpec.packageId = "aloft-deb";
    debSpec.type = PackageType::deb;
    debSpec.scope = InstallScope::system;
    debSpec.inventorySha256 = qw::test::inventoryDigest(deb.files, true);
    auto const debPackage = signedRelease(debBytes, debSpec);
    auto const debFile = dir / "aloft.deb";
    qw::test::writeFile(debFile, debBytes);
    EXPECT_TRUE(installer.verifyPackage(debPackage, debFile));

    std::vector<qw::test::TarEntry> const files {qw::test::TarEntry::file("lib/aloft.so", "plug-in\n")};
    auto const tarBytes = qw::test::tarArchive(files);
    ReleaseSpec tarSpec;
    tarSpec.inventorySha256 = qw::test::inventoryDigest(files);
    auto const tarPackage = signedRelease(tarBytes, tarSpec);
    auto const tarFile = dir / "aloft.tar";
    qw::test::writeFile(tarFile, tarBytes);
    EXPECT_TRUE(installer.verifyPackage(tarPackage, tarFile));

    // The content checks run after the identity: a wrong inventory fails.
    tarSpec.inventorySha256 = std::string(64, 'd');
    EXPECT_FALSE(installer.verifyPackage(signedRelease(tarBytes, tarSpec), tarFile));
    // The identity check runs first: a deb without the identity fails.
    debSpec.identity = "Quarrow Works.";
    EXPECT_FALSE(installer.verifyPackage(signedRelease(debBytes, debSpec), debFile));

    // A signature string alone never passes for either file, even the real identity text, so only
    // verifyPackage with signed evidence can succeed.
    for (auto const& signature : {std::string(releaseIdentityText), std::string(), std::string("x")})
    {
        EXPECT_FALSE(installer.verify(debFile, signature));
        EXPECT_FALSE(installer.verify(tarFile, signature));
    }
}

// The handover callback runs once, and only when the status is installed and the request holds
// commonPackageId. The near name "quarrow-works-common-2" does not count. The loop covers all
// seven statuses against both requests, 14 runs in all.
TEST(FinishLinuxSelfHandover, HandsOverOnlyAfterInstallingTheCommonPackage)
{
    InstallRequest withCommon;
    withCommon.packages = {{handle(1), directivePackage("aloft-linux", "a", {"aloft"})},
                           {handle(2), directivePackage(std::string(commonPackageId), "c", {"halide"})}};
    InstallRequest withoutCommon;
    withoutCommon.packages = {{handle(1), directivePackage("aloft-linux", "a", {"aloft"})},
                              {handle(2), directivePackage("quarrow-works-common-2", "c", {"halide"})}};
    for (auto const status : {NativeInstallStatus::unsupported, NativeInstallStatus::installed, NativeInstallStatus::elevationRequired, NativeInstallStatus::notAuthorised, NativeInstallStatus::failed,
                              NativeInstallStatus::rolledBack, NativeInstallStatus::rollbackFailed})
        for (bool common : {false, true})
        {
            int calls = 0;
            finishLinuxSelfHandover(common ? withCommon : withoutCommon, {status, {}}, [&] { ++calls; });
            EXPECT_EQ(calls, status == NativeInstallStatus::installed && common ? 1 : 0) << int(status) << " " << common;
        }
    // An empty callback in the one case that would hand over must still return normally.
    finishLinuxSelfHandover(withCommon, {NativeInstallStatus::installed, {}}, {});
}

// The production installer in a child with a temporary home that holds the
// stand-in agent: the child exits 0 inside apply when it hands over, and
// with 100 + the result's status when apply returns.
int shippingApply(std::vector<std::pair<SelectedPackage, std::string>> const& packages)
{
    // Copies /etc/passwd line by line, pointing root's home field at the temp dir and keeping
    // every other line as it is.
    qw::test::TempDir const home {"qw-home"};
    std::ifstream in("/etc/passwd");
    std::string copy;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("root:", 0) == 0)
            copy += "root:x:0:0:root:" + home.path().string() + ":/bin/sh\n";
        else
            copy += line + "\n";
    qw::test::writeFile(home / "passwd", copy);
    auto const agent = home.path() / userInstallAgentInHome;
    std::filesystem::create_directories(agent.parent_path());
    std::filesystem::copy_file(agentProgram, agent);

    return qw::test::withPrivateMounts([&] {
        // bindOver returns an error text on failure; 201 marks a mount failure apart from apply's
        // 100 + status.
        if (! qw::test::bindOver(home / "passwd", "/etc/passwd").empty())
            return 201;
        ::unsetenv("QW_AGENT_LOG");
        FakeSource source;
        auto const request = requestOver(source, packages);
        ShippingNativeInstaller installer(testKeyRing());
        auto const result = installer.apply(request);
        // Reaching this line means apply returned, so the code is at least 100; a handover ends
        // the child with 0 inside apply instead.
        return 100 + static_cast<int>(result.status);
    });
}

std::pair<SelectedPackage, std::string> release(std::string packageId, std::string productId, std::string directive)
{
    std::vector<qw::test::TarEntry> const files {qw::test::TarEntry::file("directive", "\n" + directive + "\n")};
    auto const bytes = qw::test::tarArchive(files);
    ReleaseSpec spec;
    spec.packageId = std::move(packageId);
    spec.productId = std::move(productId);
    spec.inventorySha256 = qw::test::inventoryDigest(files);
    return {signedRelease(bytes, spec), bytes};
}

TEST(ShippingNativeInstaller, EndsTheProcessAfterInstallingTheCommonPackage)
{
    auto const aloft = release("aloft-linux", "aloft", "exit 0");
    auto const common = release(std::string(commonPackageId), "halide", "exit 0");
    // Both packages install and the common one triggers the handover, so the child ends with 0.
    EXPECT_EQ(shippingApply({aloft, common}), 0) << "exit 0 inside apply: the handover";
    // Without the common package apply returns installed and no handover happens.
    EXPECT_EQ(shippingApply({aloft}), 100 + int(NativeInstallStatus::installed));
    // The test expects an agent exit of 76 to end as rolledBack and 75 as failed.
    EXPECT_EQ(shippingApply({release("aloft-linux", "aloft", "exit 76"), common}),
              100 + int(NativeInstallStatus::rolledBack));
    EXPECT_EQ(shippingApply({release("aloft-linux", "aloft", "exit 75"), common}),
              100 + int(NativeInstallStatus::failed));
    auto unsigned_ = common;
    // Changing the last evidence byte breaks the signature, so apply fails before any agent runs.
    unsigned_.first.evidence.back() = std::byte(' ');
    EXPECT_EQ(shippingApply({aloft, unsigned_}), 100 + int(NativeInstallStatus::failed))
        << "the package check refuses before anything starts";
}

}
