/*
 * Builds small Debian package fixtures, one for each pairing of control and data compression, and
 * checks each in two ways. The Linux Debian verifier, paired with `StubPlatform`, must accept the
 * package when it is read through a `/proc/self/fd` path to a sealed memory copy. Real dpkg must
 * then install the same bytes into a private `DebianRoot`, leaving the tool file, the installed
 * status and a log line there. At the end the machine's own dpkg database and log must not mention
 * the fixture.
 */
#include "VerifierTestSupport.h"

#include "update/install/LinuxDebianPackageVerifier.h"

#include "tests/support/DebianRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace qw::update;
using namespace qw::update::testing;
using qw::test::Compression;
using qw::test::TarEntry;

namespace {

// A missing file reads as empty, so the `find` checks below also pass on a machine without dpkg
// files.
std::string fileOrEmpty(std::filesystem::path const& path)
{
    return std::filesystem::exists(path) ? qw::test::readFile(path) : std::string();
}

}

TEST(DebianPackageInstall, VerifiedStandardFixturesInstallWithRealDpkg)
{
    struct Case { Compression control; Compression data; };
    // Four pairings of control and data compression, each run through the same verification and
    // installation.
    Case const cases[] = {
        {Compression::xz, Compression::zstd}, {Compression::gzip, Compression::gzip},
        {Compression::zstd, Compression::xz}, {Compression::xz, Compression::bzip2},
    };
    auto const verifier = makeLinuxDebianPackageVerifier();
    StubPlatform platform;
    // The real Debian verifier is paired with `StubPlatform`, so only the package contents decide
    // the result.
    PackageInventoryVerifier const inventory {&platform, verifier.get()};
    for (auto const& c : cases)
    {
        qw::test::DebianPackage deb;
        deb.name = "quarrow-works-fixture";
        deb.controlCompression = c.control;
        deb.dataCompression = c.data;
        deb.files = {
            TarEntry::directory("opt/"),
            TarEntry::directory("opt/quarrow-works/"),
            TarEntry::directory("opt/quarrow-works/bin/"),
            TarEntry::file("opt/quarrow-works/bin/tool", "#!/bin/sh\necho tool\n", 0755),
            TarEntry::file("opt/quarrow-works/empty", ""),
        };
        auto const bytes = deb.bytes();
        // The names of the second and third archive members identify the case in failure messages.
        std::string const label = deb.members()[1].name + " " + deb.members()[2].name;

        // As the installers see it: a sealed copy read through /proc/self/fd.
        int const fd = qw::test::sealedMemoryFile(bytes);
        // The expected package is built from the fixture's name and the inventory digest of its
        // files.
        auto const package = debianPackage(deb.name, qw::test::inventoryDigest(deb.files));
        EXPECT_EQ(inventory.verify(package, "/proc/self/fd/" + std::to_string(fd)),
                  PackageVerificationResult::verified) << label;
        ::close(fd);

        // Each case installs into its own root, so one case's installed state cannot affect the
        // next.
        qw::test::DebianRoot root;
        auto const result = root.install(bytes);
        EXPECT_EQ(result.exitCode, 0) << label << "\n" << result.output;
        EXPECT_EQ(qw::test::readFile(root.root() / "opt/quarrow-works/bin/tool"), "#!/bin/sh\necho tool\n") << label;
        EXPECT_TRUE(root.installed(deb.name)) << label;
        EXPECT_NE(qw::test::readFile(root.log()).find("status installed quarrow-works-fixture"), std::string::npos)
            << label;
    }

    // The machine's own database and log never hear of the fixture package.
    EXPECT_EQ(fileOrEmpty("/var/lib/dpkg/status").find("quarrow-works-fixture"), std::string::npos);
    EXPECT_EQ(fileOrEmpty("/var/log/dpkg.log").find("quarrow-works-fixture"), std::string::npos);
}
