// Feeds packages to both package verifiers, read through /proc/self/fd as the
// installers read them. The first byte picks the kind of input:
//   0: the rest as raw bytes of an archive package,
//   1: the rest as raw bytes of a Debian package,
//   2: a Debian package built from the input: an ar archive whose members
//      (names, modes, sizes) and whose control and data tars (entries, names,
//      types, contents, format and compression) come from the input,
//   3: an archive package built the same way (a tar, plain or zstd),
// so most inputs get past the outer formats to the rules behind them. The
// platform check accepts.
//
// The tars are written with libarchive into memory; a package reaches the
// verifiers through one memory file reused from input to input (the verifiers
// take a path, so the outer archive is read as a file). The control and data
// tars inside a Debian package stream from the outer archive in the verifier
// itself.

#include "update/install/LinuxDebianPackageVerifier.h"
#include "update/install/PackageInventoryVerifier.h"
#include "tests/support/FuzzTarget.h"

#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using Bytes = std::string;

class AcceptingPlatform final : public qw::update::PlatformSignatureVerifier
{
public:
    bool verify(std::filesystem::path const&, std::string_view) const override { return true; }
};

char const* pick(FuzzedDataProvider& input, std::initializer_list<char const*> choices)
{
    return *(choices.begin() + input.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1));
}

std::string entryName(FuzzedDataProvider& input, bool control)
{
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
        return input.ConsumeRandomLengthString(24);
    if (control)
        return pick(input, { "control", "./control", "./", "md5sums", "./postinst", "control/", "./control/x" });
    return pick(input, { "usr/", "./usr/", "usr/bin/tool", "./usr/bin/tool", "./", "../escape", "/absolute",
                         "usr//double", "usr/./dot", ".", "usr/share/doc/aloft/copyright", "opt/quarrow-works/" });
}

Bytes controlText(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 4))
    {
        case 0: return "Package: aloft\nVersion: 1.0.0\n";
        case 1: return "Version: 1.0.0\nPackage: aloft";
        case 2: return "Package: aloft\nPackage: aloft\n";
        case 3: return "Package: " + input.ConsumeRandomLengthString(16) + "\n";
        default: return input.ConsumeRandomLengthString(96);
    }
}

la_ssize_t appendBytes(archive*, void* out, void const* data, std::size_t size)
{
    static_cast<Bytes*>(out)->append(static_cast<char const*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// A tar of up to six entries whose every field comes from the input; for a
// control tar the entries lean to control files.
Bytes tarFrom(FuzzedDataProvider& input, bool control, bool anyFilter)
{
    Bytes out;
    archive* writer = archive_write_new();
    if (writer == nullptr)
        return out;
    switch (input.ConsumeIntegralInRange<int>(0, 2))
    {
        case 0: archive_write_set_format_ustar(writer); break;
        case 1: archive_write_set_format_pax_restricted(writer); break;
        default: archive_write_set_format_gnutar(writer); break;
    }
    // Compression costs time per input and reaches none of our code: mostly
    // none, and only the cheap filters at their fastest (an xz writer alone
    // costs ~100 MB, a default zstd one clears megabytes of tables).
    switch (input.ConsumeIntegralInRange<int>(0, anyFilter ? 15 : 14))
    {
        case 0:
            archive_write_add_filter_zstd(writer);
            archive_write_set_filter_option(writer, "zstd", "compression-level", "1");
            break;
        case 15:
            archive_write_add_filter_gzip(writer);
            archive_write_set_filter_option(writer, "gzip", "compression-level", "1");
            break;
        default: break;
    }
    archive_write_set_bytes_per_block(writer, 512);
    if (archive_write_open(writer, &out, nullptr, appendBytes, nullptr) != ARCHIVE_OK)
    {
        archive_write_free(writer);
        return {};
    }
    auto const count = input.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i)
    {
        archive_entry* entry = archive_entry_new();
        auto name = entryName(input, control);
        if (name.empty())
            name = ".";
        archive_entry_copy_pathname(entry, name.c_str());
        Bytes content;
        switch (input.ConsumeIntegralInRange<int>(0, 7))
        {
            case 0: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case 1:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, "usr/bin/tool");
                break;
            case 2:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, "usr/bin/tool");
                break;
            case 3: archive_entry_set_filetype(entry, AE_IFIFO); break;
            default:
                archive_entry_set_filetype(entry, AE_IFREG);
                content = control && name.ends_with("control") ? controlText(input)
                                                               : input.ConsumeRandomLengthString(256);
                break;
        }
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        if (archive_write_header(writer, entry) == ARCHIVE_OK && ! content.empty())
            archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Now and then a damaged tail, for the readers' error paths.
    if (! out.empty() && input.ConsumeIntegralInRange<int>(0, 15) == 0)
        out.resize(input.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1));
    return out;
}

// A field of an ar header: the text left-aligned, padded with blanks.
void field(Bytes& out, std::string const& text, std::size_t width)
{
    auto value = text.substr(0, width);
    value.resize(width, ' ');
    out += value;
}

// An ar archive of up to four members written by hand, so that names, modes
// and sizes can break the rules libarchive's writer would keep.
Bytes debianFrom(FuzzedDataProvider& input)
{
    Bytes out = "!<arch>\n";
    auto const count = input.ConsumeIntegralInRange<int>(0, 4);
    static char const* const usual[] = { "debian-binary", "control.tar.gz", "data.tar.zst" };
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i)
    {
        std::string name = i < 3 && input.ConsumeBool()
                               ? usual[i]
                               : pick(input, { "debian-binary", "control.tar.", "control.tar", "control.tar.xz",
                                               "data.tar", "data.tar.gz", "data.tar.xz", "./debian-binary",
                                               "debian-binary/", "" });
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            name = input.ConsumeRandomLengthString(16);
        Bytes data;
        if (name.find("debian-binary") != std::string::npos)
            data = input.ConsumeBool() ? "2.0\n" : input.ConsumeRandomLengthString(8);
        else if (name.starts_with("control"))
            data = tarFrom(input, true, true);
        else if (name.starts_with("data"))
            data = tarFrom(input, false, true);
        else
            data = input.ConsumeRandomLengthString(64);
        auto size = std::to_string(data.size());
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            size = std::to_string(input.ConsumeIntegralInRange<std::size_t>(0, data.size() + 16));
        field(out, name.empty() ? name : name + "/", 16);
        field(out, "0", 12);
        field(out, "0", 6);
        field(out, "0", 6);
        field(out, pick(input, { "100644", "100644", "100644", "644", "40755", "120777" }), 8);
        field(out, size, 10);
        out += "`\n";
        out += data;
        if (data.size() % 2 != 0)
            out += '\n';
    }
    return out;
}

// One memory file for every input: emptied, filled and read by path.
int memoryFile()
{
    static int const fd = ::memfd_create("qw-fuzz-package", MFD_CLOEXEC);
    return fd;
}

bool fill(int fd, char const* data, std::size_t size)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < size)
    {
        auto const n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static AcceptingPlatform const platform;
    static auto const debian = qw::update::makeLinuxDebianPackageVerifier();
    static qw::update::PackageInventoryVerifier const verifier { &platform, debian.get() };
    static std::string const path = "/proc/self/fd/" + std::to_string(memoryFile());
    if (memoryFile() < 0)
        return 0;

    int const kind = data[0] & 3;
    Bytes package;
    if (kind < 2)
        package.assign(reinterpret_cast<char const*>(data) + 1, size - 1);
    else
    {
        FuzzedDataProvider input(data + 1, size - 1);
        package = kind == 2 ? debianFrom(input) : tarFrom(input, false, false);
    }
    if (! fill(memoryFile(), package.data(), package.size()))
        return 0;

    qw::update::SelectedPackage selected;
    selected.id = "aloft";
    selected.platformSignature = "release-identity";
    selected.inventorySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    selected.packageType = kind == 1 || kind == 2 ? qw::update::PackageType::deb : qw::update::PackageType::archive;
    (void) verifier.verify(selected, path);
    return 0;
}
