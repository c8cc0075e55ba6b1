// The Aloft processor as a host sees it through its editor: it offers one,
// makes it through the factory the plug-in's entry installs, and describes
// its controls for it.
#include "plugin/processor/PluginBase.h"
#include "plugin/processor/tests/ProcessorFixture.h"

namespace {

// The fixture supplies `processor`, an Aloft processor reached through a pointer.
class Processor : public qw::test::AloftFixture
{
};

TEST_F(Processor, AnswersTheHostAboutItselfAsAnEffect)
{
    EXPECT_EQ(processor->getName(), "Aloft");
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    // The host is told about a ten-second tail.
    EXPECT_EQ(processor->getTailLengthSeconds(), 10.0);
    EXPECT_TRUE(processor->hasEditor());
    // The processor exposes no host bypass parameter, although it names mix and output parameters.
    EXPECT_EQ(processor->getBypassParameter(), nullptr);
    EXPECT_EQ(processor->getMixParameterId(), "common.mix");
    EXPECT_EQ(processor->getOutputParameterId(), "common.output");
    EXPECT_EQ(processor->outputStageMode(), 1);
    EXPECT_EQ(processor->getAloftVisualSource(), &processor->granularEngine());

    // The session must be non-null, and repeated calls must return the same object.
    auto session = processor->updaterSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session, processor->updaterSession());

    // The editor is held in a unique_ptr so that it is deleted before the fixture's processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    EXPECT_NE(editor, nullptr);
}

TEST_F(Processor, ListsItsControlsForTheEditor)
{
    // There are 32 primary ids. Spot checks pin positions 0, 5, 15 and 31, and every id must
    // resolve in parameterState.
    auto const primary = processor->getPrimaryParameterIds();
    ASSERT_EQ(primary.size(), 32);
    EXPECT_EQ(primary[0], "aloft.grain.length.val");
    EXPECT_EQ(primary[5], "aloft.grain.position.var");
    EXPECT_EQ(primary[15], "aloft.filter.frequency.val");
    EXPECT_EQ(primary[31], "aloft.movement.period");
    for (auto const& id : primary)
        EXPECT_NE(processor->parameterState.getParameter(id), nullptr) << id;

    EXPECT_TRUE(processor->getAuxiliaryParameterIds().isEmpty());
    // The action ids are freeze then release. Their controls keep that order, carry kinds 4 and 3,
    // and have no companion.
    EXPECT_EQ(processor->getActionParameterIds(), juce::StringArray({ "aloft.freeze", "aloft.release" }));
    auto const actions = processor->actionControls();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].parameterId, "aloft.freeze");
    EXPECT_EQ(actions[0].kind, 4);
    EXPECT_EQ(actions[1].parameterId, "aloft.release");
    EXPECT_EQ(actions[1].kind, 3);
    EXPECT_TRUE(actions[0].companionId.isEmpty() && actions[1].companionId.isEmpty());
    EXPECT_EQ(processor->getViewChoices(), juce::StringArray({ "Envelope", "Spectrogram" }));
    // The built spec holds 31 controls, one fewer than the 32 primary ids.
    EXPECT_EQ(processor->buildEditorSpec().controls.size(), 31u);
}

}
