#include "plugin/ui/presets/UserPresetControls.h"

namespace qw::ui {

UserPresetControls::UserPresetControls(juce::AudioProcessor& owner, juce::String name, UserPresetServices callbacks)
    : processor(owner), productName(std::move(name)), services(std::move(callbacks))
{
}

UserPresetControls::~UserPresetControls() = default;

void UserPresetControls::refreshState() {}

}
