/*
 * Checks an install request, proves each staged package's descriptor, hands the batch to the
 * process adapter, and maps the adapter's per-package outcomes back to per-product results.
 * shapeRefusal runs first and opens nothing. apply then duplicates each package's descriptor from
 * the request's source, proves it with descriptorMatches, and runs the package check over the
 * descriptor's /proc/self/fd path. User scope goes to applyGeneric. System scope needs dpkg and
 * allowElevation before applyDebian. Every return, refusals included, holds one product result per
 * request product id, in order.
 */
#include "update/install/LinuxNativeInstaller.h"

#include "update/install/PackageId.h"
#include "update/install/SealedMemoryFile.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace qw::update {
namespace {

// A request with more than 64 packages or more than 64 product ids is refused as failed.
constexpr std::size_t maximumPackages = 64;
constexpr std::size_t maximumProducts = 64;

// True for exactly two VST3 kinds whose scope matches the request: a generic archive in user
// scope, or an apt Debian package in system scope; an apt deb in a user request fits neither.
bool supportedKind(SelectedPackage const& package, InstallScope scope)
{
    if (package.format != PluginFormat::VST3 || package.installScope != scope)
        return false;
    bool const perUser = package.installMechanism == InstallMechanism::generic
                         && package.packageType == PackageType::archive && scope == InstallScope::user;
    bool const system = package.installMechanism == InstallMechanism::apt && package.packageType == PackageType::deb
                        && scope == InstallScope::system;
    return perUser || system;
}

// The request's shape and every package's fields; nothing is opened. Empty
// when the request may go on to its descriptors, else the refusal status.
std::optional<NativeInstallStatus> shapeRefusal(InstallRequest const& request,
                                                std::vector<std::string> const& known)
{
    // Checked before anything else; a null source would otherwise be dereferenced in apply.
    if (! safePackageId(request.transactionId) || request.packages.empty()
        || request.packages.size() > maximumPackages || request.productIds.empty()
        || request.productIds.size() > maximumProducts || request.source == nullptr)
        return NativeInstallStatus::failed;

    // Each requested id must be safe, appear once, and be in the known list; binary_search relies
    // on the constructor's sort.
    std::set<std::string> requested;
    for (auto const& id : request.productIds)
        if (! safePackageId(id) || ! requested.insert(id).second
            || ! std::binary_search(known.begin(), known.end(), id))
            return NativeInstallStatus::failed;

    // Each product may be carried by only one package, so mapped finds a single carrier for it.
    std::set<std::string> covered;
    for (std::size_t i = 0; i < request.packages.size(); ++i)
    {
        auto const& package = request.packages[i].package;
        // The wrong platform or kind is reported as unsupported, not failed.
        if (package.platform != Platform::linux || package.architecture != Architecture::x86_64)
            return NativeInstallStatus::unsupported;
        if (! supportedKind(package, request.scope))
            return NativeInstallStatus::unsupported;
        // Compares this handle with every earlier one, so two entries leasing the same download
        // are refused.
        bool const repeatedHandle = std::any_of(request.packages.begin(), request.packages.begin() + static_cast<std::ptrdiff_t>(i),
                                                [&](ResolvedPackage const& earlier) {
                                                    return earlier.handle == request.packages[i].handle;
                                                });
        // 64 is the length of a hex SHA-256 digest; size and sha256 are proved against the
        // descriptor later, in apply.
        if (! safePackageId(package.id) || package.sha256.size() != 64 || package.inventorySha256.size() != 64
            || package.platformSignature.empty() || package.size == 0 || repeatedHandle)
            return NativeInstallStatus::failed;
        for (auto const& id : package.productIds)
            if (! safePackageId(id) || ! requested.contains(id) || ! covered.insert(id).second)
                return NativeInstallStatus::failed;
    }
    // Every requested product must be carried; requesting A and B with packages carrying only A is
    // refused.
    if (covered != requested)
        return NativeInstallStatus::failed;
    return std::nullopt;
}

}

LinuxNativeInstaller::LinuxNativeInstaller(LinuxProcessAdapter& process_, LinuxAuthorisationAdapter& authorisation_,
                                           PlatformSignatureVerifier const& platform_, PackageCheck packageCheck_,
                                           std::vector<std::string> knownProductIds_)
    : process(process_),
      authorisation(authorisation_),
      platform(platform_),
      packageCheck(std::move(packageCheck_)),
      knownProductIds(std::move(knownProductIds_))
{
    // Sorted and deduplicated once, so shapeRefusal can use binary_search.
    std::sort(this->knownProductIds.begin(), this->knownProductIds.end());
    this->knownProductIds.erase(std::unique(this->knownProductIds.begin(), this->knownProductIds.end()),
                                this->knownProductIds.end());
}

bool LinuxNativeInstaller::verify(std::filesystem::path const& file, std::string_view signature) const
{
    return platform.verify(file, signature);
}

NativeInstallResult LinuxNativeInstaller::apply(InstallRequest const& request)
{
    // A refusal reports failed for every product id, keeping one entry per product.
    auto const refuse = [&](NativeInstallStatus status) {
        return uniformInstallResult(status, request.productIds, ProductInstallStatus::failed);
    };
    if (auto const refusal = shapeRefusal(request, knownProductIds))
        return refuse(*refusal);

    // Each entry records its request index i, by which mapped places the adapter's outcomes back.
    LinuxProcessRequest run {request.transactionId, {}, request.productIds};
    run.packages.reserve(request.packages.size());
    for (std::size_t i = 0; i < request.packages.size(); ++i)
    {
        auto const& resolved = request.packages[i];
        auto transfer = request.source->duplicate(resolved.handle);
        // The check reads the very descriptor whose seals, size and digest were just proved. An
        // empty packageCheck refuses rather than being skipped. Any failure returns before any
        // adapter call.
        if (! transfer || ! descriptorMatches(transfer->descriptor(), resolved.package) || ! packageCheck
            || packageCheck(resolved.package, "/proc/self/fd/" + std::to_string(transfer->descriptor()))
                   != PackageVerificationResult::verified)
            return refuse(NativeInstallStatus::failed);
        run.packages.push_back({std::move(*transfer), resolved.package, i});
    }

    // Not elevated, so mapped treats notAuthorised as failed.
    if (request.scope == InstallScope::user)
        return mapped(process.applyGeneric(std::move(run)), request.packages, request.productIds, false);

    // Checked before allowElevation, so a machine without dpkg is refused as failed even when
    // elevation was allowed.
    if (authorisation.dpkgAvailability() != DpkgAvailability::available)
        return refuse(NativeInstallStatus::failed);
    // Nothing has started, so every product is unchanged and the request can be retried with
    // allowElevation.
    if (! request.allowElevation)
        return uniformInstallResult(NativeInstallStatus::elevationRequired, request.productIds,
                                    ProductInstallStatus::unchanged);
    return mapped(process.applyDebian(std::move(run)), request.packages, request.productIds, true);
}

bool LinuxNativeInstaller::descriptorMatches(int fd, SelectedPackage const& package)
{
    // A negative result means the descriptor reports no seals, and it is refused below.
    int const seals = ::fcntl(fd, F_GET_SEALS);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || ! S_ISREG(status.st_mode))
        return false;
    // Size and seals are checked before hashing, so a descriptor of the wrong length is never
    // hashed.
    if (static_cast<std::uint64_t>(status.st_size) != package.size || seals < 0
        || (seals & allFileSeals) != allFileSeals)
        return false;
    // An empty digest means hashing failed, and it never matches.
    auto const digest = hashDescriptor(fd, package.size);
    return ! digest.empty() && digest == package.sha256;
}

NativeInstallResult LinuxNativeInstaller::mapped(LinuxProcessResult const& outcome,
                                                 std::span<ResolvedPackage const> packages,
                                                 std::span<std::string const> productIds, bool elevated)
{
    // One slot per request package, filled from the outcomes by packageIndex.
    std::size_t const n = packages.size();
    std::vector<std::optional<LinuxProcessStatus>> slots(n);
    // A count different from n is inconsistent even when every index is valid.
    bool inconsistent = outcome.outcomes.size() != n;
    for (auto const& o : outcome.outcomes)
    {
        // An index out of range or reported twice is inconsistent; the first report for an index
        // is kept.
        if (o.packageIndex >= n || slots[o.packageIndex])
        {
            inconsistent = true;
            continue;
        }
        slots[o.packageIndex] = o.status;
    }
    std::vector<LinuxProcessStatus> statuses;
    for (auto const& slot : slots)
    {
        // A package with no outcome is inconsistent too, and reads as notAttempted below.
        inconsistent = inconsistent || ! slot;
        statuses.push_back(slot.value_or(LinuxProcessStatus::notAttempted));
    }

    NativeInstallStatus overall = NativeInstallStatus::installed;
    if (inconsistent)
        overall = NativeInstallStatus::failed;
    else
    {
        // The first package in request order that ended neither installed nor notAttempted
        // decides; installed, rolledBack, failed gives rolledBack.
        auto const first = std::find_if(statuses.begin(), statuses.end(), [](LinuxProcessStatus s) {
            return s != LinuxProcessStatus::notAttempted && s != LinuxProcessStatus::installed;
        });
        // With no such package, only all installed gives installed; installed mixed with
        // notAttempted gives failed.
        if (first == statuses.end())
            overall = std::all_of(statuses.begin(), statuses.end(),
                                  [](LinuxProcessStatus s) { return s == LinuxProcessStatus::installed; })
                          ? NativeInstallStatus::installed
                          : NativeInstallStatus::failed;
        else if (*first == LinuxProcessStatus::notAuthorised)
            overall = elevated ? NativeInstallStatus::notAuthorised : NativeInstallStatus::failed;
        else if (*first == LinuxProcessStatus::rolledBack)
            overall = NativeInstallStatus::rolledBack;
        else if (*first == LinuxProcessStatus::rollbackFailed)
            overall = NativeInstallStatus::rollbackFailed;
        else
            overall = NativeInstallStatus::failed;
    }

    NativeInstallResult result {overall, {}};
    for (auto const& id : productIds)
    {
        // The first package carrying the id. On the apply path shapeRefusal guarantees exactly one
        // carrier.
        auto const carrier = std::find_if(packages.begin(), packages.end(), [&](ResolvedPackage const& p) {
            return std::find(p.package.productIds.begin(), p.package.productIds.end(), id)
                   != p.package.productIds.end();
        });
        ProductInstallStatus status = ProductInstallStatus::failed;
        // Product statuses still come from the filled slots even when the overall status is failed
        // for inconsistency.
        if (carrier != packages.end())
            switch (statuses[static_cast<std::size_t>(carrier - packages.begin())])
            {
            case LinuxProcessStatus::notAttempted: status = ProductInstallStatus::unchanged; break;
            case LinuxProcessStatus::installed: status = ProductInstallStatus::installed; break;
            // An elevated refusal leaves the product unchanged; unelevated, the same status is
            // failed.
            case LinuxProcessStatus::notAuthorised:
                status = elevated ? ProductInstallStatus::unchanged : ProductInstallStatus::failed;
                break;
            case LinuxProcessStatus::rolledBack: status = ProductInstallStatus::rolledBack; break;
            case LinuxProcessStatus::failed:
            case LinuxProcessStatus::rollbackFailed: status = ProductInstallStatus::failed; break;
            }
        result.products.push_back({id, status});
    }
    return result;
}

}
