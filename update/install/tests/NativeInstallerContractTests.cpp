#include "update/install/NativeInstaller.h"

#include "tests/support/DebianRoot.h"

#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <unistd.h>

using namespace qw::update;

namespace {

StorePackageHandle handle(unsigned char seed)
{
    StorePackageHandle h;
    for (std::size_t i = 0; i < h.bytes.size(); ++i)
        h.bytes[i] = std::byte(seed + i);
    return h;
}

// The store's side: duplicates of sealed copies, by lease.
struct Store final : PackageTransferSource
{
    std::optional<StorePackageTransfer> duplicate(StorePackageHandle const& h) const override
    {
        for (auto const& [lease, fd] : leases)
            if (lease == h)
            {
                int const copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                return copy < 0 ? std::nullopt : std::optional(StorePackageTransfer(copy));
            }
        return std::nullopt;
    }
    std::vector<std::pair<StorePackageHandle, int>> leases;
};

// An installer's side: takes every descriptor, answers per product in order.
struct Installer final : NativeInstaller
{
    bool verify(std::filesystem::path const&, std::string_view signature) const override
    {
        return signature == "release-identity";
    }
    NativeInstallResult apply(InstallRequest const& request) override
    {
        if (request.source == nullptr)
            return uniformInstallResult(NativeInstallStatus::failed, request.productIds, ProductInstallStatus::failed);
        for (auto const& resolved : request.packages)
            if (! request.source->duplicate(resolved.handle))
                return uniformInstallResult(NativeInstallStatus::failed, request.productIds,
                                            ProductInstallStatus::failed);
        if (request.scope == InstallScope::system && ! request.allowElevation)
            return uniformInstallResult(NativeInstallStatus::elevationRequired, request.productIds,
                                        ProductInstallStatus::unchanged);
        return uniformInstallResult(NativeInstallStatus::installed, request.productIds,
                                    ProductInstallStatus::installed);
    }
};

}

TEST(InstallerContract, ResultsHoldOneEntryPerProductInRequestOrder)
{
    Store store;
    int const sealed = qw::test::sealedMemoryFile("package bytes");
    store.leases = {{handle(1), sealed}};

    InstallRequest request;
    request.transactionId = "transaction-1";
    request.packages.push_back({handle(1), SelectedPackage {}});
    request.productIds = {"vellum", "aloft", "halide"};
    request.scope = InstallScope::system;
    request.source = &store;

    Installer installer;
    std::vector<NativeInstallResult> results = {installer.apply(request)};
    request.allowElevation = true;
    results.push_back(installer.apply(request));
    request.packages.front().handle = handle(2);
    results.push_back(installer.apply(request));
    request.source = nullptr;
    results.push_back(installer.apply(request));

    EXPECT_EQ(results[0].status, NativeInstallStatus::elevationRequired);
    EXPECT_EQ(results[1].status, NativeInstallStatus::installed);
    EXPECT_EQ(results[2].status, NativeInstallStatus::failed);
    EXPECT_EQ(results[3].status, NativeInstallStatus::failed);
    for (auto const& result : results)
    {
        ASSERT_EQ(result.products.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(result.products[i].productId, request.productIds[i]);
    }
    EXPECT_EQ(results[0].products[1].status, ProductInstallStatus::unchanged);
    EXPECT_EQ(results[1].products[2].status, ProductInstallStatus::installed);
    ::close(sealed);
}

TEST(InstallerContract, AnInstallerServesAsThePlatformCheck)
{
    Installer installer;
    PackageInventoryVerifier const verifier {&installer, nullptr};
    SelectedPackage package;
    package.packageType = PackageType::deb;
    package.platformSignature = "another identity";
    EXPECT_EQ(verifier.verify(package, "/nonexistent"), PackageVerificationResult::identityMismatch);
    package.platformSignature = "release-identity";
    EXPECT_EQ(verifier.verify(package, "/nonexistent"), PackageVerificationResult::unsupportedPackage);
}

TEST(StorePackageTransfer, OwnsItsDescriptorUntilReleasedForAChild)
{
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) >= 0; };
    int const first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int const second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        StorePackageTransfer a(first);
        StorePackageTransfer b(std::move(a));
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
    EXPECT_EQ(::fcntl(third, F_GETFD) & FD_CLOEXEC, 0);
    ::close(third);

    int const unused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(unused);
    StorePackageTransfer broken(unused);
    EXPECT_EQ(broken.releaseForChild(), -1);
    EXPECT_EQ(broken.descriptor(), unused) << "a failed release keeps the descriptor";
}
