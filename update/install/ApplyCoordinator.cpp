/*
 * Both apply and retry end in applyApproved, which runs preflight again, consumes the staged
 * tokens into leased handles, sends one InstallRequest and maps the installer's status to an
 * ApplyResult. Preflight refuses in a fixed order: a malformed request (badRequest), then products
 * held by a host (deferred), then packages that disagree with the scope, predicate or product list
 * (mismatch). retry stages fresh tokens first and discards them itself on deferred, badRequest or
 * mismatch. The Leases guard returns consumed handles to the store once the installer answers or
 * throws.
 */
#include "update/install/ApplyCoordinator.h"

#include <algorithm>

namespace qw::update {
namespace {

// A failed result with an empty per-product list.
ApplyResult failure(ApplyDetail detail)
{
    return {ApplyKind::failed, detail, {}};
}

// Releases a consumed group's leases on every way out of the install,
// exceptions included.
class Leases
{
public:
    // Takes the handle list; the destructor gives all of them back to the store, so no path out of
    // applyApproved keeps a lease once this exists.
    Leases(DownloadStore& store_, std::vector<StorePackageHandle> handles_) : store(store_), handles(std::move(handles_)) {}
    ~Leases() { store.release(handles); }
    // Copying is deleted so that the handles are released exactly once.
    Leases(Leases const&) = delete;
    Leases& operator=(Leases const&) = delete;

    std::vector<StorePackageHandle> const& list() const { return handles; }

private:
    DownloadStore& store;
    std::vector<StorePackageHandle> handles;
};

// True only when the installer reported exactly one entry per requested id, and that entry is
// installed. For ids {a,b}, results {a installed, a installed} pass the size check but count 2 for
// a, so the call fails.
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

// An installed answer that does not cover every product becomes badRequest, and notAuthorised
// becomes elevationRequired with elevationFailed as its reason. Every mapped result keeps the
// installer's per-product list.
ApplyResult mapped(NativeInstallResult const& result, std::vector<std::string> const& productIds)
{
    auto const with = [&](ApplyKind kind, ApplyDetail detail) { return ApplyResult {kind, detail, result.products}; };
    switch (result.status)
    {
    case NativeInstallStatus::unsupported: return with(ApplyKind::failed, ApplyDetail::unsupported);
    case NativeInstallStatus::installed:
        return coversEveryProductOnce(result, productIds) ? with(ApplyKind::installed, ApplyDetail::none)
                                                          : with(ApplyKind::failed, ApplyDetail::badRequest);
    case NativeInstallStatus::elevationRequired: return with(ApplyKind::elevationRequired, ApplyDetail::none);
    case NativeInstallStatus::notAuthorised: return with(ApplyKind::elevationRequired, ApplyDetail::elevationFailed);
    case NativeInstallStatus::failed: return with(ApplyKind::failed, ApplyDetail::none);
    case NativeInstallStatus::rolledBack: return with(ApplyKind::failed, ApplyDetail::restored);
    case NativeInstallStatus::rollbackFailed: return with(ApplyKind::failed, ApplyDetail::restoreFailed);
    }
    // Reached only for a status value outside the enumerators handled above.
    return failure(ApplyDetail::badRequest);
}

// Keeps the tokens in the pending order, for store.discard.
std::vector<StagedPackageToken> tokensOf(std::vector<PendingPackage> const& pending)
{
    std::vector<StagedPackageToken> tokens;
    tokens.reserve(pending.size());
    for (auto const& p : pending)
        tokens.push_back(p.token);
    return tokens;
}

}

ApplyCoordinator::ApplyCoordinator(DownloadStore& store_, HostUseSource const& hosts_, NativeInstaller& installer_,
                                   Predicate predicate_, Clock clock_)
    : store(store_), hosts(hosts_), installer(installer_), predicate(std::move(predicate_)), clock(std::move(clock_))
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
    // Preflight runs before staging, so a refused or deferred request stages nothing.
    if (auto const refused = preflight(transactionId, packages, productIds, scope))
        return *refused;

    std::vector<PendingPackage> pending;
    pending.reserve(packages.size());
    for (auto const& package : packages)
    {
        auto const staged = store.stage(package);
        // A missing token counts as a failure even when the status says staged. Tokens staged so
        // far are discarded so that none is left behind.
        if (staged.status != StageStatus::staged || ! staged.token)
        {
            discard(pending);
            return failure(ApplyDetail::notObtained);
        }
        pending.push_back({*staged.token, package});
    }

    auto result = applyApproved(std::move(transactionId), pending, std::move(productIds), scope, true);
    // Deferred and mismatch come only from preflight, before anything is consumed, and badRequest
    // comes from preflight or from a mapped answer. In those cases the fresh tokens are discarded
    // here; other results are returned without a discard.
    if (result.kind == ApplyKind::deferred || result.detail == ApplyDetail::badRequest
        || result.detail == ApplyDetail::mismatch)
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
    // An empty field or a duplicated product id is a badRequest before the host state is even
    // asked.
    if (transactionId.empty() || packages.empty() || productIds.empty())
        return failure(ApplyDetail::badRequest);
    // A sorted copy of the request for the exact comparison below; for example, {b,a} becomes
    // {a,b}.
    auto requested = productIds;
    std::sort(requested.begin(), requested.end());
    if (std::adjacent_find(requested.begin(), requested.end()) != requested.end())
        return failure(ApplyDetail::badRequest);

    // Every recorded connection that registered a product holds it, the
    // asking host's own included.
    if (hosts.state(productIds) != HostUse::free)
        return ApplyResult {ApplyKind::deferred, ApplyDetail::none, {}};

    std::vector<std::string> carried;
    for (auto const& package : packages)
    {
        // Each package must have the requested scope, name at least one product and pass the
        // predicate. An unset predicate rejects every package.
        if (package.installScope != scope || package.productIds.empty() || ! predicate || ! predicate(package))
            return failure(ApplyDetail::mismatch);
        carried.insert(carried.end(), package.productIds.begin(), package.productIds.end());
    }
    // A product carried twice, or a set that differs from the request, is a mismatch. Packages
    // carrying {a} and {a,b} against the request {a,b} sort to {a,a,b}, which adjacent_find
    // catches.
    std::sort(carried.begin(), carried.end());
    if (std::adjacent_find(carried.begin(), carried.end()) != carried.end() || carried != requested)
        return failure(ApplyDetail::mismatch);
    return std::nullopt;
}

ApplyResult ApplyCoordinator::applyApproved(std::string transactionId, std::vector<PendingPackage> const& pending,
                                            std::vector<std::string> productIds, InstallScope scope,
                                            bool allowElevation)
{
    // Builds the plain package list so that preflight runs again, because apply calls this
    // function with no check of its own.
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
    // Consuming spends the tokens; the clock's current time is passed with them.
    auto handles = store.consume(items, clock());
    // A handle count that differs from the pending count is a failure. Any handles returned are
    // released by hand, because no Leases guard exists yet.
    if (! handles || handles->size() != pending.size())
    {
        if (handles)
            store.release(*handles);
        return failure(ApplyDetail::notObtained);
    }
    // From here on, the guard releases the handles on every return.
    Leases const leases(store, std::move(*handles));

    InstallRequest request;
    request.transactionId = std::move(transactionId);
    request.packages.reserve(pending.size());
    // Handles and packages are paired by index, so the i-th handle goes with the i-th pending
    // package.
    for (std::size_t i = 0; i < pending.size(); ++i)
        request.packages.push_back({leases.list()[i], std::move(packages[i])});
    request.productIds = productIds;
    request.scope = scope;
    // The installer gets the store itself as the package source.
    request.source = &store;
    request.allowElevation = allowElevation;
    // The installer's answer is mapped while the leases still live; they are released when this
    // function returns.
    return mapped(installer.apply(request), productIds);
}

}
