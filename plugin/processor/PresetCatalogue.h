#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace qw::core {

// One line of the preset bar's list: a factory preset (by index) or a user
// preset file (by path).
struct PresetEntry
{
    juce::String name;
    bool isFactory = false;
    int index = -1;
    juce::String file;
    juce::String group;
};

// The three root attributes of a user preset document that the catalogue uses.
struct UserPresetAttributes
{
    juce::String product;
    std::optional<juce::String> state;
    std::optional<juce::String> name;
};

// The factory presets followed by the user presets found in the product's
// preset folder, sorted factory first, then by group, keeping index and path
// order within a group.
//
// The folder belongs to the user and may hold anything, so a refresh never
// trusts it: only regular files are opened (links to them are followed, a FIFO
// or a device is never opened for a blocking read), at most kMaxPresetFileBytes
// are read, documents with a DTD or entity declarations or absurd nesting are
// not parsed, and state texts are checked before they are decoded. A file that
// fails any of that is skipped; a refresh always completes quickly.
class PresetCatalogue
{
public:
    juce::StringArray factoryNames;
    juce::StringArray factoryCategories;
    std::function<juce::String(juce::MemoryBlock const&)> stateGroup;
    juce::File folder;
    juce::String product;
    std::vector<PresetEntry> entries;

    void refresh();
};

inline constexpr std::size_t kMaxPresetFileBytes = 1u << 20;

// Parses the bytes of a user preset file and returns its root attributes, or
// nothing when the bytes are not a document the catalogue accepts (not UTF-8,
// a markup declaration, a processing instruction after the XML declaration, nesting deeper than the reader allows, an "&" that does
// not start a predefined entity or a terminated character reference, or XML
// that does not parse).
[[nodiscard]] std::optional<UserPresetAttributes> readUserPresetAttributes(std::string_view bytes);

// Parses markup that passed the same checks as a preset file (UTF-8, no
// markup declaration, no processing instruction after the XML declaration,
// bounded nesting, well-formed references); null for anything else.
[[nodiscard]] std::unique_ptr<juce::XmlElement> parseCheckedMarkup(std::string_view bytes);

// The bytes of one user preset file, read the way a refresh reads them: only
// a regular file (or a link to one) of at most kMaxPresetFileBytes, opened
// without blocking, so a FIFO swapped in after the listing is never waited on.
[[nodiscard]] std::optional<std::string> readUserPresetFile(juce::String const& path);

// The document inside a state block in the framework's XML wrapper (magic
// 0x21324356, the text's length, the text, a zero byte). Unlike
// juce::AudioProcessor::getXmlFromBinary it checks that the length lies
// within the block and puts the text through the preset file's markup checks
// before parsing; null when any of that fails.
std::unique_ptr<juce::XmlElement> unwrapStateDocument(juce::MemoryBlock const& block);

}
