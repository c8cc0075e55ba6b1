#pragma once

// The NativeInstaller of Linux. It checks an install request and every
// package in it, takes a fresh sealed descriptor of each staged package from
// the request's source and proves it (seals, size, SHA-256, then the package
// check: release identity and content) before anything is started; only
// then does it hand the descriptors to the process adapter, per user for
// user-scope packages, elevated for system-scope Debian packages. It starts
// no process itself and writes no file.

#include "update/install/InstallAgentLauncher.h"
#include "update/install/NativeInstaller.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qw::update {

class LinuxNativeInstaller final : public NativeInstaller
{
public:
    using PackageCheck = std::function<PackageVerificationResult(SelectedPackage const&, std::filesystem::path const&)>;

    // The adapters and the platform verifier are borrowed and must outlive
    // the installer. knownProductIds: the product ids a request may name.
    LinuxNativeInstaller(LinuxProcessAdapter& process, LinuxAuthorisationAdapter& authorisation,
                         PlatformSignatureVerifier const& platform, PackageCheck packageCheck,
                         std::vector<std::string> knownProductIds);

    [[nodiscard]] bool verify(std::filesystem::path const& file, std::string_view signature) const override;
    [[nodiscard]] NativeInstallResult apply(InstallRequest const& request) override;

    // Sealed (all four seals), a regular file of exactly package.size bytes,
    // whose SHA-256 is package.sha256 exactly.
    [[nodiscard]] static bool descriptorMatches(int fd, SelectedPackage const& package);

    // One result per request product, from the adapter's per-package
    // outcome; an outcome that misses or repeats a package is failed.
    [[nodiscard]] static NativeInstallResult mapped(LinuxProcessResult const& outcome, std::span<ResolvedPackage const> packages,
                                      std::span<std::string const> productIds, bool elevated);

private:
    LinuxProcessAdapter& process;
    LinuxAuthorisationAdapter& authorisation;
    PlatformSignatureVerifier const& platform;
    PackageCheck packageCheck;
    std::vector<std::string> knownProductIds;
};

}
