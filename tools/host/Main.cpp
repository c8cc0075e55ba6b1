// AloftHost: a headless VST3 host for tests and the demo. It loads a .vst3
// bundle by path and answers one command with a JSON document on stdout.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tools/host/EditorSession.h"
#include "tools/host/FactoryInfo.h"
#include "tools/host/JsonWriter.h"
#include "tools/host/PluginSession.h"
#include "tools/host/Render.h"
#include "tools/host/XErrors.h"

namespace {

using qw::host::JsonWriter;

// Printed to stderr on a usage error or when no arguments are given, and to stdout for --help or
// -h; it describes the commands and options that run() parses below, so the two must change
// together.
char const* const usage = R"(usage: AloftHost <command> <bundle.vst3> [options]

commands:
  classes      factory and class information read from the module's own factory
  parameters   every hosted parameter with its texts at 0, 1 and the default
  buses        which bus layouts the plug-in accepts
  programs     the host's program list and the plug-in's unit information
  state        [--restore FILE] [--set ...] [--set-text ...] [--save FILE]
               restores and/or saves the component state, prints the parameters
  process      --output FILE.wav [options]: processes audio offline
  editor       [options]: opens the plug-in's editor in a window (needs an X
               display, e.g. under xvfb-run) and plays scripted input

process options:
  --input FILE.wav        input audio (default: a generated demo sound)
  --demo SECONDS          length of the demo sound (default 4)
  --rate HZ               sample rate (default: the input's; 48000 for the demo)
  --channels 1|2          channels in and out (default: the input's; 2 for the demo)
  --block N               fixed block size (default 512)
  --blocks N,N,...        block sizes used in turn, e.g. 1,7,64,512
  --set KEY=VALUE         initial normalised value (KEY: id, VST3 id or name)
  --set-text KEY=TEXT     initial value from a text the plug-in parses
  --automate KEY@SAMPLE=VALUE   normalised value sent with the first block
                          that starts at or after SAMPLE
  --automation FILE       automation points, one KEY@SAMPLE=VALUE a line
  --freeze-at SECONDS     switch "aloft.freeze" on
  --release-at SECONDS    pulse "aloft.release" (on for one block)
  --prepare-at SECONDS=N  before the first block that starts at or after
                          SECONDS, prepare the plug-in again for blocks of at
                          most N while it is active (JUCE's VST3 host then
                          deactivates it, sets up processing for N and
                          activates it again); later blocks are at most N
  --reactivate-at SECONDS=N   the same after releasing it first (a host's
                          deactivation and reactivation)
  --state-in FILE         component state restored before processing
  --state-out FILE        component state saved after processing
  --instances N           N instances (1..64, default 1) side by side, each
                          on its own thread, all with the same input and automation
  --pause-us N            wait N microseconds after each block (0..100000,
                          default 0), so a render lasts as long as a session
                          and the plug-in's message-thread work keeps pace

editor options:
  --window WxH            size of the host's window (default: the editor's);
                          the editor sits at its top-left, and only a
                          resizable editor is given the window's size
  --scale PERCENT         the content scale the host asks of the plug-in's
                          view (100 to 400, default 100), as a DAW does on a
                          screen of that scale; the window takes the size the
                          view asks for at that scale
  --state-in FILE, --set KEY=VALUE, --set-text KEY=TEXT   as for process
  --input FILE.wav | --demo SECONDS
                          loop this audio through the plug-in on a thread,
                          paced to real time, while the editor is open
                          (without either, no audio is processed)
  --rate HZ, --block N    as for process (one fixed block size)
  --freeze-at SECONDS, --release-at SECONDS   after the audio starts
  --script FILE           input played through XTest once the editor is shown,
                          one step a line, in pixels of the plug-in's view
                          ("screen" before a step: root-window pixels):
                            wait MS | move X Y | down [BUTTON] | up [BUTTON]
                            drag X1 Y1 X2 Y2 [STEPS] | wheel CLICKS
                            key KEYSYM [shift+ctrl+alt] | type TEXT
                            shot FILE.png | close | open | dump
                          ('#' starts a comment line); "dump" prints
                          {"dump":{"parameters":[as state]}}
  --script -              the same steps read from standard input one line at
                          a time (after a --script FILE), each played when it
                          arrives and answered with {"line":N,"done":true}, or
                          {"line":N,"error":TEXT}, which ends the script; the
                          editor stays open until standard input closes
  --cycles N              then closes and reopens the editor N times
  --stay                  then keeps the editor open until standard input closes
  --state-out FILE        component state saved at the end

  Each time the editor is shown, one JSON line is printed:
    {"window":VIEW,"hostWindow":ID,"x":X,"y":Y,"width":W,"height":H,"resizable":B}
  (VIEW: the plug-in view's X window; x, y: its root-window position). The
  last line is the result: {"gestures":[{"ms","kind":"begin"|"value"|"end",
  "id","name","value"}...],"parameters":[as state],"shots":[PATHS],
  "opened":N,"audioBlocks":N}; "ms" counts from the first showing.
)";

// Thrown by argument parsing anywhere below run(); main catches it, prints the usage and exits
// with code 2, whereas failures while loading or running a plug-in return code 1 through fail().
struct UsageError
{
    std::string message;
};

// from_chars must consume the whole text, so "1.5x" or an empty string fails, and a leading space
// or '+' fails too; the finiteness check also rejects "inf" and "nan", which from_chars accepts.
bool parseNumber(std::string const& text, double& out)
{
    auto const* begin = text.data();
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

// Turns a parse failure into a usage error that names the option and the text, e.g. --demo needs a
// number, not "abc".
double numberArgument(std::string const& option, std::string const& text)
{
    double value = 0.0;
    if (!parseNumber(text, value))
        throw UsageError { option + " needs a number, not \"" + text + "\"" };
    return value;
}

// Parses as a double first, so "512" and "512.0" are accepted but "2.5" is not; the upper bound of
// 2^24 (16777216) rejects values such as 1e30 before they are cast to int.
int integerArgument(std::string const& option, std::string const& text, int minimum)
{
    double const value = numberArgument(option, text);
    if (value != std::floor(value) || value < minimum || value > 1 << 24)
        throw UsageError { option + " needs a whole number of at least " + std::to_string(minimum) };
    return static_cast<int>(value);
}

// Negative times are refused; fractional seconds are allowed.
double timeArgument(std::string const& option, std::string const& text)
{
    double const value = numberArgument(option, text);
    if (value < 0.0)
        throw UsageError { option + " needs a time of at least 0" };
    return value;
}

// Splits at the first 'x', so "800x600" gives 800 and 600; each side must be a whole number of at
// least 1, and a second 'x' leaves a height text that fails to parse.
void windowSize(std::string const& text, int& width, int& height)
{
    auto const x = text.find('x');
    if (x == std::string::npos)
        throw UsageError { "--window needs WIDTHxHEIGHT" };
    width = integerArgument("--window", text.substr(0, x), 1);
    height = integerArgument("--window", text.substr(x + 1), 1);
    if (width > 8192 || height > 8192)
        throw UsageError { "--window needs a size of at most 8192x8192" };
}

// Splits at the first '=', so the value may itself contain '=', and an empty key is refused. Only
// the numeric form is range-checked here: "gain=0.5" passes and "gain=2" fails, while a --set-text
// value is left for the plug-in to parse.
qw::host::ParameterSetting setting(std::string const& option, std::string const& text, bool isText)
{
    auto const eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError { option + " needs KEY=VALUE" };
    qw::host::ParameterSetting s { juce::String(text.substr(0, eq)), juce::String(text.substr(eq + 1)), isText };
    if (!isText)
    {
        double v = 0.0;
        if (!parseNumber(text.substr(eq + 1), v) || v < 0.0 || v > 1.0)
            throw UsageError { option + " needs a normalised value between 0 and 1" };
    }
    return s;
}

// Searches from the right, first for the last '=' and then for the '@' before it, so a key
// containing '@' or '=' still parses: "mix@48000=0.25" gives key "mix", sample 48000 and value
// 0.25. The sample must be a whole number of at least 0, and the value must lie within 0..1.
qw::host::AutomationPoint automationPoint(std::string const& text)
{
    auto const eq = text.rfind('=');
    auto const at = eq == std::string::npos ? std::string::npos : text.rfind('@', eq);
    if (eq == std::string::npos || at == std::string::npos || at == 0)
        throw UsageError { "--automate needs KEY@SAMPLE=VALUE" };
    qw::host::AutomationPoint p;
    p.parameter = juce::String(text.substr(0, at));
    p.sample = integerArgument("--automate", text.substr(at + 1, eq - at - 1), 0);
    double const v = numberArgument("--automate", text.substr(eq + 1));
    if (v < 0.0 || v > 1.0)
        throw UsageError { "--automate needs a normalised value between 0 and 1" };
    p.value = static_cast<float>(v);
    return p;
}

// One parser serves both options, and only --reactivate-at sets releaseFirst; "2.5=128" schedules
// a preparation at 2.5 seconds for blocks of at most 128.
qw::host::Preparation preparation(std::string const& option, std::string const& text)
{
    auto const eq = text.find('=');
    if (eq == std::string::npos)
        throw UsageError { option + " needs SECONDS=N" };
    qw::host::Preparation p;
    p.seconds = timeArgument(option, text.substr(0, eq));
    p.maximumBlock = integerArgument(option, text.substr(eq + 1), 1);
    p.releaseFirst = option == "--reactivate-at";
    return p;
}

// A relative path is resolved against the working directory, and a file from which no lines are
// read is a usage error. Blank lines are skipped; every other trimmed line must be a complete
// KEY@SAMPLE=VALUE point, appended after any points already given with --automate.
void readAutomation(std::string const& file, std::vector<qw::host::AutomationPoint>& points)
{
    juce::StringArray lines;
    juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(file)).readLines(lines);
    if (lines.isEmpty())
        throw UsageError { "--automation needs a readable file of KEY@SAMPLE=VALUE lines: " + file };
    for (auto const& line : lines)
        if (line.trim().isNotEmpty())
            points.push_back(automationPoint(line.trim().toStdString()));
}

// Takes comma-separated sizes such as "1,7,64,512"; each part is trimmed and must be a whole
// number of at least 1, and an empty list is refused.
std::vector<int> blockPattern(std::string const& text)
{
    std::vector<int> sizes;
    juce::StringArray parts;
    parts.addTokens(juce::String(text), ",", "");
    for (auto const& part : parts)
        sizes.push_back(integerArgument("--blocks", part.trim().toStdString(), 1));
    if (sizes.empty())
        throw UsageError { "--blocks needs at least one size" };
    return sizes;
}

// A cursor over the arguments after the command and bundle; value() takes the next argument as the
// current option's value and makes a missing one, such as a trailing "--rate", a usage error.
struct Options
{
    std::vector<std::string> args;
    size_t next = 0;

    bool more() const { return next < args.size(); }
    std::string const& take() { return args[next++]; }
    std::string value(std::string const& option)
    {
        if (!more())
            throw UsageError { option + " needs a value" };
        return take();
    }
};

// The extended members appear only for classes whose IPluginFactory2 information was read, so
// readers of this output must treat them as optional.
void writeClasses(qw::host::FactoryInfo const& info, JsonWriter& json)
{
    json.beginObject();
    json.key("factory").beginObject();
    json.member("vendor", info.vendor);
    json.member("url", info.url);
    json.member("email", info.email);
    json.member("flags", info.flags);
    json.member("unicode", info.unicode);
    json.member("hasFactory2", info.hasFactory2);
    json.endObject();
    json.key("classes").beginArray();
    for (auto const& c : info.classes)
    {
        json.beginObject();
        json.member("cid", c.cid);
        json.member("category", c.category);
        json.member("name", c.name);
        json.member("cardinality", c.cardinality);
        if (c.hasInfo2)
        {
            json.member("subCategories", c.subCategories);
            json.member("vendor", c.vendor);
            json.member("version", c.version);
            json.member("sdkVersion", c.sdkVersion);
            json.member("classFlags", c.classFlags);
        }
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// Every failure still puts one JSON object, {"error":message}, on stdout, so a caller that parses
// stdout always gets a document; the same message also goes to stderr with the tool's prefix.
int fail(std::string const& message, int code)
{
    JsonWriter json;
    json.beginObject().member("error", message).endObject();
    std::cout << json.text() << std::endl;
    std::cerr << "AloftHost: " << message << std::endl;
    return code;
}

// Dispatches on the command; each branch either builds its document in json and reaches the single
// print at the end, returns through fail() on a runtime error, or throws UsageError for bad
// arguments.
int run(std::vector<std::string> const& arguments)
{
    if (arguments.size() < 2)
        throw UsageError { "a command and a bundle are needed" };
    std::string const& command = arguments[0];
    std::string const& bundle = arguments[1];
    Options options { { arguments.begin() + 2, arguments.end() } };
    JsonWriter json;
    std::string error;

    if (command == "classes")
    {
        if (options.more())
            throw UsageError { "classes takes no options" };
        auto const info = qw::host::readFactoryInfo(qw::host::moduleFileOf(bundle), error);
        if (!info)
            return fail(error, 1);
        writeClasses(*info, json);
    }
    else if (command == "parameters" || command == "buses" || command == "programs")
    {
        if (options.more())
            throw UsageError { command + " takes no options" };
        // These commands and "state" load the plug-in with a fixed rate of 48000 Hz and blocks of
        // 512 samples.
        auto session = qw::host::PluginSession::load(bundle, 48000.0, 512, error);
        if (session == nullptr)
            return fail(error, 1);
        if (command == "parameters")
        {
            json.beginObject().key("parameters");
            session->writeParameters(json, true);
            json.endObject();
        }
        else if (command == "buses")
            session->writeBuses(json);
        else
            session->writePrograms(json);
    }
    else if (command == "state")
    {
        std::string restore, save;
        std::vector<qw::host::ParameterSetting> settings;
        // All options are collected before the plug-in is loaded, so their order on the command
        // line does not matter: the restore always comes first, then the settings, then the save.
        while (options.more())
        {
            auto const option = options.take();
            if (option == "--restore")
                restore = options.value(option);
            else if (option == "--save")
                save = options.value(option);
            else if (option == "--set")
                settings.push_back(setting(option, options.value(option), false));
            else if (option == "--set-text")
                settings.push_back(setting(option, options.value(option), true));
            else
                throw UsageError { "unknown option " + option };
        }
        auto session = qw::host::PluginSession::load(bundle, 48000.0, 512, error);
        if (session == nullptr)
            return fail(error, 1);
        if (!restore.empty())
        {
            juce::MemoryBlock bytes;
            if (!qw::host::readFileBytes(restore, bytes, error))
                return fail(error, 1);
            // Restored before applySettings, so --set and --set-text values override what the
            // state file holds.
            session->restoreComponentState(bytes);
        }
        if (!qw::host::applySettings(*session, settings, error))
            return fail(error, 1);
        qw::host::PluginSession::settle();
        // The state is saved after the settings were applied, so the file includes them.
        if (!save.empty() && !qw::host::writeFileBytes(save, session->componentState(), error))
            return fail(error, 1);
        json.beginObject();
        json.key("parameters");
        session->writeParameters(json, false);
        json.endObject();
    }
    else if (command == "process")
    {
        // Repeatable options such as --set, --automate and --freeze-at append, while --block and
        // --blocks both replace the block pattern, so the last of them wins.
        qw::host::RenderSettings settings;
        settings.bundle = bundle;
        while (options.more())
        {
            auto const option = options.take();
            if (option == "--input")
                settings.inputFile = options.value(option);
            else if (option == "--demo")
                settings.demoSeconds = numberArgument(option, options.value(option));
            else if (option == "--output")
                settings.outputFile = options.value(option);
            else if (option == "--rate")
                settings.sampleRate = integerArgument(option, options.value(option), 8000);
            else if (option == "--channels")
                settings.channels = integerArgument(option, options.value(option), 1);
            else if (option == "--block")
                settings.blockPattern = { integerArgument(option, options.value(option), 1) };
            else if (option == "--blocks")
                settings.blockPattern = blockPattern(options.value(option));
            else if (option == "--set")
                settings.initial.push_back(setting(option, options.value(option), false));
            else if (option == "--set-text")
                settings.initial.push_back(setting(option, options.value(option), true));
            else if (option == "--automate")
                settings.automation.push_back(automationPoint(options.value(option)));
            else if (option == "--automation")
                readAutomation(options.value(option), settings.automation);
            else if (option == "--freeze-at")
                settings.freezeTimes.push_back(numberArgument(option, options.value(option)));
            else if (option == "--release-at")
                settings.releaseTimes.push_back(numberArgument(option, options.value(option)));
            else if (option == "--prepare-at" || option == "--reactivate-at")
                settings.preparations.push_back(preparation(option, options.value(option)));
            else if (option == "--state-in")
                settings.stateIn = options.value(option);
            else if (option == "--state-out")
                settings.stateOut = options.value(option);
            else if (option == "--instances")
            {
                // integerArgument enforces the lower bound of 1; the upper bound of 64 is checked
                // here.
                settings.instances = integerArgument(option, options.value(option), 1);
                if (settings.instances > 64)
                    throw UsageError { "--instances needs a number from 1 to 64" };
            }
            else if (option == "--pause-us")
            {
                settings.pauseMicroseconds = integerArgument(option, options.value(option), 0);
                if (settings.pauseMicroseconds > 100000)
                    throw UsageError { "--pause-us needs a number from 0 to 100000" };
            }
            else
                throw UsageError { "unknown option " + option };
        }
        // Checks that need the complete option set run after the loop: an output file is required,
        // and the demo length must lie in (0, 600], which also checks the default of 4 when --demo
        // is absent.
        if (settings.outputFile.empty())
            throw UsageError { "process needs --output" };
        if (settings.demoSeconds <= 0.0 || settings.demoSeconds > 600.0)
            throw UsageError { "--demo needs a length between 0 and 600 seconds" };
        // process parses these times with numberArgument, which accepts negatives, so the sign is
        // checked here; the editor branch uses timeArgument instead.
        for (double t : settings.freezeTimes)
            if (t < 0.0)
                throw UsageError { "--freeze-at needs a time of at least 0" };
        for (double t : settings.releaseTimes)
            if (t < 0.0)
                throw UsageError { "--release-at needs a time of at least 0" };
        if (!qw::host::render(settings, json, error))
            return fail(error, 1);
    }
    else if (command == "editor")
    {
        // The editor's options fill EditorSettings; --input or --demo also switches the live audio
        // on, and without either no audio is processed.
        qw::host::EditorSettings settings;
        settings.bundle = bundle;
        while (options.more())
        {
            auto const option = options.take();
            if (option == "--window")
                windowSize(options.value(option), settings.windowWidth, settings.windowHeight);
            else if (option == "--state-in")
                settings.stateIn = options.value(option);
            else if (option == "--state-out")
                settings.stateOut = options.value(option);
            else if (option == "--set")
                settings.initial.push_back(setting(option, options.value(option), false));
            else if (option == "--set-text")
                settings.initial.push_back(setting(option, options.value(option), true));
            else if (option == "--input")
            {
                settings.inputFile = options.value(option);
                settings.audio = true;
            }
            else if (option == "--demo")
            {
                settings.demoSeconds = numberArgument(option, options.value(option));
                settings.audio = true;
            }
            else if (option == "--rate")
                settings.sampleRate = integerArgument(option, options.value(option), 8000);
            else if (option == "--block")
                settings.blockSize = integerArgument(option, options.value(option), 1);
            else if (option == "--freeze-at")
                settings.freezeTimes.push_back(timeArgument(option, options.value(option)));
            else if (option == "--release-at")
                settings.releaseTimes.push_back(timeArgument(option, options.value(option)));
            else if (option == "--script")
            {
                // "-" selects steps read from standard input, and any other value names a script
                // file; both may be given, and the usage text says the file's steps run first.
                auto const file = options.value(option);
                if (file == "-")
                    settings.scriptFromInput = true;
                else
                    settings.scriptFile = file;
            }
            else if (option == "--scale")
            {
                // The minimum of 100 comes from integerArgument and the maximum of 400 from the
                // check below.
                settings.scalePercent = integerArgument(option, options.value(option), 100);
                if (settings.scalePercent > 400)
                    throw UsageError { "--scale needs a percentage from 100 to 400" };
            }
            else if (option == "--cycles")
                settings.cycles = integerArgument(option, options.value(option), 0);
            else if (option == "--stay")
                settings.stay = true;
            else
                throw UsageError { "unknown option " + option };
        }
        // Checked even when audio is off; the default of 4 always passes, so only an explicit
        // out-of-range --demo fails.
        if (settings.demoSeconds <= 0.0 || settings.demoSeconds > 600.0)
            throw UsageError { "--demo needs a length between 0 and 600 seconds" };
        if (!qw::host::runEditor(settings, json, error))
            return fail(error, 1);
    }
    else
    {
        throw UsageError { "unknown command " + command };
    }

    // Reached only on success and prints the command's document as one line; for the editor this
    // follows the lines printed while the session ran.
    std::cout << json.text() << std::endl;
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // With no arguments the usage goes to stderr and the exit code is 2; --help or -h prints the
    // same text to stdout and exits 0.
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h")
    {
        std::fputs(usage, arguments.empty() ? stderr : stdout);
        return arguments.empty() ? 2 : 0;
    }

    qw::host::ignoreXErrors();
    // The initialiser stays alive for the whole of run(), which every command needs for loading
    // plug-ins and, in the editor command, for opening windows; it is destroyed after run()
    // returns or throws.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    try
    {
        return run(arguments);
    }
    catch (UsageError const& e)
    {
        // A usage error prints the usage to stderr, then the error JSON to stdout through fail(),
        // and exits with code 2.
        std::fputs(usage, stderr);
        return fail(e.message, 2);
    }
}
