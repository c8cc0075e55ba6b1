/*
 * Tests the installed-product inventory: the catalogue table's shape, reading user manifests from
 * disk while refusing unsafe files, links, FIFOs and malformed JSON, the builder that checks
 * versions, merges duplicates, sorts and caps the products, and how a home directory maps to
 * manifest paths. The UserManifest fixture writes a manifest under a temporary home and reads it
 * back through FilePackageRegistrationAdapter and buildInstalledProductInventory. ListAdapter
 * hands registrations straight to the builder, so its rules are tested without any file. Each
 * manifest file's mode is set with chmod after writing, because the reader refuses group- or
 * other-writable files.
 */
#include "update/install/InstalledProductInventory.h"
#include "update/install/ProductCatalogue.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qw::update;
using Inventory = InventoryStatus;

namespace {

// Its defaults describe one valid user-scope Linux entry for "aloft"; a test changes single fields
// with designated initializers to build each bad case.
struct Entry
{
    std::string productId = "aloft";
    std::string version = "1.0.0";
    std::string scope = "user";
    std::string mechanism = "generic";
    std::string platform = "linux";
    std::string architecture = "x86_64";
    std::string format = "VST3";

    // Joined by plain concatenation with no escaping, so quotes, backslashes and control bytes in
    // a field reach the manifest raw; the raw-tab and unknown-escape cases depend on this.
    std::string json() const
    {
        return "{\"productId\":\"" + productId + "\",\"version\":\"" + version + "\",\"platform\":\"" + platform
            + "\",\"architecture\":\"" + architecture + "\",\"format\":\"" + format + "\",\"installMechanism\":\""
            + mechanism + "\",\"installScope\":\"" + scope + "\"}";
    }
};

// An empty list gives "products":[], which the reader refuses (the "no products" case).
std::string manifest(std::vector<Entry> const& entries)
{
    std::string products;
    for (auto const& e : entries)
        products += (products.empty() ? "" : ",") + e.json();
    return "{\"schema\":\"quarrow.works.installed-products.v1\",\"products\":[" + products + "]}";
}

// The record a default Entry should read back as, with fields in the order id, version, platform,
// architecture, format, mechanism, scope.
InstalledProduct installedProduct(std::string id, std::string version = "1.0.0",
                         InstallScope scope = InstallScope::user,
                         InstallMechanism mechanism = InstallMechanism::generic)
{
    return {std::move(id), std::move(version), Platform::linux, Architecture::x86_64, PluginFormat::VST3,
            mechanism, scope};
}

// A home directory in a temporary directory, holding the user manifest.
class UserManifest : public ::testing::Test
{
protected:
    // Creates the manifest's parent directories so that write can create the file itself.
    UserManifest() { std::filesystem::create_directories(path.parent_path()); }

    // The mode is applied after the write; the default 0644 leaves the file writable by its owner
    // only, which the reader requires.
    InstalledProductInventory write(std::string const& text, mode_t mode = 0644)
    {
        qw::test::writeFile(path, text);
        ::chmod(path.c_str(), mode);
        return read();
    }
    InstalledProductInventory read() const
    {
        // Reads through one manifest path only, so the system manifest never takes part.
        return buildInstalledProductInventory(FilePackageRegistrationAdapter({path}));
    }

    qw::test::TempDir dir;
    std::filesystem::path home = dir / "home";
    // Members initialize in declaration order, so home exists before path is computed from it;
    // reordering these fields would read an empty home.
    std::filesystem::path path = installedProductManifests(home.c_str()).back();
};

// Registrations handed over as they are, to drive the builder alone.
struct ListAdapter final : PackageRegistrationAdapter
{
    // Returns the list exactly as given, including duplicates and blank records.
    explicit ListAdapter(std::vector<InstalledProduct> products) : list(std::move(products)) {}
    std::vector<InstalledProduct> registrations() const override { return list; }
    std::vector<InstalledProduct> list;
};

}

// 52 rows sorted by SKU then product id: 26 rows where a product is its own SKU, plus 26 rows of a
// single bundle SKU that lists every one of those products.
TEST(ProductCatalogue, HasTheDeploymentShape)
{
    ASSERT_EQ(catalogueSkuProducts.size(), 52u);
    for (std::size_t i = 1; i < catalogueSkuProducts.size(); ++i)
    {
        auto const& a = catalogueSkuProducts[i - 1];
        auto const& b = catalogueSkuProducts[i];
        EXPECT_TRUE(a.sku < b.sku || (a.sku == b.sku && a.productId < b.productId)) << i;
    }
    std::set<std::string_view> ownSkus;
    std::set<std::string_view> bundleSkus;
    std::set<std::string_view> bundled;
    for (auto const& row : catalogueSkuProducts)
    {
        if (row.sku == row.productId)
            ownSkus.insert(row.productId);
        else
        {
            bundleSkus.insert(row.sku);
            bundled.insert(row.productId);
        }
    }
    auto const ids = catalogueProductIds();
    EXPECT_EQ(ids.size(), 26u);
    EXPECT_EQ(ownSkus.size(), 26u);
    EXPECT_EQ(bundleSkus.size(), 1u);
    EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()), ownSkus);
    EXPECT_EQ(bundled, ownSkus);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_TRUE(ownSkus.count("aloft"));
    EXPECT_FALSE(ownSkus.count("quarrow-works-common"));
}

TEST_F(UserManifest, ReadsAValidManifest)
{
    auto const inventory = write(manifest({{}, {.productId = "vellum", .version = "0.10.0"}}));
    EXPECT_EQ(inventory.status, Inventory::ok);
    EXPECT_EQ(inventory.products, (std::vector {installedProduct("aloft"), installedProduct("vellum", "0.10.0")}));
}

TEST_F(UserManifest, RefusesUnsafeFiles)
{
    auto const valid = manifest({{}});
    // Pads the valid text with trailing spaces to exactly 65536 bytes, so the first check lands on
    // the limit and the next one a byte past it.
    std::string const padded = valid + std::string(65536 - valid.size(), ' ');
    EXPECT_EQ(write(padded).status, Inventory::ok) << "65536 bytes";
    EXPECT_EQ(write(padded + " ").status, Inventory::invalidRegistration) << "65537 bytes";
    EXPECT_EQ(write("").status, Inventory::invalidRegistration) << "empty";
    EXPECT_EQ(write("{").status, Inventory::invalidRegistration) << "one byte";
    EXPECT_EQ(write(valid, 0664).status, Inventory::invalidRegistration) << "group-writable";
    EXPECT_EQ(write(valid, 0646).status, Inventory::invalidRegistration) << "other-writable";
    // Owner-only permissions are enough; read-only is accepted.
    EXPECT_EQ(write(valid, 0400).status, Inventory::ok) << "read-only";

    ASSERT_EQ(write(valid).status, Inventory::ok);
    // Only root may change the owner; the file is given back to owner 0 so the later removals and
    // reads run as before.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(::chown(path.c_str(), 12345, (gid_t) -1), 0);
        EXPECT_EQ(read().status, Inventory::invalidRegistration) << "foreign owner";
        ASSERT_EQ(::chown(path.c_str(), 0, (gid_t) -1), 0);
    }

    // A directory, a FIFO and a missing file are tried at the same path; missing counts as nothing
    // installed, not as an error.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(read().status, Inventory::invalidRegistration) << "a directory";
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(read().status, Inventory::invalidRegistration) << "a FIFO";
    std::filesystem::remove(path);
    EXPECT_EQ(read().status, Inventory::ok) << "missing";
    EXPECT_TRUE(read().products.empty());
}

// A FIFO swapped in for the manifest between the type check and the open must
// not block the reader. A child reads the inventory over and over while the
// test exchanges the manifest and a FIFO; the child has a deadline, so a
// blocked open fails the test instead of hanging it.
TEST_F(UserManifest, FifoSwappedInDuringTheReadNeverBlocks)
{
    // The pipe carries the child's two counters back to the parent once the child's loop ends.
    auto const valid = manifest({{}});
    ASSERT_EQ(write(valid).status, Inventory::ok);
    auto const fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    // Both the child's read loop and the parent's swap loop run for this long, so they overlap.
    auto const swapping = std::chrono::seconds(1);
    int counts[2];
    ASSERT_EQ(::pipe(counts), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(counts[0]);
        // The child exits 1 on any other result and 2 if the counters cannot be written whole, so
        // the exit status alone tells the parent the reads behaved.
        std::uint32_t totals[2] = { 0, 0 }; // records, invalid
        auto const until = std::chrono::steady_clock::now() + swapping;
        while (std::chrono::steady_clock::now() < until)
        {
            auto const inventory = read();
            // A read must give either the full record or invalid with no products; a partial or
            // blocked result is a failure.
            if (inventory.status == Inventory::ok && inventory.products == std::vector { installedProduct("aloft") })
                ++totals[0];
            else if (inventory.status == Inventory::invalidRegistration && inventory.products.empty())
                ++totals[1];
            else
                ::_exit(1);
        }
        ::_exit(::write(counts[1], totals, sizeof totals) == (ssize_t) sizeof totals ? 0 : 2);
    }
    ::close(counts[1]);

    // Counted only so the run can be recorded beside the number of reads.
    std::uint64_t exchanges = 0;
    auto const until = std::chrono::steady_clock::now() + swapping;
    while (std::chrono::steady_clock::now() < until)
    {
        // RENAME_EXCHANGE swaps the two names in one step, so the manifest path always names
        // either the regular file or the FIFO and is never missing.
        ASSERT_EQ(::renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE), 0);
        ++exchanges;
    }

    int status = 0;
    pid_t ended = 0;
    // Five seconds beyond the one-second swap window; a child still running then is taken to be
    // stuck in an open of the FIFO.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A stuck child is killed and reaped before failing, so the test ends instead of hanging.
    if (ended == 0)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(counts[0]);
        FAIL() << "a read blocked on the FIFO";
    }
    std::uint32_t totals[2] = { 0, 0 };
    // The child has exited, so its eight bytes are already in the pipe and this read does not
    // wait.
    auto const got = ::read(counts[0], totals, sizeof totals);
    ::close(counts[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every read gives the records or invalid";
    ASSERT_EQ(got, (ssize_t) sizeof totals);
    RecordProperty("reads", std::to_string(totals[0] + totals[1]));
    RecordProperty("exchanges", std::to_string(exchanges));
    // Both counts above zero show the reads really met each side of the swap, not just one.
    EXPECT_GT(totals[0], 0u) << "reads that met the manifest";
    EXPECT_GT(totals[1], 0u) << "reads that met the FIFO";
}

// A link at the manifest itself, at its directory, and at the home are each refused.
TEST_F(UserManifest, RefusesSymbolicLinksAnywhereOnThePath)
{
    auto const valid = manifest({{}});
    auto const real = dir / "real.json";
    qw::test::writeFile(real, valid);
    ::chmod(real.c_str(), 0644);
    std::filesystem::create_symlink(real, path);
    EXPECT_EQ(read().status, Inventory::invalidRegistration) << "linked manifest";
    std::filesystem::remove(path);

    // A linked directory on the way, with and without a manifest behind it.
    auto const manifests = path.parent_path();
    // The real manifest directory is moved aside and replaced by a link to it, then moved back so
    // the plain path reads ok again.
    auto const elsewhere = dir / "elsewhere";
    std::filesystem::rename(manifests, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, manifests);
    EXPECT_EQ(read().status, Inventory::invalidRegistration) << "linked parent, no manifest";
    qw::test::writeFile(elsewhere / "installed-products.json", valid);
    EXPECT_EQ(read().status, Inventory::invalidRegistration) << "linked parent";
    std::filesystem::remove(manifests);
    std::filesystem::rename(elsewhere, manifests);
    EXPECT_EQ(read().status, Inventory::ok);

    // The home is reached through a link; the real files behind it are valid, so only the link
    // causes the refusal.
    auto const linkedHome = dir / "linked-home";
    std::filesystem::create_directory_symlink(home, linkedHome);
    EXPECT_EQ(buildInstalledProductInventory(
                  FilePackageRegistrationAdapter({installedProductManifests(linkedHome.c_str()).back()})).status,
              Inventory::invalidRegistration) << "linked home";
}

TEST_F(UserManifest, RefusesMalformedText)
{
    // A complete valid entry and the opening of a valid manifest, from which the cases below are
    // built by splicing.
    std::string const entry = Entry {}.json();
    std::string const head = "{\"schema\":\"quarrow.works.installed-products.v1\",";
    struct Case { char const* what; std::string text; };
    // Each case must come out as invalidRegistration: bad UTF-8, duplicate keys even when spelled
    // with escapes, loose JSON syntax, too deep nesting, a wrong key set or values outside what a
    // user-scope Linux manifest allows.
    Case const cases[] = {
        {"not UTF-8", manifest({{.version = "1.0.0\xff"}})},
        {"overlong", manifest({{.productId = "al\xc0\x80oft"}})},
        {"surrogate", manifest({{.productId = "al\xed\xa0\x80oft"}})},
        {"NUL byte", manifest({{.productId = std::string("al\0oft", 6)}})},
        {"duplicate key", head + "\"schema\":\"quarrow.works.installed-products.v1\",\"products\":[" + entry + "]}"},
        {"escaped duplicate key", head + "\"sch\\u0065ma\":\"x\",\"products\":[" + entry + "]}"},
        {"duplicate key in an entry",
         head + "\"products\":[" + entry.substr(0, entry.size() - 1) + ",\"version\":\"1.0.0\"}]}"},
        {"unknown escape", manifest({{.productId = "al\\oft"}})},
        {"raw tab in a string", manifest({{.productId = "al\toft"}})},
        {"trailing comma in array", head + "\"products\":[" + entry + ",]}"},
        {"trailing comma in object", head + "\"products\":[" + entry + "],}"},
        {"text after the document", manifest({{}}) + "x"},
        {"second document", manifest({{}}) + "{}"},
        {"deep nesting", std::string(65535, '[')},
        {"nine levels", head + "\"products\":[" + entry + "],\"x\":[[[[[[[[1]]]]]]]]}"},
        {"not an object", "[" + manifest({{}}) + "]"},
        {"missing schema", "{\"products\":[" + entry + "]}"},
        {"extra key", head + "\"products\":[" + entry + "],\"extra\":1}"},
        {"wrong schema", "{\"schema\":\"quarrow.works.installed-products.v2\",\"products\":[" + entry + "]}"},
        {"products not an array", head + "\"products\":" + entry + "}"},
        {"no products", manifest({})},
        {"65 products", manifest(std::vector<Entry>(65))},
        {"entry missing a key", head + "\"products\":[{\"productId\":\"aloft\"}]}"},
        {"entry with an extra key", head + "\"products\":[" + entry.substr(0, entry.size() - 1) + ",\"x\":\"y\"}]}"},
        {"entry not an object", head + "\"products\":[\"aloft\"]}"},
        {"number value", head + "\"products\":[{\"productId\":\"aloft\",\"version\":1,\"platform\":\"linux\","
                                "\"architecture\":\"x86_64\",\"format\":\"VST3\",\"installMechanism\":\"generic\","
                                "\"installScope\":\"user\"}]}"},
        {"macos", manifest({{.platform = "macos"}})},
        {"universal2", manifest({{.architecture = "universal2"}})},
        {"AU", manifest({{.format = "AU"}})},
        {"unknown platform", manifest({{.platform = "Linux"}})},
        {"installer", manifest({{.mechanism = "installer"}})},
        {"apt in a user manifest", manifest({{.mechanism = "apt"}})},
        {"system scope in a user manifest", manifest({{.scope = "system"}})},
        {"unknown scope", manifest({{.scope = "global"}})},
        {"product outside the catalogue", manifest({{.productId = "quarrow-works-common"}})},
    };
    for (auto const& c : cases)
        EXPECT_EQ(write(c.text).status, Inventory::invalidRegistration) << c.what;

    // Leading and trailing space, tab, CR, LF, vertical tab and form feed are all accepted around
    // the document.
    EXPECT_EQ(write(" \t\r\n\v\f" + manifest({{}}) + " \n").status, Inventory::ok) << "whitespace around";
    // The top object plus seven brackets makes eight levels and passes the syntax check, while the
    // "nine levels" case above is refused, so eight is the deepest allowed; the unknown "x" key
    // still fails it here.
    EXPECT_EQ(write(head + "\"products\":[" + entry + "],\"x\":[[[[[[[1]]]]]]]}").status,
              Inventory::invalidRegistration) << "eight levels pass the syntax pass, the key set still refuses";
}

TEST(InventoryBuilder, ChecksVersionsIdsAndMergesDuplicates)
{
    struct Case { char const* what; std::vector<InstalledProduct> list; Inventory status; std::size_t count; };
    // Puts an unknown id between two versions of aloft; whether invalid or conflicting is reported
    // depends on where the outsider sorts against "aloft".
    auto conflicting = [](std::string outsider) {
        return std::vector {installedProduct("aloft", "1.0.0"), installedProduct(outsider), installedProduct("aloft", "1.0.1")};
    };
    // "aaa" sorts before "aloft" and yields invalid, "zzz" after it and yields conflicting, so the
    // problem met first in sorted order sets the status and no products are kept either way.
    Case const cases[] = {
        {"nothing registered", {}, Inventory::ok, 0},
        {"same entry twice", {installedProduct("aloft"), installedProduct("aloft")}, Inventory::ok, 1},
        {"different version", {installedProduct("aloft", "1.0.0"), installedProduct("aloft", "1.0.1")}, Inventory::conflictingRegistration, 0},
        {"different scope", {installedProduct("aloft"), installedProduct("aloft", "1.0.0", InstallScope::system, InstallMechanism::apt)},
         Inventory::conflictingRegistration, 0},
        {"outsider sorting before a conflict", conflicting("aaa"), Inventory::invalidRegistration, 0},
        {"outsider sorting after a conflict", conflicting("zzz"), Inventory::conflictingRegistration, 0},
        {"blank record of an invalid manifest", {InstalledProduct {}}, Inventory::invalidRegistration, 0},
        {"0.10.0", {installedProduct("aloft", "0.10.0")}, Inventory::ok, 1},
        {"01.2.3", {installedProduct("aloft", "01.2.3")}, Inventory::invalidRegistration, 0},
        {"1.2", {installedProduct("aloft", "1.2")}, Inventory::invalidRegistration, 0},
        {"1.2.3.4", {installedProduct("aloft", "1.2.3.4")}, Inventory::invalidRegistration, 0},
        {"1.2.3-beta", {installedProduct("aloft", "1.2.3-beta")}, Inventory::invalidRegistration, 0},
        {"1..3", {installedProduct("aloft", "1..3")}, Inventory::invalidRegistration, 0},
        {" 1.2.3", {installedProduct("aloft", " 1.2.3")}, Inventory::invalidRegistration, 0},
        {"99999999999.0.0", {installedProduct("aloft", "99999999999.0.0")}, Inventory::ok, 1},
    };
    for (auto const& c : cases)
    {
        auto const inventory = buildInstalledProductInventory(ListAdapter(c.list));
        EXPECT_EQ(inventory.status, c.status) << c.what;
        EXPECT_EQ(inventory.products.size(), c.count) << c.what;
    }
}

TEST(InventoryBuilder, SortsAndLimitsTheProducts)
{
    // Four registrations with aloft twice come back as three, in id order.
    auto const sorted = buildInstalledProductInventory(
        ListAdapter({installedProduct("vellum"), installedProduct("aloft"), installedProduct("halide"), installedProduct("aloft")}));
    EXPECT_EQ(sorted.status, Inventory::ok);
    EXPECT_EQ(sorted.products, (std::vector {installedProduct("aloft"), installedProduct("halide"), installedProduct("vellum")}));

    // The 70 generated ids are passed as the known catalogue so they count as real products; 65
    // registered are too many and 64 is the largest count accepted.
    std::vector<std::string> known;
    std::vector<InstalledProduct> list;
    for (int i = 0; i < 70; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "product-%02d", i);
        known.push_back(id);
        if (i < 65)
            list.push_back(installedProduct(id));
    }
    EXPECT_EQ(buildInstalledProductInventory(ListAdapter(list), known).status, Inventory::tooManyProducts);
    list.pop_back();
    auto const full = buildInstalledProductInventory(ListAdapter(list), known);
    EXPECT_EQ(full.status, Inventory::ok);
    EXPECT_EQ(full.products.size(), 64u);
}

TEST_F(UserManifest, TwoManifestsAreReadInOrderAndMerged)
{
    // 65 distinct products across two manifests, each within its 64 entries.
    std::vector<std::string> known;
    std::vector<Entry> first;
    std::vector<Entry> second;
    // Even numbers go to the first manifest (33 ids) and odd ones to the second (32), each within
    // a single file's limit while together they make 65.
    for (int i = 0; i < 65; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "product-%02d", i);
        known.push_back(id);
        (i % 2 == 0 ? first : second).push_back({.productId = id});
    }
    auto const other = dir / "other.json";
    qw::test::writeFile(path, manifest(first));
    qw::test::writeFile(other, manifest(second));
    ::chmod(path.c_str(), 0644);
    ::chmod(other.c_str(), 0644);
    EXPECT_EQ(buildInstalledProductInventory(FilePackageRegistrationAdapter({path, other}), known).status,
              Inventory::tooManyProducts);
    // Removing one id leaves 64 in all; the files are then read in the opposite order and the
    // first product is still product-00, so the result is sorted whatever the manifest order.
    second.pop_back();
    qw::test::writeFile(other, manifest(second));
    auto const inventory = buildInstalledProductInventory(FilePackageRegistrationAdapter({other, path}), known);
    EXPECT_EQ(inventory.status, Inventory::ok);
    ASSERT_EQ(inventory.products.size(), 64u);
    EXPECT_EQ(inventory.products.front().productId, "product-00");

    // A bad second manifest drops what the first gave.
    qw::test::writeFile(other, "{}");
    auto const adapter = FilePackageRegistrationAdapter({path, other});
    EXPECT_EQ(adapter.registrations(), (std::vector {InstalledProduct {}}));
}

TEST(InstalledProductManifests, FollowHomeRules)
{
    // With no home only the system manifest is read; with a home the user manifest comes last.
    EXPECT_EQ(installedProductManifests(nullptr), (std::vector<std::filesystem::path> {systemManifestPath}));
    EXPECT_EQ(installedProductManifests("/home/user").back(),
              std::filesystem::path("/home/user/.local/opt/quarrow-works/manifests/installed-products.json"));

    qw::test::TempDir dir;
    auto const home = dir / "home";
    auto const real = installedProductManifests(home.c_str()).back();
    std::filesystem::create_directories(real.parent_path());
    qw::test::writeFile(real, manifest({{}}));
    ::chmod(real.c_str(), 0644);

    auto status = [](std::string const& homeText) {
        return buildInstalledProductInventory(
                   FilePackageRegistrationAdapter({installedProductManifests(homeText.c_str()).back()})).status;
    };
    EXPECT_EQ(status(home.string()), Inventory::ok);
    // Doubled slashes at the start and end of the home are accepted.
    EXPECT_EQ(status("/" + home.string() + "//"), Inventory::ok) << "repeated slashes";
    // An empty, relative, ".." or "." home is refused instead of resolved.
    EXPECT_EQ(status(""), Inventory::invalidRegistration) << "empty";
    EXPECT_EQ(status("relative/home"), Inventory::invalidRegistration) << "relative";
    EXPECT_EQ(status(home.string() + "/../home"), Inventory::invalidRegistration) << "dot-dot";
    EXPECT_EQ(status(dir.path().string() + "/./home"), Inventory::invalidRegistration) << "dot";
    // A home whose manifest directory does not exist reads as ok, like a missing manifest.
    EXPECT_EQ(status(home.string() + "/missing"), Inventory::ok) << "missing manifest";
}
