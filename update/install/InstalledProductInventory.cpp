/*
 * Reads the installed-products manifests and builds an inventory of known products from them.
 * readManifest refuses links, wrong owners, modes writable by group or others, wrong sizes and
 * files replaced between its checks; parseManifest then requires an exact JSON shape with Linux,
 * x86_64, VST3 entries. registrations merges the entries of every manifest, but any invalid
 * manifest replaces everything with one blank record, which buildInstalledProductInventory then
 * reports as invalidRegistration. The builder sorts by product id, rejects bad versions and
 * unknown ids, folds identical duplicates, refuses conflicting ones and caps the count.
 */
#include "update/install/InstalledProductInventory.h"

#include "update/install/ProductCatalogue.h"
#include "update/protocol/Json.h"
#include "update/protocol/UpdateDocument.h"
#include "update/protocol/socket/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {

namespace {

constexpr std::string_view manifestSchema = "quarrow.works.installed-products.v1";
constexpr std::size_t maximumManifestBytes = 65536;
// Limits one manifest's product list and, after duplicates are folded, the whole inventory.
constexpr std::size_t maximumEntries = 64;

// True only when the member count matches and every name is present, so an extra or a missing
// member fails.
bool exact(json::Value::Object const& object, std::initializer_list<char const*> names)
{
    if (object.size() != names.size())
        return false;
    return std::all_of(names.begin(), names.end(), [&](char const* name) {
        return std::any_of(object.begin(), object.end(), [&](auto const& member) { return member.first == name; });
    });
}

// One record with empty text: its empty version fails validVersion, so the builder answers
// invalidRegistration.
std::vector<InstalledProduct> invalidFile()
{
    return {InstalledProduct {{}, {}, Platform {}, Architecture {}, PluginFormat {}, InstallMechanism {},
                              InstallScope {}}};
}

enum class Kind { system, user };

// One manifest entry, or nothing when it breaks a value rule.
std::optional<InstalledProduct> entry(json::Value const& element, Kind kind)
{
    // All seven members must be present and must be strings; any other value type rejects the
    // entry.
    auto const* object = element.object();
    if (object == nullptr
        || ! exact(*object, {"productId", "version", "platform", "architecture", "format", "installMechanism",
                             "installScope"}))
        return std::nullopt;
    auto text = [&](char const* key) -> std::string const* {
        auto const* value = element.member(key);
        return value == nullptr ? nullptr : value->string();
    };
    auto const* productId = text("productId");
    auto const* version = text("version");
    auto const* platform = text("platform");
    auto const* architecture = text("architecture");
    auto const* format = text("format");
    auto const* mechanism = text("installMechanism");
    auto const* scope = text("installScope");
    if (! productId || ! version || ! platform || ! architecture || ! format || ! mechanism || ! scope)
        return std::nullopt;

    // Each wire name must parse; an unknown name rejects the entry.
    auto const p = platformFromWireName(*platform);
    auto const a = architectureFromWireName(*architecture);
    auto const f = pluginFormatFromWireName(*format);
    auto const m = installMechanismFromWireName(*mechanism);
    auto const s = installScopeFromWireName(*scope);
    if (! p || ! a || ! f || ! m || ! s)
        return std::nullopt;
    if (*p != Platform::linux || *a != Architecture::x86_64 || *f != PluginFormat::VST3)
        return std::nullopt;
    // System entries are accepted only from the system manifest, user entries only from the
    // user's.
    if (*s != (kind == Kind::system ? InstallScope::system : InstallScope::user))
        return std::nullopt;
    // apt is allowed only in the system manifest; generic is allowed in either.
    if (! (*m == InstallMechanism::generic || (*m == InstallMechanism::apt && kind == Kind::system)))
        return std::nullopt;
    return InstalledProduct {*productId, *version, *p, *a, *f, *m, *s};
}

// The entries of a manifest text, or nothing when the text breaks a rule.
std::optional<std::vector<InstalledProduct>> parseManifest(std::string_view text, Kind kind)
{
    // Text checks run before the JSON reader sees the text; the shape check limits nesting depth.
    if (! document::isWellFormedUtf8WithoutNul(text))
        return std::nullopt;
    if (! document::checkShape(text, document::DepthRule::valuesUpToEight).passed)
        return std::nullopt;
    auto const document = json::read(text);
    if (! document || document->object() == nullptr || ! exact(*document->object(), {"schema", "products"}))
        return std::nullopt;
    // member() cannot be null here, since exact confirmed both names.
    auto const* schema = document->member("schema")->string();
    auto const* products = document->member("products")->array();
    // An empty product list is as invalid as one longer than 64.
    if (schema == nullptr || *schema != manifestSchema || products == nullptr || products->empty()
        || products->size() > maximumEntries)
        return std::nullopt;

    std::vector<InstalledProduct> records;
    for (auto const& element : *products)
    {
        // One bad entry rejects the whole manifest; nothing partial is returned.
        auto record = entry(element, kind);
        if (! record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

enum class Read { records, missing, invalid };

Read readManifest(std::filesystem::path const& path, std::vector<InstalledProduct>& out)
{
    // Only an absolute, already normalised path is read, so no ".." or doubled separator can steer
    // the prefix walk.
    if (! path.has_root_directory() || ! (path == path.lexically_normal()))
        return Read::invalid;

    // A link anywhere on the path is refused, before the file's existence
    // matters: prefixes that cannot be examined are passed over here.
    struct stat status {};
    std::filesystem::path prefix = path.root_path();
    for (auto const& element : path.relative_path())
    {
        if (element.empty())
            continue;
        prefix /= element;
        if (::lstat(prefix.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return Read::invalid;
    }

    // A missing file is not an error: that manifest simply contributes nothing.
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? Read::missing : Read::invalid;

    // A path starting with /opt/ is the system manifest and must belong to root; any other must
    // belong to the effective user.
    Kind const kind = path.native().rfind("/opt/", 0) == 0 ? Kind::system : Kind::user;
    uid_t const owner = kind == Kind::system ? 0 : ::geteuid();
    auto sizeAcceptable = [](off_t size) { return size >= 1 && (std::size_t) size <= maximumManifestBytes; };
    // A regular file with no group or other write bit (mode & 0022), between 1 and 65536 bytes.
    if (! S_ISREG(status.st_mode) || status.st_uid != owner || (status.st_mode & 0022) != 0
        || ! sizeAcceptable(status.st_size))
        return Read::invalid;

    // Non-blocking, so that a FIFO swapped in since the lstat cannot hold the
    // open; the device and inode check below then refuses it.
    UniqueFd const file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    // Device and inode must match the lstat, so a file replaced between the two calls is refused;
    // the size is checked again on the opened file.
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev
        || opened.st_ino != status.st_ino || ! sizeAcceptable(opened.st_size))
        return Read::invalid;
    // Exactly st_size bytes are read; an earlier end of file is invalid, and an interrupted read
    // is retried.
    std::string text((std::size_t) opened.st_size, '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        auto const got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Read::invalid;
        done += (std::size_t) got;
    }

    // Records are appended, so the entries of earlier manifests stay in out.
    auto records = parseManifest(text, kind);
    if (! records)
        return Read::invalid;
    out.insert(out.end(), records->begin(), records->end());
    return Read::records;
}

// Three non-empty runs of ASCII digits joined by single dots; a run of more
// than one digit does not begin with 0.
bool validVersion(std::string_view version)
{
    int runs = 0;
    std::size_t start = 0;
    for (;;)
    {
        // At the last run find returns npos, which min clamps to the size.
        auto const end = std::min(version.find('.', start), version.size());
        auto const run = version.substr(start, end - start);
        if (run.empty() || (run.size() > 1 && run.front() == '0')
            || ! std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++runs;
        if (end == version.size())
            return runs == 3;
        start = end + 1;
    }
}

// productId is not compared; the caller only compares records with equal ids.
bool sameRegistration(InstalledProduct const& a, InstalledProduct const& b)
{
    return a.version == b.version && a.platform == b.platform && a.architecture == b.architecture
        && a.format == b.format && a.installMechanism == b.installMechanism && a.installScope == b.installScope;
}

}

FilePackageRegistrationAdapter::FilePackageRegistrationAdapter(std::vector<std::filesystem::path> manifests_)
    : manifests(std::move(manifests_))
{
}

// A missing manifest adds nothing; an invalid one discards what earlier ones gave and yields the
// blank record.
std::vector<InstalledProduct> FilePackageRegistrationAdapter::registrations() const
{
    std::vector<InstalledProduct> records;
    for (auto const& path : manifests)
        if (readManifest(path, records) == Read::invalid)
            return invalidFile();
    return records;
}

// The system manifest comes first; a null home adds no per-user manifest.
std::vector<std::filesystem::path> installedProductManifests(char const* home)
{
    std::vector<std::filesystem::path> paths {systemManifestPath};
    if (home != nullptr)
        paths.push_back(std::filesystem::path(home) / ".local" / "opt" / "quarrow-works" / "manifests"
                        / "installed-products.json");
    return paths;
}

InstalledProductInventory buildInstalledProductInventory(PackageRegistrationAdapter const& adapter)
{
    return buildInstalledProductInventory(adapter, catalogueProductIds());
}

InstalledProductInventory buildInstalledProductInventory(PackageRegistrationAdapter const& adapter,
                                                         std::vector<std::string> const& knownProductIds)
{
    // Sorting places records of one product side by side, so a duplicate is found by comparing
    // with the last accepted record.
    auto records = adapter.registrations();
    std::sort(records.begin(), records.end(),
              [](auto const& a, auto const& b) { return a.productId < b.productId; });

    std::vector<InstalledProduct> accepted;
    for (auto& record : records)
    {
        // One bad version or unknown id fails the whole inventory with an empty product list.
        if (! validVersion(record.version)
            || std::find(knownProductIds.begin(), knownProductIds.end(), record.productId) == knownProductIds.end())
            return {InventoryStatus::invalidRegistration, {}};
        if (! accepted.empty() && accepted.back().productId == record.productId)
        {
            // A duplicate must agree in every other field; an identical one is dropped.
            if (! sameRegistration(accepted.back(), record))
                return {InventoryStatus::conflictingRegistration, {}};
            continue;
        }
        accepted.push_back(std::move(record));
        // Checked after folding, so two manifests of 64 entries each pass if together they name at
        // most 64 products.
        if (accepted.size() > maximumEntries)
            return {InventoryStatus::tooManyProducts, {}};
    }
    return {InventoryStatus::ok, std::move(accepted)};
}

}
