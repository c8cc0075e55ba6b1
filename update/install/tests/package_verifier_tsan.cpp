// One verifier pair serves concurrent calls: every reader, buffer and name
// set belongs to its call, and the UTF-8 locale is set per thread.

#include "update/install/LinuxDebianPackageVerifier.h"

#include "VerifierTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qw::update;
using namespace qw::update::testing;
using qw::test::TarEntry;

TEST(PackageVerifierThreads, ConcurrentCallsAgree)
{
    qw::test::TempDir dir;
    // The Debian package and the zstd tar hold the same entries, so one inventory digest fits
    // both.
    std::vector<TarEntry> const files = {TarEntry::directory("usr/"), TarEntry::file("usr/bin/tool", std::string(300000, 't'))};
    qw::test::DebianPackage deb;
    deb.files = files;
    auto const digest = qw::test::inventoryDigest(files);
    auto const debFile = packageFile(dir, deb.bytes());
    auto const tarFile = packageFile(dir, qw::test::compressed(qw::test::tarArchive(files), qw::test::Compression::zstd));

    StubPlatform platform;
    auto const native = makeLinuxDebianPackageVerifier();
    PackageInventoryVerifier const verifier {&platform, native.get()};
    std::atomic<int> verified {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i)
            {
                // (t + i) % 2 alternates the kind from call to call and offsets it by thread.
                // Threads 0 and 1 start on different kinds, so both verifier paths run at once.
                bool const asDeb = (t + i) % 2 == 0;
                auto const package = asDeb ? debianPackage("aloft", digest) : archivePackage(digest);
                if (verifier.verify(package, asDeb ? debFile : tarFile) == PackageVerificationResult::verified)
                    ++verified;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 8 calls gives 32. Any call that does not come back verified lowers the
    // count.
    EXPECT_EQ(verified, 32);
}
