/*
 * Builds the production installer from a key ring. Impl wires the shipping process and
 * authorisation adapters, the release identity, the Debian verifier and the inventory verifier
 * into a LinuxNativeInstaller. The installer checks packages through a lambda that calls the
 * inventory verifier. apply runs that installer and then may end the process through
 * finishLinuxSelfHandover.
 */
#include "update/install/ShippingNativeInstaller.h"

#include "update/install/InstallAgentLauncher.h"
#include "update/install/LinuxDebianPackageVerifier.h"
#include "update/install/LinuxNativeInstaller.h"
#include "update/install/LinuxReleaseIdentity.h"
#include "update/install/ProductCatalogue.h"

#include <algorithm>
#include <cstdlib>

namespace qw::update {
namespace {

// Gives the same distinct, sorted catalogue product ids as catalogueProductIds, 26 of them from
// the 52 rows.
std::vector<std::string> acceptedProductIds()
{
    std::vector<std::string> ids;
    for (auto const& row : catalogueSkuProducts)
        ids.emplace_back(row.productId);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}

// Members in construction order; later ones refer to earlier ones, so none
// may move once built.
struct ShippingNativeInstaller::Impl
{
    // Members are built in declaration order, not list order. process, authorisation and
    // debianVerifier are therefore already set, through their default initialisers, when
    // inventoryVerifier takes releaseIdentity and the Debian verifier, and when installer takes
    // the adapters.
    explicit Impl(UpdateKeyRing keyRing)
        : releaseIdentity(std::move(keyRing)),
          inventoryVerifier {&releaseIdentity, debianVerifier.get()},
          installer(*process, *authorisation, releaseIdentity,
                    [this](SelectedPackage const& package, std::filesystem::path const& file) {
                        // The lambda captures this, so every package check the installer makes
                        // goes through inventoryVerifier on this Impl.
                        return inventoryVerifier.verify(package, file);
                    },
                    acceptedProductIds())
    {
    }

    std::unique_ptr<LinuxProcessAdapter> process = makeShippingLinuxProcessAdapter();
    std::unique_ptr<LinuxAuthorisationAdapter> authorisation = makeShippingLinuxAuthorisationAdapter();
    LinuxReleaseIdentity releaseIdentity;
    std::unique_ptr<NativePackageVerifier> debianVerifier = makeLinuxDebianPackageVerifier();
    PackageInventoryVerifier inventoryVerifier;
    LinuxNativeInstaller installer;
};

ShippingNativeInstaller::ShippingNativeInstaller(UpdateKeyRing keyRing)
    : impl(std::make_unique<Impl>(std::move(keyRing)))
{
}

ShippingNativeInstaller::~ShippingNativeInstaller() = default;

bool ShippingNativeInstaller::verify(std::filesystem::path const& file, std::string_view signature) const
{
    return impl->installer.verify(file, signature);
}

bool ShippingNativeInstaller::verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const
{
    // Only verified maps to true, and every other result, mismatch or unreadable alike, becomes
    // false.
    return impl->inventoryVerifier.verify(package, file) == PackageVerificationResult::verified;
}

NativeInstallResult ShippingNativeInstaller::apply(InstallRequest const& request)
{
    auto result = impl->installer.apply(request);
    // The default handover calls std::_Exit(0), so when it fires, return result is never reached.
    finishLinuxSelfHandover(request, result, [] { std::_Exit(0); });
    return result;
}

void finishLinuxSelfHandover(InstallRequest const& request, NativeInstallResult const& result,
                             std::function<void()> const& handover)
{
    // handover runs at most once, at the first package whose id is the common package id.
    if (result.status != NativeInstallStatus::installed || ! handover)
        return;
    for (auto const& resolved : request.packages)
        if (resolved.package.id == commonPackageId)
        {
            handover();
            return;
        }
}

}
