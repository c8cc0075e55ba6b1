/*
 * Checks the agent's one request and runs it by its mode word. The mode decides where descriptors
 * 3 and 4 come from, and the request is authenticated for that mode. The running binary must then
 * resolve to the expected agent path before anything is started. The user mode hands the package
 * to a Python script; the system mode runs the Debian transaction as root. Every path ends in an
 * exit code, and a refusal first closes whichever descriptors are still open.
 */
#include "update/install_agent/HelperMain.h"

#include "update/install_agent/DebianRecovery.h"
#include "update/install_agent/HelperRequest.h"
#include "update/install/DescriptorPassing.h"

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace qw::update {
namespace {

constexpr char userPython[] = "/usr/bin/python3";

// closeEvidence is false once descriptor 4 has already been closed after authentication, so it is
// not closed a second time.
int refuse(bool closeEvidence = true)
{
    if (closeEvidence)
        ::close(4);
    ::close(3);
    return agentRefused;
}

bool sameComponents(std::filesystem::path const& a, std::filesystem::path const& b)
{
    // Compares the paths element by element; an empty first path never matches.
    return ! a.empty() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

LinuxProcessStatus runUserScript(std::filesystem::path const& agent)
{
    std::string python = userPython;
    // -I is Python's isolated mode, so environment variables and the user's site directory do not
    // shape the script.
    std::string isolated = "-I";
    std::string script = (agent.parent_path() / "lifecycle.py").string();
    std::string action = "native-update";
    char* argv[] = {python.data(), isolated.data(), script.data(), action.data(), nullptr};
    return spawnFixed(python.c_str(), argv, 3, -1, true);
}

}

int exitCodeOf(LinuxProcessStatus result)
{
    return static_cast<int>(agentExitCode(result));
}

int helperMain(int argc, char** argv)
{
    if (argc != 2 || argv[1] == nullptr)
        return refuse();
    std::string_view const mode = argv[1];
    bool const system = mode == systemModeWord;
    if (system)
    {
        // pkexec passes the caller's umask on; the cache's modes must not depend on it.
        ::umask(022);
        if (! receivePackageDescriptors())
            return refuse();
    }

    auto const package = authenticateHelperRequest(mode);
    ::close(4);
    if (! package)
        return refuse(false);

    std::error_code error;
    auto const self = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return refuse(false);

    LinuxProcessStatus result = LinuxProcessStatus::failed;
    // A mode word other than the two passes neither branch, and authentication has already
    // rejected it, because fitsMode fits no package to it.
    if (mode == userModeWord)
    {
        auto const agent = authenticGenericHelper();
        if (! sameComponents(agent, self))
            return refuse(false);
        result = runUserScript(agent);
    }
    else if (system && ::geteuid() == 0)
    {
        if (self != systemInstallAgent)
            return refuse(false);
        // Failing here counts as a failed run rather than a refusal; only the package descriptor
        // is still open.
        if (! collectDescendants())
        {
            ::close(3);
            return exitCodeOf(LinuxProcessStatus::failed);
        }
        {
            FixedDebianRecovery recovery(package->id, package->sha256, 3);
            result = applyVerifiedDebianUpdate(recovery);
        }
        endDescendants();
    }
    else
        return refuse(false);
    return exitCodeOf(result);
}

int runInstallAgent(int argc, char** argv)
{
    return helperMain(argc, argv);
}

}
