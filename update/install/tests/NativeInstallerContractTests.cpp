/*
 * Checks the contract that native installers and their helpers keep. A small in-test installer
 * accepts one signature and answers apply with uniform per-product results: it fails when the
 * source is absent or any package handle cannot be duplicated, and asks for elevation for a system
 * install that may not elevate. The tests check that uniform results keep one entry per requested
 * product in request order. They also check that an installer can stand as the platform signature
 * check inside a PackageInventoryVerifier, and how StorePackageTransfer owns, hands over and
 * closes its descriptor.
 */
#include "update/install/NativeInstaller.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace qw::update;

namespace {

// An installer's side: takes every descriptor, answers per product in order.
struct Installer final : NativeInstaller
{
    bool verify(std::filesystem::path const&, std::string_view signature) const override
    {
        return signature == "release-identity";
    }
    NativeInstallResult apply(InstallRequest const& request) override
    {
        // Each failure path returns before the later checks, so a null source fails without
        // touching any package, and one handle that cannot be duplicated fails the whole request.
        if (request.source == nullptr)
            return uniformInstallResult(NativeInstallStatus::failed, request.productIds, ProductInstallStatus::failed);
        for (auto const& resolved : request.packages)
            if (! request.source->duplicate(resolved.handle))
                return uniformInstallResult(NativeInstallStatus::failed, request.productIds,
                                            ProductInstallStatus::failed);
        // This runs only after every handle was duplicated; the refusal reports products as
        // unchanged rather than failed, because nothing was applied.
        if (request.scope == InstallScope::system && ! request.allowElevation)
            return uniformInstallResult(NativeInstallStatus::elevationRequired, request.productIds,
                                        ProductInstallStatus::unchanged);
        return uniformInstallResult(NativeInstallStatus::installed, request.productIds,
                                    ProductInstallStatus::installed);
    }
};

}

TEST(InstallerContract, UniformResultsHoldOneEntryPerProductInRequestOrder)
{
    struct Case
    {
        char const* name;
        std::vector<std::string> ids;
        NativeInstallStatus status;
        ProductInstallStatus productStatus;
    };
    // The first case keeps its unsorted order to show results are not sorted, and the last shows
    // that no products gives an empty products vector rather than a placeholder entry.
    Case const cases[] = {
        {"three products, not sorted", {"vellum", "aloft", "halide"}, NativeInstallStatus::installed,
         ProductInstallStatus::installed},
        {"refused before anything ran", {"halide", "aloft"}, NativeInstallStatus::elevationRequired,
         ProductInstallStatus::unchanged},
        {"failed", {"aloft"}, NativeInstallStatus::failed, ProductInstallStatus::failed},
        {"no products", {}, NativeInstallStatus::failed, ProductInstallStatus::failed},
    };
    for (auto const& c : cases)
    {
        auto const result = uniformInstallResult(c.status, c.ids, c.productStatus);
        EXPECT_EQ(result.status, c.status) << c.name;
        // ASSERT ends the test on a size mismatch, so the indexed loop below never reads past the
        // end of products.
        ASSERT_EQ(result.products.size(), c.ids.size()) << c.name;
        for (std::size_t i = 0; i < c.ids.size(); ++i)
        {
            EXPECT_EQ(result.products[i].productId, c.ids[i]) << c.name;
            EXPECT_EQ(result.products[i].status, c.productStatus) << c.name;
        }
    }
}

TEST(InstallerContract, AnInstallerServesAsThePlatformCheck)
{
    Installer installer;
    PackageInventoryVerifier const verifier {&installer, nullptr};
    SelectedPackage package;
    package.packageType = PackageType::deb;
    package.platformSignature = "another identity";
    // The path does not exist, yet neither call reports it unreadable: the signature decides
    // first, and with the right signature a deb package with no native checker is unsupported.
    EXPECT_EQ(verifier.verify(package, "/nonexistent"), PackageVerificationResult::identityMismatch);
    package.platformSignature = "release-identity";
    EXPECT_EQ(verifier.verify(package, "/nonexistent"), PackageVerificationResult::unsupportedPackage);
}

TEST(StorePackageTransfer, OwnsItsDescriptorUntilReleasedForAChild)
{
    // A descriptor counts as open when fcntl F_GETFD succeeds on it.
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) >= 0; };
    int const first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int const second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        StorePackageTransfer a(first);
        StorePackageTransfer b(std::move(a));
        // A moved-from transfer holds -1 and releasing it also gives -1, so it owns nothing.
        EXPECT_EQ(a.descriptor(), -1);
        EXPECT_EQ(a.releaseForChild(), -1);
        StorePackageTransfer c(second);
        c = std::move(b);
        EXPECT_FALSE(isOpen(second)) << "assignment closes the descriptor it replaces";
        EXPECT_EQ(c.descriptor(), first);
    }
    EXPECT_FALSE(isOpen(first)) << "destruction closes";

    int const third = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        StorePackageTransfer transfer(third);
        EXPECT_EQ(transfer.releaseForChild(), third);
        EXPECT_EQ(transfer.descriptor(), -1);
    }
    ASSERT_TRUE(isOpen(third)) << "a released descriptor belongs to the caller";
    // Release also clears the close-on-exec flag that open set, so the descriptor survives into an
    // exec'd child.
    EXPECT_EQ(::fcntl(third, F_GETFD) & FD_CLOEXEC, 0);
    ::close(third);

    int const unused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(unused);
    // unused is already closed, so release fails and the number stays in the transfer rather than
    // being handed out.
    StorePackageTransfer broken(unused);
    EXPECT_EQ(broken.releaseForChild(), -1);
    EXPECT_EQ(broken.descriptor(), unused) << "a failed release keeps the descriptor";
}
