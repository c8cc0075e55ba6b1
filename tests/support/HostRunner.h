#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "tests/support/ChildProcess.h"

namespace qw::test {

struct HostResult
{
    int exitCode = -1;
    juce::var json;     // the parsed last line of standard output (void when it is not JSON)
    std::vector<juce::var> lines; // every line of standard output, parsed (the editor mode prints several)
    std::string output; // standard output as written
    std::string errors; // standard error

    bool ok() const { return exitCode == 0 && json.isObject(); }
    // A one-line description for test failure messages.
    std::string describe() const;
};

// Runs the headless host tool (tools/host) on a plug-in bundle: every command
// is one child process that loads the bundle afresh, so tests see what a DAW
// would see on a real load. The JSON it prints is parsed with juce::JSON; texts
// are UTF-8.
class RunningHost;

class HostRunner
{
public:
    HostRunner(std::filesystem::path hostProgram, std::filesystem::path bundle);

    // `AloftHost <command> <bundle> <options...>`
    HostResult run(std::string const& command, std::vector<std::string> const& options = {}) const;
    // The same, started and left running: for `editor ... --stay`, whose
    // lines a test reads while the editor is open.
    std::unique_ptr<RunningHost> start(std::string const& command, std::vector<std::string> const& options = {}) const;

    std::filesystem::path const& program() const { return host; }
    std::filesystem::path const& bundle() const { return plugin; }

private:
    std::filesystem::path host;
    std::filesystem::path plugin;
};

// A host tool process a test talks to while it runs.
class RunningHost
{
public:
    explicit RunningHost(std::vector<std::string> const& arguments);

    // The next line of output, parsed; void when none came within the timeout.
    juce::var nextLine(int timeoutMilliseconds = 20000);
    // One line to the tool's standard input (the editor mode's "--script -").
    bool send(std::string const& line);
    // Closes the tool's standard input and waits for it; the result holds the
    // lines not read by nextLine.
    HostResult finish();

private:
    RunningProcess process;
};

// The element of a JSON array whose `key` member equals `value`; void if none.
juce::var findByMember(juce::var const& array, juce::Identifier const& key, juce::var const& value);

// A JSON string member as UTF-8.
std::string utf8(juce::var const& value);

// The VST3 parameter id JUCE's plug-in client derives from a string id.
juce::int64 vst3ParameterId(std::string const& stringId);

// The host tool and the plug-in bundle of this build, for test executables
// that name them with the compile definitions QW_ALOFT_HOST_PROGRAM and
// QW_ALOFT_BUNDLE (CMake: qw_use_aloft_host).
#if defined(QW_ALOFT_HOST_PROGRAM) && defined(QW_ALOFT_BUNDLE)
inline HostRunner builtAloftHost()
{
    return HostRunner(QW_ALOFT_HOST_PROGRAM, QW_ALOFT_BUNDLE);
}
#endif

}
