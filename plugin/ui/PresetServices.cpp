/*
 * Builds the preset bar's services for a processor, leaving every member default-constructed.
 */
#include "plugin/ui/PresetServices.h"

namespace qw::ui {

UserPresetServices makePresetServices(juce::AudioProcessor&)
{
    return {};
}

}
