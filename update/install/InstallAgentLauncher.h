#pragma once

// The service's side of the install agent: one agent run per package, the
// package's sealed descriptor on 3 and its signed evidence on 4, the agent's
// exit status read back as a LinuxProcessStatus. Per-user packages go to the
// agent in the user's home; system-scope Debian packages go to the system
// agent through pkexec, which asks the user to authorise the elevation.
// pkexec passes only descriptors 0-2 on, so for that run the two descriptors
// travel over a socket pair on standard input (DescriptorPassing.h).
//
// The maker's common package (the one that carries the service) always runs
// last. The per-user run does not wait for it: installing it replaces the
// running service, which then ends itself. The elevated run waits for it
// like for any other package, since pkexec refuses to serve a parent that
// has gone and is killed when its parent dies.
//
// spawnFixed, authenticGenericHelper and the fixed paths are also the
// install agent's own (it starts its install script with spawnFixed and
// checks its location with authenticGenericHelper).

#include "update/install/PackageTransfer.h"
#include "update/protocol/UpdateManifest.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

inline constexpr char elevationProgram[] = "/usr/bin/pkexec";
inline constexpr char packageManagerProgram[] = "/usr/bin/dpkg";
inline constexpr char systemInstallAgent[] = "/opt/quarrow-works/libexec/InstallAgent";
inline constexpr char userInstallAgentInHome[] = ".local/opt/quarrow-works/common/libexec/InstallAgent";
inline constexpr char systemModeWord[] = "debian-system";
inline constexpr char userModeWord[] = "generic-user";
inline constexpr std::string_view commonPackageId = "quarrow-works-common";

enum class LinuxProcessStatus : std::int32_t
{
    notAttempted = 0,
    installed = 1,      // exit 0, or started and not waited for
    notAuthorised = 2,  // exit 126 or 127
    failed = 3,         // any other exit, a signal, or a run that could not be prepared or started
    rolledBack = 4,     // exit 76
    rollbackFailed = 5, // exit 77
};

// The install agent's exit codes, its only answer: the agent writes them
// (HelperMain, through agentExitCode) and the launcher reads them back
// (agentExitStatus). Both are switches over the named values without a
// default, so a result or a code one of them forgets is a compiler warning.
enum class AgentExitCode : std::int32_t
{
    installed = 0,
    refused = 65,        // wrong arguments, descriptors, evidence, package, mode or location; nothing changed
    failed = 75,         // nothing was restored
    rolledBack = 76,     // the preceding package was restored and is healthy
    rollbackFailed = 77, // restoring the preceding package failed, or it is unhealthy
    notAuthorised = 126, // the per-user install script exited with 126 or 127
};

// The agent's exit code for its internal result: installed, notAuthorised,
// failed, rolledBack and rollbackFailed have their own; any other value is
// failed.
[[nodiscard]] AgentExitCode agentExitCode(LinuxProcessStatus result);

// A normal exit status of the agent (or of pkexec, or of the install script)
// as a result: the table's codes, and 127 (pkexec's refusal) as
// notAuthorised; every other status, 65 and 75 included, is failed.
[[nodiscard]] LinuxProcessStatus agentExitStatus(int exitStatus);

struct LinuxPackageOutcome
{
    std::uint64_t packageIndex = 0;
    LinuxProcessStatus status = LinuxProcessStatus::notAttempted;

    bool operator==(LinuxPackageOutcome const&) const = default;
};

// Exactly one outcome per package of the request, in request order.
struct LinuxProcessResult
{
    std::vector<LinuxPackageOutcome> outcomes;
};

struct LinuxProcessPackage
{
    StorePackageTransfer transfer; // the sealed package descriptor, until released to a child
    SelectedPackage package;
    std::uint64_t index = 0;       // position in the install request
};

// Moves, never copies; destroying it closes every descriptor it still owns.
struct LinuxProcessRequest
{
    std::string transactionId;
    std::vector<LinuxProcessPackage> packages;
    std::vector<std::string> productIds;
};

class LinuxProcessAdapter
{
public:
    virtual ~LinuxProcessAdapter() = default;
    [[nodiscard]] virtual LinuxProcessResult applyGeneric(LinuxProcessRequest request) = 0;
    [[nodiscard]] virtual LinuxProcessResult applyDebian(LinuxProcessRequest request) = 0;
};

enum class DpkgAvailability : std::int32_t
{
    available = 0,
    unavailable = 1,
};

class LinuxAuthorisationAdapter
{
public:
    virtual ~LinuxAuthorisationAdapter() = default;
    // Whether pkexec and dpkg are both executable.
    [[nodiscard]] virtual DpkgAvailability dpkgAvailability() = 0;
};

class FixedProcess final : public LinuxProcessAdapter
{
public:
    [[nodiscard]] LinuxProcessResult applyGeneric(LinuxProcessRequest request) override;
    [[nodiscard]] LinuxProcessResult applyDebian(LinuxProcessRequest request) override;
};

class FixedAuthorisation final : public LinuxAuthorisationAdapter
{
public:
    [[nodiscard]] DpkgAvailability dpkgAvailability() override;
};

std::unique_ptr<LinuxProcessAdapter> makeShippingLinuxProcessAdapter();
std::unique_ptr<LinuxAuthorisationAdapter> makeShippingLinuxAuthorisationAdapter();

// Starts program (absolute path, no search) with argv and the caller's
// environment. The package goes onto descriptor 3, the evidence (when not
// negative) onto 4, the standard-input descriptor (when not negative) onto
// 0; every descriptor above the last of those is closed in the child. The
// given descriptors are always closed in the caller. With wait, the child's
// exit status is mapped (0 installed, 76 rolledBack, 77 rollbackFailed, 126
// and 127 notAuthorised, anything else or a signal failed); without, a
// started child is installed.
[[nodiscard]] LinuxProcessStatus spawnFixed(char const* program, char* const* argv, int packageFd, int evidenceFd, bool wait,
                              int standardInputFd = -1);

// A sealed memory file "qw-linux-installer-metadata" holding exactly the
// package's evidence; none for an empty evidence or on any failure.
[[nodiscard]] std::optional<int> sealedMetadata(SelectedPackage const& package);

// "<home>/.local/opt/quarrow-works/common/libexec/InstallAgent" for the
// effective user, or an empty path when the user has no entry or no home.
[[nodiscard]] std::filesystem::path authenticGenericHelper();

}
