#include "plugin/processor/GranularParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace qw::strata {

std::array<GranularParameterInfo, kGranularParameterCount> const granularParameterInfo { {
    { "aloft.grain.position.var", 0.0f },
    { "aloft.grain.length.val", 180.0f },
    { "aloft.grain.length.var", 0.0f },
    { "aloft.grain.pitch.val", 1.0f },
    { "aloft.grain.pitch.var", 0.0f },
    { "aloft.grain.reverse", 0.0f },
    { "aloft.filter.frequency.val", 625.0f },
    { "aloft.filter.frequency.var", 0.0f },
    { "aloft.filter.q.val", 0.0f },
    { "aloft.filter.q.var", 0.0f },
    { "aloft.stereo.offset.val", 0.0f },
    { "aloft.stereo.offset.var", 0.0f },
    { "aloft.stereo.width", 0.0f },
    { "aloft.cloud.grains", 4.0f },
    { "aloft.cloud.jitter", 0.0f },
    { "aloft.cloud.dropout", 0.0f },
    { "aloft.capture.length", 5.0f },
    { "aloft.capture.offset", 0.0f },
    { "aloft.capture.lookahead", 0.0f },
    { "aloft.attack.threshold", 0.0f },
    { "aloft.attack.cooldown", 0.25f },
    { "aloft.transition.crossfade", 45.0f },
    { "aloft.transition.fade-in", 45.0f },
    { "aloft.transition.fade-out", 2.0f },
    { "aloft.movement.mode", 0.0f },
    { "aloft.movement.start", 0.0f },
    { "aloft.movement.target", 0.0f },
    { "aloft.movement.centre", 0.0f },
    { "aloft.movement.decay", 1.0f },
    { "aloft.movement.shape", 0.0f },
    { "aloft.movement.width", 0.0f },
    { "aloft.movement.period", 1.0f },
} };

float snapFilterQ(float q) noexcept
{
    if (! (q > 0.0f))
        return 0.0f;
    if (q < 0.01f)
        return 0.01f;
    return std::min(q, 128.0f);
}

GranularParameters makeGranularParameters(GranularRawValues raw) noexcept
{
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
    p.movementMode = std::clamp(static_cast<int>(std::lround(at(I::movementMode))), 0, 1) + 1;
    p.start = at(I::movementStart);
    p.target = at(I::movementTarget);
    p.decay = at(I::movementDecay) >= 1000.0f ? std::numeric_limits<float>::infinity() : at(I::movementDecay);
    p.shape = std::clamp(static_cast<int>(std::lround(at(I::movementShape))), 0, 3);
    p.centre = at(I::movementCentre);
    p.width = at(I::movementWidth);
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
    float const after = at(I::captureOffset) / length + 0.5f;
    if (! (after >= 0.0f))
    {
        p.captureAfterFraction = 0.0f;
        p.lookaheadFraction = 0.0f;
    }
    else
    {
        p.captureAfterFraction = std::min(1.0f, after);
        float const afterSeconds = length * p.captureAfterFraction;
        float const quotient = afterSeconds > 0.0f ? at(I::captureLookahead) / afterSeconds : -1.0f;
        p.lookaheadFraction = quotient >= 0.0f ? std::min(1.0f, quotient) : 0.0f;
    }

    p.attackThreshold = at(I::attackThreshold);
    p.cooldown = at(I::attackCooldown);
    p.crossfade = at(I::crossfade) * 0.001f;
    p.fadeIn = at(I::fadeIn) * 0.001f;
    p.fadeOut = at(I::fadeOut);
    return p;
}

GranularParameterSource::GranularParameterSource(juce::AudioProcessorValueTreeState& tree)
{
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
