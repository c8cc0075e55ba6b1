#pragma once

// The system mode's install transaction. The package is copied into a
// root-owned cache before dpkg installs it from the authenticated descriptor;
// the installed service must then pass its health check before the cache
// records the package as current. When the install or the check fails, the
// package recorded as current before is installed again from its cached copy
// and checked the same way, so the preceding release is always at hand.
//
// Cache, in /var/cache/quarrow-works/native-installer (0700 inside a 0755
// parent, both root-owned and not writable by group or others), per package
// id: "<id>.current" (the current package's SHA-256 and LF, 65 bytes, only
// ever replaced by one rename), "<id>-<sha>.deb" for every committed
// release, and while a run is under way "<id>-<sha>.candidate" and
// "<id>.current.tmp". Files are 0600, created exclusively and never through
// a final symbolic link; each rename that records something is followed by a
// flush of the directory.
//
// Every dpkg run is bounded by the deployment's limit: past it dpkg's process
// group is killed and the run counts as failed, so the restore path follows.
// dpkg's own text is discarded (the agent and the service print nothing).
// A maintainer script's child may leave dpkg's process group and session;
// the agent therefore collects every descendant (collectDescendants) and
// ends all of them whenever a run ends and before it exits. Nothing is meant
// to outlive a run: the packages' scripts start no lasting process, and the
// health check exits at once.

#include "update/install/InstallAgentLauncher.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace qw::update {

inline constexpr char agentCacheParent[] = "/var/cache/quarrow-works";
inline constexpr char agentCacheDirectory[] = "/var/cache/quarrow-works/native-installer";
inline constexpr char installedServiceProgram[] = "/opt/quarrow-works/bin/QuarrowWorksUpdater";

class LinuxDebianRecoveryAdapter
{
public:
    virtual ~LinuxDebianRecoveryAdapter() = default;
    [[nodiscard]] virtual bool prepareCandidate() = 0;
    [[nodiscard]] virtual bool installCandidate() = 0;
    [[nodiscard]] virtual bool candidateHealthy() = 0;
    [[nodiscard]] virtual bool commitCandidate() = 0;
    [[nodiscard]] virtual bool restorePreceding() = 0;
    [[nodiscard]] virtual bool restoredHealthy() = 0;
    virtual void discardCandidate() = 0;
    // After a failed first install (no preceding package) whose dpkg was
    // stopped at its limit: removes what the stopped run left. True when it
    // did and the package is not installed, so the transaction failed
    // without installing anything.
    [[nodiscard]] virtual bool abandonFirstInstall() = 0;
};

// Makes the agent the reaper of every orphan among its descendants, so that
// a process that left its run's process group still ends with the run.
// False when the system refuses.
[[nodiscard]] bool collectDescendants();

// Kills and reaps every child the agent has, and every orphan that hands on
// to it, until none is left; nothing unless collectDescendants took effect.
void endDescendants();

// installed, failed (nothing was installed), rolledBack or rollbackFailed.
[[nodiscard]] LinuxProcessStatus applyVerifiedDebianUpdate(LinuxDebianRecoveryAdapter& adapter);

// Copies everything a regular file's descriptor holds into a new file (0600,
// exclusive, no final link), flushed; on failure the target is removed.
[[nodiscard]] bool copyDescriptor(int fd, std::filesystem::path const& target);

// Runs the installed service with "--health-check" in a process group of its
// own and waits for it, without a thread, for at most `limit`; past that the
// group is killed and the check fails. True only for a normal exit with 0.
[[nodiscard]] bool serviceHealthy(std::chrono::milliseconds limit);

class FixedDebianRecovery final : public LinuxDebianRecoveryAdapter
{
public:
    // The authenticated package's id and SHA-256; packageFd (3 in the agent)
    // is owned from here on.
    FixedDebianRecovery(std::string packageId, std::string candidateSha256, int packageFd);
    // Removes what discardCandidate removes, then closes the package
    // descriptor if dpkg has not taken it.
    ~FixedDebianRecovery() override;
    FixedDebianRecovery(FixedDebianRecovery const&) = delete;
    FixedDebianRecovery& operator=(FixedDebianRecovery const&) = delete;

    [[nodiscard]] bool prepareCandidate() override;
    [[nodiscard]] bool installCandidate() override;
    [[nodiscard]] bool candidateHealthy() override;
    [[nodiscard]] bool commitCandidate() override;
    [[nodiscard]] bool restorePreceding() override;
    [[nodiscard]] bool restoredHealthy() override;
    void discardCandidate() override;
    [[nodiscard]] bool abandonFirstInstall() override;

private:
    std::filesystem::path cached(std::string const& name) const;

    std::string packageId;
    std::string candidateSha256;
    int packageFd = -1;
    std::filesystem::path currentPath;
    std::filesystem::path candidatePath;
    std::filesystem::path debPath;
    std::filesystem::path precedingPath;
    std::string precedingSha256;
    bool candidateWritten = false;
    bool debInPlace = false;
    bool committed = false;
    bool installCutOff = false; // dpkg --install was killed at its limit
};

}
