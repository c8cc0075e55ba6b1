/*
 * Turns the parameter tree's raw values, in real units, into the per-block GranularParameters
 * snapshot the engine reads. GranularParameterSource keeps one pointer per entry to an atomic raw
 * value, either looked up once by id or set with setValue. snapshot() reads each pointer relaxed,
 * uses the default where a pointer is null and passes the array to makeGranularParameters. That
 * function swaps non-finite values for defaults, then maps each entry to its field, combining some
 * of them into fractions and rates.
 */
#include "plugin/processor/GranularParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace qw::strata {

// A Q that is not above zero, including NaN and negatives, means the filter is off. Values below
// the shape point are raised to it, and values above the range end are capped.
float snapFilterQ(float q) noexcept
{
    if (! (q > 0.0f))
        return 0.0f;
    if (q < aloft::filterQ.shape)
        return aloft::filterQ.shape;
    return std::min(q, aloft::filterQ.end);
}

GranularParameters makeGranularParameters(GranularRawValues raw) noexcept
{
    // This runs before any conversion, so the divisions and roundings below never see NaN or
    // infinity from the host.
    for (int i = 0; i < kGranularParameterCount; ++i)
        if (! std::isfinite(raw[static_cast<std::size_t>(i)]))
            raw[static_cast<std::size_t>(i)] = granularParameterInfo[static_cast<std::size_t>(i)].defaultValue;

    auto at = [&raw](GranularParameterIndex index) { return raw[static_cast<std::size_t>(index)]; };
    using I = GranularParameterIndex;

    GranularParameters p;
    p.grainLength = at(I::lengthValue);
    p.lengthVariation = at(I::lengthVariation);
    p.pitch = at(I::pitchValue);
    p.pitchVariation = at(I::pitchVariation);
    p.reverse = at(I::reverse);
    p.positionVariation = at(I::positionVariation);
    // The stored index 0 or 1 becomes mode 1 (Approach) or 2 (LFO). For example, 0.6 rounds to 1,
    // which gives mode 2.
    p.movementMode = std::clamp(static_cast<int>(std::lround(at(I::movementMode))), 0, 1) + 1;
    p.start = at(I::movementStart);
    p.target = at(I::movementTarget);
    // A decay at or past the top of its range becomes +infinity, which holds the position.
    p.decay = at(I::movementDecay) >= aloft::movementDecay.end ? std::numeric_limits<float>::infinity() : at(I::movementDecay);
    p.shape = std::clamp(static_cast<int>(std::lround(at(I::movementShape))), 0, 3);
    p.centre = at(I::movementCentre);
    p.width = at(I::movementWidth);
    // The period in seconds becomes a rate. For example, 4 s gives 0.25 Hz.
    p.lfoFrequency = 1.0f / at(I::movementPeriod);
    p.stereoOffset = at(I::offsetValue);
    p.stereoOffsetVariation = at(I::offsetVariation);
    p.stereoWidth = at(I::stereoWidth);
    p.filterFrequency = at(I::frequencyValue);
    p.frequencyVariation = at(I::frequencyVariation);
    p.filterQ = snapFilterQ(at(I::qValue));
    p.qVariation = at(I::qVariation);
    p.grains = at(I::grains);
    p.jitter = at(I::jitter);
    p.dropout = at(I::dropout);
    p.voiceLimit = 128.0f;
    p.captureLength = at(I::captureLength);

    float const length = p.captureLength;
    // The offset is taken relative to the capture length and shifted by a half, so an offset of 0
    // splits the window evenly. For example, length 4 s with offset 1 s gives 0.75.
    float const after = at(I::captureOffset) / length + 0.5f;
    // A negative result lands here, and so does NaN from a zero length with a zero offset. A zero
    // length with a positive offset gives +infinity, which the min below turns into 1.
    if (! (after >= 0.0f))
    {
        p.captureAfterFraction = 0.0f;
        p.lookaheadFraction = 0.0f;
    }
    else
    {
        p.captureAfterFraction = std::min(1.0f, after);
        float const afterSeconds = length * p.captureAfterFraction;
        // The lookahead is a share of the seconds after the trigger. For example, 4 s × 0.75 = 3
        // s, so a 1.5 s lookahead gives 0.5. With no after part, the -1 forces 0.
        float const quotient = afterSeconds > 0.0f ? at(I::captureLookahead) / afterSeconds : -1.0f;
        p.lookaheadFraction = quotient >= 0.0f ? std::min(1.0f, quotient) : 0.0f;
    }

    p.attackThreshold = at(I::attackThreshold);
    p.cooldown = at(I::attackCooldown);
    // The table holds milliseconds and the snapshot holds seconds, so 45 ms becomes 0.045 s.
    p.crossfade = at(I::crossfade) * 0.001f;
    p.fadeIn = at(I::fadeIn) * 0.001f;
    p.fadeOut = at(I::fadeOut);
    return p;
}

GranularParameterSource::GranularParameterSource(juce::AudioProcessorValueTreeState& tree)
{
    // Ids are looked up once here. An id the tree lacks leaves a null pointer, which snapshot()
    // reads as the default.
    for (int i = 0; i < kGranularParameterCount; ++i)
        values[static_cast<std::size_t>(i)] = tree.getRawParameterValue(granularParameterInfo[static_cast<std::size_t>(i)].id);
}

GranularParameters GranularParameterSource::snapshot() const noexcept
{
    GranularRawValues raw;
    for (int i = 0; i < kGranularParameterCount; ++i)
    {
        auto const* value = values[static_cast<std::size_t>(i)];
        raw[static_cast<std::size_t>(i)] = value != nullptr ? value->load(std::memory_order_relaxed)
                                                            : granularParameterInfo[static_cast<std::size_t>(i)].defaultValue;
    }
    return makeGranularParameters(raw);
}

}
