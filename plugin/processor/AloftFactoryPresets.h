#pragma once

#include "plugin/processor/FactoryPreset.h"

#include <vector>

namespace qw::strata {

// The product's factory presets in program order.
std::vector<qw::core::FactoryPreset> aloftFactoryPresets();

}
