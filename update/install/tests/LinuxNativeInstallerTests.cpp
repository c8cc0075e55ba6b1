// The Linux installer with counting substitutes for its adapters and real
// sealed memory files as package descriptors.

#include "update/install/LinuxNativeInstaller.h"
#include "update/install/PackageId.h"

#include "InstallTestSupport.h"
#include "VerifierTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/mman.h>

using namespace qw::update;
using namespace qw::update::testing;

namespace {

using S = LinuxProcessStatus;
using N = NativeInstallStatus;
using P = ProductInstallStatus;

struct CountingProcess final : LinuxProcessAdapter
{
    LinuxProcessResult applyGeneric(LinuxProcessRequest request) override { return run(std::move(request), false); }
    LinuxProcessResult applyDebian(LinuxProcessRequest request) override { return run(std::move(request), true); }

    LinuxProcessResult run(LinuxProcessRequest request, bool debian)
    {
        ++(debian ? debianRuns : genericRuns);
        received = request.packages.size();
        for (auto const& p : request.packages)
            receivedOpen += ::fcntl(p.transfer.descriptor(), F_GETFD) >= 0 ? 1u : 0u;
        if (answer)
            return answer(request);
        LinuxProcessResult result;
        // Default answer: one installed outcome per received package, keyed by its index.
        for (auto const& p : request.packages)
            result.outcomes.push_back({p.index, S::installed});
        return result;
    }

    std::function<LinuxProcessResult(LinuxProcessRequest const&)> answer;
    int genericRuns = 0;
    int debianRuns = 0;
    std::size_t received = 0;
    std::size_t receivedOpen = 0;
};

struct CountingAuthorisation final : LinuxAuthorisationAdapter
{
    DpkgAvailability dpkgAvailability() override
    {
        ++calls;
        return answer;
    }
    DpkgAvailability answer = DpkgAvailability::available;
    int calls = 0;
};

// The product catalogue: four named ids plus product-0 to product-69, 74 in all, enough for the
// 64- and 65-product tests.
std::vector<std::string> knownIds()
{
    std::vector<std::string> ids {"aloft", "halide", "vellum", "lattice"};
    for (int i = 0; i < 70; ++i)
        ids.push_back("product-" + std::to_string(i));
    return ids;
}

// The installer holds references to process, authorisation and platform and its check reads checks
// and checkAnswer, so these members must stay declared before it.
struct Fixture
{
    CountingProcess process;
    CountingAuthorisation authorisation;
    StubPlatform platform;
    int checks = 0;
    PackageVerificationResult checkAnswer = PackageVerificationResult::verified;
    LinuxNativeInstaller installer {process, authorisation, platform,
                                    [this](SelectedPackage const&, std::filesystem::path const& path) {
                                        ++checks;
                                        // rfind with position 0 tests for a prefix: the package
                                        // check must see the package through a /proc/self/fd/
                                        // path.
                                        EXPECT_EQ(path.string().rfind("/proc/self/fd/", 0), 0u);
                                        return checkAnswer;
                                    },
                                    knownIds()};
    FakeSource source;

    // Builds a request over the shared source, so tests can read its duplicate count and edit its
    // files afterwards.
    InstallRequest request(std::vector<std::pair<SelectedPackage, std::string>> const& packages,
                           InstallScope scope = InstallScope::user, bool allowElevation = false)
    {
        return requestOver(source, packages, scope, allowElevation);
    }

    bool started() const { return process.genericRuns + process.debianRuns > 0; }
};

// The same bytes describe the package and, through request, fill the source, so size and digest
// agree unless a test changes one.
std::pair<SelectedPackage, std::string> userPackage(std::string id, std::vector<std::string> products,
                                                    std::string bytes = "package bytes")
{
    return {directivePackage(std::move(id), bytes, std::move(products)), bytes};
}

std::pair<SelectedPackage, std::string> systemPackage(std::string id, std::vector<std::string> products,
                                                      std::string bytes = "package bytes")
{
    return {asSystemPackage(directivePackage(std::move(id), bytes, std::move(products))), bytes};
}

// Ids of 1 to 128 characters from lower-case letters, digits and hyphens pass, hyphens at the
// edges or doubled included; empty, 129 characters, upper case, underscores, dots, blanks and the
// two non-ASCII bytes fail.
TEST(SafePackageId, AllowsWhatTheSocketsIdRuleRefusesButNothingElse)
{
    struct Case
    {
        std::string id;
        bool safe;
    } const cases[] = {
        {"a", true}, {std::string(128, 'a'), true}, {"-edge-", true}, {"doubled--hyphen", true},
        {"0-9-a-z", true}, {"", false}, {std::string(129, 'a'), false}, {"Upper", false},
        {"under_score", false}, {"dot.ted", false}, {"sp ace", false}, {"\xC3\xA9", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(safePackageId(c.id), c.safe) << c.id;
}

// 64 packages install and each accepted descriptor is duplicated once; at 65 the request fails
// before any duplicate, yet a result is still given per requested product.
TEST(LinuxNativeInstaller, AcceptsUpTo64PackagesAndProductIds)
{
    for (std::size_t count : {std::size_t {64}, std::size_t {65}})
    {
        SCOPED_TRACE(count);
        Fixture f;
        std::vector<std::pair<SelectedPackage, std::string>> packages;
        for (std::size_t i = 0; i < count; ++i)
            packages.push_back(userPackage("package-" + std::to_string(i), {"product-" + std::to_string(i)},
                                           "bytes " + std::to_string(i)));
        auto const result = f.installer.apply(f.request(packages));
        EXPECT_EQ(result.status, count == 64 ? N::installed : N::failed);
        EXPECT_EQ(f.source.duplicates, count == 64 ? 64 : 0) << "refused before anything is opened";
        EXPECT_EQ(result.products.size(), count);
    }

    // 65 product ids in one package.
    Fixture f;
    std::vector<std::string> products;
    for (int i = 0; i < 65; ++i)
        products.push_back("product-" + std::to_string(i));
    auto const result = f.installer.apply(f.request({userPackage("bundle", products)}));
    EXPECT_EQ(result.status, N::failed);
    EXPECT_EQ(f.source.duplicates, 0);
}

// Every refusal happens before a descriptor is duplicated or a run starts. Unsupported platform,
// architecture, format, scope, package type or mechanism gives unsupported; malformed fields give
// failed. Transaction ids follow the package id rule: 128 characters pass and 129 fail.
TEST(LinuxNativeInstaller, RefusesMalformedRequestsBeforeOpeningAnything)
{
    struct Case
    {
        char const* what;
        std::function<void(InstallRequest&)> change;
        NativeInstallStatus expected;
    };
    std::vector<Case> const cases = {
        {"129-character transaction id", [](auto& r) { r.transactionId = std::string(129, 't'); }, N::failed},
        {"upper-case transaction id", [](auto& r) { r.transactionId = "Transaction"; }, N::failed},
        {"empty transaction id", [](auto& r) { r.transactionId.clear(); }, N::failed},
        {"edge and doubled hyphens", [](auto& r) { r.transactionId = "-trans--action-"; }, N::installed},
        {"128-character transaction id", [](auto& r) { r.transactionId = std::string(128, 't'); }, N::installed},
        {"no source", [](auto& r) { r.source = nullptr; }, N::failed},
        {"no packages", [](auto& r) { r.packages.clear(); }, N::failed},
        {"no product ids", [](auto& r) { r.productIds.clear(); }, N::failed},
        {"product outside the catalogue", [](auto& r) {
             r.productIds[0] = "unknown";
             r.packages[0].package.productIds[0] = "unknown";
         }, N::failed},
        {"product requested twice", [](auto& r) { r.productIds.push_back("aloft"); }, N::failed},
        {"macOS package", [](auto& r) { r.packages[0].package.platform = Platform::macos; }, N::unsupported},
        {"universal2 package", [](auto& r) { r.packages[0].package.architecture = Architecture::universal2; },
         N::unsupported},
        {"AU package", [](auto& r) { r.packages[0].package.format = PluginFormat::AU; }, N::unsupported},
        {"scope differs from the request", [](auto& r) { r.packages[0].package.installScope = InstallScope::system; },
         N::unsupported},
        {"deb package in a user request", [](auto& r) { r.packages[0].package.packageType = PackageType::deb; },
         N::unsupported},
        {"installer mechanism", [](auto& r) { r.packages[0].package.installMechanism = InstallMechanism::installer; },
         N::unsupported},
        {"63-character sha256", [](auto& r) { r.packages[0].package.sha256.pop_back(); }, N::failed},
        {"63-character inventory digest", [](auto& r) { r.packages[0].package.inventorySha256.pop_back(); },
         N::failed},
        {"empty platform signature", [](auto& r) { r.packages[0].package.platformSignature.clear(); }, N::failed},
        {"size 0", [](auto& r) { r.packages[0].package.size = 0; }, N::failed},
        {"package id with a dot", [](auto& r) { r.packages[0].package.id = "aloft.linux"; }, N::failed},
        {"repeated handle", [](auto& r) { r.packages[1].handle = r.packages[0].handle; }, N::failed},
        {"two packages name one product", [](auto& r) {
             r.packages[1].package.productIds = {"aloft"};
             r.productIds = {"aloft"};
         }, N::failed},
        {"package names a product the request lacks", [](auto& r) { r.productIds = {"aloft"}; }, N::failed},
        {"requested product no package names", [](auto& r) { r.productIds.push_back("vellum"); }, N::failed},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        auto r = f.request({userPackage("aloft-linux", {"aloft"}, "a"), userPackage("halide-linux", {"halide"}, "h")});
        c.change(r);
        auto const result = f.installer.apply(r);
        EXPECT_EQ(result.status, c.expected);
        // Only refused cases must leave the source and the adapter untouched.
        if (c.expected != N::installed)
        {
            EXPECT_EQ(f.source.duplicates, 0);
            EXPECT_FALSE(f.started());
        }
        // Results follow the request's product list, as changed by the case, in order, and mark
        // every product failed on any refusal, unsupported included.
        ASSERT_EQ(result.products.size(), r.productIds.size());
        for (std::size_t i = 0; i < r.productIds.size(); ++i)
        {
            EXPECT_EQ(result.products[i].productId, r.productIds[i]);
            EXPECT_EQ(result.products[i].status, c.expected == N::installed ? P::installed : P::failed);
        }
    }
}

// The second package's descriptor is spoiled in one way per case while the first is sound; each
// case must fail both products before any run starts.
TEST(LinuxNativeInstaller, ProvesEveryDescriptorBeforeStartingAnything)
{
    std::string const bytes = "package bytes";
    // A memory file with seal-seal, shrink and grow seals but no write seal, which must be
    // refused.
    auto const unsealed = [&] {
        int const fd = createSealableMemoryFile("qw-test");
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());
        EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW), 0);
        return Descriptor(fd);
    };
    struct Case
    {
        char const* what;
        std::function<Descriptor()> descriptor; // for the second package; empty: none from the store
        std::function<void(SelectedPackage&)> change;
        PackageVerificationResult check = PackageVerificationResult::verified;
    };
    std::vector<Case> const cases = {
        {"no descriptor from the store", {}, {}},
        {"no write seal", unsealed, {}},
        {"one byte longer than size", [&] { return sealedFile(bytes + "x"); }, {}},
        {"one byte shorter than size", [&] { return sealedFile(bytes.substr(1)); }, {}},
        {"digest in upper case", [&] { return sealedFile(bytes); },
         [](SelectedPackage& p) {
             for (auto& c : p.sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"other bytes", [&] { return sealedFile("package bytez"); }, {}},
        {"package check refuses", [&] { return sealedFile(bytes); }, {}, PackageVerificationResult::inventoryMismatch},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.checkAnswer = c.check;
        auto r = f.request({userPackage("aloft-linux", {"aloft"}, "first"), userPackage("halide-linux", {"halide"}, bytes)});
        // Removing the bytes leaves the store without a descriptor for the second package unless
        // the case adds one.
        f.source.files.erase(r.packages[1].handle.bytes);
        if (c.descriptor)
            f.source.add(r.packages[1].handle, c.descriptor());
        if (c.change)
            c.change(r.packages[1].package);
        auto const result = f.installer.apply(r);
        EXPECT_EQ(result.status, N::failed);
        EXPECT_FALSE(f.started());
        EXPECT_EQ(result.products, (std::vector<ProductInstallResult> {{"aloft", P::failed}, {"halide", P::failed}}));
    }
}

// With system scope and elevation not allowed, both descriptors are still duplicated and checked
// and availability queried once before elevationRequired is answered; products stay unchanged.
TEST(LinuxNativeInstaller, AnswersElevationRequiredOnlyAfterProvingEveryDescriptor)
{
    Fixture f;
    auto const r = f.request({systemPackage("aloft-deb", {"aloft"}, "a"), systemPackage("halide-deb", {"halide"}, "h")},
                             InstallScope::system, false);
    auto const result = f.installer.apply(r);
    EXPECT_EQ(result.status, N::elevationRequired);
    EXPECT_EQ(result.products,
              (std::vector<ProductInstallResult> {{"aloft", P::unchanged}, {"halide", P::unchanged}}));
    EXPECT_EQ(f.source.duplicates, 2);
    EXPECT_EQ(f.checks, 2);
    EXPECT_EQ(f.authorisation.calls, 1);
    EXPECT_FALSE(f.started());

    // Elevation allowed: the elevated run gets every descriptor, still open.
    Fixture allowed;
    auto const elevated = allowed.installer.apply(allowed.request(
        {systemPackage("aloft-deb", {"aloft"}, "a"), systemPackage("halide-deb", {"halide"}, "h")}, InstallScope::system,
        true));
    EXPECT_EQ(elevated.status, N::installed);
    EXPECT_EQ(allowed.process.debianRuns, 1);
    // Both descriptors are still open when the elevated Debian run receives them.
    EXPECT_EQ(allowed.process.receivedOpen, 2u);

    // Without pkexec or dpkg the request fails whatever elevation allows.
    for (bool allow : {false, true})
    {
        Fixture unavailable;
        unavailable.authorisation.answer = DpkgAvailability::unavailable;
        auto const refused = unavailable.installer.apply(
            unavailable.request({systemPackage("aloft-deb", {"aloft"})}, InstallScope::system, allow));
        EXPECT_EQ(refused.status, N::failed);
        EXPECT_EQ(refused.products, (std::vector<ProductInstallResult> {{"aloft", P::failed}}));
        EXPECT_FALSE(unavailable.started());
    }
}

// A failed package fails its products, notAttempted leaves them unchanged, and a rollback marks
// them rolledBack. Trace "installed, failed": package a installed gives aloft installed, b failed
// gives vellum and halide failed, and c not attempted leaves lattice unchanged. A missing,
// repeated or out-of-range report fails the whole request. The products it leaves unreported stay
// unchanged.
TEST(LinuxNativeInstaller, MapsTheAdaptersOutcomePerPackageAndProduct)
{
    // Three packages: a (aloft), b (halide, vellum), c (lattice); products
    // requested in another order than the packages.
    std::vector<std::string> const products {"vellum", "lattice", "aloft", "halide"};
    struct Case
    {
        char const* what;
        std::vector<LinuxPackageOutcome> outcomes;
        bool elevated;
        NativeInstallStatus status;
        std::vector<ProductInstallStatus> perProduct; // in the order of products
    };
    std::vector<Case> const cases = {
        {"all installed", {{0, S::installed}, {1, S::installed}, {2, S::installed}}, false, N::installed,
         {P::installed, P::installed, P::installed, P::installed}},
        {"installed, failed", {{0, S::installed}, {1, S::failed}, {2, S::notAttempted}}, false, N::failed,
         {P::failed, P::unchanged, P::installed, P::failed}},
        {"failed, not attempted", {{0, S::failed}, {1, S::notAttempted}, {2, S::notAttempted}}, false, N::failed,
         {P::unchanged, P::unchanged, P::failed, P::unchanged}},
        {"rolled back second", {{0, S::installed}, {1, S::rolledBack}, {2, S::notAttempted}}, false, N::rolledBack,
         {P::rolledBack, P::unchanged, P::installed, P::rolledBack}},
        {"rollback failed", {{0, S::rollbackFailed}, {1, S::notAttempted}, {2, S::notAttempted}}, false,
         N::rollbackFailed, {P::unchanged, P::unchanged, P::failed, P::unchanged}},
        {"not authorised, elevated", {{0, S::notAuthorised}, {1, S::notAttempted}, {2, S::notAttempted}}, true,
         N::notAuthorised, {P::unchanged, P::unchanged, P::unchanged, P::unchanged}},
        {"not authorised, per user", {{0, S::notAuthorised}, {1, S::notAttempted}, {2, S::notAttempted}}, false,
         N::failed, {P::unchanged, P::unchanged, P::failed, P::unchanged}},
        {"out of order", {{2, S::installed}, {0, S::installed}, {1, S::installed}}, false, N::installed,
         {P::installed, P::installed, P::installed, P::installed}},
        {"nothing attempted", {{0, S::notAttempted}, {1, S::notAttempted}, {2, S::notAttempted}}, false, N::failed,
         {P::unchanged, P::unchanged, P::unchanged, P::unchanged}},
        {"a package reported twice", {{0, S::installed}, {0, S::installed}, {2, S::installed}}, false, N::failed,
         {P::unchanged, P::installed, P::installed, P::unchanged}},
        {"a package omitted", {{0, S::installed}, {1, S::installed}}, false, N::failed,
         {P::installed, P::unchanged, P::installed, P::installed}},
        {"an index past the end", {{0, S::installed}, {1, S::installed}, {3, S::installed}}, false, N::failed,
         {P::installed, P::unchanged, P::installed, P::installed}},
    };
    std::vector<ResolvedPackage> packages {
        {handle(1), directivePackage("a", "a", {"aloft"})},
        {handle(2), directivePackage("b", "b", {"halide", "vellum"})},
        {handle(3), directivePackage("c", "c", {"lattice"})},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // {c.outcomes} builds the adapter's result from the outcome list alone.
        auto const result = LinuxNativeInstaller::mapped({c.outcomes}, packages, products, c.elevated);
        EXPECT_EQ(result.status, c.status);
        ASSERT_EQ(result.products.size(), products.size());
        for (std::size_t i = 0; i < products.size(); ++i)
        {
            EXPECT_EQ(result.products[i].productId, products[i]);
            EXPECT_EQ(result.products[i].status, c.perProduct[i]) << products[i];
        }
    }
    // A requested product that no package names.
    std::vector<std::string> const extra {"aloft", "product-1"};
    auto const result = LinuxNativeInstaller::mapped({{{0, S::installed}, {1, S::installed}, {2, S::installed}}},
                                                     packages, extra, false);
    // product-1 is in the catalogue but no package names it, so it is failed even though every
    // package installed.
    EXPECT_EQ(result.products[1].status, P::failed);
}

// User-scope packages go to the generic run without an availability query; the run sees the
// transaction id and product ids in request order, and its per-index answer is mapped back to
// products.
TEST(LinuxNativeInstaller, HandsUserPackagesToTheGenericRunAndMapsItsAnswer)
{
    Fixture f;
    f.process.answer = [](LinuxProcessRequest const& request) {
        EXPECT_EQ(request.transactionId, "transaction-1");
        EXPECT_EQ(request.productIds, (std::vector<std::string> {"aloft", "halide"}));
        return LinuxProcessResult {{{0, S::installed}, {1, S::failed}}};
    };
    auto const result = f.installer.apply(
        f.request({userPackage("aloft-linux", {"aloft"}, "a"), userPackage("halide-linux", {"halide"}, "h")}));
    EXPECT_EQ(result.status, N::failed);
    EXPECT_EQ(result.products, (std::vector<ProductInstallResult> {{"aloft", P::installed}, {"halide", P::failed}}));
    EXPECT_EQ(f.process.genericRuns, 1);
    EXPECT_EQ(f.authorisation.calls, 0);
}

TEST(LinuxNativeInstaller, VerifyForwardsToThePlatformCheck)
{
    struct Refusing final : PlatformSignatureVerifier
    {
        bool verify(std::filesystem::path const&, std::string_view signature) const override
        {
            return signature == "yes";
        }
    } platform;
    CountingProcess process;
    CountingAuthorisation authorisation;
    // No package check and an empty catalogue are enough for signature checks, which go straight
    // to the platform verifier.
    LinuxNativeInstaller installer(process, authorisation, platform, {}, {});
    EXPECT_TRUE(installer.verify("/x", "yes"));
    EXPECT_FALSE(installer.verify("/x", "no"));
    auto package = directivePackage("a", "a", {"aloft"});
    package.platformSignature = "yes";
    // verifyPackage checks the package's own platformSignature against the given path.
    EXPECT_TRUE(installer.verifyPackage(package, "/x"));
}

// An installer built with an empty package check fails every apply and starts no run; f only
// supplies the request's source.
TEST(LinuxNativeInstaller, RefusesEveryPackageWithoutAPackageCheck)
{
    CountingProcess process;
    CountingAuthorisation authorisation;
    StubPlatform platform;
    LinuxNativeInstaller installer(process, authorisation, platform, {}, knownIds());
    Fixture f;
    auto const result = installer.apply(f.request({userPackage("aloft-linux", {"aloft"})}));
    EXPECT_EQ(result.status, N::failed);
    EXPECT_EQ(process.genericRuns, 0);
}

}
