/*
 * Tests the processor's host-facing behaviour. They cover which bus layouts it accepts, how its
 * single host program relates to the factory presets, and what it offers when no editor factory is
 * installed. They also check that a rejected program change is reported back, that view and
 * spectrum mode are clamped, how the output section's controls and the output meter are described,
 * and that the user-preset normalisation hook resets the output gain.
 */
#include "ProcessorFixture.h"

#include "plugin/processor/AloftEditorFactory.h"
#include "plugin/processor/PluginBase.h"

#include <memory>


namespace {

using Set = juce::AudioChannelSet;

// Empty subclass, so these tests are grouped under the name Processor.
class Processor : public qw::test::AloftFixture
{
};

TEST_F(Processor, AcceptsMatchingMonoOrStereoBusesOnly)
{
    struct Case
    {
        char const* name;
        juce::Array<Set> inputs;
        juce::Array<Set> outputs;
        bool accepted;
    };
    // Only a stereo or mono input matched by the same output passes; mismatched widths, disabled
    // buses, a missing input bus and wider layouts are rejected.
    Case const cases[] = {
        { "stereo/stereo", { Set::stereo() }, { Set::stereo() }, true },
        { "mono/mono", { Set::mono() }, { Set::mono() }, true },
        { "mono/stereo", { Set::mono() }, { Set::stereo() }, false },
        { "stereo/mono", { Set::stereo() }, { Set::mono() }, false },
        { "stereo/disabled", { Set::stereo() }, { Set::disabled() }, false },
        { "disabled/disabled", { Set::disabled() }, { Set::disabled() }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "5.1/5.1", { Set::create5point1() }, { Set::create5point1() }, false },
        { "quad/quad", { Set::quadraphonic() }, { Set::quadraphonic() }, false },
    };
    for (auto const& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted) << c.name;
    }
    // The default layout is a stereo bus named Input and another named Output.
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST_F(Processor, OffersOneProgramNamedAfterTheFirstFactoryPreset)
{
    // The preset count is one past the last valid index, so it serves as the out-of-range index
    // below.
    auto const count = static_cast<int>(processor->factoryPresets.size());
    // The host sees a single program, named after the first factory preset; any index outside the
    // presets gives an empty name.
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "Chaos");
    EXPECT_EQ(processor->getProgramName(-1), "");
    EXPECT_EQ(processor->getProgramName(count), "");
    EXPECT_FALSE(processor->setPreset(-1));
    EXPECT_FALSE(processor->setPreset(count));
    processor->setCurrentProgram(0);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    // Renaming is ignored, so the program keeps the preset's name.
    processor->changeProgramName(0, "Renamed");
    EXPECT_EQ(processor->getProgramName(0), "Chaos");
}

// The processor learns of its editor from the plug-in's entry; a program that
// does not link the entry (as this one) gets neither an editor nor its
// description.
TEST_F(Processor, WithoutThePluginsEntryMakesNoEditorAndDescribesNoControls)
{
    EXPECT_EQ(qw::strata::installedAloftEditorFactory(), nullptr);
    // hasEditor still answers true even though createEditor returns null here.
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(std::unique_ptr<juce::AudioProcessorEditor>(processor->createEditor()), nullptr);
    auto const spec = processor->buildEditorSpec();
    EXPECT_TRUE(spec.productName.isEmpty());
    EXPECT_TRUE(spec.controls.empty());
}

// A host's program change that cannot be applied leaves the program as it
// was, and the host is told so, so that it does not show the program it asked
// for.
TEST_F(Processor, AProgramChangeThatCannotBeAppliedIsReportedBack)
{
    struct ProgramChanges : juce::AudioProcessorListener
    {
        int count = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        // Counts only the change notifications that carry the program-changed flag.
        void audioProcessorChanged(juce::AudioProcessor*, ChangeDetails const& details) override { count += details.programChanged; }
    } changes;
    processor->addListener(&changes);
    ASSERT_TRUE(processor->setPreset(3));
    // The out-of-range request cannot be applied, so the program stays at 3 and exactly one
    // program-change report goes out.
    processor->setCurrentProgram(static_cast<int>(processor->factoryPresets.size()));
    EXPECT_EQ(processor->getCurrentProgram(), 3);
    EXPECT_EQ(changes.count, 1);
    processor->setCurrentProgram(0);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(changes.count, 1) << "a program the host's request applied needs no report";
    processor->removeListener(&changes);
}

TEST_F(Processor, ViewAndSpectrumModeAreClamped)
{
    // The view is clamped to 0..1 and the spectrum mode to 0..2.
    processor->setView(5);
    EXPECT_EQ(processor->getCurrentView(), 1);
    processor->setView(-2);
    EXPECT_EQ(processor->getCurrentView(), 0);
    processor->setSpectrumMode(-3);
    EXPECT_EQ(processor->getSpectrumMode(), 0);
    processor->setSpectrumMode(9);
    EXPECT_EQ(processor->getSpectrumMode(), 2);
}

TEST_F(Processor, OutputSectionControlsAreMixThenOutputWithItsMeter)
{
    auto const controls = processor->outputSectionControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].id, "common.mix");
    EXPECT_EQ(controls[0].label, "Mix");
    EXPECT_EQ(controls[0].order, 1000);
    EXPECT_EQ(controls[0].tooltip, "Wet/dry mix.");
    EXPECT_EQ(controls[0].slot, qw::spec::Slot::outputSection);
    EXPECT_FALSE(controls[0].liveProportion);
    EXPECT_EQ(controls[1].id, "common.output");
    EXPECT_EQ(controls[1].order, 1001);
    EXPECT_EQ(controls[1].tooltip, "Output gain.");
    EXPECT_EQ(controls[1].widget, qw::spec::Widget::knob);
    ASSERT_TRUE(controls[1].liveProportion);

    struct Case
    {
        float peak;
        float expected;
    };
    // NaN, infinity, negative, zero and tiny peaks all read 0; a peak of 1.0 reads 24/36; a peak
    // of 10.0 is clamped to 1.
    Case const cases[] = {
        { 0.0f, 0.0f },
        { std::nanf(""), 0.0f },
        { std::numeric_limits<float>::infinity(), 0.0f },
        { -1.0f, 0.0f },
        { 1.0f, 24.0f / 36.0f },
        { 1e-9f, 0.0f },
        { 10.0f, 1.0f },
    };
    for (auto const& c : cases)
    {
        // The meter reads outputPeak each time it is called, so storing a new peak changes the
        // next proportion without rebuilding the controls.
        processor->outputPeak.store(c.peak);
        EXPECT_NEAR(controls[1].liveProportion(), c.expected, 1e-6f) << c.peak;
    }
}

TEST(PluginBaseHooks, NormalizeUserPresetStatePutsTheOutputBackToNeutral)
{
    qw::strata::AloftProcessor processor;
    auto* output = processor.parameterState.getParameter("common.output");
    // Output is set to -12 first, so the assertion proves the hook moved it back to 0.
    output->setValueNotifyingHost(output->convertTo0to1(-12.0f));
    processor.normalizeUserPresetState();
    EXPECT_FLOAT_EQ(output->convertFrom0to1(output->getValue()), 0.0f);
}

}
