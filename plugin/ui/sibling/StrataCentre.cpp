#include "plugin/ui/sibling/StrataCentre.h"

namespace qw::ui {

StrataCentre::StrataCentre() = default;
StrataCentre::~StrataCentre() = default;

std::unique_ptr<StrataCentre> StrataCentre::create(qw::core::PluginBase&)
{
    return nullptr;
}

juce::Component* StrataCentre::pane(juce::String const&)
{
    return nullptr;
}

}
