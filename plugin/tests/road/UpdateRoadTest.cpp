// The whole update road, once, in order: clicks in the Aloft editor (the host
// tool's editor mode in a real X window) carry updates through the updater
// service, the signing update server on 127.0.0.1:443, the download store,
// the verifiers, the installers, the install agent, the real pkexec and the
// real dpkg on a private copy of the package database.
//
// The test forks one child into new mount, network and pid namespaces. As
// their pid 1 it builds the machine the road needs (a fresh /proc, tmpfs over
// /opt, /var/cache, /var/log, /run and the polkit rules, the copied dpkg
// database, a passwd whose "nobody" lives in the test's home, the test CA,
// loopback up), starts the server, the system bus, polkitd and Xvfb as root,
// then the service, the editor session and short-lived clients as "nobody".
// Whatever ends the road, screenshots and logs are copied into the build
// tree, every process is ended by pid in reverse order, and pid 1's exit
// takes anything left with it.

#include "support/RuntimeFixtures.h"
#include "update/install_agent/tests/support/AgentTestSupport.h"

#include "update/install/InstallAgentLauncher.h"
#include "update/install/LinuxReleaseIdentity.h"
#include "plugin/updater/client/UpdaterClient.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/HostRunner.h"
#include "tests/support/PackageWriter.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdaterWorld.h"
#include "tests/support/UpdatesPanelProbes.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qw::update;
using Clock = std::chrono::steady_clock;
using qw::update::agenttest::cacheListing;
using qw::update::agenttest::dpkgState;
using R = juce::Rectangle<int>;

fs::path const builtService = QW_UPDATER_TEST_PROGRAM;
fs::path const builtAgent = QW_INSTALL_AGENT_TEST_COPY;
fs::path const outputDir = QW_ROAD_DIR;

constexpr uid_t user = qw::test::nobodyUid;
fs::path const cacheDir = "/var/cache/quarrow-works/native-installer";
fs::path const dpkgLog = "/var/log/dpkg.log";
fs::path const systemManifest = "/opt/quarrow-works/manifests/installed-products.json";
fs::path const vellumVersionFile = "/opt/quarrow-works/share/vellum.version";
fs::path const programs = "/opt/qw-road"; // the built programs, readable by "nobody"
fs::path const hangingMarker = "/run/qw-hanging-preinst";

constexpr int skipped = 200;

// Where the panel lays its sheet out in the 840 x 770 editor.
using qw::test::panel::box;
using qw::test::panel::boxShown;
using qw::test::panel::difference;
using qw::test::panel::primaryAt;
using qw::test::panel::rowY;
int const threeRow[] = {231, 359, 487}; // 122 wide
int const twoRow[] = {231, 423};        // 186 wide

std::string fileOr(fs::path const& path, std::string const& otherwise = "-")
{
    std::error_code error;
    return fs::exists(path, error) ? qw::test::readFile(path) : otherwise;
}

std::string modeOf(fs::path const& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%o %u", status.st_mode & 07777, status.st_uid);
    return text;
}

// The lines of dpkg's log that record a package reaching "installed".
std::vector<std::string> installedLines()
{
    std::vector<std::string> lines;
    std::istringstream in(fileOr(dpkgLog, ""));
    for (std::string line; std::getline(in, line);)
        if (line.find(" status installed vellum:") != std::string::npos)
            lines.push_back(line.substr(line.rfind(' ') + 1));
    return lines;
}

std::size_t count(std::string const& haystack, std::string const& needle)
{
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// One package the server offers and the signed download entry naming it.
struct Offer
{
    std::string id;
    std::string type;    // "deb" or "archive"
    std::string bytes;   // what the server sends
    std::string sha256;  // what the entry signs
    std::string inventory;
    std::string route;
};

std::string downloadEntry(Offer const& o)
{
    return "{\"id\":\"" + o.id + "\",\"url\":\"https://127.0.0.1" + o.route + "\",\"sha256\":\"" + o.sha256
           + "\",\"packageType\":\"" + o.type + "\",\"size\":" + std::to_string(o.bytes.size())
           + ",\"inventorySha256\":\"" + o.inventory + "\",\"platformSignature\":{\"identity\":\""
           + std::string(releaseIdentityText) + "\",\"kind\":\"none\"}}";
}

// A scenario offering each product at a version through one package.
std::string scenario(std::vector<std::tuple<std::string, std::string, Offer const*>> const& offers)
{
    std::string updates;
    for (auto const& [product, version, offer] : offers)
        updates += (updates.empty() ? "" : ",") + std::string("\"") + product + "\":{\"availableVersion\":\""
                   + version + "\",\"downloads\":[" + downloadEntry(*offer) + "]}";
    return "{\"updates\":{" + updates + "}}";
}

// "vellum" as the packager ships it: the program the install agent proves,
// a version file and its installed-products manifest entry, all under /opt.
qw::test::DebianPackage vellumPackage(std::string const& version, std::string const& healthProgram)
{
    using qw::test::TarEntry;
    qw::test::DebianPackage deb;
    deb.name = "vellum";
    deb.version = version;
    deb.files = {
        TarEntry::directory("opt/"),
        TarEntry::directory("opt/quarrow-works/"),
        TarEntry::directory("opt/quarrow-works/bin/"),
        TarEntry::file("opt/quarrow-works/bin/QuarrowWorksUpdater", healthProgram, 0755),
        TarEntry::directory("opt/quarrow-works/manifests/"),
        TarEntry::file("opt/quarrow-works/manifests/installed-products.json",
                       qw::test::manifestText({{"vellum", version, "system", "apt"}})),
        TarEntry::directory("opt/quarrow-works/share/"),
        TarEntry::file("opt/quarrow-works/share/vellum.version", version + "\n"),
    };
    return deb;
}

Offer debOffer(qw::test::DebianPackage const& deb, std::string const& route)
{
    Offer o;
    o.id = deb.name;
    o.type = "deb";
    o.bytes = deb.bytes();
    o.sha256 = qw::test::sha256Hex(o.bytes);
    o.inventory = qw::test::inventoryDigest(deb.files, true);
    o.route = route;
    return o;
}

// The per-user lifecycle script of this road (a packager's, not ours): it
// logs its run, unpacks the archive on descriptor 3 into ~/.vst3 and writes
// the user manifest entry of the version it installed.
char const lifecycleScript[] = R"PY(import json, os, sys, tarfile, time
here = os.path.dirname(os.path.abspath(__file__))
home = os.path.abspath(os.path.join(here, "..", "..", "..", "..", ".."))
with open(os.path.join(here, "lifecycle.log"), "a") as log:
    log.write(" ".join(sys.argv[1:]) + " %.3f\n" % time.time())
with tarfile.open(fileobj=os.fdopen(3, "rb"), mode="r:") as archive:
    archive.extractall(os.path.join(home, ".vst3"))
manifest = os.path.join(home, ".local/opt/quarrow-works/manifests/installed-products.json")
entry = {"productId": "aloft", "version": "1.1.0", "platform": "linux", "architecture": "x86_64",
         "format": "VST3", "installMechanism": "generic", "installScope": "user"}
with open(manifest + ".new", "w") as f:
    json.dump({"schema": "quarrow.works.installed-products.v1", "products": [entry]}, f)
os.chmod(manifest + ".new", 0o644)
os.replace(manifest + ".new", manifest)
)PY";

void chownTree(fs::path const& root)
{
    ::lchown(root.c_str(), user, user);
    for (auto const& entry : fs::recursive_directory_iterator(root))
        ::lchown(entry.path().c_str(), user, user);
}

void copyProgram(fs::path const& from, fs::path const& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

// What the screenshots show of the panel, read at hand-computed places
// (never text: the plug-in's components live in its own module, out of the
// host's reach, so the texts come from the service's snapshot instead).
R const chromeArea(461, 22, 39, 18);
// The sheet's status line and its first product row.
R const statusLine(213, 276, 414, 20);
R const productLine(213, 330, 414, 20);

// A primary face on the action row's button that starts at x.
bool primaryFace(juce::Image const& image, int x)
{
    return primaryAt(image, R(x, rowY, 122, 21));
}

// The action row by its primary face: three buttons (the primary at 487),
// two (at 423) or Close alone (no primary); 0 with the sheet closed.
int rowKind(juce::Image const& image)
{
    if (! boxShown(image))
        return 0;
    if (primaryFace(image, twoRow[1]))
        return 2;
    return primaryFace(image, threeRow[2]) ? 3 : 1;
}

struct Road
{
    qw::test::UpdaterWorld world;
    std::string problem;
    std::unique_ptr<qw::test::PrivatePolkit> polkit;
    std::unique_ptr<qw::test::TempDir> database;
    pid_t xvfb = -1;
    std::string display;
    std::unique_ptr<qw::test::RunningHost> editor;
    int hostExit = -1;
    fs::path shots;
    fs::path userAgentDir;
    fs::path bundle;          // ~/.vst3/Aloft.vst3
    std::vector<std::pair<std::string, double>> times;
    Clock::time_point started = Clock::now();

    std::map<std::string, Offer> offers;
    std::vector<qw::test::TarEntry> aloftFiles;

    Road() { problem = world.problem(); }

    // --- the machine ------------------------------------------------------

    std::string prepare()
    {
        if (! problem.empty())
            return problem;
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            return "cannot mount /proc in the pid namespace";
        for (char const* directory : {"/var/cache", "/var/log", "/tmp/.X11-unix"})
        {
            fs::create_directories(directory);
            if (auto const why = qw::test::mountTmpfs(directory); ! why.empty())
                return why;
        }
        ::chmod("/tmp/.X11-unix", 01777);

        database = std::make_unique<qw::test::TempDir>("qw-road-dpkg");
        if (! qw::test::mountTmpfs(database->path()).empty())
            return "no tmpfs for the dpkg database";
        auto const copied = qw::test::runProcess({"/bin/cp", "-a", "/var/lib/dpkg/.", database->path().string()});
        if (copied.exitCode != 0 || ! qw::test::bindOver(database->path(), "/var/lib/dpkg").empty())
            return "cannot copy the dpkg database";

        // "nobody" keeps its name and uid, with the road's home.
        auto const passwdCopy = world.temp / "passwd";
        qw::test::writeFile(passwdCopy, qw::test::passwdWithHome("nobody", world.home));
        ::chmod(passwdCopy.c_str(), 0644);
        if (auto const why = qw::test::bindOver(passwdCopy, "/etc/passwd"); ! why.empty())
            return why;

        copyProgram(builtService, programs / "QuarrowWorksUpdater-test");
        copyProgram(qw::test::builtAloftHost().program(), programs / "AloftHost");
        copyProgram(builtAgent, systemInstallAgent);
        userAgentDir = world.home / ".local/opt/quarrow-works/common/libexec";
        copyProgram(builtAgent, userAgentDir / "InstallAgent");
        qw::test::writeFile(userAgentDir / "lifecycle.py", lifecycleScript);

        fs::create_directories(fs::path(systemManifest).parent_path());
        qw::test::writeFile(systemManifest, qw::test::manifestText({{"vellum", "1.0.0", "system", "apt"}}));
        ::chmod(systemManifest.c_str(), 0644);

        if (auto const why = makeBundles(); ! why.empty())
            return why;

        // Manual mode: no scheduled check comes in between the road's own.
        fs::create_directories(world.serviceData());
        qw::test::writeFile(world.serviceData() / "updater.json", "{\"mode\":\"manual\",\"lastSuccessfulCheckUtc\":null}");
        ::chmod((world.serviceData() / "updater.json").c_str(), 0600);
        ::chmod(world.serviceData().c_str(), 0700);
        shots = world.home / "shots";
        fs::create_directories(shots);
        ::chmod(world.temp.path().c_str(), 0755);
        for (auto const& tree : {world.home, world.dataHome, world.runtimeDir})
            chownTree(tree);
        return {};
    }

    // Aloft 1.0.0 in ~/.vst3, and the files of 1.1.0: the built bundle
    // (without debug sections) whose one "1.0.0" string reads "1.1.0".
    std::string makeBundles()
    {
        fs::path const built = fs::path(qw::test::builtAloftHost().bundle());
        bundle = world.home / ".vst3" / "Aloft.vst3";
        fs::create_directories(bundle.parent_path());
        fs::copy(built, bundle, fs::copy_options::recursive);
        auto const module = bundle / "Contents/x86_64-linux/Aloft.so";
        auto const stripped = qw::test::runProcess({"/usr/bin/strip", "--strip-debug", module.string()});
        if (stripped.exitCode != 0)
            return "strip failed: " + stripped.errors;
        for (auto const& entry : fs::recursive_directory_iterator(bundle))
        {
            if (! entry.is_regular_file())
                continue;
            auto const name = "Aloft.vst3/" + fs::relative(entry.path(), bundle).string();
            auto data = qw::test::readFile(entry.path());
            if (entry.path() == module)
            {
                auto const n = count(data, std::string("1.0.0\0", 6));
                if (n != 1)
                    return "the module holds \"1.0.0\" " + std::to_string(n) + " times, not once";
                data.replace(data.find(std::string("1.0.0\0", 6)), 5, "1.1.0");
            }
            aloftFiles.push_back(qw::test::TarEntry::file(name, data, (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644));
        }
        return {};
    }

    // The display is for the editor; a road driven by clients alone runs without one.
    std::string startDaemons(bool withDisplay = true)
    {
        polkit = std::make_unique<qw::test::PrivatePolkit>(qw::test::PrivatePolkit::Rule {systemInstallAgent});
        if (! polkit->problem().empty())
            return "private polkit: " + polkit->problem();
        if (withDisplay)
            if (auto const why = startDisplay(); ! why.empty())
                return why;
        return startServerAndService();
    }

    std::string startDisplay()
    {
        // The X server takes every cookie of its auth file whatever display
        // it names; the clients look theirs up by the display number, added
        // once the server has chosen it.
        auto const cookie = qw::test::runProcess({"/usr/bin/mcookie"}).output.substr(0, 32);
        auto const auth = xauthority().string();
        if (cookie.size() != 32
            || qw::test::runProcess({"/usr/bin/xauth", "-f", auth, "add", ":0", ".", cookie}).exitCode != 0)
            return "no X auth file";
        int pipe[2];
        if (::pipe(pipe) != 0)
            return "no pipe";
        std::string const fd = std::to_string(pipe[1]);
        auto const log = (world.temp / "xvfb.log").string();
        char const* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-auth", auth.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        auto const spawned = ::posix_spawn(&xvfb, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0)
        {
            xvfb = -1;
            ::close(pipe[0]);
            return "Xvfb did not start";
        }
        pollfd ready {pipe[0], POLLIN, 0};
        char number[16] {};
        if (::poll(&ready, 1, 20000) != 1 || ::read(pipe[0], number, sizeof number - 1) <= 0)
        {
            ::close(pipe[0]);
            return "Xvfb named no display";
        }
        ::close(pipe[0]);
        display = ":" + std::string(number).substr(0, std::string(number).find('\n'));
        if (qw::test::runProcess({"/usr/bin/xauth", "-f", auth, "add", display, ".", cookie}).exitCode != 0)
            return "no X auth entry for " + display;
        ::chown(auth.c_str(), user, user); // the host's, as "nobody"
        return {};
    }

    std::string startServerAndService()
    {
        std::string routes;
        makeOffers();
        for (auto const& [name, offer] : offers)
        {
            qw::test::OfferedPackage served;
            served.bytes = offer.bytes;
            served.sha256 = qw::test::sha256Hex(offer.bytes);
            served.route = offer.route;
            routes += (routes.empty() ? "" : ",") + qw::test::packageRoute(world, served);
        }
        world.setScenario("{}");
        world.startUpdateServer(routes);

        world.startService("/usr/bin/setpriv", world.serviceEnvironment(),
                           {"--reuid=65534", "--regid=65534", "--clear-groups",
                            (programs / "QuarrowWorksUpdater-test").string()});
        if (! world.waitForSocket())
            return "the service did not listen: " + fileOr(world.temp / "service.output");
        return {};
    }

    void makeOffers()
    {
        auto const service = qw::test::readFile(builtService);
        offers["1.1.0"] = debOffer(vellumPackage("1.1.0", service), "/packages/vellum_1.1.0_all.deb");
        offers["1.2.0"] = debOffer(vellumPackage("1.2.0", "#!/bin/sh\nexit 1\n"), "/packages/vellum_1.2.0_all.deb");

        // One byte flipped, same size: the signed SHA-256 is the true one.
        auto flipped = debOffer(vellumPackage("1.3.0", service), "/packages/vellum_1.3.0_all.deb");
        flipped.bytes[flipped.bytes.size() / 2] ^= 0x01;
        offers["1.3.0"] = flipped;

        // The signed SHA-256 matches, the signed inventory names another file.
        auto const shipped = vellumPackage("1.3.1", service);
        auto other = shipped;
        other.files[7].data = "1.3.2\n";
        auto inventoryless = debOffer(shipped, "/packages/vellum_1.3.1_all.deb");
        inventoryless.inventory = qw::test::inventoryDigest(other.files, true);
        offers["1.3.1"] = inventoryless;

        // A maintainer script that never ends (its sleep's pid left in /run).
        auto hanging = vellumPackage("1.4.0", service);
        hanging.preinst = "#!/bin/sh\necho $$ > " + hangingMarker.string() + "\nexec sleep 100000\n";
        offers["1.4.0"] = debOffer(hanging, "/packages/vellum_1.4.0_all.deb");

        Offer aloft;
        aloft.id = "aloft-linux";
        aloft.type = "archive";
        aloft.bytes = qw::test::tarArchive(aloftFiles);
        aloft.sha256 = qw::test::sha256Hex(aloft.bytes);
        aloft.inventory = qw::test::inventoryDigest(aloftFiles);
        aloft.route = "/packages/aloft-1.1.0.tar";
        offers["aloft"] = aloft;
    }

    // A program run as "nobody" with the road's environment only.
    std::vector<std::string> asUser(std::vector<std::string> command) const
    {
        std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "/usr/bin/env", "-i", "--chdir=" + world.home.string(),
                                          "HOME=" + world.home.string(), "XDG_DATA_HOME=" + world.dataHome.string(),
                                          "XDG_RUNTIME_DIR=" + world.runtimeDir.string(), "DISPLAY=" + display,
                                          "XAUTHORITY=" + xauthority().string(),
                                          "PATH=/usr/bin:/bin"};
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    fs::path xauthority() const { return world.temp / "xauthority"; }

    void startEditor()
    {
        editor = std::make_unique<qw::test::RunningHost>(
            asUser({(programs / "AloftHost").string(), "editor", bundle.string(), "--script", "-"}));
    }

    // --- teardown ---------------------------------------------------------

    static void end(pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        auto const deadline = Clock::now() + 2s;
        while (Clock::now() < deadline)
        {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    void teardown()
    {
        if (editor)
        {
            auto const result = editor->finish();
            if (hostExit < 0)
                hostExit = result.exitCode;
            editor.reset();
        }
        std::string serviceOutput;
        if (world.servicePid() > 0)
            serviceOutput = world.stopService(SIGTERM).output;
        end(xvfb);
        polkit.reset();

        std::error_code error;
        fs::create_directories(outputDir, error);
        if (fs::exists(shots, error))
            for (auto const& shot : fs::directory_iterator(shots))
                fs::copy_file(shot.path(), outputDir / shot.path().filename(), fs::copy_options::overwrite_existing,
                              error);
        qw::test::writeFile(outputDir / "dpkg.log", fileOr(dpkgLog, ""));
        qw::test::writeFile(outputDir / "service.output", serviceOutput);
        qw::test::writeFile(outputDir / "lifecycle.log", fileOr(userAgentDir / "lifecycle.log", ""));
        std::string requests;
        if (world.updateServer())
            for (auto const& line : world.updateServer()->requests())
                requests += line + "\n";
        qw::test::writeFile(outputDir / "requests.log", requests);
        std::string steps;
        for (auto const& [name, seconds] : times)
        {
            char line[160];
            std::snprintf(line, sizeof line, "%-40s %7.2f s\n", name.c_str(), seconds);
            steps += line;
        }
        qw::test::writeFile(outputDir / "times.txt", steps);
        std::fputs(steps.c_str(), stderr);
        world.stopUpdateServer();
        // The database copy's directory lies in the machine's /tmp: free it
        // of its mounts so that it can go.
        if (database)
        {
            ::umount2("/var/lib/dpkg", MNT_DETACH);
            ::umount2(database->path().c_str(), MNT_DETACH);
            database.reset();
        }
    }

    // --- clients and the panel ----------------------------------------------

    // A short-lived plug-in client as "nobody", on the plug-in's own
    // UpdaterClient: it registers "aloft", checks (with the fresh request id
    // the client gives every check) or only waits for the first snapshot,
    // reports the answer and exits, which ends its registration.
    std::optional<UpdaterSnapshot> client(bool check)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return std::nullopt;
        auto const socket = world.socket().string();
        int const code = qw::test::runAsUser(user, [&] {
            ::close(pipe[0]);
            std::mutex mutex;
            std::condition_variable answered;
            std::shared_ptr<const UpdaterSnapshot> answer;
            bool done = false;
            auto connection = UpdaterClient::acquire(socket, "aloft");
            if (check)
            {
                auto const kept = connection.check([&](std::shared_ptr<const UpdaterSnapshot> snapshot) {
                    std::lock_guard lock(mutex);
                    answer = std::move(snapshot);
                    done = true;
                    answered.notify_all();
                });
                if (! kept)
                    return 3;
                std::unique_lock lock(mutex);
                answered.wait_for(lock, 60s, [&] { return done; });
            }
            else
            {
                auto const initial = connection.snapshot();
                auto const deadline = Clock::now() + 10s;
                while (Clock::now() < deadline && connection.snapshot() == initial)
                    std::this_thread::sleep_for(10ms);
                if (connection.snapshot() != initial)
                    answer = connection.snapshot();
            }
            std::lock_guard lock(mutex);
            if (! answer)
                return 4;
            auto const frame = encodeSnapshot(*answer);
            return ::write(pipe[1], frame.data(), frame.size()) == static_cast<ssize_t>(frame.size()) ? 0 : 5;
        });
        ::close(pipe[1]);
        std::vector<std::byte> frame;
        std::byte buffer[4096];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            frame.insert(frame.end(), buffer, buffer + n);
        ::close(pipe[0]);
        EXPECT_EQ(code, 0) << "the client " << (check ? "check" : "snapshot");
        if (code != 0)
            return std::nullopt;
        return decodeSnapshot(frame).snapshot;
    }

    bool step(std::string const& line)
    {
        if (! editor || ! editor->send(line))
            return false;
        auto const ack = editor->nextLine();
        EXPECT_TRUE(ack.isObject() && static_cast<bool>(ack["done"])) << line << ": " << qw::test::utf8(ack["error"]);
        return ack.isObject() && static_cast<bool>(ack["done"]);
    }

    juce::Image shot(std::string const& name)
    {
        auto const file = shots / (name + ".png");
        fs::remove(file);
        if (! step("shot " + file.string()))
            return {};
        return juce::ImageFileFormat::loadFrom(juce::File(file.string()));
    }

    // Screenshots until one satisfies the predicate, within the limit; the
    // one that did is kept under the name.
    template <typename Predicate>
    juce::Image awaitShot(std::string const& name, Predicate predicate, std::chrono::seconds limit = 20s)
    {
        auto const deadline = Clock::now() + limit;
        do
        {
            auto image = shot(name);
            if (image.isValid() && predicate(image))
                return image;
        } while (step("wait 150") && Clock::now() < deadline);
        ADD_FAILURE() << "the panel did not change as expected: see " << name << ".png";
        return {};
    }

    bool chromeShown(juce::Image const& image) const { return difference(image, idle, chromeArea) > 10.0; }
    bool chromeOverDim(juce::Image const& image) const { return difference(image, idleDimmed, chromeArea) > 10.0; }

    void click(int x, int y)
    {
        step("move " + std::to_string(x) + " " + std::to_string(y));
        step("down");
        step("up");
        step("move 20 740"); // the pointer leaves the button
        step("wait 100");
    }

    juce::Image idle;
    juce::Image idleDimmed;

    void timed(std::string const& name, Clock::time_point since)
    {
        times.emplace_back(name, std::chrono::duration<double>(Clock::now() - since).count());
    }

    std::size_t gets() const { return qw::test::countGets(world); }
};

std::string const arrow = "\xe2\x86\x92"; // →

std::vector<ProductUpdate> row(std::string const& product, std::string const& from, std::string const& to)
{
    return {{product, from, to}};
}

// The sheet as every open state draws it: dim outside the box, the panel
// colour inside, the action row of the state, and the chrome button over the
// dimmed editor when the state shows it.
void probeSheet(Road& r, juce::Image const& image, int kind, bool chrome)
{
    ASSERT_TRUE(image.isValid());
    EXPECT_TRUE(qw::test::panel::dimmed(image, r.idle, 100, 700)) << "dim outside the box";
    EXPECT_EQ(image.getPixelAt(box.getX() + 8, box.getY() + 150), juce::Colour(0xffffffff)) << "the panel inside";
    EXPECT_EQ(rowKind(image), kind) << "the primary face on the primary button";
    EXPECT_EQ(r.chromeOverDim(image), chrome) << "the chrome button at its place";
}

// "product version" of each installed product a logged check listed, sorted.
std::vector<std::string> listedProducts(std::string const& logLine)
{
    std::vector<std::string> listed;
    auto const body = qw::test::requestBody(logLine);
    if (auto const* products = qw::test::member(body, "installedProducts"); products && products->array())
        for (auto const& p : *products->array())
            listed.push_back(qw::test::stringAt(p, "productId") + " " + qw::test::stringAt(p, "version"));
    std::sort(listed.begin(), listed.end());
    return listed;
}

// The state the service holds now, as a client sees it.
UpdaterSnapshot stateNow(Road& r)
{
    return r.client(false).value_or(UpdaterSnapshot {});
}

void drive(Road& r)
{
    auto const vellumDeb = [](Offer const& o) { return cacheDir / ("vellum-" + o.sha256 + ".deb"); };

    r.startEditor();
    auto const shown = r.editor->nextLine(30000);
    ASSERT_TRUE(shown.isObject()) << "the editor did not open";
    ASSERT_EQ(int(shown["width"]), 840);
    // Idle shows nothing of the panel; the reference is the editor once two
    // screenshots in a row agree (its first paints are done).
    juce::Image earlier = r.shot("00-idle");
    auto const paintDeadline = Clock::now() + 20s;
    for (;;)
    {
        r.step("wait 200");
        r.idle = r.shot("00-idle");
        ASSERT_TRUE(r.idle.isValid() && earlier.isValid());
        if (difference(r.idle, earlier, R(0, 0, 840, 770)) < 0.01)
            break;
        ASSERT_LT(Clock::now(), paintDeadline) << "the editor never settled";
        earlier = r.idle;
    }
    r.idleDimmed = qw::test::panel::dimmedCopy(r.idle);
    auto const logBefore = fileOr(dpkgLog, "");

    // 1. vellum 1.1.0 offered: the client's check finds it, the panel shows it.
    auto t = Clock::now();
    r.world.setScenario(scenario({{"vellum", "1.1.0", &r.offers["1.1.0"]}}));
    auto const first = r.client(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, UpdaterState::available);
    EXPECT_EQ(first->products, row("vellum", "1.0.0", "1.1.0"));
    EXPECT_EQ(r.gets(), 1u);
    auto const available = r.awaitShot("01-available", [&](juce::Image const& i) { return r.chromeShown(i); });
    r.timed("1 available: chrome button", t);
    ASSERT_TRUE(available.isValid());
    EXPECT_FALSE(boxShown(available));
    t = Clock::now();
    r.click(chromeArea.getCentreX() + 10, chromeArea.getCentreY());
    auto const sheet = r.awaitShot("02-available-open", [](juce::Image const& i) { return rowKind(i) == 3; });
    r.timed("1 sheet opened", t);
    probeSheet(r, sheet, 3, true);
    EXPECT_FALSE(primaryFace(sheet, threeRow[0])) << "Not now is plain";
    EXPECT_FALSE(primaryFace(sheet, threeRow[1])) << "Update and don't ask again is plain";
    // The focused Update carries a dark outline just inside its face's edge;
    // plain buttons draw none.
    EXPECT_LT(sheet.getPixelAt(threeRow[2] + 2, rowY + 10).getBrightness(), 0.3f) << "Update's focus outline";
    EXPECT_EQ(sheet.getPixelAt(threeRow[0] + 2, rowY + 10), juce::Colour(0xffffffff));

    // 2. Update: the system package needs permission; nothing installed yet.
    t = Clock::now();
    r.click(threeRow[2] + 61, rowY + 10);
    auto const permission = r.awaitShot("03-permission", [](juce::Image const& i) { return rowKind(i) == 2; });
    r.timed("2 elevationRequired", t);
    probeSheet(r, permission, 2, true);
    auto const asked = stateNow(r);
    EXPECT_EQ(asked.state, UpdaterState::elevationRequired);
    EXPECT_EQ(asked.products, row("vellum", "1.0.0", "1.1.0"));
    EXPECT_EQ(fileOr(dpkgLog, ""), logBefore);
    EXPECT_EQ(cacheListing(), "-");

    // 3. Try again: pkexec, the agent, dpkg, the health check, the commit.
    t = Clock::now();
    r.click(twoRow[1] + 93, rowY + 10);
    auto const upToDate = r.awaitShot("04-current", [&](juce::Image const& i) {
        return rowKind(i) == 2 && ! r.chromeOverDim(i);
    }, 60s);
    r.timed("3 installed 1.1.0: current", t);
    probeSheet(r, upToDate, 2, false);
    EXPECT_EQ(stateNow(r).state, UpdaterState::current);
    auto const& v110 = r.offers["1.1.0"];
    EXPECT_EQ(dpkgState("vellum"), "install ok installed 1.1.0");
    EXPECT_EQ(fileOr(vellumVersionFile), "1.1.0\n");
    EXPECT_EQ(fileOr(cacheDir / "vellum.current"), v110.sha256 + "\n");
    EXPECT_EQ(modeOf(vellumDeb(v110)), "600 0");
    EXPECT_EQ(modeOf(cacheDir), "700 0");
    EXPECT_EQ(modeOf(cacheDir.parent_path()), "755 0");
    auto const committed = "vellum-" + v110.sha256 + ".deb " + std::to_string(v110.bytes.size())
                           + " 600\nvellum.current 65 600\n";
    EXPECT_EQ(cacheListing(), committed);

    // 4. Check now offers 1.2.0, whose health check fails: 1.1.0 comes back.
    auto const& v120 = r.offers["1.2.0"];
    r.world.setScenario(scenario({{"vellum", "1.2.0", &v120}}));
    auto const checksBefore = r.world.checkRequests().size();
    t = Clock::now();
    r.click(twoRow[1] + 93, rowY + 10);
    auto const offered = r.awaitShot("04b-available-1.2.0", [](juce::Image const& i) { return rowKind(i) == 3; });
    r.timed("4 check now: available 1.2.0", t);
    probeSheet(r, offered, 3, true);
    EXPECT_EQ(stateNow(r).products, row("vellum", "1.1.0", "1.2.0"));
    auto const checks = r.world.checkRequests();
    ASSERT_EQ(checks.size(), checksBefore + 1);
    EXPECT_EQ(listedProducts(checks.back()), (std::vector<std::string> {"aloft 1.0.0", "vellum 1.1.0"}));
    r.click(threeRow[2] + 61, rowY + 10);
    auto const permissionAgain =
        r.awaitShot("04c-permission-1.2.0", [](juce::Image const& i) { return rowKind(i) == 2; });
    EXPECT_EQ(stateNow(r).state, UpdaterState::elevationRequired);
    t = Clock::now();
    r.click(twoRow[1] + 93, rowY + 10);
    // The install runs while the service answers nothing new; the panel
    // learns the end at its next reconnect.
    std::optional<UpdaterSnapshot> ended;
    auto const installDeadline = Clock::now() + 60s;
    while (Clock::now() < installDeadline && ! (ended && ended->state == UpdaterState::retryableError))
    {
        r.step("wait 250");
        ended = r.client(false);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, UpdaterState::retryableError);
    // The same row and chrome as the permission sheet: only the status line
    // inside the box changes.
    auto const failed = r.awaitShot("05-rolled-back", [&](juce::Image const& i) {
        return rowKind(i) == 2 && r.chromeOverDim(i) && difference(i, permissionAgain, statusLine) > 0.3;
    });
    r.timed("4 1.2.0 rolled back: retryableError", t);
    probeSheet(r, failed, 2, true);
    EXPECT_EQ(dpkgState("vellum"), "install ok installed 1.1.0");
    EXPECT_EQ(fileOr(vellumVersionFile), "1.1.0\n");
    EXPECT_EQ(fileOr(systemManifest), qw::test::manifestText({{"vellum", "1.1.0", "system", "apt"}}));
    EXPECT_EQ(fileOr("/opt/quarrow-works/bin/QuarrowWorksUpdater"), qw::test::readFile(builtService));
    EXPECT_EQ(fileOr(cacheDir / "vellum.current"), v110.sha256 + "\n");
    EXPECT_EQ(cacheListing(), committed) << "no 1.2.0 package or candidate kept";
    EXPECT_EQ(installedLines(), (std::vector<std::string> {"1.1.0", "1.2.0", "1.1.0"}));

    // 5. Tampered packages: refused before the agent, shown by the panel.
    auto const logAfterRollback = fileOr(dpkgLog, "");
    auto previous = failed;
    struct Tampered
    {
        char const* version;
        char const* shot;
    };
    for (auto const& tampered : {Tampered {"1.3.0", "06a-changed-byte"}, Tampered {"1.3.1", "06b-inventory"}})
    {
        SCOPED_TRACE(tampered.version);
        auto const getsBefore = r.gets();
        r.world.setScenario(scenario({{"vellum", tampered.version, &r.offers[tampered.version]}}));
        t = Clock::now();
        auto const refused = r.client(true);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->state, UpdaterState::retryableError);
        EXPECT_EQ(refused->products, row("vellum", "1.1.0", tampered.version));
        EXPECT_EQ(r.gets(), getsBefore + 1);
        // The panel was showing retryableError already: its new row shows as
        // a changed product line.
        auto const shownRefusal = r.awaitShot(tampered.shot, [&](juce::Image const& i) {
            return rowKind(i) == 2 && r.chromeOverDim(i) && difference(i, previous, productLine) > 0.3;
        });
        previous = shownRefusal;
        r.timed(std::string("5 refused ") + tampered.version, t);
        probeSheet(r, shownRefusal, 2, true);
        EXPECT_EQ(fileOr(dpkgLog, ""), logAfterRollback) << "the refusal never reached the agent";
        EXPECT_EQ(cacheListing(), committed);
        EXPECT_EQ(dpkgState("vellum"), "install ok installed 1.1.0");
    }

    // 6. Aloft 1.1.0, approved in its own panel, waits while the host holds it.
    auto const& aloft = r.offers["aloft"];
    auto const lifecycleLog = r.userAgentDir / "lifecycle.log";
    auto const module = r.bundle / "Contents/x86_64-linux/Aloft.so";
    auto const moduleBefore = qw::test::sha256Hex(qw::test::readFile(module));
    r.world.setScenario(scenario({{"aloft", "1.1.0", &aloft}}));
    auto getsBefore = r.gets();
    t = Clock::now();
    auto const aloftOffer = r.client(true);
    ASSERT_TRUE(aloftOffer);
    EXPECT_EQ(aloftOffer->state, UpdaterState::available);
    EXPECT_EQ(aloftOffer->products, (std::vector<ProductUpdate> {{"aloft", "1.0.0", "1.1.0"}}));
    EXPECT_EQ(r.gets(), getsBefore + 1);
    auto const aloftShown = r.awaitShot("06c-available-aloft", [&](juce::Image const& i) {
        return rowKind(i) == 3;
    });
    r.timed("6 available aloft 1.1.0", t);
    probeSheet(r, aloftShown, 3, true);
    t = Clock::now();
    r.click(threeRow[2] + 61, rowY + 10);
    auto const ready = r.awaitShot("07-ready-to-restart", [](juce::Image const& i) { return rowKind(i) == 1; });
    r.timed("6 readyToRestart", t);
    probeSheet(r, ready, 1, true);
    auto const waiting = stateNow(r);
    EXPECT_EQ(waiting.state, UpdaterState::readyToRestart);
    EXPECT_EQ(waiting.message, "An update is ready. Restart your DAW to apply it.");
    // Three of the service's resumes (one a second) go by with the host open.
    auto const watchEnd = Clock::now() + 3s;
    bool ranEarly = false;
    while (Clock::now() < watchEnd && ! ranEarly)
    {
        ranEarly = fs::exists(lifecycleLog);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(ranEarly) << "lifecycle.py ran while the host held aloft";
    EXPECT_EQ(qw::test::sha256Hex(qw::test::readFile(module)), moduleBefore);

    // 7. The host closes: the deferred install runs once, the bundle is the package's.
    t = Clock::now();
    auto const closed = r.editor->finish();
    r.editor.reset();
    r.hostExit = closed.exitCode;
    EXPECT_EQ(closed.exitCode, 0) << closed.describe();
    auto const runDeadline = Clock::now() + 60s;
    while (Clock::now() < runDeadline && fileOr(lifecycleLog, "").find('\n') == std::string::npos)
        std::this_thread::sleep_for(20ms);
    r.timed("7 host closed: lifecycle.py ran", t);
    auto const runs = fileOr(lifecycleLog, "");
    EXPECT_EQ(count(runs, "\n"), 1u) << runs;
    EXPECT_EQ(runs.rfind("native-update ", 0), 0u) << runs;
    for (auto const& file : r.aloftFiles)
        EXPECT_EQ(qw::test::sha256Hex(fileOr(r.bundle.parent_path() / file.name)), qw::test::sha256Hex(file.data))
            << file.name;
    std::optional<UpdaterSnapshot> settled;
    auto const settleDeadline = Clock::now() + 20s;
    while (Clock::now() < settleDeadline && ! (settled && settled->state == UpdaterState::current))
        settled = r.client(false);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, UpdaterState::current);
    auto const load = qw::test::runProcess(r.asUser({(programs / "AloftHost").string(), "classes", r.bundle.string()}));
    ASSERT_EQ(load.exitCode, 0) << load.errors;
    auto const classes = juce::JSON::parse(juce::String::fromUTF8(load.output.c_str()));
    ASSERT_TRUE(classes["classes"].isArray()) << load.output;
    std::vector<std::string> versions;
    for (auto const& c : *classes["classes"].getArray())
        versions.push_back(qw::test::utf8(c["version"]));
    EXPECT_FALSE(versions.empty());
    for (auto const& version : versions)
        EXPECT_EQ(version, "1.1.0");

    // 8. A fresh inventory: both products at their new versions, nothing to fetch.
    r.world.setScenario(scenario({{"vellum", "1.1.0", &v110}, {"aloft", "1.1.0", &aloft}}));
    getsBefore = r.gets();
    auto const checksBeforeLast = r.world.checkRequests().size();
    t = Clock::now();
    auto const last = r.client(true);
    r.timed("8 last check: current", t);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, UpdaterState::current);
    EXPECT_EQ(r.gets(), getsBefore);
    auto const lastChecks = r.world.checkRequests();
    ASSERT_EQ(lastChecks.size(), checksBeforeLast + 1);
    EXPECT_EQ(listedProducts(lastChecks.back()), (std::vector<std::string> {"aloft 1.1.0", "vellum 1.1.0"}));
}

int road()
{
    Road r;
    if (auto const why = r.prepare(); ! why.empty())
    {
        std::fprintf(stderr, "road not built: %s\n", why.c_str());
        return skipped;
    }
    if (auto const why = r.startDaemons(); ! why.empty())
    {
        ADD_FAILURE() << why;
        r.teardown();
        return 1;
    }
    drive(r);
    r.timed("the road", r.started);
    r.teardown();
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// Runs the body as pid 1 of a new pid namespace, whose end takes every
// process of the road with it.
void asPidOne(int (*body)())
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the road needs root (namespaces, pkexec, dpkg)";
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(skipped);
        pid_t const one = ::fork();
        if (one == 0)
            ::_exit(body());
        int status = 0;
        ::waitpid(one, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the road's pid 1 ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == skipped)
        GTEST_SKIP() << "no private namespaces here (see the output)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the road failed (see the output)";
}

TEST(UpdateRoad, FromThePanelToAnInstalledPackageAndBack)
{
    asPidOne(road);
}

// One plug-in's session, as "nobody": a check offers vellum, Update needs
// permission, Try again starts the elevated install; meanwhile a second
// registered plug-in asks for a snapshot again and again until the install's
// outcome shows. Reports the slowest answer, how many there were and the
// state the install ended in.
struct HeldInstall
{
    long slowestMs = -1;
    long answers = 0;
    int endState = -1;
    double seconds = 0;
};

std::optional<HeldInstall> installWhileAnotherAsks(Road& r, UpdaterState until, std::chrono::seconds limit)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    auto const socket = r.world.socket();
    int const code = qw::test::runAsUser(user, [&] {
        ::close(pipe[0]);
        qw::test::PluginConnection approving(socket);
        if (! approving.send(RegisterHost {{"aloft"}}))
            return 3;
        auto const offered = approving.ask(CheckCommand {"offer"}, 60s);
        if (! offered || offered->state != UpdaterState::available)
            return 4;
        if (! approving.ask(Respond {UpdateDecision::updateOnce})
            || ! approving.until([](UpdaterSnapshot const& s) { return s.state == UpdaterState::elevationRequired; }))
            return 5;
        qw::test::PluginConnection asking(socket);
        if (! asking.send(RegisterHost {{"aloft"}}))
            return 6;
        auto const started = Clock::now();
        if (! approving.send(Retry {}))
            return 7;
        HeldInstall held;
        auto const deadline = started + limit;
        while (Clock::now() < deadline)
        {
            auto const asked = Clock::now();
            auto const answer = asking.ask(SnapshotCommand {}, 5s);
            auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            held.slowestMs = std::max<long>(held.slowestMs, answer ? took : 5000);
            if (! answer)
                break;
            ++held.answers;
            if (answer->state == until)
            {
                held.endState = static_cast<int>(answer->state);
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        held.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        return ::write(pipe[1], &held, sizeof held) == static_cast<ssize_t>(sizeof held) ? 0 : 8;
    });
    ::close(pipe[1]);
    HeldInstall held;
    bool const read = ::read(pipe[0], &held, sizeof held) == static_cast<ssize_t>(sizeof held);
    ::close(pipe[0]);
    EXPECT_EQ(code, 0) << "the plug-ins' session";
    if (code != 0 || ! read)
        return std::nullopt;
    return held;
}

std::string dpkgAudit()
{
    auto const run = qw::test::runProcess({"/usr/bin/dpkg", "--audit"});
    return run.output + run.errors;
}

// A package whose maintainer script never ends: the agent stops dpkg at its
// limit and restores the version before, the service answers every plug-in
// all the while, and nothing of dpkg reaches the service's output.
int hangingRoad()
{
    Road r;
    if (auto const why = r.prepare(); ! why.empty())
    {
        std::fprintf(stderr, "road not built: %s\n", why.c_str());
        return skipped;
    }
    if (auto const why = r.startDaemons(false); ! why.empty())
    {
        ADD_FAILURE() << why;
        r.teardown();
        return 1;
    }
    auto const& v110 = r.offers["1.1.0"];
    r.world.setScenario(scenario({{"vellum", "1.1.0", &v110}}));
    auto const sound = installWhileAnotherAsks(r, UpdaterState::current, 90s);
    EXPECT_TRUE(sound);
    EXPECT_EQ(dpkgState("vellum"), "install ok installed 1.1.0");

    r.world.setScenario(scenario({{"vellum", "1.4.0", &r.offers["1.4.0"]}}));
    auto const held = installWhileAnotherAsks(r, UpdaterState::retryableError, 90s);
    EXPECT_TRUE(held);
    if (held)
    {
        std::fprintf(stderr, "hanging preinst: %ld answers, the slowest after %ld ms, outcome after %.1f s\n",
                     held->answers, held->slowestMs, held->seconds);
        // Every snapshot asked for while the script hung was answered (a
        // missing answer ends the asking before the outcome arrives).
        EXPECT_EQ(held->endState, static_cast<int>(UpdaterState::retryableError)) << "rolled back";
        EXPECT_GT(held->answers, 5);
    }
    // Whatever happened, the script's sleep ends here.
    if (auto const pid = fileOr(hangingMarker, ""); ! pid.empty())
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    EXPECT_EQ(dpkgState("vellum"), "install ok installed 1.1.0");
    EXPECT_EQ(dpkgAudit(), "");
    EXPECT_EQ(fileOr(cacheDir / "vellum.current"), v110.sha256 + "\n");
    EXPECT_EQ(fileOr(r.world.temp / "service.output", ""), "") << "the service and dpkg print nothing";
    r.timed("the hanging road", r.started);
    r.teardown();
    return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(UpdateRoad, AHangingMaintainerScriptStallsNoPluginAndIsRolledBack)
{
    asPidOne(hangingRoad);
}

}
