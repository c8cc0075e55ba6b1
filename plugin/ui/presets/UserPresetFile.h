#pragma once

#include "plugin/spec/ProcessorInterfaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace qw::ui::presetfile {

// Longest preset name kept, in characters. A longer stem would push the
// writer's temporary file name past the file system's name limit, and a
// pasted text of any size would make a file the catalogue refuses to list.
inline constexpr int kMaxNameLength = 128;

// The name a save works with: the characters XML 1.0 cannot carry (controls
// other than tab, line feed and carriage return) dropped, blanks trimmed, cut
// to kMaxNameLength characters and trimmed again. Nothing when no character
// is left.
std::optional<juce::String> cleanName(juce::String const& typed);

// The first of name, "name (2)", "name (3)", ... that no entry of `taken`
// carries (case-sensitive).
juce::String uniqueName(juce::String const& name, juce::StringArray const& taken);

// The file stem of a display name: trimmed, every character but ASCII
// letters, digits, blank, "_" and "-" dropped, blanks turned into "_";
// "Untitled" when nothing is left.
juce::String fileStem(juce::String const& name);

// `<stem>.qw-preset.xml` in the folder, or with a number appended to the
// stem ("_" first when the stem ends in a digit) until the name is free.
juce::File freeFileFor(juce::File const& folder, juce::String const& stem);

// The parameter-preset document of the chosen parameters: every ranged
// parameter of the policy's processor, in parameter order, that is in `ids`
// and that the policy lets a preset store, with its plain value.
std::unique_ptr<juce::XmlElement> parameterPresetDocument(qw::spec::PresetParameterPolicy& policy,
                                                          juce::StringArray const& ids);

// The user preset file's root element.
juce::XmlElement presetElement(juce::String const& name, juce::String const& product, juce::MemoryBlock const& state);

// Writes the element as a whole new file through a temporary file in the same
// folder; false (and no file under the target's name) on any failure.
[[nodiscard]] bool writePresetFile(juce::XmlElement const& element, juce::File const& target);

// The default user preset folder: the user's application data folder as the
// framework resolves it, then "quarrow works.", "User Presets", the product.
juce::File defaultFolder(juce::String const& productName);

}
