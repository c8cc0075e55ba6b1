#pragma once

// The product's own parameter text rules, beside the family's shared ones.

#include <juce_core/juce_core.h>

namespace qw::strata {

// A duration as "999 µs", "1.00 ms" or "2.00 s" (three significant digits);
// `micro` allows the µs form.
juce::String timeText(double seconds, bool micro);

}
