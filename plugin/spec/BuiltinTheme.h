#pragma once

#include "plugin/spec/ThemeDocument.h"

namespace qw::spec::baked
{

// The product's only theme: base tokens and the library of alterations that
// the built-in layout and the interaction states use. Built once on first use
// and never changed.
const ThemeDocument& aloftTheme();

} // namespace qw::spec::baked
