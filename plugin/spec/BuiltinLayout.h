#pragma once

#include "plugin/spec/LayoutDocument.h"

namespace qw::spec::baked
{

// The product's arrangement: the centre view above the live row and the
// control groups. Built once on first use and never changed.
const LayoutDocument& aloftLayout();

} // namespace qw::spec::baked
