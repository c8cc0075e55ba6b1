// The system manifest lives at a fixed path under /opt. These tests give a
// child process its own mount namespace with a fresh tmpfs over /opt, so the
// real path is used and the machine's /opt is never touched.

#include "update/install/InstalledProductInventory.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qw::update;
using qw::test::withPrivateOpt;

namespace {

// Wraps comma-joined entry objects in the products array with the schema tag.
std::string manifestOf(std::string const& entries)
{
    return "{\"products\":[" + entries + "],\"schema\":\"quarrow.works.installed-products.v1\"}";
}

// Only the id, scope and mechanism vary; the other fields match the fixed values productIn
// expects.
std::string entry(std::string const& id, std::string const& scope, std::string const& mechanism)
{
    return "{\"productId\":\"" + id + "\",\"version\":\"1.2.3\",\"platform\":\"linux\",\"architecture\":\"x86_64\","
           "\"format\":\"VST3\",\"installMechanism\":\"" + mechanism + "\",\"installScope\":\"" + scope + "\"}";
}

// The file is owned by owner with group 0. By default it is root-owned with mode 0644, which
// passes the system manifest's ownership rules. It throws instead of letting a case run with the
// wrong owner or mode.
void place(std::filesystem::path const& path, std::string const& text, uid_t owner = 0, mode_t mode = 0644)
{
    std::filesystem::create_directories(path.parent_path());
    qw::test::writeFile(path, text);
    if (::chown(path.c_str(), owner, 0) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("could not set the manifest's owner or mode");
}

// The expected product for an entry, with the same fixed version, platform, architecture and
// format.
InstalledProduct productIn(std::string id, InstallScope scope, InstallMechanism mechanism)
{
    return {std::move(id), "1.2.3", Platform::linux, Architecture::x86_64, PluginFormat::VST3, mechanism, scope};
}

}

TEST(SystemManifest, IsReadAtItsRealPathWithItsOwnRules)
{
    // A private mount namespace with a tmpfs over /opt needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";

    qw::test::TempDir dir;
    std::string const userHome = (dir / "home").string();
    // The last path returned for a home is used as that home's user manifest.
    std::filesystem::path const userManifest = installedProductManifests(userHome.c_str()).back();
    auto const system = std::filesystem::path(systemManifestPath);
    auto const systemEntries = entry("aloft", "system", "apt") + "," + entry("vellum", "system", "generic");

    struct Case
    {
        char const* what;
        std::function<void()> setup;
        char const* home;
        InventoryStatus status;
        std::vector<InstalledProduct> products;
    };
    // A nullptr home reads only the system side. Every failing case expects an empty product list,
    // so one bad manifest voids the whole inventory.
    Case const cases[] = {
        {"no manifest at all", [] {}, userHome.c_str(), InventoryStatus::ok, {}},
        {"root-owned system manifest", [&] { place(system, manifestOf(systemEntries)); }, nullptr, InventoryStatus::ok,
         {productIn("aloft", InstallScope::system, InstallMechanism::apt),
          productIn("vellum", InstallScope::system, InstallMechanism::generic)}},
        {"system and user manifests",
         [&] {
             place(system, manifestOf(entry("aloft", "system", "apt")));
             place(userManifest, manifestOf(entry("halide", "user", "generic")), ::geteuid());
         },
         userHome.c_str(), InventoryStatus::ok,
         {productIn("aloft", InstallScope::system, InstallMechanism::apt),
          productIn("halide", InstallScope::user, InstallMechanism::generic)}},
        {"user scope in the system manifest", [&] { place(system, manifestOf(entry("aloft", "user", "generic"))); },
         nullptr, InventoryStatus::invalidRegistration, {}},
        {"system manifest not owned by root", [&] { place(system, manifestOf(systemEntries), 1000); }, nullptr,
         InventoryStatus::invalidRegistration, {}},
        {"group-writable system manifest", [&] { place(system, manifestOf(systemEntries), 0, 0664); }, nullptr,
         InventoryStatus::invalidRegistration, {}},
        {"one product in both manifests",
         [&] {
             place(system, manifestOf(entry("aloft", "system", "apt")));
             place(userManifest, manifestOf(entry("aloft", "user", "generic")), ::geteuid());
         },
         userHome.c_str(), InventoryStatus::conflictingRegistration, {}},
        {"bad user manifest after a good system one",
         [&] {
             place(system, manifestOf(entry("aloft", "system", "apt")));
             place(userManifest, manifestOf(entry("halide", "user", "apt")), ::geteuid());
         },
         userHome.c_str(), InventoryStatus::invalidRegistration, {}},
        {"home below /opt is a system manifest",
         [&] {
             // A manifest under a home below /opt counts as a system manifest, so system-scope
             // entries pass and user-scope entries fail.
             place(installedProductManifests("/opt/home/user").back(), manifestOf(entry("aloft", "system", "apt")));
         },
         "/opt/home/user", InventoryStatus::ok, {productIn("aloft", InstallScope::system, InstallMechanism::apt)}},
        {"home below /opt with user entries",
         [&] {
             place(installedProductManifests("/opt/home/user").back(), manifestOf(entry("aloft", "user", "generic")));
         },
         "/opt/home/user", InventoryStatus::invalidRegistration, {}},
        {"linked directory under /opt, no manifest",
         [&] {
             std::filesystem::create_directories("/opt/elsewhere/manifests");
             // A linked directory on the system path is refused even though no manifest file
             // exists there.
             std::filesystem::create_directory_symlink("/opt/elsewhere", "/opt/quarrow-works");
         },
         nullptr, InventoryStatus::invalidRegistration, {}},
        {"linked manifests directory",
         [&] {
             place("/opt/elsewhere/installed-products.json", manifestOf(systemEntries));
             std::filesystem::create_directories("/opt/quarrow-works");
             std::filesystem::create_directory_symlink("/opt/elsewhere", "/opt/quarrow-works/manifests");
         },
         nullptr, InventoryStatus::invalidRegistration, {}},
    };

    for (auto const& c : cases)
    {
        // The home lives in the real temp dir, not under the private /opt. Clearing it keeps a
        // user manifest from one case out of the next, while /opt starts fresh in each child.
        std::filesystem::remove_all(dir / "home");
        // Runs the case in a child with its own /opt. It returns 0 on a full match, 10 + the
        // status when the status differs and 1 when only the products differ.
        int const result = withPrivateOpt([&] {
            c.setup();
            auto const inventory = buildInstalledProductInventory(
                FilePackageRegistrationAdapter(installedProductManifests(c.home)));
            if (inventory.status != c.status)
                return 10 + (int) inventory.status;
            return inventory.products == c.products ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << c.what << " (10 + status: the status differs; 1: the products differ)";
    }
}
