// The plug-in's entry: the function the framework's VST3 client calls to make
// a processor, and the processor's editor factory (its editor description and
// its editor). They sit above every layer they join, so the processor library
// itself never sees the editor.
#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/editor/QWEditor.h"

namespace qw::strata {

qw::spec::EditorSpec AloftProcessor::buildEditorSpec()
{
    return qw::core::makeEffectSpec(*this);
}

juce::AudioProcessorEditor* AloftProcessor::createEditor()
{
    return qw::ui::createSharedEditor(*this);
}

}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qw::strata::AloftProcessor();
}
