/*
 * Wires the granular engine into the family's effect processor. The constructor caches the Freeze
 * value and the Freeze and Release parameters and listens to both; the listener callbacks forward
 * value and gesture changes to the switches. processEffect hands a parameter snapshot, the
 * switches and the current Freeze state to the engine once a block, then reports any Freeze change
 * the engine asks for back to the host. Preparation and host reset restart the switches only when
 * the engine gives up its cloud or capture. The editor comes from an installed factory, and extra
 * state carries the spectrum mode and sanitises stored parameter values before they are applied.
 */
#include "plugin/processor/AloftProcessor.h"

#include "plugin/processor/AloftEditorFactory.h"
#include "plugin/processor/AloftFactoryPresets.h"
#include "plugin/processor/AloftParameterTable.h"

#include <algorithm>
#include <cmath>

namespace qw::strata {

AloftProcessor::AloftProcessor()
    : EffectProcessor(ProductInfo { "Aloft", "aloft", "aloft", false, "aloft" }, createParameterLayout(),
                      aloftFactoryPresets())
{
    // Built after the base class has made parameterState, so the source and the cached pointers
    // below refer to the finished parameter tree.
    engineParameters = GranularParameterSource(parameterState);
    freezeValue = parameterState.getRawParameterValue(aloft::freeze.id);
    freezeParameter = parameterState.getParameter(aloft::freeze.id);
    releaseParameter = parameterState.getParameter(aloft::release.id);
    // These two registrations are what feed the switches; the destructor removes exactly these
    // listeners.
    freezeParameter->addListener(this);
    releaseParameter->addListener(this);
}

AloftProcessor::~AloftProcessor()
{
    freezeParameter->removeListener(this);
    releaseParameter->removeListener(this);
}

qw::dsp::AloftVisualSource const* AloftProcessor::getAloftVisualSource() const
{
    return &engine;
}

qw::spec::EditorSpec AloftProcessor::buildEditorSpec()
{
    auto const* factory = installedAloftEditorFactory();
    // A missing factory and a factory without a describe hook both give the empty description.
    return factory != nullptr && factory->describe != nullptr ? factory->describe(*this) : qw::spec::EditorSpec {};
}

juce::AudioProcessorEditor* AloftProcessor::createEditor()
{
    auto const* factory = installedAloftEditorFactory();
    return factory != nullptr && factory->create != nullptr ? factory->create(*this) : nullptr;
}

juce::StringArray AloftProcessor::getPrimaryParameterIds() const
{
    return { aloft::grainLength.id,      aloft::grainLengthVariation.id,     aloft::grainPitch.id,
             aloft::grainPitchVariation.id,       aloft::grainReverse.id,        aloft::grainPositionVariation.id,
             aloft::stereoOffset.id,     aloft::stereoOffsetVariation.id,    aloft::stereoWidth.id,
             aloft::cloudGrains.id,          aloft::cloudJitter.id,         aloft::cloudDropout.id,
             aloft::captureLength.id,        aloft::captureOffset.id,       aloft::captureLookahead.id,
             aloft::filterFrequency.id,  aloft::filterFrequencyVariation.id, aloft::filterQ.id,
             aloft::filterQVariation.id,          aloft::attackThreshold.id,     aloft::attackCooldown.id,
             aloft::transitionCrossfade.id,  aloft::transitionFadeIn.id,   aloft::transitionFadeOut.id,
             aloft::movementMode.id,         aloft::movementStart.id,       aloft::movementTarget.id,
             aloft::movementCentre.id,       aloft::movementDecay.id,       aloft::movementShape.id,
             aloft::movementWidth.id,        aloft::movementPeriod.id };
}

juce::StringArray AloftProcessor::getActionParameterIds() const
{
    return { aloft::freeze.id, aloft::release.id };
}

std::vector<qw::core::PluginBase::ActionControl> AloftProcessor::actionControls() const
{
    return { { aloft::freeze.id, {}, 4 }, { aloft::release.id, {}, 3 } };
}

juce::StringArray AloftProcessor::getViewChoices() const
{
    return { "Envelope", "Spectrogram" };
}

void AloftProcessor::setView(int view)
{
    // Keeps the index within the two entries of getViewChoices, 0 Envelope and 1 Spectrogram; a
    // request of 5 becomes 1.
    currentView = std::clamp(view, 0, 1);
}

void AloftProcessor::setSpectrumMode(int mode)
{
    // The same 0..2 range readExtraState enforces on a stored mode.
    spectrumMode = std::clamp(mode, 0, 2);
}

void AloftProcessor::prepareEffect(double sampleRate, int)
{
    // At the rate and layout the engine already has, the cloud plays on, and
    // with it the switches' state: a fresh Freeze bookkeeping would capture
    // again on the next block.
    if (engine.prepare(sampleRate, getTotalNumInputChannels()) == GranularEngine::Preparation::kept)
        return;
    // Reached only when the engine did not keep its state, so the bookkeeping starts over with it.
    restartSwitches();
}

// The host's release (a deactivation, the end of an offline render): a capture
// waits for the next preparation, which clears it only for another rate or
// layout; anything else returns to rest.
void AloftProcessor::resetEffect()
{
    // A held capture survives the host's reset with engine and switches untouched; the next
    // prepareEffect decides whether it is dropped.
    if (engine.holdsCapture())
        return;
    engine.reset();
    restartSwitches();
}

void AloftProcessor::restartSwitches()
{
    // Release is read in normalised terms; above 0.5 counts as held.
    switches.restart(releaseParameter->getValue() > 0.5f);
}

void AloftProcessor::processEffect(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    GranularParameters const parameters = engineParameters.snapshot();
    // With no cached value Freeze reads as off; like the parameters, on means above 0.5.
    float const freeze = freezeValue != nullptr ? freezeValue->load(std::memory_order_relaxed) : 0.0f;

    auto const outcome = engine.process(buffer, parameters, switches, freeze > 0.5f);

    // Host notifications come last, from the audio thread: a Release ends
    // Freeze, and a capture that sounds (one the attack detector started)
    // shows as Freeze on.
    if (outcome.switchFreezeOff && freezeParameter->getValue() > 0.5f)
        notifyFreeze(0.0f);
    if (outcome.switchFreezeOn)
        notifyFreeze(1.0f);
}

void AloftProcessor::notifyFreeze(float value)
{
    // setValueNotifyingHost also calls this processor's own parameterValueChanged, so the switches
    // see the change they just caused.
    freezeParameter->setValueNotifyingHost(value);
}

void AloftProcessor::writeExtraState(juce::ValueTree& tree) const
{
    tree.setProperty("aloftSpectrumMode", spectrumMode, nullptr);
}

void AloftProcessor::readExtraState(juce::ValueTree const& tree)
{
    // A missing property reads as 0; any other integer is clamped into 0..2.
    spectrumMode = std::clamp(static_cast<int>(tree.getProperty("aloftSpectrumMode", 0)), 0, 2);

    // The hook may edit the tree it is given before it is applied: the tree
    // shares its data with the caller's handle.
    auto root = tree;
    // Walking from the last child down means removeChild(i) never shifts a child not yet visited.
    for (int i = root.getNumChildren(); --i >= 0;)
    {
        auto child = root.getChild(i);
        // Children without an id are not parameter entries and pass through unchanged.
        if (! child.hasProperty("id"))
            continue;
        auto* parameter = parameterState.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr)
        {
            // A stored id this layout no longer has is dropped from the tree.
            root.removeChild(i, nullptr);
            continue;
        }
        auto const& range = parameter->getNormalisableRange();
        // getDefaultValue is normalised, while the stored value and range.start and range.end are
        // in real units, so the default is converted first.
        auto const defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
        auto value = child.hasProperty("value") ? static_cast<float>(static_cast<double>(child.getProperty("value")))
                                                : defaultValue;
        // A non-finite value falls back to the default, and a finite one is clamped: in a 0..100
        // range, 250 is stored as 100.
        value = std::isfinite(value) ? std::clamp(value, range.start, range.end) : defaultValue;
        child.setProperty("value", static_cast<double>(value), nullptr);
    }
}

void AloftProcessor::parameterValueChanged(int parameterIndex, float newValue)
{
    // Release is matched first; any other parameter index is ignored.
    if (parameterIndex == releaseParameter->getParameterIndex())
        switches.releaseChanged(newValue);
    else if (parameterIndex == freezeParameter->getParameterIndex())
        switches.freezeChanged(newValue);
}

void AloftProcessor::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Only Freeze gestures reach the switches; Release gestures are ignored.
    if (parameterIndex == freezeParameter->getParameterIndex())
        switches.freezeGestureChanged(gestureIsStarting);
}

}
