#pragma once

#include <string>
#include <vector>

namespace qw::test {

struct ProcessResult
{
    int exitCode = -1;     // exit status, or 128 + signal number when killed
    std::string output;    // everything written to standard output
    std::string errors;    // everything written to standard error
};

// Runs a program (no shell) with the given arguments and waits for it.
// Standard input is /dev/null. Extra environment entries are "NAME=value".
ProcessResult runProcess(std::vector<std::string> const& arguments,
                         std::vector<std::string> const& extraEnvironment = {});

}
