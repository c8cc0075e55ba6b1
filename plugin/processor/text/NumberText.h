#pragma once

// The texts of numbers that the processors' parameters and the editor's
// readouts share, so hosts and the editor show the same text.

#include <juce_core/juce_core.h>

namespace qw::core::parameters {

// Three significant digits: 1.50, 0.250, 12.3, 180, 1230, 1.23e+06; "—" for
// NaN and "∞" / "-∞" for the infinities. The editor's knob readout uses the
// same formatter.
juce::String numberText(double x);

// The value with exactly `decimals` decimals, without the locale.
juce::String fixedText(double x, int decimals);

}
