/*
 * Tests the Debian package verifier by building ar archives in memory from test helpers, writing
 * them into a temporary directory and checking the single verdict returned. Most tests start from
 * standardPackage, change one thing, and expect one verdict: verified, unreadable,
 * identityMismatch, inventoryMismatch or unsupportedPackage. The changed thing may be the member
 * list, a member name, the control or data tar, or the compression. The DebianVerifier fixture
 * owns one temporary directory and one verifier per test, and its helpers all end in verifyBytes.
 * Further tests feed it real dpkg-deb and ar output, hijack PATH with fake filter programs, and
 * measure peak memory in a forked child.
 */
#include "VerifierTestSupport.h"

#include "update/install/LinuxDebianPackageVerifier.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qw::update;
using namespace qw::update::testing;
using qw::test::ArMember;
using qw::test::Compression;
using qw::test::DebianPackage;
using qw::test::TarEntry;
using R = PackageVerificationResult;

namespace {

// Baseline package whose data tar holds two directories, a non-empty file and an empty file; tests
// derive the expected inventory digest from deb.files, so any change to files needs a recomputed
// digest.
DebianPackage standardPackage()
{
    DebianPackage deb;
    deb.files = {
        TarEntry::directory("opt/"),
        TarEntry::directory("opt/quarrow-works/"),
        TarEntry::file("opt/quarrow-works/aloft.txt", "granular freeze\n"),
        TarEntry::file("opt/quarrow-works/empty", ""),
    };
    return deb;
}

class DebianVerifier : public ::testing::Test
{
protected:
    // Writes the bytes as a package file under dir and verifies them against a Debian description
    // with this id and digest. The default id matches the name that standardPackage puts in its
    // control file, so unchanged packages verify.
    R verifyBytes(std::string const& bytes, std::string const& digest, std::string const& id = "aloft") const
    {
        return verifier->verify(debianPackage(id, digest), packageFile(dir, bytes));
    }
    // The members are packed in exactly the order given, so order, repeat and omission cases reach
    // the verifier as written.
    R verifyMembers(std::vector<ArMember> const& members, std::string const& digest) const
    {
        return verifyBytes(qw::test::arArchive(members), digest);
    }
    // A standard package whose control archive holds the given entries.
    R verifyControl(std::vector<TarEntry> const& control, Compression compression = Compression::gzip) const
    {
        // Index 1 of members() is the control member and index 2 the data member, as the shape
        // cases below rely on.
        auto deb = standardPackage();
        auto members = deb.members();
        // The name takes the suffix of the chosen compression, so only the control entries differ
        // from a sound package.
        members[1] = {"control.tar" + qw::test::suffix(compression),
                      qw::test::compressed(qw::test::tarArchive(control), compression)};
        // The digest still matches the untouched data archive, so the verdict depends on the
        // control archive alone.
        return verifyMembers(members, qw::test::inventoryDigest(deb.files));
    }
    // A standard package whose data archive holds the given entries.
    R verifyData(std::vector<TarEntry> const& files, std::string const& digest) const
    {
        // The digest is passed separately so tests can pair a data archive with a digest of
        // something else.
        auto deb = standardPackage();
        deb.files = files;
        return verifyBytes(deb.bytes(), digest);
    }

    // Each test gets a fresh directory and verifier, so files written by one case of a test are
    // visible to its later cases only.
    qw::test::TempDir dir;
    std::unique_ptr<NativePackageVerifier> verifier = makeLinuxDebianPackageVerifier();
};

// Bytes no compressor shrinks, the same on every run.
std::string noiseBytes(std::size_t size)
{
    // Deterministic pseudo-random bytes from shift-and-xor steps on a fixed seed, so every run
    // builds the same package and digest.
    std::string bytes(size, 0);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (auto& byte : bytes)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Each byte is the top 8 bits of the 64-bit state after three shift-xor steps.
        byte = (char) (state >> 56);
    }
    return bytes;
}

// The process's peak resident memory in KiB (VmHWM), or -1.
long peakResidentKib()
{
    // The line reads like "VmHWM:   1234 kB"; strtol skips the blanks after the 6-character prefix
    // and stops at " kB". A missing file or line gives -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}

// The path does not exist, yet the answer is unsupportedPackage rather than unreadable, which
// shows the type check comes before the file is opened, for both package types.
TEST_F(DebianVerifier, ArchivePackageIsUnsupportedBeforeAnythingIsOpened)
{
    auto package = archivePackage("");
    EXPECT_EQ(verifier->verify(package, dir / "missing"), R::unsupportedPackage);
    package.packageType = PackageType::pkg;
    EXPECT_EQ(verifier->verify(package, dir / "missing"), R::unsupportedPackage);
}

// Four of the six orders of the three members; the failure message names the first two members of
// the failing order.
TEST_F(DebianVerifier, AcceptsMembersInAnyOrder)
{
    auto const deb = standardPackage();
    auto const digest = qw::test::inventoryDigest(deb.files);
    auto const m = deb.members();
    std::vector<std::vector<ArMember>> const orders = {
        {m[0], m[1], m[2]}, {m[2], m[1], m[0]}, {m[1], m[0], m[2]}, {m[2], m[0], m[1]},
    };
    for (auto const& order : orders)
        EXPECT_EQ(verifyMembers(order, digest), R::verified) << order[0].name << ", " << order[1].name;
}

// The verifier must pick the decompressor from the member's content: every compression verifies
// under its own suffix and again under names that claim gzip and xz.
TEST_F(DebianVerifier, ReadsEveryInProcessCompressionWhateverTheMemberNameSays)
{
    auto deb = standardPackage();
    auto const digest = qw::test::inventoryDigest(deb.files);
    Compression const all[] = {Compression::none, Compression::gzip, Compression::bzip2, Compression::compress,
                               Compression::lzma, Compression::xz, Compression::lzip, Compression::lz4,
                               Compression::zstd, Compression::uu};
    for (auto compression : all)
    {
        deb.controlCompression = compression;
        deb.dataCompression = compression;
        auto members = deb.members();
        if (compression == Compression::none)
        {
            // "control.tar" and "data.tar" lack the dot; the empty ending is "control.tar.".
            EXPECT_EQ(verifyMembers(members, digest), R::unreadable) << "no dot";
            // With the trailing dot the suffix is empty, which the verifier takes as an
            // uncompressed tar.
            members[1].name = "control.tar.";
            members[2].name = "data.tar.";
        }
        EXPECT_EQ(verifyMembers(members, digest), R::verified) << members[1].name;

        // For most compressions these names now state the wrong format, so a pass shows the name
        // is not used to pick the decompressor.
        members[1].name = "control.tar.gz";
        members[2].name = "data.tar.xz";
        EXPECT_EQ(verifyMembers(members, digest), R::verified) << "misnamed " << qw::test::suffix(compression);
    }
}

// Each fake program discards its input and prints a valid control tar; if the verifier ran it, the
// control member would pass. The expected identityMismatch for control shows no such program was
// started.
TEST_F(DebianVerifier, FiltersThatRunOutsideProgramsAreNotEnabled)
{
    // Programs of these names, first in PATH, would turn any input into a
    // valid archive; the verifier must not start them.
    auto const deb = standardPackage();
    auto const digest = qw::test::inventoryDigest(deb.files);
    auto const bin = dir / "bin";
    std::filesystem::create_directory(bin);
    qw::test::writeFile(dir / "control.tar", qw::test::tarArchive(deb.controlEntries()));
    for (auto const* program : {"lrzip", "lzop", "grzip"})
    {
        // A shell script that reads stdin to the end, then prints the prepared control.tar written
        // above.
        qw::test::writeFile(bin / program, "#!/bin/sh\ncat >/dev/null\ncat " + (dir / "control.tar").string() + "\n");
        ::chmod((bin / program).c_str(), 0755);
    }
    std::string const savedPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);

    struct Case { char const* what; std::string magic; };
    // Each case is a header for the named tool's format followed by 64 zero bytes, stored under a
    // gzip or zstd name.
    Case const cases[] = {
        {"lrzip", std::string("LRZI\0\x06", 6) + std::string(64, '\0')},
        {"lzop", std::string("\x89LZO\0\r\n\x1a\n\x10\x30\x20\xa0\x09\x40\x01\x05\x03\0\0\x01", 22) + std::string(64, '\0')},
        {"grzip", std::string("GRZipII\0\x02\x04:)", 12) + std::string(64, '\0')},
    };
    for (auto const& c : cases)
    {
        auto members = deb.members();
        members[1] = {"control.tar.gz", c.magic};
        // The ar shape is sound, so an undecodable control member yields identityMismatch rather
        // than unreadable.
        EXPECT_EQ(verifyMembers(members, digest), R::identityMismatch) << c.what;
        members = deb.members();
        members[2] = {"data.tar.zst", c.magic};
        EXPECT_EQ(verifyMembers(members, digest), R::inventoryMismatch) << c.what;
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

// Every case breaks the ar shape: the required three members debian-binary "2.0\n", control.tar.*
// and data.tar.* with regular-file modes and plain names, each once.
TEST_F(DebianVerifier, RefusesAnyOtherShapeAsUnreadable)
{
    auto const deb = standardPackage();
    auto const digest = qw::test::inventoryDigest(deb.files);
    auto const m = deb.members();
    ArMember const signature {"_gpgorigin", "signature"};
    struct Case { char const* what; std::vector<ArMember> members; };
    Case const cases[] = {
        {"fourth member", {m[0], m[1], m[2], signature}},
        {"two members", {m[0], m[2]}},
        {"version without LF", {{"debian-binary", "2.0"}, m[1], m[2]}},
        {"version with more", {{"debian-binary", "2.0\nx"}, m[1], m[2]}},
        {"version 2.1", {{"debian-binary", "2.1\n"}, m[1], m[2]}},
        {"no version member", {{"debian-binary2", "2.0\n"}, m[1], m[2]}},
        {"no control member", {m[0], {"control.tgz", m[1].data}, m[2]}},
        {"no data member", {m[0], m[1], {"data.tgz", m[2].data}}},
        {"data.tar without a dot", {m[0], m[1], {"data.tar", m[2].data}}},
        {"control.tar without a dot", {m[0], {"control.tar", m[1].data}, m[2]}},
        {"two control members", {m[0], m[1], {"control.tar.zst", m[1].data}}},
        {"repeated member", {m[0], m[1], m[2], m[2]}},
        {"repeated version member", {m[0], m[0], m[1]}},
        {"mode without file type", {{"debian-binary", "2.0\n", "644"}, m[1], m[2]}},
        {"directory mode", {m[0], {m[1].name, m[1].data, "40755"}, m[2]}},
        {"unsafe member name", {m[0], m[1], {"../data.tar.xz", m[2].data}}},
        {"empty", {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(verifyMembers(c.members, digest), R::unreadable) << c.what;

    auto const bytes = deb.bytes();
    // Cutting the last 10 bytes leaves the final member shorter than its header claims.
    EXPECT_EQ(verifyBytes(bytes.substr(0, bytes.size() - 10), digest), R::unreadable) << "truncated member";
    // 8 bytes of ar magic plus 30 of a member header that needs 60, so the first header is
    // incomplete.
    EXPECT_EQ(verifyBytes(bytes.substr(0, 8 + 30), digest), R::unreadable) << "truncated header";
    EXPECT_EQ(verifyBytes(qw::test::tarArchive(deb.files), digest), R::unreadable) << "a tar, not an ar";
    // A missing file is unreadable here, unlike the type check above that answers before any open.
    EXPECT_EQ(verifyBytes("", digest), R::unreadable) << "empty file";
    // Unlike the archive-type case, a Debian package that cannot be opened is unreadable.
    EXPECT_EQ(verifier->verify(debianPackage("aloft", digest), dir / "missing"), R::unreadable);
}

// The control archive must hold one regular file named control or ./control whose single "Package:
// " line, with exactly one blank and exact case, names the package. Any link, FIFO or unsafe name
// anywhere in it fails identity. A leading bare "./" entry fails as well.
TEST_F(DebianVerifier, ControlFileMustNameThePackage)
{
    auto const control = standardPackage().controlText();
    auto const others = std::string("Version: 1.0.0\nArchitecture: all\n");
    struct Case { char const* what; std::vector<TarEntry> entries; R expected; };
    Case const cases[] = {
        {"standard", {TarEntry::file("control", control)}, R::verified},
        {"dot-slash control", {TarEntry::file("./control", control)}, R::verified},
        {"field last without LF", {TarEntry::file("control", others + "Package: aloft")}, R::verified},
        {"directory named control beside it",
         {TarEntry::directory("sub/"), TarEntry::file("md5sums", ""), TarEntry::file("control", control)}, R::verified},
        {"bare dot-slash first", {TarEntry::directory("./"), TarEntry::file("./control", control)}, R::identityMismatch},
        {"no Package line", {TarEntry::file("control", others)}, R::identityMismatch},
        {"no blank after colon", {TarEntry::file("control", others + "Package:aloft\n")}, R::identityMismatch},
        {"other case", {TarEntry::file("control", others + "package: aloft\n")}, R::identityMismatch},
        {"value ends in CR", {TarEntry::file("control", others + "Package: aloft\r\n")}, R::identityMismatch},
        {"value ends in blank", {TarEntry::file("control", others + "Package: aloft \n")}, R::identityMismatch},
        {"other package", {TarEntry::file("control", others + "Package: aloft2\n")}, R::identityMismatch},
        {"two Package lines", {TarEntry::file("control", control + "Package: aloft\n")}, R::identityMismatch},
        {"no control file", {TarEntry::file("md5sums", "")}, R::identityMismatch},
        {"control in a subdirectory", {TarEntry::file("sub/control", control)}, R::identityMismatch},
        {"control twice", {TarEntry::file("control", control), TarEntry::file("./control", control)},
         R::identityMismatch},
        {"symbolic link", {TarEntry::file("control", control), TarEntry::link(TarEntry::Type::symbolicLink, "x", "control")},
         R::identityMismatch},
        {"hard link", {TarEntry::file("control", control), TarEntry::link(TarEntry::Type::hardLink, "x", "control")},
         R::identityMismatch},
        {"hard link with data",
         {TarEntry::file("control", control), TarEntry {"x", "y", TarEntry::Type::hardLink, "control", 0644}},
         R::identityMismatch},
        {"fifo", {TarEntry::file("control", control), TarEntry {"x", "", TarEntry::Type::fifo, "", 0600}},
         R::identityMismatch},
        {"unsafe name", {TarEntry::file("control", control), TarEntry::file("../x", "")}, R::identityMismatch},
    };
    for (auto const& c : cases)
        EXPECT_EQ(verifyControl(c.entries), c.expected) << c.what;
}

// exact is 15 bytes of field plus 65521 filler bytes, 65536 in all, which verifies; one byte more
// is refused.
TEST_F(DebianVerifier, ControlFileSizeLimitAndTruncatedControlArchive)
{
    std::string const field = "Package: aloft\n";
    std::string const exact = field + std::string(65536 - field.size(), 'x');
    EXPECT_EQ(verifyControl({TarEntry::file("control", exact)}), R::verified);
    EXPECT_EQ(verifyControl({TarEntry::file("control", exact + "x")}), R::identityMismatch);

    auto deb = standardPackage();
    auto members = deb.members();
    auto const tar = qw::test::tarArchive(deb.controlEntries());
    // A gzip stream cut to 40 bytes cannot be inflated; it still gives identityMismatch, as the ar
    // shape is intact.
    members[1].data = qw::test::compressed(tar, Compression::gzip).substr(0, 40);
    members[1].name = "control.tar.gz";
    EXPECT_EQ(verifyMembers(members, qw::test::inventoryDigest(deb.files)), R::identityMismatch);
    // 700 bytes is not a whole number of 512-byte tar blocks, so the uncompressed tar ends
    // mid-entry.
    members[1].data = tar.substr(0, 700);
    EXPECT_EQ(verifyMembers(members, qw::test::inventoryDigest(deb.files)), R::identityMismatch);
}

TEST_F(DebianVerifier, DataArchiveMustHaveTheSignedInventory)
{
    using T = TarEntry::Type;
    std::vector<TarEntry> const plain = {TarEntry::directory("usr/"), TarEntry::file("usr/bin/tool", "abc")};
    std::vector<TarEntry> const dotted = {TarEntry::directory("./usr/"), TarEntry::file("./usr/bin/tool", "abc")};
    auto const digest = qw::test::inventoryDigest(plain);
    // With true as second argument the helper gives the dotted tree the same digest as the plain
    // one, so both trees must verify against one digest.
    ASSERT_EQ(qw::test::inventoryDigest(dotted, true), digest);

    EXPECT_EQ(verifyData(plain, digest), R::verified);
    EXPECT_EQ(verifyData(dotted, digest), R::verified) << "one leading ./ is removed";

    struct Case { char const* what; TarEntry entry; };
    Case const cases[] = {
        {"bare dot-slash", TarEntry::directory("./")},
        {"twice dot-slash", TarEntry::file("././usr/x", "")},
        {"symbolic link", TarEntry::link(T::symbolicLink, "usr/bin/link", "tool")},
        {"hard link", TarEntry::link(T::hardLink, "usr/bin/hard", "usr/bin/tool")},
        {"hard link with data", TarEntry {"usr/bin/hard", "abc", T::hardLink, "usr/bin/tool", 0755}},
        {"fifo", TarEntry {"usr/fifo", "", T::fifo, "", 0600}},
        {"same name with and without dot-slash", TarEntry::file("./usr/bin/tool", "abc")},
        {"absolute", TarEntry::file("/usr/bin/x", "")},
    };
    for (auto const& c : cases)
    {
        auto entries = plain;
        entries.push_back(c.entry);
        // The digest comes from the same entries, so a refusal here is caused by the added entry
        // itself, not by a digest difference.
        EXPECT_EQ(verifyData(entries, qw::test::inventoryDigest(entries, true)), R::inventoryMismatch) << c.what;
        // Only links and FIFOs get the two extra readings below.
        if (c.entry.type == T::file || c.entry.type == T::directory)
            continue;
        // Links and FIFOs are refused, neither hashed as files nor passed over:
        // the digest of either reading does not make them pass.
        auto asFile = entries;
        asFile.back().type = T::file;
        EXPECT_EQ(verifyData(entries, qw::test::inventoryDigest(asFile, true)), R::inventoryMismatch)
            << c.what << " read as a regular file";
        EXPECT_EQ(verifyData(entries, digest), R::inventoryMismatch) << c.what << " passed over";
    }

    // The digest is compared as written: an upper-case copy of a lower-case hex digest must fail.
    std::string upper = digest;
    for (auto& c : upper)
        c = (char) std::toupper((unsigned char) c);
    EXPECT_EQ(verifyData(plain, upper), R::inventoryMismatch);
    // One changed content byte, "abd" for "abc", must change the inventory digest.
    EXPECT_EQ(verifyData(plain, qw::test::inventoryDigest({TarEntry::file("usr/bin/tool", "abd")})),
              R::inventoryMismatch);

    auto deb = standardPackage();
    deb.files = {TarEntry::file("big", std::string(100000, 'b'))};
    auto members = deb.members();
    // Half of a 100000-byte file's compressed tar; the ar header still gives the cut size, so the
    // failure is in the data, not the shape.
    members[2].data = members[2].data.substr(0, members[2].data.size() / 2);
    EXPECT_EQ(verifyMembers(members, qw::test::inventoryDigest(deb.files)), R::inventoryMismatch) << "truncated";
}

// Packages built by the stock tools are refused: dpkg-deb's control tar begins with a bare "./"
// entry, giving identityMismatch, and binutils ar's member modes make the shape unreadable.
TEST_F(DebianVerifier, StockToolOutputIsRefusedByDesign)
{
    // dpkg-deb writes a bare "./" entry first; binutils ar writes member
    // modes without file-type bits.
    auto const deb = standardPackage();
    auto const digest = qw::test::inventoryDigest(deb.files);

    auto const tree = dir / "tree";
    std::filesystem::create_directories(tree / "DEBIAN");
    std::filesystem::create_directories(tree / "opt/quarrow-works");
    qw::test::writeFile(tree / "DEBIAN/control", deb.controlText());
    qw::test::writeFile(tree / "opt/quarrow-works/aloft.txt", "granular freeze\n");
    qw::test::writeFile(tree / "opt/quarrow-works/empty", "");
    auto const built = dir / "built.deb";
    auto const dpkgDeb = qw::test::runProcess(
        {"/usr/bin/dpkg-deb", "--root-owner-group", "-Zzstd", "--build", tree.string(), built.string()});
    ASSERT_EQ(dpkgDeb.exitCode, 0) << dpkgDeb.errors;
    EXPECT_EQ(verifier->verify(debianPackage("aloft", digest), built), R::identityMismatch);

    auto const members = dir / "members";
    std::filesystem::create_directory(members);
    std::vector<std::string> arguments = {"/usr/bin/ar", "rc", (dir / "binutils.deb").string()};
    for (auto const& member : deb.members())
    {
        qw::test::writeFile(members / member.name, member.data);
        arguments.push_back((members / member.name).string());
    }
    auto const ar = qw::test::runProcess(arguments);
    ASSERT_EQ(ar.exitCode, 0) << ar.errors;
    // The same three members packed by ar give unreadable because of the member mode field, not
    // their contents.
    EXPECT_EQ(verifier->verify(debianPackage("aloft", digest), dir / "binutils.deb"), R::unreadable);
}

// A 60,000,000-byte file is about 58594 KiB, yet verifying it may raise peak resident memory by at
// most 8 MiB, so the data member must be streamed, not held whole.
TEST_F(DebianVerifier, MemoryStaysFlatForALargeDataMember)
{
    if (QW_ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine hide the verifier's own peak";
    std::filesystem::path path;
    std::string digest;
    {
        auto deb = standardPackage();
        deb.files = {TarEntry::file("opt/quarrow-works/large", noiseBytes(60'000'000))};
        deb.dataCompression = Compression::none;
        digest = qw::test::inventoryDigest(deb.files);
        auto members = deb.members();
        // The trailing dot makes the suffix empty, which the verifier reads as an uncompressed
        // tar.
        members[2].name = "data.tar."; // a plain tar, quick to write
        path = packageFile(dir, qw::test::arArchive(members));
    }

    // A child of its own, with its peak reset, so nothing the fixture needed
    // counts: it reports how far verifying raised its peak, in KiB.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(report[0]);
        {
            // Writing "5" to clear_refs resets this process's VmHWM, so the child's peak starts
            // from its current resident size.
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        long const before = peakResidentKib();
        auto const result = verifier->verify(debianPackage("aloft", digest), path);
        long const after = peakResidentKib();
        // Encodes failures as negatives: -10 minus the result when verification fails, -1 when the
        // peak could not be read; otherwise the rise in KiB.
        long const raised = result != R::verified ? -10 - (long) result : before >= 0 && after >= 0 ? after - before : -1;
        ::_exit(::write(report[1], &raised, sizeof raised) == (ssize_t) sizeof raised ? 0 : 2);
    }
    ::close(report[1]);
    // -2 marks a report never received; the read must fill all of it.
    long raised = -2;
    ASSERT_EQ(::read(report[0], &raised, sizeof raised), (ssize_t) sizeof raised);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Any negative value, whether a failed verification or an unreadable peak, stops the test
    // before the limit check.
    ASSERT_GE(raised, 0) << "the large package did not verify (or no peak was read)";
    RecordProperty("peakRiseKib", std::to_string(raised));
    EXPECT_LE(raised, 8 * 1024) << "peak resident memory rose by " << raised << " KiB";
}

// Shape outranks the package name, and the name outranks the inventory: with the wrong name and a
// wrong digest, a sound shape gives identityMismatch in any member order, while any shape fault
// gives unreadable first.
TEST_F(DebianVerifier, ShapeOutranksTheNameAndTheNameOutranksTheInventory)
{
    // The control archive names another package and the digest is wrong
    // throughout; each member order must give the same verdict.
    auto deb = standardPackage();
    deb.name = "other";
    auto const members = deb.members();
    ArMember const extra {"extra", "x"};
    ArMember const badVersion {"debian-binary", "2.1\n"};
    struct Case
    {
        char const* what;
        std::vector<ArMember> members;
        R expected;
    };
    Case const cases[] = {
        {"sound shape", {members[0], members[1], members[2]}, R::identityMismatch},
        {"data first", {members[2], members[1], members[0]}, R::identityMismatch},
        {"a fourth member", {members[0], members[1], members[2], extra}, R::unreadable},
        {"bad version last", {members[2], members[1], badVersion}, R::unreadable},
        {"no data", {members[0], members[1], extra}, R::unreadable},
    };
    for (auto const& c : cases)
        EXPECT_EQ(verifyMembers(c.members, std::string(64, '0')), c.expected) << c.what;
}
