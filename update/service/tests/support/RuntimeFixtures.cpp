/*
 * Builds the update packages a test server offers, as a tar+zstd archive or a Debian package with
 * their digests, and writes the JSON texts of its package routes and scenarios by string
 * concatenation. Helpers read back the server's request log: a logged line is parsed, then its
 * "body" string is parsed a second time as JSON. RecordingInstaller proves packages against a key
 * ring made from the test signer's keys and records each apply's request, including what each
 * package's duplicated descriptor holds.
 */
#include "support/RuntimeFixtures.h"

#include "update/install/LinuxReleaseIdentity.h"
#include "update/install/SealedMemoryFile.h"
#include "update/protocol/UpdaterDeployment.h"
#include "update/protocol/testing/UpdateSigner.h"

#include "tests/support/PackageWriter.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::test {

namespace {

using update::json::Value;

// The default binary is 4096 repeated bytes followed by a version line.
std::vector<TarEntry> aloftFiles(std::string binary = std::string(4096, '\x7f') + "aloft 1.1.0\n")
{
    return {
        TarEntry::file("Aloft.vst3/Contents/x86_64-linux/Aloft.so", std::move(binary)),
        TarEntry::file("Aloft.vst3/Contents/Resources/moduleinfo.txt", "Aloft 1.1.0\n"),
    };
}

// A xorshift generator from a fixed seed writes 8 bytes per step, the last step cut short: length
// 10 takes two steps, writing 8 bytes and then 2. The same length always gives the same bytes, so
// the package and its digests repeat.
std::string noise(std::size_t length)
{
    std::string bytes(length, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t at = 0; at < length; at += sizeof state)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + at, &state, std::min(sizeof state, length - at));
    }
    return bytes;
}

OfferedPackage archiveOf(std::vector<TarEntry> const& files)
{
    OfferedPackage p;
    p.bytes = compressed(tarArchive(files), Compression::zstd);
    // The package digest covers the compressed bytes; the inventory digest covers the file
    // entries.
    p.sha256 = sha256Hex(p.bytes);
    p.inventorySha256 = inventoryDigest(files);
    p.packageType = "archive";
    p.route = "/packages/aloft-1.1.0.tar.zst";
    return p;
}

}

OfferedPackage archiveOffer()
{
    return archiveOf(aloftFiles());
}

OfferedPackage largeArchiveOffer(std::size_t noiseBytes)
{
    return archiveOf(aloftFiles(noise(noiseBytes)));
}

OfferedPackage debianOffer()
{
    DebianPackage deb;
    deb.name = "aloft-linux";
    deb.version = "1.1.0";
    deb.files = {TarEntry::directory("opt/"), TarEntry::directory("opt/quarrow-works/"),
                 TarEntry::file("opt/quarrow-works/aloft.txt", "granular freeze 1.1.0\n")};
    OfferedPackage p;
    p.bytes = deb.bytes();
    p.sha256 = sha256Hex(p.bytes);
    p.inventorySha256 = inventoryDigest(deb.files);
    p.packageType = "deb";
    p.route = "/packages/aloft-linux_1.1.0_all.deb";
    return p;
}

std::string packageRoute(UpdaterWorld const& world, OfferedPackage const& package, std::string const& fields)
{
    // Naming the file by digest keeps different packages apart, and the same package is always
    // written to the same path.
    auto const file = world.temp / ("offered-" + package.sha256);
    writeFile(file, package.bytes);
    return "\"" + package.route + "\":{\"range\":true,\"bodyFile\":\"" + file.string()
           + "\",\"headers\":[[\"ETag\",\"\\\"v1\\\"\"]]" + (fields.empty() ? "" : "," + fields) + "}";
}

std::string updateScenario(OfferedPackage const& package, std::string const& version, std::string const& fault)
{
    return "{\"fault\":\"" + fault + "\",\"updates\":{\"aloft\":{\"availableVersion\":\"" + version
           + "\",\"downloads\":[{\"id\":\"aloft-linux\",\"url\":\"https://127.0.0.1" + package.route
           + "\",\"sha256\":\"" + package.sha256 + "\",\"packageType\":\"" + package.packageType
           + "\",\"size\":" + std::to_string(package.bytes.size()) + ",\"inventorySha256\":\""
           + package.inventorySha256 + "\",\"platformSignature\":{\"identity\":\""
           + std::string(update::releaseIdentityText) + "\",\"kind\":\"none\"}}]}}}";
}

std::optional<Value> parsed(std::string const& text)
{
    return update::json::read(text);
}

// Linear search; the first member with the name wins, and a non-object gives null.
Value const* member(Value const& value, std::string_view name)
{
    if (auto const* object = value.object())
        for (auto const& m : *object)
            if (m.first == name)
                return &m.second;
    return nullptr;
}

std::string stringAt(Value const& value, std::string_view name)
{
    auto const* m = member(value, name);
    return m && m->string() ? *m->string() : std::string();
}

Value requestBody(std::string const& logLine)
{
    auto const line = parsed(logLine);
    if (! line)
        return Value();
    // The logged "body" is a JSON string holding the request's JSON; any parse failure gives a
    // default Value.
    return parsed(stringAt(*line, "body")).value_or(Value());
}

std::string header(std::string const& logLine, std::string const& name)
{
    auto const line = parsed(logLine);
    auto const* headers = line ? member(*line, "headers") : nullptr;
    // Headers are logged as two-string pairs; the first pair whose name matches exactly is
    // returned.
    if (headers && headers->array())
        for (auto const& h : *headers->array())
            if (auto const* pair = h.array(); pair && pair->size() == 2 && (*pair)[0].string()
                                              && *(*pair)[0].string() == name && (*pair)[1].string())
                return *(*pair)[1].string();
    return {};
}

std::size_t countGets(UpdaterWorld const& world)
{
    std::size_t n = 0;
    // Matches the exact logged text, with one space after the colon; no server means 0.
    if (world.updateServer())
        for (auto const& line : world.updateServer()->requests())
            if (line.find("\"method\": \"GET\"") != std::string::npos)
                ++n;
    return n;
}

update::UpdaterDeployment testDeployment()
{
    using namespace update::build_config;
    return update::parseUpdaterDeployment(std::string(serviceUrl), std::string(publicKeys),
                                          std::string(updaterVersion));
}

RecordingInstaller::RecordingInstaller() : ring(*update::parseUpdateKeyRing(update::testing::UpdateSigner().keyList()))
{
}

bool RecordingInstaller::verify(std::filesystem::path const&, std::string_view) const
{
    // Every file-signature check fails; packages are proved only through verifyPackage.
    return false;
}

bool RecordingInstaller::verifyPackage(update::SelectedPackage const& package, std::filesystem::path const& file) const
{
    return update::isRelease(package, file, ring);
}

update::NativeInstallResult RecordingInstaller::apply(update::InstallRequest const& request)
{
    RecordedInstall install;
    install.transactionId = request.transactionId;
    install.productIds = request.productIds;
    install.scope = request.scope;
    install.allowElevation = request.allowElevation;
    for (auto const& resolved : request.packages)
    {
        RecordedInstall::Package p;
        p.selected = resolved.package;
        p.handle = resolved.handle;
        // Without a source, or when the handle cannot be duplicated, the package is recorded with
        // seals -1, size 0 and no digest.
        if (auto transfer = request.source ? request.source->duplicate(resolved.handle) : std::nullopt)
        {
            int const fd = transfer->descriptor();
            p.seals = ::fcntl(fd, F_GET_SEALS);
            struct stat status {};
            if (::fstat(fd, &status) == 0)
                p.size = static_cast<std::uint64_t>(status.st_size);
            p.sha256 = update::hashDescriptor(fd, p.size);
        }
        install.packages.push_back(std::move(p));
    }
    {
        std::lock_guard lock(mutex);
        lastSource = request.source;
        seen.push_back(std::move(install));
    }
    if (during)
        during();
    // Only a system-scope request without elevation is refused while the switch is on; every other
    // request is reported installed for all its products.
    if (elevatesSystemScope && request.scope == update::InstallScope::system && ! request.allowElevation)
        return update::uniformInstallResult(update::NativeInstallStatus::elevationRequired, request.productIds,
                                            update::ProductInstallStatus::failed);
    return update::uniformInstallResult(update::NativeInstallStatus::installed, request.productIds,
                                        update::ProductInstallStatus::installed);
}

std::vector<RecordedInstall> RecordingInstaller::installs() const
{
    std::lock_guard lock(mutex);
    return seen;
}

}
