#pragma once

// InstallAgent's entry: one request per run, no output, no environment read,
// one thread. The only answer is the exit code:
//   0   installed
//   65  refused: wrong arguments, descriptors, evidence, package, mode or
//       location; nothing was changed
//   75  failed, nothing was restored (also any internal result outside 1-5)
//   76  failed; the preceding package was restored and is healthy
//   77  failed; restoring the preceding package failed or it is unhealthy
//   126 the per-user install script exited with 126 or 127
//
// "generic-user": package on 3 and evidence on 4 by inheritance; the agent
// must run from the user's own agent path, and hands the package to the
// "lifecycle.py" beside it. "debian-system": package and evidence arrive
// over standard input (DescriptorPassing.h, since pkexec passes only 0-2);
// the agent must run as root from the system agent path and runs the Debian
// install transaction (DebianRecovery.h).

#include "update/install/InstallAgentLauncher.h"

namespace qw::update {

inline constexpr int agentRefused = 65;

// The exit code of an internal result: 0, 126, 75, 76, 77 for 1 to 5, else 75.
int exitCodeOf(LinuxProcessStatus result);

int helperMain(int argc, char** argv);
int runInstallAgent(int argc, char** argv);

}
