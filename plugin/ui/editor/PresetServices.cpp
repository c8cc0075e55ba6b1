/*
 * Builds the callbacks the user preset bar uses to list, describe and load factory presets. For a
 * PluginBase processor, names, groups and loading work on the non-hidden factory presets, indexed
 * in list order. If the processor is also a PresetParameterPolicy, values and ids follow the
 * preset's id set and the policy's save rules. Otherwise values start from current parameter state
 * with preset values laid over. A value vector holds one normalised entry per processor parameter,
 * in order, with NaN for excluded parameters. A plain FactoryPresetSource gets only names and
 * loading.
 */
#include "plugin/ui/editor/PresetServices.h"

#include "plugin/processor/ParameterPreset.h"
#include "plugin/processor/PluginBase.h"
#include "plugin/processor/PresetCatalogue.h"

#include <cmath>
#include <limits>

namespace qw::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The factory presets the bar lists: those not hidden, in order.
std::vector<qw::core::FactoryPreset const*> listedPresets(qw::core::PluginBase const& base)
{
    std::vector<qw::core::FactoryPreset const*> listed;
    for (auto const& preset : base.factoryPresets)
        if (! preset.hidden)
            listed.push_back(&preset);
    return listed;
}

qw::core::FactoryPreset const* listedPreset(qw::core::PluginBase const& base, int i)
{
    // The list is rebuilt on each call; a negative or out-of-range index gives null.
    auto const listed = listedPresets(base);
    if (i < 0 || static_cast<std::size_t>(i) >= listed.size())
        return nullptr;
    return listed[static_cast<std::size_t>(i)];
}

std::vector<float> policyValues(qw::core::PluginBase& base, qw::spec::PresetParameterPolicy& policy, int i)
{
    auto const* preset = listedPreset(base, i);
    // Without a preset, or a preset without its own id set, the policy's default ids apply.
    auto const ids = preset != nullptr && preset->parameterIds ? *preset->parameterIds
                                                              : qw::core::ParameterPreset::defaults(policy);
    std::vector<float> values;
    for (auto* parameter : base.getParameters())
    {
        auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(parameter);
        // A parameter that is not ranged, not in the id set, or not savable under the policy gets
        // NaN, which keeps the vector aligned with getParameters().
        if (ranged == nullptr || ! ids.contains(ranged->getParameterID()) || ! policy.canSavePresetParameter(ranged->getParameterID()))
        {
            values.push_back(kNaN);
            continue;
        }
        // Each parameter starts at its default; a finite preset value replaces it. Normalised
        // values are clamped to 0..1, and plain ones are clamped to the range and converted: for a
        // linear 0..10 range, 12 becomes 10 and then 1.0.
        float v = ranged->getDefaultValue();
        if (preset != nullptr)
            for (auto const& [id, x] : preset->values)
                if (id == ranged->getParameterID() && std::isfinite(x))
                {
                    auto const& range = ranged->getNormalisableRange();
                    v = preset->normalisedValues ? juce::jlimit(0.0f, 1.0f, x)
                                                 : ranged->convertTo0to1(juce::jlimit(range.start, range.end, x));
                    break;
                }
        values.push_back(v);
    }
    return values;
}

std::vector<float> plainValues(qw::core::PluginBase& base, int i)
{
    auto const& parameters = base.getParameters();
    std::vector<float> values;
    for (auto* parameter : parameters)
        values.push_back(parameter->getValue());

    auto const actions = base.getActionParameterIds();
    auto const each = [&](auto&& visit) {
        for (int k = 0; k < parameters.size(); ++k)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[k]))
                visit(static_cast<std::size_t>(k), *ranged);
    };
    each([&](std::size_t k, juce::RangedAudioParameter& p) {
        // Action parameters and common.bypass are marked NaN so that no preset value is applied to
        // them.
        if (actions.contains(p.getParameterID()) || p.getParameterID() == "common.bypass")
            values[k] = kNaN;
    });
    if (auto const* preset = listedPreset(base, i))
        for (auto const& entry : preset->values)
            each([&](std::size_t k, juce::RangedAudioParameter& p) {
                // Preset values overwrite only entries not already marked NaN; normalised values
                // are taken as stored, without clamping.
                if (p.getParameterID() == entry.first && std::isfinite(values[k]))
                    values[k] = preset->normalisedValues ? entry.second : p.convertTo0to1(entry.second);
            });
    auto const output = base.getOutputParameterId();
    each([&](std::size_t k, juce::RangedAudioParameter& p) {
        if (p.getParameterID() != output)
            return;
        // The output parameter is reset in every case. It goes to 0 when its label contains "db"
        // or its range starts below zero, otherwise to plain 1; for a -60..12 range that is
        // convertTo0to1(0).
        bool const decibels = p.getLabel().toLowerCase().contains("db") || p.getNormalisableRange().start < 0.0f;
        values[k] = p.convertTo0to1(decibels ? 0.0f : 1.0f);
    });
    return values;
}

}

juce::String presetGroupOfState(qw::spec::PresetParameterPolicy& policy, juce::MemoryBlock const& block)
{
    auto const document = qw::core::unwrapStateDocument(block);
    // State that cannot be unwrapped yields an empty group.
    if (document == nullptr)
        return {};
    auto ids = qw::core::ParameterPreset::defaults(policy);
    // A QWParameterPreset document lists its parameters in the id attributes of its PARAM
    // children; any other document keeps the policy defaults.
    if (document->hasTagName("QWParameterPreset"))
    {
        ids.clear();
        for (auto* child : document->getChildWithTagNameIterator("PARAM"))
            ids.add(child->getStringAttribute("id"));
    }
    return policy.presetGroupForParameters(ids);
}

UserPresetServices makePresetServices(juce::AudioProcessor& processor)
{
    UserPresetServices services;
    if (auto* base = dynamic_cast<qw::core::PluginBase*>(&processor))
    {
        services.factoryNames = [base] {
            juce::StringArray names;
            for (auto const* preset : listedPresets(*base))
                names.add(preset->name);
            return names;
        };
        services.factoryGroups = [base] {
            juce::StringArray categories;
            for (auto const* preset : listedPresets(*base))
                categories.add(preset->category);
            return categories;
        };
        // A factory entry is one of the processor's programs: the bar changes
        // the program as a host does, so that one the processor declines is
        // reported to the host the same way.
        services.loadFactoryPreset = [base](int i) {
            auto const* preset = listedPreset(*base, i);
            if (preset != nullptr)
                base->setCurrentProgram(static_cast<int>(preset - base->factoryPresets.data()));
        };

        auto* policy = dynamic_cast<qw::spec::PresetParameterPolicy*>(base);
        if (policy != nullptr)
        {
            services.describeState = [policy](juce::MemoryBlock const& block) { return presetGroupOfState(*policy, block); };
            services.factoryParameterIds = [base, policy](int i) {
                auto const* preset = listedPreset(*base, i);
                return preset != nullptr && preset->parameterIds ? *preset->parameterIds
                                                                 : qw::core::ParameterPreset::defaults(*policy);
            };
            services.factoryValues = [base, policy](int i) { return policyValues(*base, *policy, i); };
        }
        else
        {
            services.factoryValues = [base](int i) { return plainValues(*base, i); };
        }
        return services;
    }

    // A processor that is not a PluginBase but is a FactoryPresetSource gets names and loading
    // only; any other processor gets default-constructed services.
    if (auto* source = dynamic_cast<qw::spec::FactoryPresetSource*>(&processor))
    {
        services.factoryNames = [source] { return source->factoryPresetNames(); };
        services.loadFactoryPreset = [source](int i) { source->applyFactoryPreset(i); };
    }
    return services;
}

}
