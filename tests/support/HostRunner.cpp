#include "tests/support/HostRunner.h"

namespace qw::test {

std::string HostResult::describe() const
{
    return "exit " + std::to_string(exitCode) + ", stdout: " + output.substr(0, 2000) + ", stderr: " + errors.substr(0, 2000);
}

HostRunner::HostRunner(std::filesystem::path hostProgram, std::filesystem::path bundle)
    : host(std::move(hostProgram))
    , plugin(std::move(bundle))
{
}

HostResult HostRunner::run(std::string const& command, std::vector<std::string> const& options) const
{
    std::vector<std::string> arguments { host.string(), command, plugin.string() };
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto const process = runProcess(arguments);

    HostResult result;
    result.exitCode = process.exitCode;
    result.output = process.output;
    result.errors = process.errors;
    juce::var parsed;
    if (juce::JSON::parse(juce::String::fromUTF8(process.output.data(), static_cast<int>(process.output.size())), parsed)
            .wasOk())
        result.json = parsed;
    return result;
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
    return static_cast<juce::int64>(static_cast<juce::uint32>(juce::String(stringId).hashCode()) & 0x7fffffffu);
}

}
