/*
 * Gives the preset bar's tests two small processors that the product's processor cannot stand in
 * for, plus helpers that build their state. PresetFixtureProcessor is built from a five-parameter
 * layout and a three-preset list: one preset is hidden, one sets values outside their ranges, and
 * one gives normalised values. It answers the restore-status and save-listener interfaces from two
 * public fields that a test sets or reads after acting on the preset bar. PresetSourceProcessor
 * only names two presets and records each index it is asked to apply. wrappedMarkup makes raw
 * state blocks to hand to a restore.
 */
#pragma once

// Small processors for the preset bar's paths that the product's processor
// does not take: a PluginBase without preset policy (full states, the output
// normaliser, restore status and save listener, hidden presets, values beyond
// their ranges) and a processor that offers only a FactoryPresetSource.

#include "plugin/processor/PluginBase.h"
#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/ui/tests/support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace qw::test {

// The layout has two ranged floats, one action bool, the common bypass bool, and a -60..12 dB
// output defaulting to -6. This lets a preset touch both plain and common parameters.
inline juce::AudioProcessorValueTreeState::ParameterLayout presetFixtureLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "fix.a", 1 }, "A",
                                                           juce::NormalisableRange<float>(0.0f, 10.0f), 5.0f));
    layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "fix.b", 1 }, "B",
                                                           juce::NormalisableRange<float>(-1.0f, 1.0f), 0.0f));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "fix.go", 1 }, "Go", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "common.bypass", 1 }, "Bypass", false));
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "common.output", 1 }, "Output", juce::NormalisableRange<float>(-60.0f, 12.0f), -6.0f,
        juce::AudioParameterFloatAttributes().withLabel("dB")));
    return layout;
}

inline std::vector<qw::core::FactoryPreset> presetFixturePresets()
{
    qw::core::FactoryPreset first;
    first.name = "First";
    first.category = "One";
    // 20 lies outside fix.a's 0..10 range, so applying "First" exercises how an out-of-range value
    // is handled.
    first.values = { { "fix.a", 20.0f }, { "fix.go", 1.0f }, { "common.output", 6.0f } };
    qw::core::FactoryPreset hidden;
    hidden.name = "Hidden";
    hidden.hidden = true;
    hidden.values = { { "fix.a", 1.0f } };
    qw::core::FactoryPreset second;
    second.name = "Second";
    second.category = "Two";
    // Read as a normalised position on fix.b's linear -1..1 range, 0.25 would map to -1 + 0.25 x 2
    // = -0.5.
    second.normalisedValues = true;
    second.values = { { "fix.b", 0.25f } };
    // The hidden preset sits between the two visible ones, so a visible entry's place in a list
    // can differ from its index here.
    return { first, hidden, second };
}

// A parameter-preset state: the markup wrapped as the framework wraps XML,
// byte for byte (so markup the parser would refuse can be wrapped too).
inline juce::MemoryBlock wrappedMarkup(std::string const& markup)
{
    // The block is a fixed header int, the markup's byte length, the raw bytes, then one zero
    // byte. For example, "<a/>" yields 4 + 4 + 4 + 1 = 13 bytes.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(markup.size()));
    out.write(markup.data(), markup.size());
    out.writeByte(0);
    // Flushing trims the external block to the bytes written before it is returned.
    out.flush();
    return block;
}

class PresetFixtureProcessor : public qw::core::PluginBase,
                               public qw::spec::StateRestoreStatus,
                               public qw::spec::UserPresetSaveListener
{
public:
    PresetFixtureProcessor()
        : PluginBase({ "Fixture", "fix", "fixture", false, "fixture" }, presetFixtureLayout(), presetFixturePresets())
    {
    }

    juce::StringArray getPrimaryParameterIds() const override { return { "fix.a", "fix.b" }; }
    juce::StringArray getActionParameterIds() const override { return { "fix.go" }; }
    void prepareEffect(double, int) override {}
    void resetEffect() override {}
    void processEffect(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    // A test flips restoreSucceeds to make the next restore look failed.
    [[nodiscard]] bool lastRestoreSucceeded() override { return restoreSucceeds; }
    void userPresetSaved() override { ++saves; }

    juce::RangedAudioParameter& parameter(juce::String const& id) { return *parameterState.getParameter(id); }

    bool restoreSucceeds = true;
    int saves = 0;
};

// Only names and applies presets of its own.
class PresetSourceProcessor : public StubProcessor, public qw::spec::FactoryPresetSource
{
public:
    PresetSourceProcessor() : StubProcessor("Source") {}

    juce::StringArray factoryPresetNames() override { return { "Alpha", "Beta" }; }
    juce::StringArray factoryPresetCategories() override { return { "X", "Y" }; }
    // Each request is recorded in order, so a test can check which index the preset bar picked.
    void applyFactoryPreset(int index) override { applied.push_back(index); }

    std::vector<int> applied;
};

}
