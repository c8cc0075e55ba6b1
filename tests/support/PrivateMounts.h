#pragma once

// Private mount namespaces for tests that must see fixed system paths
// (/opt, /usr/bin/pkexec, /etc/passwd, /run) changed without touching the
// machine: the calling process (or a forked child) gets its own mount table
// whose changes never propagate back.

#include <filesystem>
#include <functional>
#include <string>

namespace qw::test {

// Moves the calling process into a new mount namespace (plus the extra
// unshare flags) and makes every mount in it private. An explanation when it
// cannot (not root, no namespaces), else empty.
std::string enterPrivateMountNamespace(int extraUnshareFlags = 0);

// Forks; the child runs body and exits with its result (an escaping
// exception gives 204); the caller waits. Returns the child's exit code, 255
// when it did not exit normally.
int inChildProcess(std::function<int()> const& body);

// Forks; the child enters a private mount namespace, runs body and exits
// with its result (an escaping exception gives 204). Returns the child's exit
// code, 200 when the namespace could not be made, 255 when the child did not
// exit normally.
int withPrivateMounts(std::function<int()> const& body);

// Inside a private namespace: a fresh tmpfs (mode 0755) over the directory,
// and a bind mount of a file over another. Empty on success.
std::string mountTmpfs(std::filesystem::path const& directory);
std::string bindOver(std::filesystem::path const& source, std::filesystem::path const& target);

// The machine's /etc/passwd with one user's home directory replaced (name,
// uid and everything else kept): bound over /etc/passwd in a private
// namespace, it gives that user a test's home.
std::string passwdWithHome(std::string const& user, std::filesystem::path const& home);

// withPrivateMounts with a tmpfs over /opt.
int withPrivateOpt(std::function<int()> const& body);

}
