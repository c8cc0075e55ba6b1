#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qw::core {
class PluginBase;
}

namespace qw::ui {

// A sibling product's centre view, made of named panes. This product has none:
// create() returns null for every processor it builds.
class StrataCentre : public juce::Component
{
public:
    ~StrataCentre() override;

    static std::unique_ptr<StrataCentre> create(qw::core::PluginBase& processor);

    // The pane of a view name "family.pane", or null.
    virtual juce::Component* pane(juce::String const& viewName);

protected:
    StrataCentre();
};

}
