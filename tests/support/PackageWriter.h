#pragma once

// Writes test packages byte for byte: ustar archives, ar archives and Debian
// packages, compressed through libarchive's own filters. Every header field
// is under the test's control, so a fixture can hold exactly the entry it
// needs (a "./" prefix, a repeated name, a link, a device node) and nothing
// else: no bare "./" entry unless a test adds one, and ar members with
// regular-file modes unless a test asks otherwise.

#include <string>
#include <string_view>
#include <vector>

namespace qw::test {

struct TarEntry
{
    enum class Type : char
    {
        file = '0',
        hardLink = '1',
        symbolicLink = '2',
        characterDevice = '3',
        directory = '5',
        fifo = '6',
        paxHeader = 'x',
    };

    std::string name;         // at most 100 bytes (or any length with pax), written exactly as given
    std::string data;         // the file's bytes (files, and hard links that carry data)
    Type type = Type::file;
    std::string linkTarget;   // hard and symbolic links
    unsigned mode = 0644;
    bool pax = false;         // store the name in a pax extended header (as UTF-8 tools do)

    static TarEntry file(std::string name, std::string data, unsigned mode = 0644);
    static TarEntry directory(std::string name);
    static TarEntry link(Type type, std::string name, std::string target);
};

// A ustar archive of the entries in order, closed by two zero blocks.
std::string tarArchive(std::vector<TarEntry> const& entries);

enum class Compression { none, gzip, bzip2, compress, lzma, xz, lzip, lz4, zstd, uu };

// The bytes through one libarchive write filter; none returns them unchanged.
std::string compressed(std::string const& bytes, Compression compression);

// The usual member-name ending for a compression: ".gz", ".xz", ".zst"...;
// empty for none.
std::string suffix(Compression compression);

struct ArMember
{
    std::string name;              // at most 16 bytes, padded with blanks
    std::string data;
    std::string mode = "100644";   // octal text of the mode field
};

// An ar archive: the "!<arch>" magic, then each member with its 60-byte
// header and its data padded to an even length.
std::string arArchive(std::vector<ArMember> const& members);

// A Debian binary package in the standard layout: the members
// "debian-binary", "control.tar<ending>", "data.tar<ending>" in that order,
// each ending matching its compression, and a control file with the fields
// dpkg needs to install it.
struct DebianPackage
{
    std::string name = "aloft";
    std::string version = "1.0.0";
    std::string architecture = "all";
    std::vector<TarEntry> files;             // the data archive
    std::vector<std::string> extraControl;   // further control lines
    std::string preinst;                     // a "preinst" maintainer script (mode 0755) when not empty
    std::string conffiles;                   // a "conffiles" list when not empty
    Compression controlCompression = Compression::xz;
    Compression dataCompression = Compression::zstd;

    std::string controlText() const;
    std::vector<TarEntry> controlEntries() const; // "control", then "preinst" and "conffiles" if any
    std::vector<ArMember> members() const;
    std::string bytes() const;                    // arArchive(members())
};

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

// The inventory digest of an entry list, computed from the list itself (not
// from an archive): one "name TAB size TAB sha256" line per file, sorted
// bytewise, each ended by LF, hashed. With stripDotSlash one leading "./" is
// removed from each name first, as inside Debian packages.
std::string inventoryDigest(std::vector<TarEntry> const& entries, bool stripDotSlash = false);

}
