#include "update/install/ApplyCoordinator.h"

#include <algorithm>

namespace qw::update {
namespace {

ApplyResult failure(std::int32_t detail)
{
    return {3, detail, {}};
}

// Releases a consumed group's leases on every way out of the install,
// exceptions included.
class Leases
{
public:
    Leases(DownloadStore& store, std::vector<StorePackageHandle> handles) : store(store), handles(std::move(handles)) {}
    ~Leases() { store.release(handles); }
    Leases(Leases const&) = delete;
    Leases& operator=(Leases const&) = delete;

    std::vector<StorePackageHandle> const& list() const { return handles; }

private:
    DownloadStore& store;
    std::vector<StorePackageHandle> handles;
};

bool coversEveryProductOnce(NativeInstallResult const& result, std::vector<std::string> const& productIds)
{
    if (result.products.size() != productIds.size())
        return false;
    return std::all_of(productIds.begin(), productIds.end(), [&](std::string const& id) {
        auto const matching = std::count_if(result.products.begin(), result.products.end(),
                                            [&](ProductInstallResult const& p) { return p.productId == id; });
        auto const installed = std::count_if(result.products.begin(), result.products.end(),
                                             [&](ProductInstallResult const& p) {
                                                 return p.productId == id
                                                        && p.status == ProductInstallStatus::installed;
                                             });
        return matching == 1 && installed == 1;
    });
}

ApplyResult mapped(NativeInstallResult const& result, std::vector<std::string> const& productIds)
{
    auto const with = [&](std::int32_t kind, std::int32_t detail) { return ApplyResult {kind, detail, result.products}; };
    switch (result.status)
    {
    case NativeInstallStatus::unsupported: return with(3, 4);
    case NativeInstallStatus::installed: return coversEveryProductOnce(result, productIds) ? with(4, 0) : with(3, 1);
    case NativeInstallStatus::elevationRequired: return with(2, 0);
    case NativeInstallStatus::notAuthorised: return with(2, 5);
    case NativeInstallStatus::failed: return with(3, 0);
    case NativeInstallStatus::rolledBack: return with(3, 6);
    case NativeInstallStatus::rollbackFailed: return with(3, 7);
    }
    return failure(1);
}

std::vector<StagedPackageToken> tokensOf(std::vector<PendingPackage> const& pending)
{
    std::vector<StagedPackageToken> tokens;
    tokens.reserve(pending.size());
    for (auto const& p : pending)
        tokens.push_back(p.token);
    return tokens;
}

}

ApplyCoordinator::ApplyCoordinator(DownloadStore& store, HostUseSource const& hosts,
                                   NativeInstaller& installer, Predicate predicate, Clock clock)
    : store(store), hosts(hosts), installer(installer), predicate(std::move(predicate)), clock(std::move(clock))
{
}

ApplyResult ApplyCoordinator::apply(std::string transactionId, std::vector<PendingPackage> const& pending,
                                    std::vector<std::string> productIds, InstallScope scope)
{
    return applyApproved(std::move(transactionId), pending, std::move(productIds), scope, false);
}

ApplyResult ApplyCoordinator::retry(std::string transactionId, std::vector<SelectedPackage> const& packages,
                                    std::vector<std::string> productIds, InstallScope scope)
{
    if (auto const refused = preflight(transactionId, packages, productIds, scope))
        return *refused;

    std::vector<PendingPackage> pending;
    pending.reserve(packages.size());
    for (auto const& package : packages)
    {
        auto const staged = store.stage(package);
        if (staged.status != StageStatus::staged || ! staged.token)
        {
            discard(pending);
            return failure(2);
        }
        pending.push_back({*staged.token, package});
    }

    auto result = applyApproved(std::move(transactionId), pending, std::move(productIds), scope, true);
    if (result.kind == 0 || result.detail == 1 || result.detail == 3)
        discard(pending);
    return result;
}

void ApplyCoordinator::discard(std::vector<PendingPackage> const& pending)
{
    store.discard(tokensOf(pending));
}

std::optional<ApplyResult> ApplyCoordinator::preflight(std::string_view transactionId,
                                                       std::vector<SelectedPackage> const& packages,
                                                       std::vector<std::string> const& productIds,
                                                       InstallScope scope) const
{
    if (transactionId.empty() || packages.empty() || productIds.empty())
        return failure(1);
    auto requested = productIds;
    std::sort(requested.begin(), requested.end());
    if (std::adjacent_find(requested.begin(), requested.end()) != requested.end())
        return failure(1);

    // Every recorded connection that registered a product holds it, the
    // asking host's own included.
    if (hosts.state(productIds) != HostUse::free)
        return ApplyResult {0, 0, {}};

    std::vector<std::string> carried;
    for (auto const& package : packages)
    {
        if (package.installScope != scope || package.productIds.empty() || ! predicate || ! predicate(package))
            return failure(3);
        carried.insert(carried.end(), package.productIds.begin(), package.productIds.end());
    }
    std::sort(carried.begin(), carried.end());
    if (std::adjacent_find(carried.begin(), carried.end()) != carried.end() || carried != requested)
        return failure(3);
    return std::nullopt;
}

ApplyResult ApplyCoordinator::applyApproved(std::string transactionId, std::vector<PendingPackage> const& pending,
                                            std::vector<std::string> productIds, InstallScope scope,
                                            bool allowElevation)
{
    std::vector<SelectedPackage> packages;
    packages.reserve(pending.size());
    for (auto const& p : pending)
        packages.push_back(p.package);
    if (auto const refused = preflight(transactionId, packages, productIds, scope))
        return *refused;

    std::vector<std::pair<StagedPackageToken, SelectedPackage>> items;
    items.reserve(pending.size());
    for (auto const& p : pending)
        items.emplace_back(p.token, p.package);
    auto handles = store.consume(items, clock());
    if (! handles || handles->size() != pending.size())
    {
        if (handles)
            store.release(*handles);
        return failure(2);
    }
    Leases const leases(store, std::move(*handles));

    InstallRequest request;
    request.transactionId = std::move(transactionId);
    request.packages.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        request.packages.push_back({leases.list()[i], std::move(packages[i])});
    request.productIds = productIds;
    request.scope = scope;
    request.source = &store;
    request.allowElevation = allowElevation;
    return mapped(installer.apply(request), productIds);
}

}
