#pragma once

#include "plugin/processor/AloftControlPolicy.h"
#include "plugin/processor/EffectProcessor.h"
#include "plugin/processor/FreezeReleaseSwitches.h"
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/GranularParameters.h"

#include <atomic>

namespace qw::strata {

// The Aloft processor: the granular freeze effect of the family. Freeze and
// Release reach the audio thread only through the switches' atomic flags,
// which this class's parameter listener sets and the engine takes once a
// block (FreezeReleaseSwitches), so a host or editor thread never touches
// the engine.
class AloftProcessor : public qw::core::EffectProcessor,
                       public qw::spec::ControlActivity,
                       public qw::spec::PresetParameterPolicy,
                       public juce::AudioProcessorParameter::Listener
{
public:
    AloftProcessor();
    ~AloftProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    qw::dsp::AloftVisualSource const* getAloftVisualSource() const override;
    juce::StringArray getPrimaryParameterIds() const override;
    juce::StringArray getActionParameterIds() const override;
    std::vector<ActionControl> actionControls() const override;
    juce::StringArray getViewChoices() const override;
    void setView(int view) override;
    int getCurrentView() const override { return currentView; }
    void setSpectrumMode(int mode) override;
    int getSpectrumMode() const override { return spectrumMode; }
    void prepareEffect(double sampleRate, int maximumBlockSize) override;
    void resetEffect() override;
    void processEffect(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getEffectTailLengthSeconds() const override { return 10.0; }
    void writeExtraState(juce::ValueTree& tree) const override;
    void readExtraState(juce::ValueTree const& tree) override;
    int outputStageMode() const override { return 1; }

    // The editor's description and the editor itself, made by the factory the
    // plug-in's entry installs (AloftEditorFactory): an empty description and
    // no editor in a program without the entry.
    qw::spec::EditorSpec buildEditorSpec() override;
    juce::AudioProcessorEditor* createEditor() override;

    // qw::spec::ControlActivity and qw::spec::PresetParameterPolicy, answered
    // by AloftControlPolicy over this processor's parameters and engine. The
    // answers by id are final: the query answers as they do, by role.
    bool isControlActive(juce::String const& id) const final;
    bool isControlEffective(juce::String const& id) const final;
    bool isControlVisible(juce::String const& id) const final;
    juce::String controlDisplayName(juce::String const&) const final { return {}; }
    std::optional<juce::Range<double>> controlValueLimits(juce::String const& id) const final;
    // A query that knows its control's role, so a tick's questions read no
    // id's text.
    std::unique_ptr<qw::spec::ControlQuery> queryFor(juce::String const& id) const override;
    juce::AudioProcessorValueTreeState& presetParameterState() override { return parameterState; }
    bool canSavePresetParameter(juce::String const& id) const override;
    bool defaultPresetParameter(juce::String const& id) const override;
    qw::spec::PresetParameterInfo presetParameterInfo(juce::String const& id) const override;
    juce::String presetGroupForParameters(juce::StringArray const& ids) const override;

    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    GranularEngine const& granularEngine() const noexcept { return engine; }

protected:
    // Sets Freeze from the audio thread, telling the host. The
    // framework's notification path runs inside; a real-time audit of our own
    // code steps around it here.
    virtual void notifyFreeze(float value);

private:
    class RoleQuery;
    // What the policy reads of the engine for the live limits.
    CapturedWindow capturedWindow() const;

    // The Freeze and Release bookkeeping as after a fresh preparation; a
    // Release held then counts as pressed.
    void restartSwitches();

    AloftControlPolicy const controlPolicy { parameterState };
    GranularEngine engine;
    GranularParameterSource engineParameters;
    std::atomic<float> const* freezeValue = nullptr;
    juce::AudioProcessorParameter* freezeParameter = nullptr;
    juce::AudioProcessorParameter* releaseParameter = nullptr;

    FreezeReleaseSwitches switches;
    int spectrumMode = 0;
    int currentView = 0;
};

}
