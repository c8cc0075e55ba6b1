/*
 * Helpers that turn a typed preset name into a display name, a file stem and a free file, build
 * the parameter-preset document, and wrap a state in the user preset root element. They chain:
 * cleanName's result can go through uniqueName against the names already taken, the unique name
 * through fileStem, and the stem through freeFileFor. The finished element is written with
 * writePresetFile into the folder that defaultFolder resolves.
 */
#include "plugin/ui/presets/UserPresetFile.h"

#include <string>

namespace qw::ui::presetfile {

std::optional<juce::String> cleanName(juce::String const& typed)
{
    // Characters are gathered as UTF-32 so each one is tested as a whole code point; the loop
    // stops at the string's first null.
    std::u32string kept;
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto const c = *p;
        // Tab survives here (the tests keep "Tab\tandbell" as the name), though fileStem later
        // drops it.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        kept.push_back(static_cast<char32_t>(c));
    }
    // kept.c_str() is null-terminated, which is where the UTF-32 pointer stops reading.
    auto const trimmed = juce::String(juce::CharPointer_UTF32(reinterpret_cast<juce::CharPointer_UTF32::CharType const*>(kept.c_str()))).trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Trimmed again because the cut can end on a blank: 127 letters, a blank and more text cut to
    // 127 letters plus that blank, which is removed.
    return trimmed.substring(0, kMaxNameLength).trim();
}

juce::String uniqueName(juce::String const& name, juce::StringArray const& taken)
{
    auto candidate = name;
    // Each candidate is built from the original name, so the third try is "Pad (3)", not "Pad (2)
    // (3)"; false makes the comparison case-sensitive.
    for (int number = 2; taken.contains(candidate, false); ++number)
        candidate = name + " (" + juce::String(number) + ")";
    return candidate;
}

juce::String fileStem(juce::String const& name)
{
    // Trimming comes before filtering, so a name of non-ASCII letters plus " (2)" keeps only " 2",
    // which becomes "_2".
    auto const stem = name.trim().retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-");
    if (stem.isEmpty())
        return "Untitled";
    return stem.replaceCharacter(' ', '_');
}

juce::File freeFileFor(juce::File const& folder, juce::String const& stem)
{
    auto file = folder.getChildFile(stem + ".qw-preset.xml");
    // "Pad1" plus 2 gives "Pad1_2" rather than "Pad12"; a stem not ending in a digit takes the
    // number directly, as "Untitled2".
    auto const separator = juce::CharacterFunctions::isDigit(stem.getLastCharacter()) ? juce::String("_") : juce::String();
    for (int number = 2; file.exists(); ++number)
        file = folder.getChildFile(stem + separator + juce::String(number) + ".qw-preset.xml");
    return file;
}

std::unique_ptr<juce::XmlElement> parameterPresetDocument(qw::spec::PresetParameterPolicy& policy,
                                                          juce::StringArray const& ids)
{
    auto& state = policy.presetParameterState();
    auto document = std::make_unique<juce::XmlElement>("QWParameterPreset");
    document->setAttribute("version", 1);
    document->setAttribute("stateType", state.state.getType().toString());
    for (auto* parameter : state.processor.getParameters())
    {
        // Only ranged parameters carry an ID and a plain range here; any other kind is left out.
        auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(parameter);
        if (ranged == nullptr)
            continue;
        auto const id = ranged->getParameterID();
        if (! ids.contains(id) || ! policy.canSavePresetParameter(id))
            continue;
        auto* child = document->createNewChildElement("PARAM");
        child->setAttribute("id", id);
        // Stores the plain value, the normalised 0..1 value mapped through the parameter's range,
        // as var's text of a double.
        child->setAttribute("value", juce::var(static_cast<double>(ranged->convertFrom0to1(ranged->getValue()))).toString());
    }
    return document;
}

juce::XmlElement presetElement(juce::String const& name, juce::String const& product, juce::MemoryBlock const& state)
{
    juce::XmlElement element("QWUIUserPreset");
    element.setAttribute("name", name);
    element.setAttribute("product", product);
    element.setAttribute("state", state.toBase64Encoding());
    return element;
}

bool writePresetFile(juce::XmlElement const& element, juce::File const& target)
{
    // The framework's writer goes through a temporary file beside the target
    // ("<stem>.qw-preset_temp<hex>.xml", which the catalogue never lists),
    // syncs it and renames it over the target; the temporary file goes with
    // it on failure.
    return element.writeTo(target) && target.existsAsFile();
}

juce::File defaultFolder(juce::String const& productName)
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("quarrow works.")
        .getChildFile("User Presets")
        .getChildFile(productName);
}

}
