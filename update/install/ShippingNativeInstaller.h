#pragma once

// The service's production installer, built once at start-up from the
// update key ring: the Linux installer with the fixed process and
// authorisation adapters, the release identity as platform check, and the
// inventory and Debian checks as package check. It is also the platform
// verifier the download store proves downloads with (verifyPackage runs the
// full package check).
//
// When an install that held the maker's common package comes back
// installed, the installer ends the service process at once (exit 0, no
// destructors) so that the newly installed service takes over.

#include "update/install/NativeInstaller.h"
#include "update/protocol/SignatureVerifier.h"

#include <functional>
#include <memory>

namespace qw::update {

class ShippingNativeInstaller final : public NativeInstaller
{
public:
    explicit ShippingNativeInstaller(UpdateKeyRing keyRing);
    ~ShippingNativeInstaller() override;

    [[nodiscard]] bool verify(std::filesystem::path const& file, std::string_view signature) const override;
    [[nodiscard]] bool verifyPackage(SelectedPackage const& package, std::filesystem::path const& file) const override;
    [[nodiscard]] NativeInstallResult apply(InstallRequest const& request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Calls handover when the result is installed and the request holds the
// common package; otherwise does nothing.
void finishLinuxSelfHandover(InstallRequest const& request, NativeInstallResult const& result,
                             std::function<void()> const& handover);

}
