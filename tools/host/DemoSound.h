#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qw::host {

// A few seconds of plucked tones (Karplus-Strong strings on a minor
// pentatonic line, gently panned), the same every time: enough onsets and
// decays to hear what Freeze captures.
juce::AudioBuffer<float> makeDemoSound(double sampleRate, int channels, double seconds);

}
