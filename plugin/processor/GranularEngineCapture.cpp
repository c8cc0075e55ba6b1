// Captures: the trigger, the activation of the other bank with its crossfade
// or fade-in, the copy into the bank, and the attack detector that triggers them.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace qw::strata {

using namespace detail;

void GranularEngine::triggerCapture(GranularParameters const& p) noexcept
{
    capture.request = false;
    detector.armed = false;
    detector.rearmCounter = 0;

    int const capacity = banks[1 - activeBank.load(std::memory_order_relaxed)].getLength();
    long const requested = std::lround(static_cast<double>(p.captureLength) * sampleRate);
    long window = std::min(static_cast<long>(capacity), requested);
    if (window <= 0)
        window = 1;
    int const length = static_cast<int>(window);
    int const after = static_cast<int>(std::min(static_cast<long>(length),
                                                std::lround(static_cast<double>(length) * p.captureAfterFraction)));
    int const before = length - after;
    capture.anchor = before;
    capture.pendingLength = length;
    int const look = static_cast<int>(std::min(static_cast<long>(after),
                                               std::lround(static_cast<double>(after) * p.lookaheadFraction)));

    capture.historyTotal = before + look;
    capture.liveTotal = after - look;
    capture.historyCopied = capture.liveCopied = 0;
    capture.lookaheadCountdown = look;
    capture.stage = CaptureStage::countingLookahead;
    if (look == 0)
    {
        activateCapture(p);
        capture.stage = CaptureStage::copying;
        copyStep(true);
    }
}

void GranularEngine::activateCapture(GranularParameters const& p) noexcept
{
    renderQueued();
    publishHead();
    int const newBank = 1 - activeBank.load(std::memory_order_relaxed);
    for (int v = 0; v < voiceSpan; ++v)
        if (voices.active[v] != 0 && voices.bank[v] == newBank)
            voices.active[v] = 0;

    capture.copyOrigin = liveRing.getWritePosition();
    capture.historyCopied = capture.liveCopied = 0;

    generation.fetch_add(1);
    activeBank.store(newBank);
    capturedLength.store(capture.pendingLength);
    validLength.store(capture.pendingLength);
    generation.fetch_add(1);
    capture.playingAnchor = capture.anchor;

    bool const wasPlayable = playable;
    transitions.noPreviousCapture = ! wasPlayable;

    auto fadeInFromSilence = [&] {
        float const g = std::clamp(p.grains, aloft::cloudGrains.start, aloft::cloudGrains.end);
        int const n = static_cast<int>(std::clamp(std::lroundf(densityFactor * g), 0L, 128L));
        transitions.fadeInGrains = transitions.transitionGrains = n;
        float const fadeIn = std::clamp(p.fadeIn, snapshotSeconds(aloft::transitionFadeIn.start),
                                        snapshotSeconds(aloft::transitionFadeIn.end));
        transitions.spawnInterval = transitions.spawnCountdown
            = std::max(1, static_cast<int>(fadeIn * sampleRate) / std::max(1, n));
        transitions.fadeStep = 0.0f;
        transitions.fadeGain = p.fadeIn <= 0.0f ? 1.0f : 0.0f;
    };

    float const crossfade = p.crossfade;
    transitions.transitionGrains = 0;
    if (crossfade >= snapshotSeconds(aloft::transitionCrossfade.end))
    {
        transitions.crossfadeLength = 0;
        if (! wasPlayable)
            fadeInFromSilence();
    }
    else
    {
        transitions.crossfadeLength = static_cast<int>(std::max(crossfade, 0.005f) * sampleRate);
        if (wasPlayable)
        {
            int const k = shortenActiveGrains(transitions.crossfadeLength);
            if (k > 0)
            {
                transitions.transitionGrains = k;
                transitions.spawnInterval = transitions.spawnCountdown = std::max(1, transitions.crossfadeLength / k);
            }
        }
        else
            fadeInFromSilence();
    }
    scheduler.countdown = 0.0f;
    transitions.releaseRemaining = 0;

    movementRandom.seed(kMovementSeed);
    int const length = capture.pendingLength;
    float const lo = static_cast<float>(length - std::max(1, length));
    float const hiS = std::max(lo, static_cast<float>(length - 2));
    movement.position
        = std::clamp(static_cast<float>(capture.anchor) + static_cast<float>(p.start * sampleRate * 0.001), lo, hiS);
    movement.positionPrecise = movement.position;
    movement.resetGeometry = true;
    headHidden = false;

    playbackHead.store(
        length > 8 ? std::clamp(static_cast<float>(capture.anchor) / static_cast<float>(length), 0.0f, 1.0f) : -1.0f,
        std::memory_order_relaxed);
    playable = length > 31;
    transitions.settleCountdown = static_cast<int>(0.12 * sampleRate);
    prepareBounds(p);
}

void GranularEngine::copyStep(bool activationTick) noexcept
{
    renderQueued();
    auto& bank = banks[activeBank.load(std::memory_order_relaxed)];
    if (capture.historyCopied < capture.historyTotal)
    {
        int const n = std::min(256, capture.historyTotal - capture.historyCopied);
        bank.copyRawFrom(capture.historyTotal - capture.historyCopied - n, liveRing,
                         capture.copyOrigin - capture.historyCopied - n, n);
        capture.historyCopied += n;
    }
    // The sample of the activation tick is the newest history frame; the live
    // part starts with the frame recorded on the next tick.
    if (! activationTick && capture.liveCopied < capture.liveTotal)
    {
        bank.copyRawFrom(capture.historyTotal + capture.liveCopied, liveRing, liveRing.getWritePosition() - 1, 1);
        ++capture.liveCopied;
    }
    if (capture.historyCopied >= capture.historyTotal && capture.liveCopied >= capture.liveTotal)
    {
        generation.fetch_add(1);
        capture.stage = CaptureStage::idle;
        capture.historyTotal = capture.historyCopied = capture.liveTotal = capture.liveCopied = 0;
        generation.fetch_add(1);
    }
}

// A stretch of samples as recorded, and the attack detector's levels of them,
// sqrt((x0^2 + x1^2) x channel scale) (a non-finite sample would poison both
// envelopes for good, and an absurd one would count as an attack), four
// samples at a time, ahead of the per-sample loop: nothing waits on the sample
// before, but a sample recorded as the one before it. Four samples recorded as
// they came take the vector path; four with one that is not, one at a time,
// from the samples recorded before them (before the stretch, the live ring's
// newest frame). The same correctly rounded operations either way, a missing
// channel read and recorded as 0.
void GranularEngine::inputLevels(float const* in0, float const* in1, int n, float channelScale, float* levelAt,
                                 float (&recordedAt)[2][kRunLength]) noexcept
{
    __m128 const bound = _mm_set1_ps(kRecordedBound);
    __m128 const magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 const scale = _mm_set1_ps(channelScale);
    auto load = [](float const* in, int s) { return in != nullptr ? _mm_loadu_ps(in + s) : _mm_setzero_ps(); };
    auto asItCame = [&](__m128 x) { return _mm_cmple_ps(_mm_and_ps(x, magnitude), bound); };
    auto one = [&](int s) {
        float const held0 = s > 0 ? recordedAt[0][s - 1] : lastRecorded(liveRing, 0);
        float const held1 = s > 0 ? recordedAt[1][s - 1] : lastRecorded(liveRing, 1);
        float const x0 = recordedAt[0][s] = in0 != nullptr ? recordedSample(in0[s], held0) : 0.0f;
        float const x1 = recordedAt[1][s] = in1 != nullptr ? recordedSample(in1[s], held1) : 0.0f;
        levelAt[s] = std::sqrt((x0 * x0 + x1 * x1) * channelScale);
    };
    int s = 0;
    for (; s + 4 <= n; s += 4)
    {
        __m128 const x0 = load(in0, s);
        __m128 const x1 = load(in1, s);
        if (_mm_movemask_ps(_mm_and_ps(asItCame(x0), asItCame(x1))) != 0xf)
        {
            for (int k = s; k < s + 4; ++k)
                one(k);
            continue;
        }
        _mm_store_ps(&recordedAt[0][s], x0);
        _mm_store_ps(&recordedAt[1][s], x1);
        __m128 const power = _mm_add_ps(_mm_mul_ps(x0, x0), _mm_mul_ps(x1, x1));
        _mm_storeu_ps(&levelAt[s], _mm_sqrt_ps(_mm_mul_ps(power, scale)));
    }
    for (; s < n; ++s)
        one(s);
}

}
