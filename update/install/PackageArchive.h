#pragma once

// Archive reading shared by the package verifiers: a reader that frees itself,
// the inventory digest over the entries of an opened tar reader, and the
// entry-name form used inside Debian packages. Private to this layer.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qw::update::package_archive {

// Every read goes in pieces of this size: archive blocks and entry data alike.
inline constexpr std::size_t blockSize = 65536;

// libarchive converts names stored as UTF-8 (pax headers) to the character
// set of the current locale, and fails with a warning when it cannot; in the
// default "C" locale every non-ASCII name would make a package unreadable.
// Reading under a thread-local UTF-8 locale keeps names exactly as stored,
// whatever locale the process runs in.
class Utf8Locale
{
public:
    Utf8Locale() : utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    {
        if (utf8 != nullptr)
            previous = ::uselocale(utf8);
    }
    ~Utf8Locale()
    {
        if (utf8 != nullptr)
        {
            ::uselocale(previous);
            ::freelocale(utf8);
        }
    }
    Utf8Locale(Utf8Locale const&) = delete;
    Utf8Locale& operator=(Utf8Locale const&) = delete;

private:
    locale_t utf8;
    locale_t previous = nullptr;
};

// One archive reader, used under the UTF-8 locale for its whole life.
class Reader
{
public:
    Reader() : handle(archive_read_new()) {}
    ~Reader()
    {
        if (handle != nullptr)
            archive_read_free(handle);
    }
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    archive* get() const { return handle; }

private:
    Utf8Locale locale;
    archive* handle;
};

// Turns on the tar format and every decompression filter that runs inside
// this process. Filters that libarchive would hand to an outside program
// found through PATH (lrzip, lzop, grzip) stay off: a package compressed with
// one of them is simply not recognised. False when any of them cannot be
// enabled in-process (libarchive then falls back to an outside program).
[[nodiscard]] bool enableTarWithInProcessFilters(archive* reader);

enum class NameForm
{
    asStored,     // the name exactly as the archive stores it
    debianMember, // one leading "./" removed first; the bare "./" refused
};

// The entry's name in the given form, or nothing when the entry has no name
// or the name breaks the entry-name rule.
[[nodiscard]] std::optional<std::string> entryName(archive_entry* entry, NameForm form);

enum class InventoryFailure
{
    none,
    unreadable,  // a header or data status other than success, or no clean end
    unsafeEntry, // a refused name, a repeated name, a link, or a special file
};

struct InventoryOutcome
{
    InventoryFailure failure = InventoryFailure::none;
    std::string digest; // 64 lower-case hex digits when failure is none
};

// Reads every entry of an opened reader and computes the inventory digest of
// its regular files. Entry data streams through one block-sized buffer.
[[nodiscard]] InventoryOutcome inventoryOf(archive* reader, NameForm form);

// Appends the current entry's data to out; false on a read error or when out
// would grow past limit bytes (exactly limit is accepted).
[[nodiscard]] bool readAll(archive* reader, std::vector<char>& out, std::size_t limit);

}
