#pragma once

#include "plugin/processor/FactoryPreset.h"
#include "plugin/processor/LinearSmoother.h"
#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/spec/UpdaterSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qw::dsp {
class AloftVisualSource;
struct HalideVisualState;
struct VellumVisualState;
struct LatticeVisualState;
struct GlazeVisualState;
struct TesselVisualState;
}

namespace qw::core {

// Base of every product processor of the family. It owns the product's
// identity, parameter tree, factory presets, updater session and output
// section, answers the host's questions about buses, MIDI, tail and programs,
// and defines the hooks a product fills in. Each hook has a base behaviour
// (null, empty, 0, nothing), so a product overrides only what it has.
//
// Products without a dry path use this class's processBlock: the product's
// effect runs on the host buffer, then output gain, bypass and the output
// stage. EffectProcessor adds the dry/wet mix.
class PluginBase : public juce::AudioProcessor,
                   public qw::spec::UserPresetStateNormalizer,
                   public qw::spec::UpdaterSource
{
public:
    struct ProductInfo
    {
        juce::String name;
        juce::String idPrefix;
        juce::String productId;
        bool isInstrument = false;
        std::string updaterProductId;
    };

    // One action control offered by the processor; kind 0 cycling button,
    // 1 set/reset, 2 pulse, 3 momentary, 4 cycling that a click only engages.
    struct ActionControl
    {
        juce::String parameterId;
        juce::String companionId;
        int kind = 0;
    };

    PluginBase(ProductInfo info, juce::AudioProcessorValueTreeState::ParameterLayout layout,
               std::vector<FactoryPreset> presets);
    ~PluginBase() override;

    // Product hooks, in their fixed order.
    void normalizeUserPresetState() override;
    virtual qw::dsp::AloftVisualSource const* getAloftVisualSource() const { return nullptr; }
    virtual qw::dsp::HalideVisualState const* getHalideVisualState() const { return nullptr; }
    virtual qw::dsp::VellumVisualState const* getVellumVisualState() const { return nullptr; }
    virtual qw::dsp::LatticeVisualState const* getLatticeVisualState() const { return nullptr; }
    virtual qw::dsp::GlazeVisualState const* getGlazeVisualState() const { return nullptr; }
    virtual qw::dsp::TesselVisualState const* getTesselVisualState() const { return nullptr; }
    std::shared_ptr<qw::spec::UpdaterSession> updaterSession() override { return updater; }
    virtual juce::StringArray getPrimaryParameterIds() const = 0;
    virtual juce::StringArray getAuxiliaryParameterIds() const { return {}; }
    virtual juce::StringArray getActionParameterIds() const { return {}; }
    virtual std::vector<ActionControl> actionControls() const;
    virtual juce::String getModeParameterId() const { return {}; }
    virtual juce::StringArray getViewChoices() const { return {}; }
    virtual void setView(int) {}
    virtual int getCurrentView() const { return 0; }
    virtual void setSpectrumMode(int) {}
    virtual int getSpectrumMode() const { return 0; }
    virtual juce::String getMixParameterId() const { return "common.mix"; }
    virtual juce::String getOutputParameterId() const;
    virtual void prepareEffect(double sampleRate, int maximumBlockSize) = 0;
    virtual void resetEffect() = 0;
    virtual void processEffect(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual double getEffectTailLengthSeconds() const { return 0.0; }
    virtual void writeExtraState(juce::ValueTree&) const {}
    virtual void readExtraState(juce::ValueTree const&) {}
    // 0: equal-power mix with a soft clip above 1.25; 1: linear mix with a
    // soft limiter above 0.95 and bypass to the untouched dry signal.
    virtual int outputStageMode() const { return 0; }

    // Applies factory preset `index`; false when nothing was applied.
    [[nodiscard]] bool setPreset(int index);

    // juce::AudioProcessor
    juce::String const getName() const override { return info.name; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return getEffectTailLengthSeconds(); }
    bool acceptsMidi() const override { return info.isInstrument; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return currentProgram; }
    // Applies factory preset `index`; when it cannot be applied the program
    // stays as it was, and the host is told so (a program change it can read
    // back), so that it does not show the program it asked for.
    void setCurrentProgram(int index) override;
    juce::String const getProgramName(int index) override;
    void changeProgramName(int, juce::String const&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(void const* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(BusesLayout const& layout) const override;

    ProductInfo info;

protected:
    std::shared_ptr<qw::spec::UpdaterSession> updater;
    juce::UndoManager undoManager;

private:
    // Nothing in the plug-in undoes, but the parameter tree records every
    // value it flushes with the undo manager. Left in one open transaction,
    // those records could never be dropped and would grow for as long as
    // parameters move; closing the transaction after each change the manager
    // announces (on the message thread, at most once per flush of the tree)
    // lets its limits (30000 units, 30 transactions) keep the history bounded.
    struct UndoTransactionCloser : juce::ChangeListener
    {
        explicit UndoTransactionCloser(juce::UndoManager& managerToClose);
        ~UndoTransactionCloser() override;
        void changeListenerCallback(juce::ChangeBroadcaster*) override;

        juce::UndoManager& manager;
    };
    UndoTransactionCloser undoTransactionCloser { undoManager };

public:
    juce::AudioProcessorValueTreeState parameterState;
    std::vector<FactoryPreset> factoryPresets;

protected:
    // Reads of the output section's parameters; a missing parameter gives
    // `fallback`, a non-finite raw value the parameter's default.
    struct ParameterRead
    {
        std::atomic<float> const* raw = nullptr;
        float defaultValue = 0.0f;

        float read(float fallback) const noexcept;
    };

    ParameterRead mixValue, outputValue, bypassValue;
    LinearSmoother mixSmoother, gainSmoother, bypassSmoother;

    // Whether the last prepareToPlay was at the sample rate and channel
    // layout of the one before it: hosts prepare again for a new block size,
    // around offline renders and on reactivation, and the output section then
    // goes on from where it was.
    bool preparedAsBefore() const noexcept { return lastPrepareKeptFormat; }

public:
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

protected:
    int currentProgram = 0;

    // Output gain for a level in dB; exactly 0 at the bottom of the range.
    static float gainForLevel(float decibels) noexcept;
    // The soft limiter of stage 1: linear up to 0.95, then approaching ±1;
    // 0 for a non-finite input.
    static float softLimit(float x) noexcept;
    // The soft clip of stage 0: linear up to 1.25, then tanh above it; 0 for a
    // non-finite input.
    static float softClip(float x) noexcept;
    // Equal-power weights (wet, dry) of stage 0 for an effective mix e.
    static std::pair<float, float> equalPowerWeights(float e) noexcept;

    // Clears the output channels that have no input channel.
    void clearUnusedOutputs(juce::AudioBuffer<float>& buffer) const noexcept;

private:
    struct PreparedFormat
    {
        double sampleRate = 0.0;
        int inputs = 0;
        int outputs = 0;
    };
    std::optional<PreparedFormat> preparedFormat;
    bool lastPrepareKeptFormat = false;

    static BusesProperties busesFor(bool isInstrument);
    void applyCoveredValues(FactoryPreset const& preset, qw::spec::PresetParameterPolicy& policy);
    void applyListedValues(FactoryPreset const& preset);
    void keepValuesOfParametersWithoutEntry(juce::ValueTree& tree) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginBase)
};

}
