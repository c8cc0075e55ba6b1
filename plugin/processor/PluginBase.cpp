/*
 * Implements the family's base processor: the constructor sets up buses, updater session,
 * parameter tree and presets; setPreset chooses between the policy rule and the listed-values
 * rule; state goes out and back as XML around the product's extra-state hooks. prepareToPlay binds
 * raw reads of the mix, output and bypass parameters and resets the ramps, which processBlock
 * depends on: it runs the product's effect, then the output stage, and publishes the output peak
 * for the meter.
 */
#include "plugin/processor/PluginBase.h"

#include "plugin/processor/ParameterPreset.h"
#include "plugin/updater/UpdaterSession.h"

#include <algorithm>
#include <cmath>

namespace qw::core {

PluginBase::BusesProperties PluginBase::busesFor(bool isInstrument)
{
    BusesProperties buses;
    // Instruments get no input bus; effects get an enabled stereo input, and every product gets an
    // enabled stereo output.
    if (! isInstrument)
        buses = buses.withInput("Input", juce::AudioChannelSet::stereo(), true);
    return buses.withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

// busesFor reads productInfo before it is moved into info; info is declared before updater, so
// updaterProductId is already set when the session is made.
PluginBase::PluginBase(ProductInfo productInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout,
                       std::vector<FactoryPreset> presets)
    : juce::AudioProcessor(busesFor(productInfo.isInstrument)),
      info(std::move(productInfo)),
      updater(qw::update::makeUpdaterSession(info.updaterProductId)),
      parameterState(*this, &undoManager, "STRATA_STATE", std::move(layout)),
      factoryPresets(std::move(presets))
{
}

PluginBase::~PluginBase() = default;

PluginBase::UndoTransactionCloser::UndoTransactionCloser(juce::UndoManager& managerToClose)
    : manager(managerToClose)
{
    // Registering here means every change the undo manager announces reaches
    // changeListenerCallback, which closes the open transaction.
    manager.addChangeListener(this);
}

PluginBase::UndoTransactionCloser::~UndoTransactionCloser()
{
    manager.removeChangeListener(this);
}

void PluginBase::UndoTransactionCloser::changeListenerCallback(juce::ChangeBroadcaster*)
{
    manager.beginNewTransaction();
}

std::vector<PluginBase::ActionControl> PluginBase::actionControls() const
{
    std::vector<ActionControl> controls;
    // Each action ID becomes a cycling button (kind 0) with no companion parameter.
    for (auto const& id : getActionParameterIds())
        controls.push_back({ id, {}, 0 });
    return controls;
}

juce::String PluginBase::getOutputParameterId() const
{
    // Candidates are tried in order and the first present one wins; with an idPrefix of "quill",
    // "quill.out" is checked second, and an empty prefix gives an empty candidate that is skipped.
    juce::StringArray const candidates { "common.output",
                                         info.idPrefix.isNotEmpty() ? info.idPrefix + ".out" : juce::String(),
                                         "out", "output", "masterGainDb" };
    for (auto const& id : candidates)
        if (id.isNotEmpty() && parameterState.getParameter(id) != nullptr)
            return id;
    return {};
}

void PluginBase::normalizeUserPresetState()
{
    auto const id = getOutputParameterId();
    if (id.isEmpty())
        return;
    auto* parameter = parameterState.getParameter(id);
    if (parameter == nullptr)
        return;
    // The parameter counts as decibels if its label or ID mentions dB or its range starts below
    // zero; it is then set to 0 (unity), otherwise to 1. For "common.output" (−24..12) this gives
    // 0 dB.
    bool const inDecibels = parameter->getLabel().containsIgnoreCase("db") || id.containsIgnoreCase("db")
                         || parameter->getNormalisableRange().start < 0.0f;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(inDecibels ? 0.0f : 1.0f));
}

bool PluginBase::setPreset(int index)
{
    // The cast through unsigned turns a negative index into a huge one, so −1 fails the same
    // bounds check as an index past the end.
    if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= factoryPresets.size())
        return false;
    auto const& preset = factoryPresets[static_cast<std::size_t>(index)];

    std::unique_ptr<qw::spec::FactoryPresetLoadScope> scope;
    if (auto* transaction = dynamic_cast<qw::spec::FactoryPresetLoadTransaction*>(this); transaction != nullptr && ! preset.hidden)
    {
        // The scope gets the preset's position among visible presets only: with presets A, hidden
        // B, C, index 2 gives 1.
        auto const visibleBefore = std::count_if(factoryPresets.begin(), factoryPresets.begin() + index,
                                                 [](FactoryPreset const& p) { return ! p.hidden; });
        scope = transaction->beginFactoryPresetLoad(static_cast<int>(visibleBefore));
        // A refused scope means nothing has been applied yet, and currentProgram stays unchanged.
        if (scope == nullptr)
            return false;
    }

    if (auto* policy = dynamic_cast<qw::spec::PresetParameterPolicy*>(&parameterState.processor))
    {
        applyCoveredValues(preset, *policy);
    }
    else
    {
        applyListedValues(preset);
        // Only the path without a policy resets the output parameter after the values, so a preset
        // listing an output value still ends at the neutral level.
        normalizeUserPresetState();
    }

    // currentProgram is set before the scope finishes, so anything finish triggers sees the new
    // program.
    currentProgram = index;
    if (scope != nullptr)
    {
        scope->finish();
        scope.reset();
    }
    return true;
}

// Every parameter the preset covers gets the preset's value or, without one,
// its default; parameters outside the preset keep their values. Parameters the
// policy never lets a preset store (output, bypass, actions) are left alone.
void PluginBase::applyCoveredValues(FactoryPreset const& preset, qw::spec::PresetParameterPolicy& policy)
{
    // A preset's own ID list wins; without one the policy's default coverage is used.
    auto const covered = preset.parameterIds ? *preset.parameterIds : ParameterPreset::defaults(policy);
    for (auto const& id : covered)
    {
        auto* parameter = parameterState.getParameter(id);
        if (parameter == nullptr || ! policy.canSavePresetParameter(id))
            continue;

        auto normalised = parameter->getDefaultValue();
        auto const value = std::find_if(preset.values.begin(), preset.values.end(),
                                        [&](auto const& entry) { return entry.first == id; });
        // A listed but non-finite value keeps the default. Plain values are clipped to the range
        // first: on −24..12, a value of 20 becomes 12 and thus 1.0.
        if (value != preset.values.end() && std::isfinite(value->second))
            normalised = preset.normalisedValues ? std::clamp(value->second, 0.0f, 1.0f)
                                                 : parameter->convertTo0to1(parameter->getNormalisableRange().getRange().clipValue(value->second));
        parameter->setValueNotifyingHost(normalised);
    }
}

// The rule of products without a preset policy: only the listed values are
// set, and a Tarvel preset that names no articulation or vibrato gets the
// instrument's neutral ones.
void PluginBase::applyListedValues(FactoryPreset const& preset)
{
    // IDs the tree lacks are ignored, so these neutral values cost nothing for other products.
    auto const setPlain = [this](juce::String const& id, float plain) {
        if (auto* parameter = parameterState.getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
    };
    auto const lists = [&](char const* id) {
        return std::any_of(preset.values.begin(), preset.values.end(), [&](auto const& entry) { return entry.first == id; });
    };
    // The neutral values are set only when the preset does not list them, so a listed value is
    // never overwritten and the loop below sets it.
    if (preset.product == "Tarvel" && ! lists("quill.articulation"))
        setPlain("quill.articulation", 1.0f);
    if (preset.product == "Tarvel" && ! lists("quill.vibrato"))
        setPlain("quill.vibrato", 0.0f);

    for (auto const& [id, value] : preset.values)
    {
        auto* parameter = parameterState.getParameter(id);
        if (parameter == nullptr)
            continue;
        auto const& range = parameter->getNormalisableRange();
        float normalised = 0.0f;
        if (preset.normalisedValues)
            normalised = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        else
            normalised = parameter->convertTo0to1(std::isfinite(value) ? range.getRange().clipValue(value) : range.start);
        parameter->setValueNotifyingHost(normalised);
    }
}

void PluginBase::setCurrentProgram(int index)
{
    // The host is told of a program change only when the preset was not applied.
    if (! setPreset(index))
        updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

juce::String const PluginBase::getProgramName(int index)
{
    // The same unsigned bounds check as setPreset; an out-of-range index gives an empty name.
    if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= factoryPresets.size())
        return {};
    return factoryPresets[static_cast<std::size_t>(index)].name;
}

bool PluginBase::isBusesLayoutSupported(BusesLayout const& layout) const
{
    // A missing bus counts as disabled, which is neither mono nor stereo, so a layout without an
    // output is refused.
    auto const mainInput = layout.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                       : layout.inputBuses.getReference(0);
    auto const mainOutput = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                         : layout.outputBuses.getReference(0);
    bool const monoOrStereo = mainOutput == juce::AudioChannelSet::mono()
                           || mainOutput == juce::AudioChannelSet::stereo();
    if (info.isInstrument)
        return monoOrStereo;
    // Effects need the same set on both sides: mono in with mono out, or stereo with stereo.
    return mainInput == mainOutput && monoOrStereo;
}

void PluginBase::getStateInformation(juce::MemoryBlock& destination)
{
    auto copy = parameterState.copyState();
    // The product writes its extra state into the copy, never into the live tree.
    writeExtraState(copy);
    if (auto xml = copy.createXml())
        copyXmlToBinary(*xml, destination);
}

void PluginBase::setStateInformation(void const* data, int sizeInBytes)
{
    // Empty or null data leaves the current state as it is.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto const xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    // Only a tree whose root type matches the one the parameter tree was built with
    // ("STRATA_STATE") is accepted.
    if (! tree.isValid() || ! tree.hasType(parameterState.state.getType()))
        return;
    // Extra state is read first, then missing entries are filled in, and only then does the tree
    // replace the live state.
    readExtraState(tree);
    keepValuesOfParametersWithoutEntry(tree);
    parameterState.replaceState(tree);
}

void PluginBase::keepValuesOfParametersWithoutEntry(juce::ValueTree& tree) const
{
    // JUCE 7 gives a parameter without an entry its default when the tree is
    // replaced; an entry with its current value keeps it where it is.
    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
        // Parameters are matched to entries by their "id" property; a parameter that already has
        // an entry is left to it.
        if (parameter == nullptr || tree.getChildWithProperty("id", parameter->paramID).isValid())
            continue;
        juce::ValueTree entry("PARAM");
        entry.setProperty("id", parameter->paramID, nullptr);
        // The entry stores the current value in plain units, as the tree's own entries do.
        entry.setProperty("value", static_cast<double>(parameter->convertFrom0to1(parameter->getValue())), nullptr);
        tree.appendChild(entry, nullptr);
    }
}

// Output section ---------------------------------------------------------------

float PluginBase::ParameterRead::read(float fallback) const noexcept
{
    // An unbound read, such as a product without a mix parameter, gives the caller's fallback.
    if (raw == nullptr)
        return fallback;
    auto const value = raw->load(std::memory_order_relaxed);
    return std::isfinite(value) ? value : defaultValue;
}

float PluginBase::gainForLevel(float decibels) noexcept
{
    // Levels at or below −24 dB give exactly 0; −6 dB gives about 0.501 and +12 dB about 3.98.
    return decibels > -24.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f;
}

float PluginBase::softLimit(float x) noexcept
{
    constexpr float knee = 0.95f;
    // Above the knee the excess is squeezed by tanh into the remaining 0.05, so 1.0 gives 0.95 +
    // 0.05 · tanh(1) ≈ 0.988 and large inputs approach ±1.
    constexpr float k = 1.0f - knee;
    if (! std::isfinite(x))
        return 0.0f;
    auto const magnitude = std::abs(x);
    if (magnitude <= knee)
        return x;
    return std::copysign(knee + k * std::tanh((magnitude - knee) / k), x);
}

float PluginBase::softClip(float x) noexcept
{
    if (! std::isfinite(x))
        return 0.0f;
    auto const magnitude = std::abs(x);
    if (magnitude <= 1.25f)
        return x;
    // Above 1.25 the excess goes through tanh, so 2.0 gives 1.25 + tanh(0.75) ≈ 1.885 and large
    // inputs approach ±2.25.
    return std::copysign(1.25f + std::tanh(magnitude - 1.25f), x);
}

std::pair<float, float> PluginBase::equalPowerWeights(float e) noexcept
{
    constexpr float halfPi = juce::MathConstants<float>::pi * 0.5f;
    // Below 0 it is all dry and above 1 all wet (the dry weight is cos(π/2), which in float is
    // near but not exactly 0); e = 0.5 gives about 0.707 each.
    if (e < 0.0f)
        return { 0.0f, 1.0f };
    if (e > 1.0f)
        return { 1.0f, std::cos(halfPi) };
    return { std::sin(e * halfPi), std::cos(e * halfPi) };
}

void PluginBase::clearUnusedOutputs(juce::AudioBuffer<float>& buffer) const noexcept
{
    auto const inputs = getTotalNumInputChannels();
    auto const outputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    // Outputs from the input count up are cleared: one input and two outputs clears channel 1, and
    // an instrument with no inputs clears every output before its effect runs.
    for (int c = inputs; c < outputs; ++c)
        buffer.clear(c, 0, buffer.getNumSamples());
}

namespace {

juce::RangedAudioParameter* parameterFor(juce::AudioProcessorValueTreeState& state, juce::String const& id)
{
    return id.isEmpty() ? nullptr : state.getParameter(id);
}

}

void PluginBase::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    // Each bind keeps the tree's raw atomic and the parameter's default in plain units, so
    // processBlock reads without lookups.
    auto bind = [this](juce::String const& id) {
        ParameterRead read;
        if (auto* parameter = parameterFor(parameterState, id))
        {
            read.raw = parameterState.getRawParameterValue(id);
            read.defaultValue = parameter->convertFrom0to1(parameter->getDefaultValue());
        }
        return read;
    };
    mixValue = bind(getMixParameterId());
    outputValue = bind(getOutputParameterId());
    bypassValue = bind("common.bypass");

    // At the rate and layout it already had, the ramps go on where they
    // were; otherwise they start again from fixed values.
    PreparedFormat const format { sampleRate, getTotalNumInputChannels(), getTotalNumOutputChannels() };
    lastPrepareKeptFormat = preparedFormat.has_value() && preparedFormat->sampleRate == format.sampleRate
                         && preparedFormat->inputs == format.inputs && preparedFormat->outputs == format.outputs;
    preparedFormat = format;
    if (! lastPrepareKeptFormat)
    {
        // Ramps of 25 ms for mix and gain and 12 ms for bypass: at 48000 Hz, 1200 and 576 steps.
        auto const mixSteps = static_cast<int>(std::floor(0.025 * sampleRate));
        auto const bypassSteps = static_cast<int>(std::floor(0.012 * sampleRate));
        mixSmoother.reset(mixSteps, 0.5f);
        gainSmoother.reset(mixSteps, 1.0f);
        bypassSmoother.reset(bypassSteps, 0.0f);
    }

    // Both meters start from silence after every prepare, whether or not the format was kept.
    inputPeak.store(0.0f, std::memory_order_relaxed);
    outputPeak.store(0.0f, std::memory_order_relaxed);

    prepareEffect(sampleRate, maximumBlockSize);
}

void PluginBase::releaseResources()
{
    resetEffect();
}

void PluginBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Clearing comes before the effect, so the product never sees leftover data on outputs without
    // an input.
    clearUnusedOutputs(buffer);

    processEffect(buffer, midi);
    inputPeak.store(0.0f, std::memory_order_relaxed);

    auto const channels = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    auto const samples = buffer.getNumSamples();

    // Without an output parameter the level reads 0 dB, so the gain stays 1; without a bypass
    // parameter bypass reads 0.
    gainSmoother.setTargetValue(gainForLevel(outputValue.read(0.0f)));
    bypassSmoother.setTargetValue(std::clamp(bypassValue.read(0.0f), 0.0f, 1.0f));
    // This path has no dry signal, so the mix is held at 1 for the whole block.
    mixSmoother.setCurrentAndTargetValue(1.0f);

    auto const mode = outputStageMode();
    auto* const* data = buffer.getArrayOfWritePointers();
    for (int i = 0; i < samples; ++i)
    {
        auto const b = bypassSmoother.getNextValue();
        auto const m = mixSmoother.getNextValue();
        auto const g = gainSmoother.getNextValue();
        for (int c = 0; c < channels; ++c)
        {
            auto const w = data[c][i];
            if (mode == 1)
            {
                // Stage 1 scales the limited signal by 1 − b, so at full bypass (b = 1) this path
                // outputs 0.
                data[c][i] = (1.0f - b) * softLimit(g * m * w);
            }
            else
            {
                // Stage 0 takes the wet weight for the effective mix (1 − b) · m and pulls the
                // gain toward 1 as bypass rises; with b = 0, m = 1 and g = 0.5 the sample is
                // halved, and at b = 1 the wet weight is 0, so the output is 0.
                auto const wet = equalPowerWeights((1.0f - b) * m).first;
                auto const h = g + (1.0f - g) * b;
                data[c][i] = softClip(h * w * wet);
            }
        }
    }

    // The meter gets the largest absolute sample over all written channels after the output stage.
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, samples));
    outputPeak.store(peak, std::memory_order_relaxed);
}

}
