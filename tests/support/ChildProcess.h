#pragma once

#include <optional>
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

// A program started with pipes on its standard input, output and error, for
// tests that talk to it while it runs. Output is read line by line; the
// destructor closes the input and waits for the program.
class RunningProcess
{
public:
    explicit RunningProcess(std::vector<std::string> const& arguments);
    ~RunningProcess();
    RunningProcess(RunningProcess const&) = delete;
    RunningProcess& operator=(RunningProcess const&) = delete;

    // The next whole line of standard output (without its newline), or
    // nothing when the output ends or the timeout passes first.
    std::optional<std::string> readLine(int timeoutMilliseconds);
    // Writes one line to the program's standard input; false when it cannot.
    bool writeLine(std::string const& line);
    // Closes the program's standard input, reads everything it still writes
    // and waits for it to end. `output` holds the lines not yet read.
    ProcessResult finish();

private:
    bool readSome(int timeoutMilliseconds);

    int pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::string pendingOutput;
    std::string collectedErrors;
    bool finished = false;
};

}
