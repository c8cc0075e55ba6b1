/*
 * Reads the vector-held samples at the nearest index for the spectrogram's tests, and builds their
 * chirp-plus-tone test signal.
 */
#include "support/SpectrogramFixture.h"

#include <cmath>

namespace qw::test {

float VectorSource::channelSampleAt(int channel, float position) const
{
    int const T = rawSampleCount();
    // An out-of-range channel, or a position outside [0, 1) including NaN (which fails the negated
    // comparison), reads as silence.
    if (channel < 0 || channel >= rawChannelCount() || ! (position >= 0.0f && position < 1.0f))
        return 0.0f;
    // Rounds to the nearest sample, e.g. T = 1000 and position 0.9996 give 999.6, rounded to 1000,
    // which the next check returns as 0.
    auto const n = static_cast<long long>(std::llround(static_cast<double>(position) * T));
    if (n >= T)
        return 0.0f;
    return channels[static_cast<std::size_t>(channel)][static_cast<std::size_t>(n)];
}

float richSignal(int channel, int index)
{
    double const t = index / 48000.0;
    double const octave = channel == 0 ? 1.0 : 2.0;
    // The phase 50t + 40t² sweeps from 50 Hz upward at 80 Hz per second, so it reaches 130 Hz at
    // one second on channel 0, doubled on channel 1.
    double const chirp = std::sin(2.0 * 3.141592653589793 * octave * (50.0 * t + 40.0 * t * t));
    double const tone = 0.3 * std::sin(2.0 * 3.141592653589793 * 3100.0 * octave * t);
    auto const hash = static_cast<unsigned>(index) * 2654435761u + static_cast<unsigned>(channel) * 40503u;
    double const noise = 0.02 * ((hash >> 8) % 2001 - 1000) / 1000.0;
    return static_cast<float>(0.6 * chirp + tone + noise);
}

}
