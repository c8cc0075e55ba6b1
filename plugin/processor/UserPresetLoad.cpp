/*
 * Works out a user preset load from the file's bytes alone. PresetLoadContext::of first takes a
 * snapshot of the processor's parameters. planParameterPresetLoad then passes the file through the
 * catalogue's attribute reader, the state text decoder and the wrapper check, in that order, and
 * gives nothing if any step fails. The wrapped document's tag decides which ids are listed, and
 * each listed id gets a normalised target taken from its child's value or its default.
 */
#include "plugin/processor/UserPresetLoad.h"

#include "plugin/processor/text/NumberReaders.h"
#include "plugin/processor/ParameterPreset.h"
#include "plugin/processor/PresetCatalogue.h"
#include "plugin/processor/StateText.h"

#include <cmath>

namespace qw::core {
namespace {

// The version attribute is an integer written by us; only the digits "1"
// (leading zeros and blanks allowed) read as version 1.
bool isVersionOne(juce::String const& text)
{
    auto const trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly("0123456789"))
        return false;
    // "001" becomes "1" and is accepted, "10" is rejected, and "0" trims to empty and is rejected.
    auto const significant = trimmed.trimCharactersAtStart("0");
    return significant == "1";
}

juce::XmlElement const* firstChildWithId(juce::XmlElement const& document, juce::String const& id)
{
    // The first child with the id wins; any later child with the same id is ignored.
    for (auto* child : document.getChildIterator())
        if (child->hasAttribute("id") && child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

}

PresetLoadContext::Parameter const* PresetLoadContext::find(juce::String const& id) const
{
    for (auto const& p : parameters)
        if (p.id == id)
            return &p;
    return nullptr;
}

PresetLoadContext PresetLoadContext::of(qw::spec::PresetParameterPolicy& policy)
{
    PresetLoadContext context;
    auto& state = policy.presetParameterState();
    context.stateType = state.state.getType().toString();
    context.defaultIds = ParameterPreset::defaults(policy);
    for (auto* parameter : state.processor.getParameters())
    {
        auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(parameter);
        // Parameters that are not ranged, or that the policy will not store, are left out, so find
        // gives null for them and the load skips them.
        if (ranged == nullptr || ! policy.canSavePresetParameter(ranged->getParameterID()))
            continue;
        context.parameters.push_back({ ranged->getParameterID(), ranged->getDefaultValue(), ranged->getNormalisableRange() });
    }
    return context;
}

std::optional<float> readPresetValue(juce::String const& text)
{
    auto const trimmed = text.trim();
    auto const number = numbers::wholeDecimal(std::string_view(trimmed.toRawUTF8(), trimmed.getNumBytesAsUTF8()));
    if (! number)
        return std::nullopt;
    auto const single = static_cast<float>(*number);
    // A number that fits a double can still overflow a float, for example 1e300 becomes infinity,
    // so it is rejected here.
    if (! std::isfinite(single))
        return std::nullopt;
    return single;
}

std::optional<PresetLoadPlan> planParameterPresetLoad(std::string_view fileBytes, PresetLoadContext const& context)
{
    auto const attributes = readUserPresetAttributes(fileBytes);
    // A file with no state attribute cannot be loaded.
    if (! attributes || ! attributes->state)
        return std::nullopt;
    auto const block = decodeStateText(attributes->state->toRawUTF8());
    if (! block)
        return std::nullopt;
    auto const document = unwrapStateDocument(*block);
    if (document == nullptr)
        return std::nullopt;

    PresetLoadPlan plan;
    if (document->hasTagName("QWParameterPreset"))
    {
        if (! isVersionOne(document->getStringAttribute("version"))
            || document->getStringAttribute("stateType") != context.stateType)
            return std::nullopt;
        for (auto* child : document->getChildWithTagNameIterator("PARAM"))
        {
            auto const id = child->getStringAttribute("id");
            // Ids the context does not know are dropped, and a repeated id is listed once, in
            // order of its first appearance.
            if (context.find(id) != nullptr)
                plan.ids.addIfNotAlreadyThere(id);
        }
    }
    else if (document->getTagName() == context.stateType && context.stateType.isNotEmpty())
    {
        // A full state document lists the default ids that the context still knows.
        for (auto const& id : context.defaultIds)
            if (context.find(id) != nullptr)
                plan.ids.add(id);
    }
    else
    {
        return std::nullopt;
    }

    for (auto const& id : plan.ids)
    {
        // Every id in plan.ids has already passed find, so the result is not null here.
        auto const* parameter = context.find(id);
        float target = parameter->defaultValue;
        if (auto const* child = firstChildWithId(*document, id); child != nullptr && child->hasAttribute("value"))
            if (auto const value = readPresetValue(child->getStringAttribute("value")))
            {
                auto const& range = parameter->range;
                // The plain value is clamped to the range before it is normalised: with a range of
                // 0 to 10, a stored 15 becomes 10 and then 1.0. A missing or unreadable value
                // leaves the default in place.
                target = juce::jlimit(0.0f, 1.0f, range.convertTo0to1(juce::jlimit(range.start, range.end, *value)));
            }
        plan.targets.push_back({ id, target });
    }
    return plan;
}

}
