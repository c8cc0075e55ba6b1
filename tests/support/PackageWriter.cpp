/*
 * Builds Debian package fixtures byte by byte. bytes calls members, which renders the control and
 * data entries with tarArchive, passes each tar through compressed and names it with suffix;
 * arArchive then wraps the three members. Tar headers are filled field by field here. libarchive
 * serves only as a raw compression filter. sha256Hex and inventoryDigest use libsodium's SHA-256.
 */
#include "tests/support/PackageWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qw::test {

TarEntry TarEntry::file(std::string name, std::string data, unsigned mode)
{
    return TarEntry {std::move(name), std::move(data), Type::file, {}, mode};
}

TarEntry TarEntry::directory(std::string name)
{
    return TarEntry {std::move(name), {}, Type::directory, {}, 0755};
}

TarEntry TarEntry::link(Type type, std::string name, std::string target)
{
    return TarEntry {std::move(name), {}, type, std::move(target), 0777};
}

namespace {

void put(std::string& block, std::size_t offset, std::size_t width, std::string_view text)
{
    // No terminator is written; a shorter text relies on the block already being zero-filled.
    if (text.size() > width)
        throw std::invalid_argument("tar field too long: " + std::string(text));
    std::copy(text.begin(), text.end(), block.begin() + (std::ptrdiff_t) offset);
}

void putOctal(std::string& block, std::size_t offset, std::size_t width, unsigned long long value)
{
    char text[32];
    // Writes width - 1 zero-padded octal digits and leaves the field's last byte as the block's
    // zero: mode 0644 in an 8-byte field becomes "0000644" and a NUL. A value needing more digits
    // makes put throw.
    std::snprintf(text, sizeof text, "%0*llo", (int) (width - 1), value);
    put(block, offset, width - 1, text);
}

}

namespace {

std::string paxRecord(std::string const& key, std::string const& value)
{
    // "<length> <key>=<value>\n", the length counting its own digits.
    std::size_t const rest = key.size() + value.size() + 3;
    std::size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length)
        ++length;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

}

std::string tarArchive(std::vector<TarEntry> const& entries)
{
    std::string out;
    for (auto const& original : entries)
    {
        TarEntry entry = original;
        if (entry.pax)
        {
            TarEntry header = TarEntry::file("PaxHeaders/entry", paxRecord("path", entry.name));
            header.type = TarEntry::Type::paxHeader;
            // The recursive call renders the pax header and its record, and the substring drops
            // the two trailing zero blocks tarArchive always ends with. The real entry then
            // follows under a short name, with its path carried by the record.
            out += tarArchive({header}).substr(0, 512 + (header.data.size() + 511) / 512 * 512);
            entry.name = "pax-entry";
        }
        // Only these types get a data area; a hard link with data writes its size and bytes, while
        // other links and directories write size zero.
        bool const hasData = entry.type == TarEntry::Type::file || entry.type == TarEntry::Type::paxHeader
            || (entry.type == TarEntry::Type::hardLink && ! entry.data.empty());
        std::string header(512, '\0');
        put(header, 0, 100, entry.name);
        putOctal(header, 100, 8, entry.mode);
        putOctal(header, 108, 8, 0);
        putOctal(header, 116, 8, 0);
        putOctal(header, 124, 12, hasData ? entry.data.size() : 0);
        putOctal(header, 136, 12, 1700000000);
        header[156] = (char) entry.type;
        put(header, 157, 100, entry.linkTarget);
        put(header, 257, 6, std::string_view("ustar\0", 6));
        put(header, 263, 2, "00");
        put(header, 265, 32, "root");
        put(header, 297, 32, "root");
        putOctal(header, 329, 8, 0);
        putOctal(header, 337, 8, 0);
        // The checksum is summed with its own field as eight spaces, then written as six octal
        // digits, a NUL and a space. The largest possible sum, 512 times 255 = 130560, is 377000
        // in octal, so six digits always suffice.
        put(header, 148, 8, "        ");
        unsigned sum = 0;
        for (char c : header)
            sum += (unsigned char) c;
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%06o", sum);
        put(header, 148, 7, checksum);
        header[154] = '\0';
        header[155] = ' ';
        out += header;
        if (hasData)
        {
            out += entry.data;
            // Pads the data to whole 512-byte blocks: 700 bytes get 324 zeros, 1024 bytes get
            // none.
            out.append((512 - entry.data.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    return out;
}

std::string suffix(Compression compression)
{
    switch (compression)
    {
        case Compression::none: return "";
        case Compression::gzip: return ".gz";
        case Compression::bzip2: return ".bz2";
        case Compression::compress: return ".Z";
        case Compression::lzma: return ".lzma";
        case Compression::xz: return ".xz";
        case Compression::lzip: return ".lz";
        case Compression::lz4: return ".lz4";
        case Compression::zstd: return ".zst";
        case Compression::uu: return ".uu";
    }
    return "";
}

std::string compressed(std::string const& bytes, Compression compression)
{
    if (compression == Compression::none)
        return bytes;
    struct Sink
    {
        static la_ssize_t write(archive*, void* self, void const* data, std::size_t size)
        {
            static_cast<std::string*>(self)->append(static_cast<char const*>(data), size);
            return (la_ssize_t) size;
        }
    };
    std::string out;
    archive* writer = archive_write_new();
    int status = ARCHIVE_OK;
    switch (compression)
    {
        case Compression::none: break;
        case Compression::gzip: status = archive_write_add_filter_gzip(writer); break;
        case Compression::bzip2: status = archive_write_add_filter_bzip2(writer); break;
        case Compression::compress: status = archive_write_add_filter_compress(writer); break;
        case Compression::lzma: status = archive_write_add_filter_lzma(writer); break;
        case Compression::xz: status = archive_write_add_filter_xz(writer); break;
        case Compression::lzip: status = archive_write_add_filter_lzip(writer); break;
        case Compression::lz4: status = archive_write_add_filter_lz4(writer); break;
        case Compression::zstd: status = archive_write_add_filter_zstd(writer); break;
        case Compression::uu: status = archive_write_add_filter_uuencode(writer); break;
    }
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, (la_int64_t) bytes.size());
    // The raw format writes the single entry's bytes with no archive framing, so the output is
    // just the filtered stream. A block size of zero stops libarchive from padding the last block.
    // The first failed step ends the chain, and the writer and entry are still freed before the
    // throw.
    bool const ok = status == ARCHIVE_OK
        && archive_write_set_format_raw(writer) == ARCHIVE_OK
        && archive_write_set_bytes_per_block(writer, 0) == ARCHIVE_OK
        && archive_write_open(writer, &out, nullptr, &Sink::write, nullptr) == ARCHIVE_OK
        && archive_write_header(writer, entry) == ARCHIVE_OK
        && archive_write_data(writer, bytes.data(), bytes.size()) == (la_ssize_t) bytes.size()
        && archive_write_close(writer) == ARCHIVE_OK;
    archive_entry_free(entry);
    archive_write_free(writer);
    if (! ok)
        throw std::runtime_error("libarchive could not compress the fixture");
    return out;
}

std::string arArchive(std::vector<ArMember> const& members)
{
    std::string out = "!<arch>\n";
    for (auto const& member : members)
    {
        if (member.name.size() > 16 || member.mode.size() > 8)
            throw std::invalid_argument("ar member name or mode too long");
        char header[61];
        // The six padded fields plus the backquote and newline fill exactly 60 characters; the
        // 61st byte holds snprintf's terminator, which is not appended.
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n",
                      member.name.c_str(), "1700000000", "0", "0", member.mode.c_str(), member.data.size());
        out.append(header, 60);
        out += member.data;
        // An odd-sized member is followed by a newline, so the next header starts at an even
        // offset.
        if (member.data.size() % 2 != 0)
            out += '\n';
    }
    return out;
}

std::string DebianPackage::controlText() const
{
    std::string text = "Package: " + name + "\n"
        "Version: " + version + "\n"
        "Architecture: " + architecture + "\n"
        "Maintainer: Quarrow Works. <packages@quarrow-works.invalid>\n"
        "Section: sound\n"
        "Priority: optional\n"
        "Description: test package\n"
        " A package written by the test fixtures.\n";
    for (auto const& line : extraControl)
        text += line + "\n";
    return text;
}

std::vector<TarEntry> DebianPackage::controlEntries() const
{
    std::vector<TarEntry> entries {TarEntry::file("control", controlText())};
    // The optional members appear only when non-empty; preinst gets mode 0755 so it can be
    // executed.
    if (! preinst.empty())
        entries.push_back(TarEntry::file("preinst", preinst, 0755));
    if (! conffiles.empty())
        entries.push_back(TarEntry::file("conffiles", conffiles));
    return entries;
}

std::vector<ArMember> DebianPackage::members() const
{
    // The members go in the order a .deb lays them out: debian-binary, then control, then data.
    return {
        {"debian-binary", "2.0\n"},
        {"control.tar" + suffix(controlCompression), compressed(tarArchive(controlEntries()), controlCompression)},
        {"data.tar" + suffix(dataCompression), compressed(tarArchive(files), dataCompression)},
    };
}

std::string DebianPackage::bytes() const
{
    return arArchive(members());
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, digest, sizeof digest);
    return text;
}

std::string inventoryDigest(std::vector<TarEntry> const& entries, bool stripDotSlash)
{
    std::vector<std::string> lines;
    for (auto const& entry : entries)
    {
        if (entry.type != TarEntry::Type::file)
            continue;
        std::string name = entry.name;
        // With stripDotSlash set, "./usr/bin/x" is listed as "usr/bin/x", so archives with and
        // without the prefix can give the same digest.
        if (stripDotSlash && name.rfind("./", 0) == 0)
            name.erase(0, 2);
        lines.push_back(name + "\t" + std::to_string(entry.data.size()) + "\t" + sha256Hex(entry.data));
    }
    // Only regular files are listed, each as name, size and hash separated by tabs. Sorting makes
    // the digest independent of entry order.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (auto const& line : lines)
        text += line + "\n";
    return sha256Hex(text);
}

}
