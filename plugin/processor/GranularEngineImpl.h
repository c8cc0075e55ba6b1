#pragma once

// What the engine's source files share and nothing outside the engine sees:
// seeds, the grain window, the draws every spawn makes and the voice kernels.
#include "plugin/processor/GranularEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qw::strata::detail {

inline constexpr std::uint32_t kGrainSeed = 0x51a9d3e1u;
inline constexpr std::uint32_t kMovementSeed = 0x6d2b79f5u;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int kLanes = 8;

// Mean of three signed uniforms: bell-shaped in [-1, 1], standard deviation 1/3.
inline float bellSigned(qw::dsp::DeterministicRandom& rng) noexcept
{
    float const s1 = rng.signedUniform();
    float const s2 = rng.signedUniform();
    float const s3 = rng.signedUniform();
    return (s1 + s2 + s3) * 0.33333334f;
}

// 2^(bell x 3 x variation): a spread of +-3 x variation octaves. The three
// draws are made even when the variation is 0, so the sequence of draws does
// not depend on the settings.
inline float bellMultiplier(qw::dsp::DeterministicRandom& rng, float variation) noexcept
{
    float const bell = bellSigned(rng);
    return variation > 0.0f ? std::exp2(bell * 3.0f * variation) : 1.0f;
}

// sin(pi w) on 0..1 as an even polynomial around the middle: cheap,
// vectorisable and the same on every machine. Evaluated in float its error is
// below 2e-7 over the whole window (at most 1.96e-7, near the ends; float
// resolution just below 1 is 6e-8). T is float or a vector of float (the
// voice kernels'); the caller clamps the result to the window.
template <class T>
inline void grainWindowPolynomial(T& r, T const& w) noexcept
{
    T const x = w - 0.5f;
    T const y = x * x;
    r = T {} + -1.0463810492484570e-4f;
    r = r * y + 1.9295743094039231e-3f;
    r = r * y - 2.5806891390014061e-2f;
    r = r * y + 2.3533063035889320e-1f;
    r = r * y - 1.3352627688545893f;
    r = r * y + 4.0587121264167682f;
    r = r * y - 4.9348022005446793f;
    r = r * y + 1.0f;
}

inline float grainWindow(float w) noexcept
{
    float r;
    grainWindowPolynomial(r, w);
    r = r > 0.0f ? r : 0.0f;
    return (w >= 0.0f && w <= 1.0f) ? r : 0.0f;
}

// An input sample as the engine mixes it: non-finite ones as silence.
inline float cleanSample(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

// The largest input magnitude the engine records: +36 dBFS, far above any real
// signal. One sample beyond it (a corrupt file, an overflowing plug-in before
// this one) would reach every grain that reads it and keep the cloud at the
// limiter, and the attack detector would take it for an attack.
inline constexpr float kRecordedBound = 64.0f;

// Whether the engine records an input sample as it came: a non-finite one,
// or a finite one beyond the bound, it records as the channel's last recorded
// sample `held` (recordedSample). Recorded as 0 it would be a one-sample hole
// in the bank, a tick that every grain passing it repeats.
inline bool recordedAsItCame(float x) noexcept
{
    return std::abs(x) <= kRecordedBound;
}

// An input sample as the engine records it and its attack detector hears it.
inline float recordedSample(float x, float held) noexcept
{
    return recordedAsItCame(x) ? x : held;
}

// The channel's last recorded sample: the newest frame of the live ring, so
// that it lasts across blocks and a kept preparation, and a reset, which
// clears the ring, makes it 0.
inline float lastRecorded(qw::dsp::CircularAudioBuffer const& ring, int channel) noexcept
{
    int const length = ring.getLength();
    if (length <= 0 || channel >= ring.getNumChannels())
        return 0.0f;
    int const newest = ring.getWritePosition() > 0 ? ring.getWritePosition() - 1 : length - 1;
    return ring.sample(channel, newest);
}

inline float coefficient(double seconds, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

inline int roundUpToLanes(int n) noexcept
{
    return (n + kLanes - 1) / kLanes * kLanes;
}

// The voice kernels: the samples first .. first + count - 1 of sums (count at
// most kRunLength) for every voice the span reaches, the span updated as a
// sample-by-sample rendering leaves it. Both give the same bits; the AVX2 one
// only runs where the processor has AVX2 (qw::cpu::hasAvx2).
void renderBaseline(GranularEngine::Voices& V, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo,
                    int& span, int first, int count, GranularEngine::LaneSums& lanes,
                    GranularEngine::VoiceSums& sums) noexcept;
void renderAvx2(GranularEngine::Voices& V, qw::dsp::CircularAudioBuffer const* const* banks, bool stereo, int& span,
                int first, int count, GranularEngine::LaneSums& lanes, GranularEngine::VoiceSums& sums) noexcept;

}

namespace qw::strata {

// The read pointer's step for one sample. An approach whose geometry is the
// same as at the sample before steps here, inline, by moveReadPointer's own
// expressions; every other step goes through moveReadPointer
// (GranularEngineMovement.cpp). Called for every sample, the movement took a
// twentieth of a small cloud's time.
inline void GranularEngine::stepReadPointer(GranularParameters const& p) noexcept
{
    auto& m = movement;
    if (p.movementMode != 1 || m.resetGeometry || p.movementMode != m.cachedMode || p.shape != m.cachedShape
        || p.centre != m.cachedCentre || p.width != m.cachedWidth)
    {
        moveReadPointer(p);
        return;
    }
    double const before = m.positionPrecise;
    m.lfoRunning = false;
    m.positionPrecise
        = m.positionPrecise + (m.approachTarget - m.positionPrecise) * static_cast<double>(approachCoefficient);
    if (m.positionPrecise > before)
        m.movingUp = true;
    else if (m.positionPrecise < before)
        m.movingUp = false;
    m.position = static_cast<float>(m.positionPrecise);
}

// The attack detector's step for one sample, given its envelopes (followed
// in the per-sample loop, from the levels GranularEngineCapture.cpp takes
// ahead; the loop also keeps the meter the editor draws of them). Inline in the per-sample loop: as a call it cost a small cloud
// about 1.6 % of its time.
inline void GranularEngine::detectAttack(GranularParameters const& p, float fast, float slow) noexcept
{
    bool captureSet = false;
    if (! detector.armed)
    {
        if (fast <= 1.2f * slow + 0.004f)
            ++detector.rearmCounter;
        else
            detector.rearmCounter = 0;
        if (detector.rearmCounter >= detector.rearmHold)
        {
            detector.armed = true;
            detector.rearmCounter = 0;
        }
    }
    else if (detector.thresholdGain < 1.0f)
    {
        if (fast >= detector.thresholdGain && fast - slow >= 0.012f
            && fast >= 1.55f * slow + 0.004f)
        {
            detector.armed = false;
            detector.rearmCounter = 0;
            if (capture.cooldownCounter > 0)
            {
                if (gateMark == 0.0f)
                    gateMark = -1.0f;
            }
            else
            {
                capture.request = true;
                capture.cooldownCounter = static_cast<int>(std::lround(std::max(0.0f, p.cooldown) * sampleRate));
                gateMark = 1.0f;
                captureSet = true;
            }
        }
    }
    if (! captureSet && capture.cooldownCounter > 0)
        --capture.cooldownCounter;
}

}
