#pragma once

// InstallAgent's entry: one request per run, no output, no environment read,
// one thread. The only answer is the exit code (AgentExitCode, shared with
// the launcher that reads it).
//
// "generic-user": package on 3 and evidence on 4 by inheritance; the agent
// must run from the user's own agent path, and hands the package to the
// "lifecycle.py" beside it. "debian-system": package and evidence arrive
// over standard input (DescriptorPassing.h, since pkexec passes only 0-2);
// the agent must run as root from the system agent path and runs the Debian
// install transaction (DebianRecovery.h).

#include "update/install/InstallAgentLauncher.h"

namespace qw::update {

inline constexpr int agentRefused = static_cast<int>(AgentExitCode::refused);

// The process exit code of an internal result (agentExitCode).
[[nodiscard]] int exitCodeOf(LinuxProcessStatus result);

[[nodiscard]] int helperMain(int argc, char** argv);
[[nodiscard]] int runInstallAgent(int argc, char** argv);

}
