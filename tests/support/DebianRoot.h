#pragma once

// A throw-away dpkg installation root for tests: a temporary directory with
// an empty dpkg database under var/lib/dpkg and a log file of its own, so
// that the real dpkg installs into it and never touches the machine's own
// database or /var/log/dpkg.log.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <string>

namespace qw::test {

// A sealed anonymous memory file (seal, shrink, grow, write) holding the
// bytes, close-on-exec; the caller closes it.
int sealedMemoryFile(std::string const& bytes, char const* name = "qw-test-package");

class DebianRoot
{
public:
    DebianRoot();

    std::filesystem::path const& root() const { return directory.path(); }
    std::filesystem::path log() const { return directory / "dpkg.log"; }

    // Runs "dpkg --root=<root> --log=<log> --install /proc/self/fd/3" with the
    // package on descriptor 3 from a sealed memory file.
    ProcessResult install(std::string const& package) const;

    // "dpkg --root=<root> --status <name>" exits 0 and says installed.
    bool installed(std::string const& name) const;

private:
    TempDir directory {"qw-dpkg-root"};
};

}
