#include "update/install/LinuxDebianPackageVerifier.h"

#include "update/install/PackageArchive.h"

#include <cerrno>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qw::update {

namespace {

namespace pa = package_archive;
using R = PackageVerificationResult;

constexpr std::size_t memberLimit = 536870912;
constexpr std::size_t controlFileLimit = 65536;
constexpr std::string_view packageField = "Package: ";
constexpr std::string_view versionText = "2.0\n";

// The data of the outer archive's current member, read in pieces as an inner
// reader asks for them. Every byte counts against the member limit; a read
// error or a member past the limit marks the outer archive unreadable.
class MemberStream
{
public:
    explicit MemberStream(archive* reader) : outer(reader), buffer(pa::blockSize) {}

    // The next piece of the member; empty at its end or on a failure.
    std::string_view next()
    {
        if (ended)
            return {};
        la_ssize_t const got = archive_read_data(outer, buffer.data(), buffer.size());
        if (got < 0 || (std::size_t) got > memberLimit - count)
            failed = true;
        if (got <= 0 || failed)
        {
            ended = true;
            return {};
        }
        count += (std::size_t) got;
        return {buffer.data(), (std::size_t) got};
    }

    // Reads whatever the inner reader left; false when the member was
    // unreadable or too large.
    bool finish()
    {
        while (! next().empty())
        {
        }
        return ! failed;
    }

    bool hasFailed() const { return failed; }

private:
    archive* outer;
    std::vector<char> buffer;
    std::size_t count = 0;
    bool ended = false;
    bool failed = false;
};

la_ssize_t readMember(archive* inner, void* stream, void const** piece)
{
    auto& member = *static_cast<MemberStream*>(stream);
    auto const bytes = member.next();
    *piece = bytes.data();
    if (member.hasFailed())
    {
        archive_set_error(inner, EIO, "package member unreadable");
        return -1;
    }
    return (la_ssize_t) bytes.size();
}

bool openOverMember(pa::Reader const& reader, MemberStream& member)
{
    return reader.get() != nullptr
        && pa::enableTarWithInProcessFilters(reader.get())
        && archive_read_open(reader.get(), &member, nullptr, readMember, nullptr) == ARCHIVE_OK;
}

// The value of the one "Package: " line of a control file; nothing when there
// is no such line or more than one. The value is kept byte for byte.
std::optional<std::string> packageName(std::vector<char> const& control)
{
    std::string_view text(control.data(), control.size());
    std::optional<std::string> found;
    for (;;)
    {
        auto const end = text.find('\n');
        auto const line = text.substr(0, end);
        if (line.starts_with(packageField))
        {
            if (found)
                return std::nullopt;
            found = std::string(line.substr(packageField.size()));
        }
        if (end == std::string_view::npos)
            return found;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::string> controlPackageName(MemberStream& member)
{
    pa::Reader reader;
    if (! openOverMember(reader, member))
        return std::nullopt;
    std::unordered_set<std::string> seen;
    std::optional<std::string> name;
    for (;;)
    {
        archive_entry* entry = nullptr;
        int const status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return std::nullopt;
        auto entryName = pa::entryName(entry, pa::NameForm::debianMember);
        if (! entryName || ! seen.insert(*entryName).second)
            return std::nullopt;
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
            return std::nullopt;
        auto const type = archive_entry_filetype(entry);
        if (type != AE_IFDIR && type != AE_IFREG)
            return std::nullopt;
        if (type == AE_IFREG && *entryName == "control")
        {
            std::vector<char> control;
            if (! pa::readAll(reader.get(), control, controlFileLimit))
                return std::nullopt;
            name = packageName(control);
            if (! name)
                return std::nullopt;
        }
        else if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            return std::nullopt;
    }
    return name;
}

std::optional<std::string> dataInventory(MemberStream& member)
{
    pa::Reader reader;
    if (! openOverMember(reader, member))
        return std::nullopt;
    auto outcome = pa::inventoryOf(reader.get(), pa::NameForm::debianMember);
    if (outcome.failure != pa::InventoryFailure::none)
        return std::nullopt;
    return std::move(outcome.digest);
}

bool isVersion(MemberStream& member)
{
    std::string text;
    for (auto piece = member.next(); ! piece.empty(); piece = member.next())
        if (text.size() <= versionText.size())
            text.append(piece.substr(0, versionText.size() + 1 - text.size()));
    return text == versionText;
}

// What the members showed, gathered as they arrive in whatever order; the
// verdict waits for the whole outer archive, so an unreadable package is
// unreadable whatever its members said before.
struct Findings
{
    std::set<std::string> names;
    bool version = false;
    bool control = false;
    bool data = false;
    std::optional<std::string> packageName;
    std::optional<std::string> inventory;
};

// Reads the outer ar archive member by member, each streamed through the
// check its name calls for. False when the outer archive is unreadable or
// breaks the member rules; the fourth member already breaks them.
bool readMembers(std::filesystem::path const& path, Findings& found)
{
    pa::Reader reader;
    if (reader.get() == nullptr
        || archive_read_support_format_ar(reader.get()) != ARCHIVE_OK
        || archive_read_open_filename(reader.get(), path.c_str(), pa::blockSize) != ARCHIVE_OK)
        return false;
    for (;;)
    {
        archive_entry* entry = nullptr;
        int const status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK || found.names.size() == 3)
            return false;
        auto name = pa::entryName(entry, pa::NameForm::debianMember);
        if (! name || archive_entry_filetype(entry) != AE_IFREG || ! found.names.insert(*name).second)
            return false;

        // Names beginning with the prefix, dot included: "control.tar." with
        // an empty ending qualifies, "control.tar" does not.
        MemberStream member(reader.get());
        if (*name == "debian-binary")
            found.version = isVersion(member);
        else if (name->starts_with("control.tar."))
        {
            found.control = true;
            found.packageName = controlPackageName(member);
        }
        else if (name->starts_with("data.tar."))
        {
            found.data = true;
            found.inventory = dataInventory(member);
        }
        if (! member.finish())
            return false;
    }
}

}

PackageVerificationResult DebianPackageVerifier::verify(SelectedPackage const& package,
                                                        std::filesystem::path const& path) const
{
    if (package.packageType != PackageType::deb)
        return R::unsupportedPackage;

    Findings found;
    if (! readMembers(path, found) || found.names.size() != 3 || ! found.version || ! found.control
        || ! found.data)
        return R::unreadable;
    if (! found.packageName || *found.packageName != package.id)
        return R::identityMismatch;
    if (! found.inventory || *found.inventory != package.inventorySha256)
        return R::inventoryMismatch;
    return R::verified;
}

std::unique_ptr<NativePackageVerifier> makeLinuxDebianPackageVerifier()
{
    return std::make_unique<DebianPackageVerifier>();
}

}
