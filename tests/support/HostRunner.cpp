/*
 * Runs the host tool as a child process and turns its standard output into parsed JSON. run goes
 * through runProcess and then resultOf. start wraps a RunningProcess in a RunningHost; nextLine
 * parses one line at a time, and finish passes whatever output remains through the same resultOf.
 */
#include "tests/support/HostRunner.h"

namespace qw::test {

std::string HostResult::describe() const
{
    // Each stream is cut to its first 2000 characters so failure messages stay short.
    return "exit " + std::to_string(exitCode) + ", stdout: " + output.substr(0, 2000) + ", stderr: " + errors.substr(0, 2000);
}

HostRunner::HostRunner(std::filesystem::path hostProgram, std::filesystem::path bundle)
    : host(std::move(hostProgram))
    , plugin(std::move(bundle))
{
}

namespace {

juce::var parsed(std::string const& text)
{
    juce::var value;
    if (juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), value).wasOk())
        return value;
    // A parse failure gives a void var rather than throwing.
    return {};
}

HostResult resultOf(ProcessResult const& process)
{
    HostResult result;
    result.exitCode = process.exitCode;
    result.output = process.output;
    result.errors = process.errors;
    juce::StringArray lines;
    lines.addLines(juce::String::fromUTF8(process.output.data(), static_cast<int>(process.output.size())));
    // Blank lines are skipped, but a non-blank line that is not JSON still adds a void entry. So
    // json is void whenever the last non-blank line is not JSON, and ok() then fails.
    for (auto const& line : lines)
        if (line.trim().isNotEmpty())
            result.lines.push_back(parsed(line.toStdString()));
    if (!result.lines.empty())
        result.json = result.lines.back();
    return result;
}

}

HostResult HostRunner::run(std::string const& command, std::vector<std::string> const& options) const
{
    // The tool's command line is program, command, bundle, then the options in order.
    std::vector<std::string> arguments { host.string(), command, plugin.string() };
    arguments.insert(arguments.end(), options.begin(), options.end());
    return resultOf(runProcess(arguments));
}

std::unique_ptr<RunningHost> HostRunner::start(std::string const& command, std::vector<std::string> const& options) const
{
    std::vector<std::string> arguments { host.string(), command, plugin.string() };
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<RunningHost>(arguments);
}

RunningHost::RunningHost(std::vector<std::string> const& arguments)
    : process(arguments)
{
}

juce::var RunningHost::nextLine(int timeoutMilliseconds)
{
    auto const line = process.readLine(timeoutMilliseconds);
    return line ? parsed(*line) : juce::var();
}

bool RunningHost::send(std::string const& line)
{
    return process.writeLine(line);
}

HostResult RunningHost::finish()
{
    return resultOf(process.finish());
}

juce::var findByMember(juce::var const& array, juce::Identifier const& key, juce::var const& value)
{
    if (auto const* items = array.getArray())
        for (auto const& item : *items)
            if (item.getProperty(key, {}) == value)
                return item;
    return {};
}

std::string utf8(juce::var const& value)
{
    return value.toString().toStdString();
}

juce::int64 vst3ParameterId(std::string const& stringId)
{
    // The signed hash is read as 32 unsigned bits and its top bit cleared, so the id lies in 0 to
    // 2147483647; a hash of -1 becomes 0xffffffff, then 2147483647.
    return static_cast<juce::int64>(static_cast<juce::uint32>(juce::String(stringId).hashCode()) & 0x7fffffffu);
}

}
