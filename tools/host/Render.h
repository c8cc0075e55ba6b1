#pragma once

#include <string>
#include <vector>

#include "tools/host/JsonWriter.h"
#include "tools/host/PluginSession.h"

namespace qw::host {

struct ParameterSetting
{
    juce::String parameter; // id, numeric id or name (see PluginSession::findParameter)
    juce::String value;     // normalised number, or a text when `isText`
    bool isText = false;
};

struct AutomationPoint
{
    juce::String parameter;
    juce::int64 sample = 0;
    float value = 0.0f; // normalised
    bool pulse = false; // back to 0 at the next block start
};

// The plug-in prepared again in the middle of a render, as hosts do when the
// block size changes or around a deactivation.
struct Preparation
{
    double seconds = 0.0;  // before the first block that starts at or after it
    int maximumBlock = 1;  // the new maximum; later blocks are at most this long
    bool releaseFirst = false; // releaseResources before prepareToPlay
};

struct RenderSettings
{
    std::string bundle;
    std::string inputFile;   // a WAV (or AIFF) file; empty: the demo sound
    double demoSeconds = 4.0;
    std::string outputFile;  // 32-bit float WAV
    double sampleRate = 0.0; // 0: the input's rate (48000 for the demo)
    int channels = 0;        // 0: the input's channel count (2 for the demo)
    std::vector<int> blockPattern { 512 }; // block sizes, repeated in turn
    std::vector<ParameterSetting> initial;
    std::vector<AutomationPoint> automation;
    std::vector<double> freezeTimes;  // seconds: "aloft.freeze" switched on
    std::vector<double> releaseTimes; // seconds: "aloft.release" pulsed
    std::vector<Preparation> preparations; // in the order given; each at its time
    std::string stateIn;
    std::string stateOut;
    int instances = 1; // instances loaded side by side, each processing on its own thread
    int pauseMicroseconds = 0; // a wait after each block
};

// The input audio as a command asks for it: the file (or, when `inputFile` is
// empty, the demo sound of `demoSeconds`), at `sampleRate` (0: the file's;
// 48000 for the demo) with `channels` (0: the file's; 2 for the demo; else 1
// or 2). Sets `rate` to the rate chosen.
bool prepareInput(std::string const& inputFile, double demoSeconds, double sampleRate, int channels,
                  juce::AudioBuffer<float>& input, double& rate, std::string& error);

// Parameter changes sent with blocks, as a host sends them: each takes effect
// at the start of the first block that begins at or after its sample; a pulse
// goes back to 0 at the next block start. Used from the processing thread.
class ChangeSchedule
{
public:
    void add(juce::AudioProcessorParameter& parameter, juce::int64 sample, float value, bool pulse);
    // Adds Freeze (switched on) and Release (pulsed) at times in seconds;
    // false with `error` when the plug-in lacks the parameter.
    bool addFreezeAndRelease(PluginSession& session, std::vector<double> const& freezeTimes,
                             std::vector<double> const& releaseTimes, double rate, std::string& error);
    // Sends every change due for a block starting at `position`.
    void beforeBlock(juce::int64 position);

private:
    struct Change
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::int64 sample = 0;
        float value = 0.0f;
        bool pulse = false;
    };
    std::vector<Change> changes; // sorted by sample, stable
    size_t next = 0;
    std::vector<juce::AudioProcessorParameter*> pulsesToEnd;
};

// Processes the input offline through the plug-in and writes the result.
// Each instance processes the same input and automation on its own thread
// while the calling (message) thread keeps dispatching; the output file is
// the first instance's, and the summary gives every instance's digest and
// its largest difference from the first.
// Parameter changes (automation, Freeze, Release) take effect at the start
// of the first block that begins at or after their sample, as a host sends
// them with the block. They carry no begin/end gestures: VST3 has no way for
// a host to send one to a plug-in (gestures travel from the plug-in's
// controller to the host). Writes a JSON summary; false on failure.
bool render(RenderSettings const& settings, JsonWriter& json, std::string& error);

bool readFileBytes(std::string const& file, juce::MemoryBlock& bytes, std::string& error);
bool writeFileBytes(std::string const& file, juce::MemoryBlock const& bytes, std::string& error);

// Sets the bus layout (`channels` in and out), restores `stateIn` when named
// and applies the settings; false with `error` on the first failure.
bool setUpSession(PluginSession& session, int channels, std::string const& stateIn,
                  std::vector<ParameterSetting> const& initial, std::string& error);

// Applies the settings in order; false (with `error`) on an unknown parameter.
bool applySettings(PluginSession& session, std::vector<ParameterSetting> const& settings, std::string& error);

}
