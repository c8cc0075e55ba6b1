// The plug-in's entry: the function the framework's VST3 client calls to make
// a processor, and the processor's editor factory (its editor description and
// its editor), installed into the processor layer when this unit is loaded.
// The entry sits above every layer it joins, so the processor library itself
// never names the editor.
#include "plugin/processor/AloftEditorFactory.h"
#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"
#include "plugin/ui/editor/QWEditor.h"

namespace {

qw::spec::EditorSpec describeAloftEditor(qw::strata::AloftProcessor& processor)
{
    return qw::core::makeEffectSpec(processor);
}

juce::AudioProcessorEditor* createAloftEditor(qw::strata::AloftProcessor& processor)
{
    return qw::ui::createSharedEditor(processor);
}

constexpr qw::strata::AloftEditorFactory aloftEditorFactory { &describeAloftEditor, &createAloftEditor };

// Runs when the plug-in's module is loaded, before the host asks for a
// processor, and in a program that links the entry before main.
[[maybe_unused]] bool const aloftEditorInstalled = [] {
    qw::strata::installAloftEditorFactory(aloftEditorFactory);
    return true;
}();

}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qw::strata::AloftProcessor();
}
