#pragma once

#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tools/host/JsonWriter.h"

namespace qw::host {

// One plug-in instance loaded from a .vst3 bundle through JUCE's VST3 hosting,
// the way a DAW sees it: parameters are the hosted ones (VST3 numeric ids,
// texts from the plug-in's controller), state is the component's own bytes.
// Lives on the message thread.
class PluginSession
{
public:
    static std::unique_ptr<PluginSession> load(std::string const& bundle, double sampleRate, int blockSize,
                                               std::string& error);
    ~PluginSession();

    juce::AudioPluginInstance& plugin() { return *instance; }

    // A parameter by VST3 numeric id ("1234"), by the string id the plug-in
    // gave it ("aloft.freeze", which JUCE's client turns into its numeric id),
    // or by display name; null when none matches.
    juce::AudioProcessorParameter* findParameter(juce::String const& key) const;

    // Sets a parameter from a normalised value or from a text the plug-in
    // parses; the plug-in receives it with the next block.
    static void setNormalised(juce::AudioProcessorParameter& parameter, float value);
    static void setFromText(juce::AudioProcessorParameter& parameter, juce::String const& text);

    void writeParameters(JsonWriter& json, bool withTexts) const;
    void writeBuses(JsonWriter& json) const;
    void writePrograms(JsonWriter& json) const;

    // The component's state bytes exactly as the plug-in writes them.
    juce::MemoryBlock componentState();
    // Restores component bytes (the controller follows, as in a DAW).
    void restoreComponentState(juce::MemoryBlock const& bytes);

    // Lets queued message-thread work run (parameter changes reach the
    // plug-in's controller from a timer).
    static void settle();

private:
    explicit PluginSession(std::unique_ptr<juce::AudioPluginInstance> loaded);

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// The VST3 id JUCE's plug-in client gives a parameter with this string id.
juce::uint32 vst3IdOf(juce::String const& stringId);

}
