#include "update/install/LinuxDebianPackageVerifier.h"

#include "update/install/PackageArchive.h"

#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qw::update {

namespace {

namespace pa = package_archive;
using R = PackageVerificationResult;
using Members = std::map<std::string, std::vector<char>>;

constexpr std::size_t memberLimit = 536870912;
constexpr std::size_t controlFileLimit = 65536;
constexpr std::string_view packageField = "Package: ";

// Reads the outer ar archive into memory. The fourth member already fails the
// shape, so reading stops there instead of holding it too.
bool readMembers(std::filesystem::path const& path, Members& members)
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
            break;
        if (status != ARCHIVE_OK || members.size() == 3)
            return false;
        auto name = pa::entryName(entry, pa::NameForm::debianMember);
        if (! name || archive_entry_filetype(entry) != AE_IFREG || members.count(*name) != 0)
            return false;
        if (! pa::readAll(reader.get(), members[*name], memberLimit))
            return false;
    }
    return true;
}

// The first member whose name begins with prefix, dot included: "control.tar."
// with an empty ending qualifies, "control.tar" does not.
Members::const_iterator memberWithPrefix(Members const& members, std::string_view prefix)
{
    for (auto it = members.begin(); it != members.end(); ++it)
        if (it->first.starts_with(prefix))
            return it;
    return members.end();
}

bool openInMemory(pa::Reader const& reader, std::vector<char> const& bytes)
{
    return reader.get() != nullptr
        && pa::enableTarWithInProcessFilters(reader.get())
        && archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) == ARCHIVE_OK;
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

std::optional<std::string> controlPackageName(std::vector<char> const& bytes)
{
    pa::Reader reader;
    if (! openInMemory(reader, bytes))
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

std::optional<std::string> dataInventory(std::vector<char> const& bytes)
{
    pa::Reader reader;
    if (! openInMemory(reader, bytes))
        return std::nullopt;
    auto outcome = pa::inventoryOf(reader.get(), pa::NameForm::debianMember);
    if (outcome.failure != pa::InventoryFailure::none)
        return std::nullopt;
    return std::move(outcome.digest);
}

}

PackageVerificationResult DebianPackageVerifier::verify(SelectedPackage const& package,
                                                        std::filesystem::path const& path) const
{
    if (package.packageType != PackageType::deb)
        return R::unsupportedPackage;

    Members members;
    if (! readMembers(path, members) || members.size() != 3)
        return R::unreadable;
    auto const version = members.find("debian-binary");
    if (version == members.end() || std::string_view(version->second.data(), version->second.size()) != "2.0\n")
        return R::unreadable;
    auto const control = memberWithPrefix(members, "control.tar.");
    auto const data = memberWithPrefix(members, "data.tar.");
    if (control == members.end() || data == members.end())
        return R::unreadable;

    auto const name = controlPackageName(control->second);
    if (! name || *name != package.id)
        return R::identityMismatch;

    auto const digest = dataInventory(data->second);
    if (! digest || *digest != package.inventorySha256)
        return R::inventoryMismatch;
    return R::verified;
}

std::unique_ptr<NativePackageVerifier> makeLinuxDebianPackageVerifier()
{
    return std::make_unique<DebianPackageVerifier>();
}

}
