#pragma once

#include "plugin/spec/ThemeTokens.h"

namespace qw::ui
{

// The token set every look starts from before a theme is installed, and that
// drawing code falls back to outside the Theme. A new set on every call.
qw::spec::ThemeTokens defaultTokens();

} // namespace qw::ui
