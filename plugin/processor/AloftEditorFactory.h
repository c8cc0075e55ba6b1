#pragma once

#include "plugin/spec/EditorSpec.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw::strata {

class AloftProcessor;

// Where the Aloft processor gets its editor and the editor's description.
// Both are made by layers above the processor (the description builder and
// the editor window), which the processor must not name: the plug-in's entry
// (plugin/processor/entry) installs them here when its unit is loaded, and the
// processor calls through. So the processor's library refers to nothing above
// it, and only a program that links the entry can open an editor; without it
// createEditor() gives no editor and buildEditorSpec() an empty description.
struct AloftEditorFactory
{
    qw::spec::EditorSpec (*describe)(AloftProcessor& processor) = nullptr;
    // A new editor, which the caller owns.
    juce::AudioProcessorEditor* (*create)(AloftProcessor& processor) = nullptr;
};

// Installs the factory for every Aloft processor of the program; it must live
// as long as the program (a constant). The entry installs it before any
// processor exists, so the processors read it without further ordering.
void installAloftEditorFactory(AloftEditorFactory const& factory) noexcept;

// The installed factory, or null before one is installed.
AloftEditorFactory const* installedAloftEditorFactory() noexcept;

}
