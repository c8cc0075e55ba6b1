/*
 * Tests PackageInventoryVerifier, which accepts a package only when the platform signature check
 * passes and, for archive packages, when a digest over the archive's file inventory matches
 * exactly. The inventory is one line per regular file giving name, size and content hash separated
 * by tabs, sorted bytewise and then hashed; directories and entry order do not count. The
 * ArchivePackage fixture writes test bytes to a file and verifies them against a given digest,
 * using an accepting stub platform and no native checker. Other tests cover the name rule, unsafe
 * entry kinds, accepted compressions, truncation, and the order of the platform and native checks.
 */
#include "VerifierTestSupport.h"

#include <gtest/gtest.h>

using namespace qw::update;
using namespace qw::update::testing;
using qw::test::Compression;
using qw::test::TarEntry;
using R = PackageVerificationResult;

namespace {

// Expected digest when no file lines are produced, as for an archive holding only directories.
constexpr char const* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ArchivePackage : public ::testing::Test
{
protected:
    // Writes bytes into the fixture's temporary directory and verifies that file as an archive
    // package carrying digest.
    R verifyBytes(std::string const& bytes, std::string const& digest) const
    {
        return verifier.verify(archivePackage(digest), packageFile(dir, bytes));
    }
    R verifyEntries(std::vector<TarEntry> const& entries, std::string const& digest) const
    {
        return verifyBytes(qw::test::tarArchive(entries), digest);
    }

    qw::test::TempDir dir;
    StubPlatform platform;
    PackageInventoryVerifier verifier {&platform, nullptr};
};

// Files below the listed directories have no directory entries of their own, and usr/share/empty
// has zero bytes, so the inventory covers nested and empty files.
std::vector<TarEntry> const toolTree = {
    TarEntry::directory("usr/"),
    TarEntry::directory("usr/bin/"),
    TarEntry::file("usr/bin/tool", "abc", 0755),
    TarEntry::file("usr/share/doc/readme", "read me\n"),
    TarEntry::file("usr/share/empty", ""),
};

}

TEST(EntryNameRule, AcceptsNormalNamesAndRefusesTheRest)
{
    struct Case { std::string_view name; bool refused; };
    // A single trailing slash and a whole name of "." are accepted. Any empty component, a leading
    // "./", "." as one component of a longer name, ".." anywhere, and a leading slash or backslash
    // are refused; backslash, tab and newline inside a name are not separators.
    Case const cases[] = {
        {"usr/bin/tool", false}, {"usr/lib/", false}, {"a\\b", false}, {".", false},
        {"name\twith\ttabs", false}, {"line\nfeed", false}, {"...", false}, {"a/..b", false},
        {"", true}, {"/usr/bin/tool", true}, {"\\usr", true}, {"./usr/bin/tool", true},
        {"usr//bin", true}, {"usr/./bin", true}, {"usr/../etc", true}, {"..", true},
        {"./", true}, {"usr/..", true}, {"usr/bin//", true}, {"usr/.", true}, {"/", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(unsafe(c.name), c.refused) << '"' << c.name << '"';
}

TEST_F(ArchivePackage, ExampleDigestMatchesIndependentConstant)
{
    // sha256 of "usr/bin/tool\t3\t" + sha256("abc") + "\n", computed with sha256sum.
    std::string const expected = "b0b8bd8f114b9e9bb5702e8164c843c74afbae9d8c06b23b829594375609a35d";
    // The archive also holds usr/ while the helper digest lists only the file, so the match shows
    // that directory entries add nothing to the inventory.
    EXPECT_EQ(verifyEntries({TarEntry::directory("usr/"), TarEntry::file("usr/bin/tool", "abc")}, expected),
              R::verified);
    EXPECT_EQ(qw::test::inventoryDigest({TarEntry::file("usr/bin/tool", "abc")}), expected);
}

TEST_F(ArchivePackage, DigestIgnoresOrderAndDirectoriesButNotFileContent)
{
    std::string const digest = qw::test::inventoryDigest(toolTree);
    std::vector<TarEntry> reversed(toolTree.rbegin(), toolTree.rend());
    std::vector<TarEntry> filesOnly;
    for (auto const& e : toolTree)
        if (e.type == TarEntry::Type::file)
            filesOnly.push_back(e);
    auto withExtraDirectory = toolTree;
    withExtraDirectory.push_back(TarEntry::directory("opt/"));

    // Reversed order, dropped directories and an extra directory all keep the same digest.
    EXPECT_EQ(verifyEntries(toolTree, digest), R::verified);
    EXPECT_EQ(verifyEntries(reversed, digest), R::verified);
    EXPECT_EQ(verifyEntries(filesOnly, digest), R::verified);
    EXPECT_EQ(verifyEntries(withExtraDirectory, digest), R::verified);

    // Each change replaces one entry in a copy of toolTree: index 2 is usr/bin/tool and index 4 is
    // usr/share/empty.
    struct Change { char const* what; std::size_t index; TarEntry entry; };
    Change const changes[] = {
        {"renamed", 2, TarEntry::file("usr/bin/tool2", "abc")},
        {"resized", 2, TarEntry::file("usr/bin/tool", "abcd")},
        {"one byte", 2, TarEntry::file("usr/bin/tool", "abd")},
        {"empty file filled", 4, TarEntry::file("usr/share/empty", "x")},
    };
    for (auto const& change : changes)
    {
        auto changed = toolTree;
        changed[change.index] = change.entry;
        EXPECT_EQ(verifyEntries(changed, digest), R::inventoryMismatch) << change.what;
        // The changed tree still verifies against its own digest, so the mismatch above comes from
        // the digest, not from the change being refused.
        EXPECT_EQ(verifyEntries(changed, qw::test::inventoryDigest(changed)), R::verified) << change.what;
    }
}

TEST_F(ArchivePackage, LinesAreSortedAsUnsignedBytesAndNamesAreNotEscaped)
{
    // "a" gives the line "a\t1\t<h>"; the second name extends that line with a
    // byte below LF, so sorting lines with their LF attached would swap them.
    std::string const h = qw::test::sha256Hex("b");
    std::string const longer = "a\t1\t" + h + "\x01";
    // Bytes compare unsigned: 0xc3 is above every ASCII byte, so this name's line comes last; with
    // signed chars it would sort first.
    std::string const high = "\xc3\xa9";  // sorts after every ASCII name
    std::vector<TarEntry> const entries = {
        TarEntry::file(high, ""), TarEntry::file(longer, "c"), TarEntry::file("z\nx", ""), TarEntry::file("a", "b"),
    };
    std::string const empty = qw::test::sha256Hex("");
    // Names appear raw, the newline in z\nx included, in sorted order: a, then longer (which a
    // prefixes), then z\nx, then the high name.
    std::string const text = "a\t1\t" + h + "\n"
        + longer + "\t1\t" + qw::test::sha256Hex("c") + "\n"
        + "z\nx\t0\t" + empty + "\n"
        + high + "\t0\t" + empty + "\n";
    EXPECT_EQ(verifyEntries(entries, qw::test::sha256Hex(text)), R::verified);
}

TEST_F(ArchivePackage, NamesInPaxHeadersAreReadAsStoredWhateverTheLocale)
{
    // The process runs in the "C" locale, where libarchive cannot convert a
    // UTF-8 name to the locale's character set.
    TarEntry entry = TarEntry::file("usr/share/caf\xc3\xa9/notes", "abc");
    entry.pax = true;
    // The final component is 150 bytes, longer than the 100-byte name field of a ustar header, so
    // the name has to travel in a pax header.
    TarEntry longName = TarEntry::file("usr/" + std::string(150, 'n'), "long");
    longName.pax = true;
    std::vector<TarEntry> const entries = {entry, longName};
    EXPECT_EQ(verifyEntries(entries, qw::test::inventoryDigest(entries)), R::verified);
}

TEST_F(ArchivePackage, EmptyArchivesHaveTheEmptyInventory)
{
    EXPECT_EQ(verifyEntries({}, emptyDigest), R::verified);
    // Directories, a bare dot included, add no lines, so an archive of only directories has the
    // same digest as an empty one.
    EXPECT_EQ(verifyEntries({TarEntry::directory("usr/"), TarEntry::directory(".")}, emptyDigest), R::verified);
    // An empty file still contributes a line, so its inventory is not the empty one.
    EXPECT_EQ(verifyEntries({TarEntry::file("empty", "")}, emptyDigest), R::inventoryMismatch);
    std::string const line = "empty\t0\t" + std::string(emptyDigest) + "\n";
    EXPECT_EQ(verifyEntries({TarEntry::file("empty", "")}, qw::test::sha256Hex(line)), R::verified);
}

TEST_F(ArchivePackage, ReadsPlainAndZstdTarOnly)
{
    auto const tar = qw::test::tarArchive(toolTree);
    auto const digest = qw::test::inventoryDigest(toolTree);
    struct Case { Compression compression; R expected; };
    // Every compression other than zstd is refused as unreadable, even though the tar inside and
    // the digest are correct.
    Case const cases[] = {
        {Compression::none, R::verified}, {Compression::zstd, R::verified},
        {Compression::gzip, R::unreadable}, {Compression::bzip2, R::unreadable},
        {Compression::xz, R::unreadable}, {Compression::lzma, R::unreadable},
        {Compression::lzip, R::unreadable}, {Compression::lz4, R::unreadable},
        {Compression::compress, R::unreadable}, {Compression::uu, R::unreadable},
    };
    for (auto const& c : cases)
        EXPECT_EQ(verifyBytes(qw::test::compressed(tar, c.compression), digest), c.expected)
            << qw::test::suffix(c.compression);
}

TEST_F(ArchivePackage, TruncationIsUnreadable)
{
    std::vector<TarEntry> const entries = {TarEntry::file("big", std::string(200000, 'x')), TarEntry::file("small", "y")};
    auto const tar = qw::test::tarArchive(entries);
    auto const digest = qw::test::inventoryDigest(entries);
    auto const zst = qw::test::compressed(tar, Compression::zstd);
    // ASSERTs confirm both intact forms verify, so each failure below comes only from its cut.
    ASSERT_EQ(verifyBytes(tar, digest), R::verified);
    ASSERT_EQ(verifyBytes(zst, digest), R::verified);

    EXPECT_EQ(verifyBytes(tar.substr(0, 100000), digest), R::unreadable) << "inside file data";
    // Tar stores a 512-byte header and then data padded to 512-byte blocks: 200000 bytes take 391
    // blocks, or 200192 bytes, so this cut falls 300 bytes into the header of small.
    EXPECT_EQ(verifyBytes(tar.substr(0, 512 + 200192 + 300), digest), R::unreadable) << "inside a header";
    EXPECT_EQ(verifyBytes(zst.substr(0, zst.size() / 2), digest), R::unreadable) << "zstd stream cut";
    EXPECT_EQ(verifyBytes(zst.substr(0, zst.size() - 1), digest), R::unreadable) << "zstd last byte cut";
    EXPECT_EQ(verifyBytes("", digest), R::unreadable) << "empty file";
    // A missing file, like an empty one, reports unreadable rather than a mismatch.
    EXPECT_EQ(verifier.verify(archivePackage(digest), dir / "missing"), R::unreadable) << "missing file";
}

TEST_F(ArchivePackage, RefusesUnsafeEntriesAnywhere)
{
    using T = TarEntry::Type;
    struct Case { char const* what; TarEntry entry; };
    Case const cases[] = {
        {"dot-slash prefix", TarEntry::file("./usr/bin/tool", "abc")},
        {"bare dot-slash", TarEntry::directory("./")},
        {"parent component", TarEntry::file("usr/../etc/passwd", "x")},
        {"absolute", TarEntry::file("/etc/passwd", "x")},
        {"doubled slash", TarEntry::file("usr//bin/x", "x")},
        {"repeated file", TarEntry::file("usr/bin/tool", "abc")},
        {"repeated directory", TarEntry::directory("usr/")},
        {"symbolic link", TarEntry::link(T::symbolicLink, "usr/bin/link", "tool")},
        {"hard link", TarEntry::link(T::hardLink, "usr/bin/hard", "usr/bin/tool")},
        // A hard link with data reads as a regular file: only its target shows it.
        {"hard link with data", TarEntry {"usr/bin/hard", "abc", T::hardLink, "usr/bin/tool", 0755}},
        {"character device", TarEntry {"usr/bin/dev", "", T::characterDevice, "", 0600}},
        {"fifo", TarEntry {"usr/bin/fifo", "", T::fifo, "", 0600}},
    };
    for (auto const& c : cases)
    {
        auto entries = toolTree;
        // Inserted at index 3, just after usr/bin/tool, so each repeat follows its original; the
        // digest covers the entries with the insertion, so only the refusal can fail.
        entries.insert(entries.begin() + 3, c.entry);
        EXPECT_EQ(verifyEntries(entries, qw::test::inventoryDigest(entries)), R::unsafeEntry) << c.what;
    }
}

TEST_F(ArchivePackage, DigestIsComparedExactly)
{
    auto const digest = qw::test::inventoryDigest(toolTree);
    // Uppercase hex, a trailing newline and an empty string all fail, so the expected digest must
    // equal the helper's text exactly.
    std::string upper = digest;
    for (auto& c : upper)
        c = (char) std::toupper((unsigned char) c);
    ASSERT_NE(upper, digest);
    EXPECT_EQ(verifyEntries(toolTree, upper), R::inventoryMismatch);
    EXPECT_EQ(verifyEntries(toolTree, digest + "\n"), R::inventoryMismatch);
    EXPECT_EQ(verifyEntries(toolTree, ""), R::inventoryMismatch);
}

TEST(PackageInventoryVerifier, PlatformCheckComesFirstAndGuardsTheFile)
{
    qw::test::TempDir dir;
    auto const missing = dir / "never-created";
    // The constructor argument decides whether each stub accepts; calls counts how often it was
    // asked.
    StubPlatform accepting(true);
    StubPlatform refusing(false);
    StubNative native(R::inventoryMismatch);

    auto unsigned_ = archivePackage(emptyDigest);
    unsigned_.platformSignature.clear();
    // With no platform verifier at all, the package is refused as identityMismatch.
    EXPECT_EQ((PackageInventoryVerifier {nullptr, &native}).verify(archivePackage(emptyDigest), missing),
              R::identityMismatch);
    EXPECT_EQ((PackageInventoryVerifier {&accepting, &native}).verify(unsigned_, missing), R::identityMismatch);
    EXPECT_EQ(accepting.calls, 0) << "an empty signature never reaches the platform check";
    // None of these calls creates the missing path.
    EXPECT_FALSE(std::filesystem::exists(missing));

    auto const deb = debianPackage("aloft", emptyDigest);
    EXPECT_EQ((PackageInventoryVerifier {&refusing, &native}).verify(deb, missing), R::identityMismatch);
    EXPECT_EQ(native.calls, 0) << "the native check runs only after the platform check passed";
    // Once the platform check passes, a deb package gets the native checker's own result, here
    // inventoryMismatch.
    EXPECT_EQ((PackageInventoryVerifier {&accepting, &native}).verify(deb, missing), R::inventoryMismatch);
    EXPECT_EQ(native.calls, 1);
    // Without a native checker, both deb and pkg packages are unsupported.
    EXPECT_EQ((PackageInventoryVerifier {&accepting, nullptr}).verify(deb, missing), R::unsupportedPackage);

    auto pkg = deb;
    pkg.packageType = PackageType::pkg;
    EXPECT_EQ((PackageInventoryVerifier {&accepting, nullptr}).verify(pkg, missing), R::unsupportedPackage);
}

TEST(PackageInventoryVerifier, UsesThePlatformVerifiersPackageCheck)
{
    // verifyPackage may be a fuller check than verify; the verifier must ask it.
    struct PackageOnly final : PlatformSignatureVerifier
    {
        bool verify(std::filesystem::path const&, std::string_view) const override { return true; }
        bool verifyPackage(SelectedPackage const&, std::filesystem::path const&) const override { return false; }
    } platform;
    qw::test::TempDir dir;
    auto const file = packageFile(dir, qw::test::tarArchive({}));
    // verify alone would pass, so identityMismatch shows the verifier asks verifyPackage with the
    // package and file.
    EXPECT_EQ((PackageInventoryVerifier {&platform, nullptr}).verify(archivePackage(emptyDigest), file),
              R::identityMismatch);
}
