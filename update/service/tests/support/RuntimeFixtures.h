#pragma once

// Fixtures of the composed-runtime and program tests: update packages the
// signing update server offers (a tar+zstd archive or a Debian package with
// the release identity and their digests), scenario texts, a reader of the
// server's request log, and an installer that records what reaches it.

#include "update/install/NativeInstaller.h"
#include "update/protocol/Json.h"
#include "update/protocol/SignatureVerifier.h"
#include "update/service/UpdaterComposition.h"

#include "tests/support/UpdaterWorld.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qw::test {

// One package the update server serves at /packages/<file>.
struct OfferedPackage
{
    std::string bytes;
    std::string sha256;
    std::string inventorySha256;
    std::string packageType; // "archive" or "deb"
    std::string route;       // "/packages/..."
};

OfferedPackage archiveOffer();
OfferedPackage debianOffer();
// An archive package whose plug-in binary is `noiseBytes` of deterministic
// noise, which compression cannot shrink: the package is a little larger.
OfferedPackage largeArchiveOffer(std::size_t noiseBytes);

// Writes the package next to the world's files and returns its route entry
// (ETag "v1", Range and If-Range answered), with further answer fields of the
// test server when given (`"pauseAfter":n,...`).
std::string packageRoute(UpdaterWorld const& world, OfferedPackage const& package, std::string const& fields = {});

// A scenario offering aloft `version` through the package, with an optional fault.
std::string updateScenario(OfferedPackage const& package, std::string const& version = "1.1.0",
                           std::string const& fault = {});

// A value of a logged request line or of its JSON body.
std::optional<update::json::Value> parsed(std::string const& text);
update::json::Value const* member(update::json::Value const& value, std::string_view name);
std::string stringAt(update::json::Value const& value, std::string_view name);
// The body of a logged update-check request, parsed.
update::json::Value requestBody(std::string const& logLine);
// The header value of a logged request, "" when absent.
std::string header(std::string const& logLine, std::string const& name);
std::size_t countGets(UpdaterWorld const& world);

// The test deployment as the programs parse it.
update::UpdaterDeployment testDeployment();

// What one apply saw of its request: ids, scope, elevation and, per package,
// what its duplicated descriptor held.
struct RecordedInstall
{
    std::string transactionId;
    std::vector<std::string> productIds;
    update::InstallScope scope = update::InstallScope::user;
    bool allowElevation = false;
    struct Package
    {
        int seals = -1;
        std::uint64_t size = 0;
        std::string sha256;
        update::SelectedPackage selected;
        update::StorePackageHandle handle;
    };
    std::vector<Package> packages;
};

// An installer that proves packages with the release identity check (as the
// shipping one does) and answers every apply as installed after recording it.
class RecordingInstaller final : public update::NativeInstaller
{
public:
    RecordingInstaller();
    bool verify(std::filesystem::path const& file, std::string_view signature) const override;
    bool verifyPackage(update::SelectedPackage const& package, std::filesystem::path const& file) const override;
    update::NativeInstallResult apply(update::InstallRequest const& request) override;

    std::vector<RecordedInstall> installs() const;
    // Called inside every apply, after the request was recorded.
    std::function<void()> during;
    // Answers a system-scope apply that does not allow elevation with
    // elevationRequired, as the Linux installer does.
    std::atomic<bool> elevatesSystemScope {false};
    update::PackageTransferSource const* lastSource = nullptr;

private:
    update::UpdateKeyRing ring;
    mutable std::mutex mutex;
    std::vector<RecordedInstall> seen;
};

}
