#include "plugin/processor/AloftFactoryPresets.h"

namespace qw::strata {
namespace {

qw::core::FactoryPreset preset(juce::String name, juce::String category, juce::String description,
                               std::vector<std::pair<juce::String, float>> values)
{
    qw::core::FactoryPreset p;
    p.name = std::move(name);
    p.product = "Aloft";
    p.author = "Ilse Marrow";
    p.description = std::move(description);
    p.version = "1.0.0";
    juce::StringArray ids;
    for (auto const& [id, value] : values)
        ids.add(id);
    p.values = std::move(values);
    p.parameterIds = ids;
    p.category = std::move(category);
    return p;
}

}

std::vector<qw::core::FactoryPreset> aloftFactoryPresets()
{
    std::vector<qw::core::FactoryPreset> presets;
    presets.push_back(preset("Chaos", "Grain", "Dense, irregular grains with broad pitch and filter variation.", {}));
    return presets;
}

}
