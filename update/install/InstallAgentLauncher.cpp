/*
 * Runs the install agent once per package of an install request and turns each run's exit into a
 * per-package status. runAgents splits the request into the common package and the others. It
 * launches the others one at a time, waiting for each, and stops at the first that is not
 * installed; only then does it launch the common package, once for all its entries. launch builds
 * the evidence memory file and takes the package descriptor, then either hands both to spawnFixed
 * or, for the elevated run, sends them over a socket pair whose receiving end becomes the child's
 * standard input. spawnFixed puts descriptors on fixed numbers in the child and maps the wait
 * status through agentExitStatus.
 */
#include "update/install/InstallAgentLauncher.h"

#include "update/install/DescriptorPassing.h"
#include "update/install/SealedMemoryFile.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes the caller's environment to the child through this global.
extern char** environ;

namespace qw::update {
namespace {

// Descriptors are moved here before they are put onto 0, 3 and 4 in the
// child, so that no source is also a target (a package on 4 and an evidence
// on 3 would otherwise overwrite each other).
constexpr int lowestMovedDescriptor = 11;

// pkexec's own exit status when it refuses to authorise.
constexpr int elevationRefused = 127;

// Only a normal exit carries a code worth mapping; a child ended by a signal counts as failed.
LinuxProcessStatus statusOfWait(int status)
{
    return WIFEXITED(status) ? agentExitStatus(WEXITSTATUS(status)) : LinuxProcessStatus::failed;
}

// Compares every field named here; the evidence is not compared.
bool sameRelease(SelectedPackage const& a, SelectedPackage const& b)
{
    return a.id == b.id && a.size == b.size && a.sha256 == b.sha256 && a.inventorySha256 == b.inventorySha256
           && a.packageType == b.packageType && a.platform == b.platform && a.architecture == b.architecture
           && a.format == b.format && a.installMechanism == b.installMechanism
           && a.installScope == b.installScope && a.platformSignature == b.platformSignature;
}

struct AgentRun
{
    std::string program;              // empty: the agent cannot be found
    std::vector<std::string> arguments;
    bool elevated = false;            // through pkexec: descriptors over standard input
};

// One package's run: evidence, descriptors, start, and (with wait) the end.
LinuxProcessStatus launch(AgentRun const& run, LinuxProcessPackage& item, bool wait)
{
    // An empty program (applyGeneric found no home) fails the package before any descriptor is
    // taken.
    if (run.program.empty())
        return LinuxProcessStatus::failed;
    // An empty evidence yields no memory file, so a package without evidence fails here.
    auto const evidence = sealedMetadata(item.package);
    if (! evidence)
        return LinuxProcessStatus::failed;
    // From here this function owns the package descriptor, so every early return must close what
    // it holds.
    int const package = item.transfer.releaseForChild();
    if (package < 0)
    {
        ::close(*evidence);
        return LinuxProcessStatus::failed;
    }

    // The pointers point into run.arguments, which outlives the spawn; posix_spawn needs the
    // vector to end with a null pointer.
    std::vector<char*> argv;
    for (auto const& a : run.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // spawnFixed takes over both descriptors and closes them in this process whatever happens.
    if (! run.elevated)
        return spawnFixed(run.program.c_str(), argv.data(), package, *evidence, wait);

    std::array<int, 2> pair {-1, -1};
    // Both descriptors are queued on pair[0], and pair[1] later becomes the child's standard
    // input, because pkexec forwards only 0-2.
    bool const sent = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) == 0
                      && sendPackageDescriptors(pair[0], package, *evidence);
    ::close(package);
    ::close(*evidence);
    // With its peer closed, the child reading pair[1] reaches end of stream after the two
    // descriptors.
    if (pair[0] >= 0)
        ::close(pair[0]);
    if (! sent)
    {
        if (pair[1] >= 0)
            ::close(pair[1]);
        return LinuxProcessStatus::failed;
    }
    // No package or evidence descriptor is given here; spawnFixed moves pair[1] onto descriptor 0
    // and closes it in this process.
    return spawnFixed(run.program.c_str(), argv.data(), -1, -1, wait, pair[1]);
}

LinuxProcessResult runAgents(LinuxProcessRequest request, AgentRun const& run, bool waitForCommon)
{
    // Every package starts as notAttempted, so packages after a stop keep that status; outcomes
    // are indexed like request.packages.
    LinuxProcessResult result;
    for (auto const& item : request.packages)
        result.outcomes.push_back({item.index, LinuxProcessStatus::notAttempted});

    std::vector<std::size_t> common;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < request.packages.size(); ++i)
        (request.packages[i].package.id == commonPackageId ? common : others).push_back(i);

    // Only the first common entry is launched and its status is copied to all, so all must name
    // one release; on a mismatch every common entry is failed and nothing runs.
    for (std::size_t const i : common)
        if (! sameRelease(request.packages[i].package, request.packages[common.front()].package))
        {
            for (std::size_t const j : common)
                result.outcomes[j].status = LinuxProcessStatus::failed;
            return result;
        }

    // The first package that is not installed ends the run, leaving later packages and the common
    // package notAttempted.
    for (std::size_t const i : others)
    {
        result.outcomes[i].status = launch(run, request.packages[i], true);
        if (result.outcomes[i].status != LinuxProcessStatus::installed)
            return result;
    }

    if (! common.empty())
    {
        // With waitForCommon false, a started agent counts as installed.
        auto const status = launch(run, request.packages[common.front()], waitForCommon);
        for (std::size_t const j : common)
            result.outcomes[j].status = status;
    }
    return result;
}

// access checks against the real, not the effective, user and group IDs.
bool executable(char const* path)
{
    return ::access(path, X_OK) == 0;
}

}

AgentExitCode agentExitCode(LinuxProcessStatus result)
{
    switch (result)
    {
    case LinuxProcessStatus::installed: return AgentExitCode::installed;
    case LinuxProcessStatus::notAuthorised: return AgentExitCode::notAuthorised;
    // notAttempted has no exit code of its own and leaves as failed.
    case LinuxProcessStatus::notAttempted:
    case LinuxProcessStatus::failed: return AgentExitCode::failed;
    case LinuxProcessStatus::rolledBack: return AgentExitCode::rolledBack;
    case LinuxProcessStatus::rollbackFailed: return AgentExitCode::rollbackFailed;
    }
    return AgentExitCode::failed;
}

LinuxProcessStatus agentExitStatus(int exitStatus)
{
    // 127 names no AgentExitCode, so it is caught before the switch; 126 reaches notAuthorised
    // through the table.
    if (exitStatus == elevationRefused)
        return LinuxProcessStatus::notAuthorised;
    // The enumeration's underlying type holds every status, so the cast is
    // sound; a status that names no code is failed.
    switch (static_cast<AgentExitCode>(exitStatus))
    {
    case AgentExitCode::installed: return LinuxProcessStatus::installed;
    case AgentExitCode::refused:
    case AgentExitCode::failed: return LinuxProcessStatus::failed;
    case AgentExitCode::rolledBack: return LinuxProcessStatus::rolledBack;
    case AgentExitCode::rollbackFailed: return LinuxProcessStatus::rollbackFailed;
    case AgentExitCode::notAuthorised: return LinuxProcessStatus::notAuthorised;
    }
    return LinuxProcessStatus::failed;
}

LinuxProcessStatus spawnFixed(char const* program, char* const* argv, int packageFd, int evidenceFd, bool wait,
                              int standardInputFd)
{
    struct Placement
    {
        int source;
        int target;
        int moved = -1;
    };
    // Each descriptor paired with its target in the child; a negative source is left out.
    std::array<Placement, 3> placements {{{standardInputFd, 0}, {packageFd, 3}, {evidenceFd, 4}}};

    bool prepared = true;
    for (auto& p : placements)
        if (p.source >= 0)
        {
            // Copies land at 11 or above with close-on-exec, so none equals target 0, 3 or 4. Any
            // copy the child does not get through dup2 is closed at exec.
            p.moved = ::fcntl(p.source, F_DUPFD_CLOEXEC, lowestMovedDescriptor);
            prepared = prepared && p.moved >= 0;
        }
    // The originals are closed whether copying worked or not, so the given descriptors are always
    // closed.
    for (auto const& p : placements)
        if (p.source >= 0)
            ::close(p.source);
    auto const closeMoved = [&] {
        for (auto const& p : placements)
            if (p.moved >= 0)
                ::close(p.moved);
    };
    if (! prepared)
    {
        closeMoved();
        return LinuxProcessStatus::failed;
    }

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
    {
        closeMoved();
        return LinuxProcessStatus::failed;
    }
    // Starting at 2 keeps standard input, output and error. E.g. package and evidence give
    // lastTarget 4 and close from 5; the elevated run, with only standard input, gives max(2, 0) =
    // 2 and closes from 3.
    int lastTarget = 2;
    for (auto const& p : placements)
        if (p.moved >= 0)
        {
            prepared = prepared && ::posix_spawn_file_actions_adddup2(&actions, p.moved, p.target) == 0;
            lastTarget = std::max(lastTarget, p.target);
        }
    // addclosefrom_np is a glibc extension; if it fails, the spawn is abandoned like any other
    // failed preparation.
    prepared = prepared && ::posix_spawn_file_actions_addclosefrom_np(&actions, lastTarget + 1) == 0;

    pid_t child = -1;
    // posix_spawn, not posix_spawnp, so program is never looked up in PATH.
    int const spawned = prepared ? ::posix_spawn(&child, program, &actions, nullptr, argv, environ) : -1;
    ::posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies once spawned, so the parent's moved copies are closed in every
    // case.
    closeMoved();
    if (spawned != 0)
        return LinuxProcessStatus::failed;
    if (! wait)
        return LinuxProcessStatus::installed;

    int status = 0;
    pid_t waited = -1;
    // A wait interrupted by a signal is retried; any other failure or a different pid counts as
    // failed.
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child)
        return LinuxProcessStatus::failed;
    return statusOfWait(status);
}

std::optional<int> sealedMetadata(SelectedPackage const& package)
{
    if (package.evidence.empty())
        return std::nullopt;
    int const fd = sealedMemoryFileWith("qw-linux-installer-metadata", package.evidence);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

std::filesystem::path authenticGenericHelper()
{
    // An entry that needs more than this buffer makes getpwuid_r fail, and the result is then an
    // empty path.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return {};
    // The home comes from the password database for the effective user, not from the environment.
    return std::filesystem::path(found->pw_dir) / userInstallAgentInHome;
}

LinuxProcessResult FixedProcess::applyGeneric(LinuxProcessRequest request)
{
    auto const agent = authenticGenericHelper();
    // argv[0] is the agent's own path, followed by the mode word; the common package is not waited
    // for.
    return runAgents(std::move(request), {agent.string(), {agent.string(), userModeWord}, false}, false);
}

LinuxProcessResult FixedProcess::applyDebian(LinuxProcessRequest request)
{
    // pkexec is started with the system agent and its mode word as arguments; the common package
    // is waited for.
    return runAgents(std::move(request),
                     {elevationProgram, {elevationProgram, systemInstallAgent, systemModeWord}, true}, true);
}

DpkgAvailability FixedAuthorisation::dpkgAvailability()
{
    return executable(elevationProgram) && executable(packageManagerProgram) ? DpkgAvailability::available
                                                                              : DpkgAvailability::unavailable;
}

std::unique_ptr<LinuxProcessAdapter> makeShippingLinuxProcessAdapter()
{
    return std::make_unique<FixedProcess>();
}

std::unique_ptr<LinuxAuthorisationAdapter> makeShippingLinuxAuthorisationAdapter()
{
    return std::make_unique<FixedAuthorisation>();
}

}
