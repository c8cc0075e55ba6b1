#pragma once

// Fixtures of the install agent's tests: the agent's test copy (linked with
// the test deployment) started as the launcher starts it, signed Debian and
// archive releases, and a private system root in which the real dpkg, the
// cache and the fixed program paths belong to the test alone.

#include "update/install/tests/InstallTestSupport.h"

#include "tests/support/PackageWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qw::update::agenttest {

inline std::string const agentCopy = QW_INSTALL_AGENT_TEST_COPY;

// The Debian package the tests install, and the agent's cache directory as
// root sees it.
inline std::string const fixturePackageName = "quarrow-works-fixture";
inline std::filesystem::path const agentCache = "/var/cache/quarrow-works/native-installer";
// The cache's record of the fixture package's installed release.
inline std::filesystem::path const fixtureCurrentFile = agentCache / (fixturePackageName + ".current");

// For a traced agent (strace -E): the address build's leak check cannot run
// under ptrace; the ordinary build ignores the setting.
inline constexpr char noLeakCheckUnderTrace[] = "ASAN_OPTIONS=detect_leaks=0";

enum class Delivery
{
    inherited,           // package on 3, evidence on 4 (the per-user start)
    overStandardInput,   // both in one message on a socket pair on 0 (the elevated start)
    nothingSent,         // a socket pair on 0 whose other end is closed unused
};

struct AgentRun
{
    int exitCode = -1;    // 128 + signal when killed
    std::string output;   // standard output and error together
};

// Runs argv[0] with argv, the descriptors delivered as asked (-1: none; the
// caller keeps its own), as uid (with its passwd group) unless 0. prefix
// (for example strace and its options) is put before argv.
AgentRun runAgent(std::vector<std::string> const& argv, int package, int evidence, Delivery delivery,
                  uid_t uid = 0, std::vector<std::string> const& prefix = {});

// A release as the service would hand it on: the bytes, the signed package
// and sealed descriptors of both.
struct Release
{
    std::string bytes;
    SelectedPackage package;
    testing::Descriptor packageFd;
    testing::Descriptor evidenceFd;

    // Fresh sealed descriptors (after a run used them up).
    void reseal();
};

Release signedDebian(qw::test::DebianPackage const& deb, std::string const& productId = "aloft");
Release signedArchive(std::vector<qw::test::TarEntry> const& files, std::string const& packageId = "aloft-linux",
                      std::string const& productId = "aloft");

// A Debian package named id that ships the health program
// /opt/quarrow-works/bin/QuarrowWorksUpdater ("#!/bin/sh" and healthBody)
// and a version file, with an optional preinst.
qw::test::DebianPackage servicePackage(std::string const& id, std::string const& version,
                                       std::string const& healthBody = "exit 0", std::string const& preinst = "");

// Inside a forked child in a private mount namespace: the machine's whole
// dpkg database copied onto a tmpfs bound over /var/lib/dpkg, tmpfs over
// /var/cache, /opt, /var/log and /run, and the agent's test copy at the
// system agent path. 200 and above: the set-up failed.
int withSystemRoot(std::function<int()> const& body);

// The listing of the cache directory: "name size mode" per entry, sorted;
// "-" when it does not exist.
std::string cacheListing();

std::string fileOrNothing(std::filesystem::path const& path);

// A forked test body's exit code: 1 when any of its checks failed (the
// failures are printed by the child but not counted by the parent).
inline int verdict()
{
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// dpkg's status of a package: "install ok installed 1.0.0", or what it says.
std::string dpkgState(std::string const& package);

}
