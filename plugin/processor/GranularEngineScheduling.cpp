// Grain scheduling and spawning, the transition grains of a crossfade or
// fade-in, and the release that fades the cloud out.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace qw::strata {

using namespace detail;

void GranularEngine::startRelease(GranularParameters const& p) noexcept
{
    // Queued samples are rendered with the state as it stood before the release changes it.
    renderQueued();
    publishHead();
    // The fade-out is clamped to the table's range and multiplied by the sample rate to get
    // samples.
    float const fadeOut = std::clamp(p.fadeOut, aloft::transitionFadeOut.start, aloft::transitionFadeOut.end);
    int const samples = static_cast<int>(fadeOut * sampleRate);
    // -1 marks the head as hidden, and pending transition grains are dropped.
    playbackHead.store(-1.0f, std::memory_order_relaxed);
    headHidden = true;
    transitions.transitionGrains = 0;
    // A fade of zero length silences at once: gain, release count and every voice are cleared.
    if (samples <= 0)
    {
        playable = false;
        transitions.fadeGain = 0.0f;
        transitions.releaseRemaining = 0;
        for (int v = 0; v < kVoiceCount; ++v)
            voices.active[v] = 0;
        voiceSpan = 0;
        return;
    }
    // Gain falls linearly from its current value to 0 in exactly samples steps; fadeGain 0.8 over
    // 4800 samples gives 1/6000 per sample.
    transitions.fadeStep = transitions.fadeGain / static_cast<float>(samples);
    transitions.releaseRemaining = samples;
    // Grains that would outlast the fade get staggered fades that end within it.
    shortenActiveGrains(samples);
}

// Stops at once like a release of zero length, but also zeroes fadeStep and leaves
// releaseRemaining as it is.
void GranularEngine::stopCloud() noexcept
{
    renderQueued();
    publishHead();
    transitions.fadeGain = 0.0f;
    transitions.fadeStep = 0.0f;
    headHidden = true;
    playable = false;
    playbackHead.store(-1.0f, std::memory_order_relaxed);
    for (int v = 0; v < kVoiceCount; ++v)
        voices.active[v] = 0;
    voiceSpan = 0;
}

void GranularEngine::prepareSchedule(GranularParameters const& p) noexcept
{
    float const lenMs = std::clamp(p.grainLength, aloft::grainLength.start, aloft::grainLength.end);
    // The grain rate in grains per second is the grains value divided by the grain length. Grains
    // 4 at 100 ms give 40 per second, an interval of 1200 samples at 48 kHz. The 0.001 floor keeps
    // the interval finite when grains is 0.
    float const grainRate = std::max(0.001f, std::clamp(p.grains, aloft::cloudGrains.start, aloft::cloudGrains.end) / (lenMs * 0.001f));
    float const sr = static_cast<float>(sampleRate);
    float const spreadOctaves = p.lengthVariation > 0.0f ? 3.0f * p.lengthVariation : 0.0f;
    scheduler.lengthMs = lenMs;
    scheduler.blockInterval = sr / grainRate;
    scheduler.spreadOctaves = spreadOctaves;
    // maxHalf is half the length in samples of a grain stretched by the full spread. A grain must
    // be queued this far ahead of its centre so that its start is not in the past.
    scheduler.maxHalf = lenMs * std::exp2(spreadOctaves) * 0.001f * sr * 0.5f;
    scheduler.dropout = std::clamp(p.dropout, aloft::cloudDropout.start, aloft::cloudDropout.end);
    scheduler.jitter = std::clamp(p.jitter, aloft::cloudJitter.start, aloft::cloudJitter.end);
}

void GranularEngine::schedule(GranularParameters const& p) noexcept
{
    float const lenMs = scheduler.lengthMs;
    float const sr = static_cast<float>(sampleRate);
    float const newInterval = scheduler.blockInterval;
    float const spreadOctaves = scheduler.spreadOctaves;
    float const maxHalf = scheduler.maxHalf;

    // countdown counts the samples to the next grain's centre and is rescaled by the ratio when
    // the interval changes. When the interval grows and countdown is not negative, only the part
    // beyond maxHalf is stretched. A grain already within the queueing lead is therefore not
    // delayed. Example: 1200 to 2400 with countdown 1000 and maxHalf 400 gives 1600.
    if (scheduler.interval > 0.0f && newInterval != scheduler.interval)
    {
        float const ratio = newInterval / scheduler.interval;
        if (newInterval > scheduler.interval && scheduler.countdown >= 0.0f)
        {
            if (scheduler.countdown > maxHalf)
                scheduler.countdown = maxHalf + (scheduler.countdown - maxHalf) * ratio;
        }
        else
            scheduler.countdown *= ratio;
    }
    scheduler.countdown -= 1.0f;
    scheduler.interval = newInterval;

    // The delays are lowered four at a time with SSE2 (slots past the count
    // hold nothing and may be lowered too); a grain is due once its delay is
    // no longer above 0. Walked and compacted one by one every sample, the
    // list of up to 48 grains of a dense cloud cost more than the rest of the
    // scheduler.
    static_assert(kPendingCapacity % 4 == 0);
    __m128 const one = _mm_set1_ps(1.0f);
    __m128 const zero = _mm_setzero_ps();
    __m128i const count = _mm_set1_epi32(scheduler.pendingCount);
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    int due = 0;
    for (int e = 0; e < scheduler.pendingCount; e += 4)
    {
        float* const slot = &scheduler.pendingDelay[static_cast<std::size_t>(e)];
        __m128 const delay = _mm_sub_ps(_mm_load_ps(slot), one);
        _mm_store_ps(slot, delay);
        // Lanes whose index is at or past pendingCount are masked out. cmpngt also marks a NaN
        // delay as due.
        __m128 const held = _mm_castsi128_ps(_mm_cmplt_epi32(index, count));
        due |= _mm_movemask_ps(_mm_and_ps(_mm_cmpngt_ps(delay, zero), held));
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
    // Compaction keeps the order of the grains still waiting. Each due grain spawns unless its
    // draw falls within the dropout fraction.
    if (due != 0)
    {
        int kept = 0;
        for (int e = 0; e < scheduler.pendingCount; ++e)
        {
            auto const k = static_cast<std::size_t>(e);
            if (scheduler.pendingDelay[k] > 0.0f)
            {
                scheduler.pendingDelay[static_cast<std::size_t>(kept)] = scheduler.pendingDelay[k];
                scheduler.pendingGrainLength[static_cast<std::size_t>(kept++)] = scheduler.pendingGrainLength[k];
                continue;
            }
            float const u = grainRandom.uniform();
            if (u > scheduler.dropout)
                spawnVoice(p, voiceLimit, false, scheduler.pendingGrainLength[k], false);
        }
        scheduler.pendingCount = kept;
    }

    // At most one grain is queued per sample, once the next centre is within maxHalf. While the
    // queue is full, countdown keeps falling, and later grains are queued one per sample until it
    // catches up.
    if (scheduler.pendingCount < kPendingCapacity && scheduler.countdown <= maxHalf)
    {
        float const bell = bellSigned(grainRandom);
        // The length in samples is lengthMs scaled by 2 raised to the drawn share of the spread.
        int const length = static_cast<int>(std::exp2(bell * spreadOctaves) * lenMs * 0.001f * sr);
        float const u = grainRandom.uniform();
        // The delay puts the grain's start half its length before the centre, shifts it by up to
        // ±jitter·interval/2, and never lets it fall below 0.
        float const delay = std::max(0.0f, scheduler.countdown - static_cast<float>(length) * 0.5f
                                               - (2.0f * u - 1.0f) * scheduler.jitter * scheduler.interval * 0.5f);
        scheduler.pendingDelay[static_cast<std::size_t>(scheduler.pendingCount)] = delay;
        scheduler.pendingGrainLength[static_cast<std::size_t>(scheduler.pendingCount++)] = length;
        scheduler.countdown += scheduler.interval;
    }
}

void GranularEngine::spawnTransitionGrains(GranularParameters const& p) noexcept
{
    // With no previous capture and no fade-in, transition grains wait until the history is copied
    // and then all spawn at once as staggered grains. Otherwise one spawns every spawnInterval
    // samples. With densityFactor 0 the counter still runs down without spawning.
    if (transitions.noPreviousCapture && p.fadeIn <= 0.0f)
    {
        if (capture.historyCopied < capture.historyTotal)
            return;
        while (transitions.transitionGrains > 0)
        {
            if (densityFactor > 0.0f)
                spawnVoice(p, voiceLimit, true, -1, true);
            --transitions.transitionGrains;
        }
        transitions.spawnCountdown = transitions.spawnInterval;
        return;
    }
    if (--transitions.spawnCountdown <= 0)
    {
        if (densityFactor > 0.0f)
            spawnVoice(p, voiceLimit, true, -1, transitions.noPreviousCapture);
        --transitions.transitionGrains;
        transitions.spawnCountdown = transitions.spawnInterval;
    }
}

void GranularEngine::spawnVoice(GranularParameters const& p, int limit, bool transition, int length,
                                bool staggered) noexcept
{
    // Queued samples are rendered before any voice state changes.
    renderQueued();
    auto& V = voices;
    float const sr = static_cast<float>(sampleRate);

    // While fading, active grains are capped at ceil(fadeGain × m × densityFactor), where m is
    // grains held between 1 and limit. fadeGain 0.5, grains 6, limit 16 and density 1 allow 3.
    if (transitions.fadeGain < 1.0f)
    {
        float const m = p.grains < 1.0f ? 1.0f : std::min(static_cast<float>(limit), p.grains);
        float const target = std::ceil(transitions.fadeGain * m * densityFactor);
        if (static_cast<float>(countActive()) >= target)
            return;
    }
    // In the last 1 to 7 release samples a grain would be cut below the 8-sample minimum, so none
    // spawns.
    if (transitions.releaseRemaining >= 1 && transitions.releaseRemaining <= 7)
        return;
    int slot = -1;
    // Takes the first free slot below limit; with none free, the grain is dropped.
    for (int v = 0; v < limit; ++v)
        if (V.active[v] == 0)
        {
            slot = v;
            break;
        }
    if (slot < 0)
        return;

    float const lenMs = std::clamp(p.grainLength, aloft::grainLength.start, aloft::grainLength.end);
    float const lengthOctaves = p.lengthVariation > 0.0f ? 3.0f * p.lengthVariation : 0.0f;
    if (length < 0)
        length = static_cast<int>(std::exp2(bellSigned(grainRandom) * lengthOctaves) * lenMs * 0.001f * sr);

    int const a = capturedLength.load(std::memory_order_relaxed);
    int const b = validLength.load(std::memory_order_relaxed);
    int const activeIndex = activeBank.load(std::memory_order_relaxed);
    // The readable length lb is the valid length limited by the bank's length, or 16 when fewer
    // than 16 samples are valid.
    int const lb = b > 15 ? std::min(b, banks[activeIndex].getLength()) : 16;
    float const lo = static_cast<float>(a - std::max(1, b));

    float rate = std::clamp(p.pitch, aloft::grainPitch.start, aloft::grainPitch.end)
               * bellMultiplier(grainRandom, p.pitchVariation);
    float const reverseDraw = grainRandom.uniform();
    // The clamped reverse value is the chance of reversing, tested against a uniform draw. A
    // negative value never reverses.
    if (p.reverse >= 0.0f && std::min(aloft::grainReverse.end, p.reverse) > reverseDraw)
        rate = -rate;
    float const speed = std::abs(rate);

    // The source span, speed × length, must fit in lb - 2; lb 1000 at speed 2 allows 499. minLen
    // is 8 unless the span allows less, and during a release the grain also ends with the release.
    int maxLen = speed > 1.0f ? static_cast<int>(static_cast<float>(lb - 2) / speed) : lb - 2;
    maxLen = std::max(1, std::min(maxLen, lb - 2));
    int const minLen = std::min(maxLen, 8);
    length = std::clamp(length, minLen, maxLen);
    if (transitions.releaseRemaining > 0)
        length = std::min(length, transitions.releaseRemaining);

    float const half = 0.5f * speed * static_cast<float>(length);
    float low = lo + half;
    float high = static_cast<float>(a - 2) - half;
    // When the span is wider than the range, the bounds are swapped so that clamp gets them in
    // order.
    if (low > high)
        std::swap(low, high);
    // The position spread is 3 ms per unit of variation, in samples.
    float const spread = p.positionVariation > 0.0f ? 3.0f * p.positionVariation * 0.001f * sr : 0.0f;
    float centre = std::clamp(movement.position + bellSigned(grainRandom) * spread, low, high);

    float const baseOffset
        = 0.001f * std::clamp(p.stereoOffset, aloft::stereoOffset.start, aloft::stereoOffset.end) * sr;
    float const offsetSpread = p.stereoOffsetVariation > 0.0f ? 0.001f * p.stereoOffsetVariation * sr : 0.0f;
    // Each channel reads offset/2 to either side of the centre.
    float const offset = baseOffset + (2.0f * grainRandom.uniform() - 1.0f) * offsetSpread;

    bool const liveOpen = capture.stage == CaptureStage::copying && capture.liveCopied < capture.liveTotal;
    bool const historyOpen = capture.stage == CaptureStage::copying && capture.historyCopied < capture.historyTotal;
    float const liveEnd = static_cast<float>(capture.historyTotal + capture.liveCopied);
    float const historyFloor = static_cast<float>(capture.historyTotal - capture.historyCopied);
    // Checks that neither channel reads audio not yet copied. Reading runs linearly from centre -
    // rate·L/2 at time 0 to centre + rate·L/2 at time L, while the live end grows by one each
    // sample. The worst case is therefore at one end, and centre must stay within liveEnd +
    // L·min(1 - rate/2, rate/2). This also holds for negative rates.
    auto allowed = [&](float c, float grainLength, float grainHalf) {
        if (liveOpen)
        {
            float const front = liveEnd + grainLength * std::min(1.0f - rate / 2.0f, rate / 2.0f);
            if (! (front >= c - offset / 2.0f && front >= c + offset / 2.0f))
                return false;
        }
        if (historyOpen)
        {
            // History below historyFloor is not yet copied, so each channel's lowest read point
            // must lie at or above it.
            if (! (c - offset / 2.0f - grainHalf >= historyFloor && c + offset / 2.0f - grainHalf >= historyFloor))
                return false;
        }
        return true;
    };

    // Staggered transition grains skip this check and are clamped further down instead. Up to nine
    // centres are tried; if all fail, the grain is dropped.
    if (! (transition && staggered))
    {
        int tries = 1;
        while (! allowed(centre, static_cast<float>(length), half))
        {
            if (tries == 9)
                return;
            ++tries;
            centre = std::clamp(movement.position + bellSigned(grainRandom) * spread, low, high);
        }
    }

    float const panDraw = grainRandom.uniform();
    float const spreadWidth
        = p.stereoWidth < 0.0f ? 0.0f : std::clamp(p.stereoWidth, aloft::stereoWidth.start, aloft::stereoWidth.end);
    // Equal-power pan: the angle runs from 0 to π/2 and the gains are √2·cos and √2·sin. A centred
    // grain has gain 1 in both channels, and L² + R² stays 2.
    float const pan = (2.0f * panDraw - 1.0f) * spreadWidth;
    float const angle = (pan + 1.0f) * static_cast<float>(kPi) / 4.0f;
    float const gainLeft = 1.41421356f * std::cos(angle);
    float const gainRight = 1.41421356f * std::sin(angle);
    grainRandom.next();

    // The start is placed so the grain passes its centre halfway through.
    float start = centre - rate * static_cast<float>(length) / 2.0f;
    if (transition && ! staggered)
    {
        // Non-staggered transition grains take a random length between minLen and the full length,
        // and are recentred.
        float const u = grainRandom.uniform();
        length = std::max(minLen, static_cast<int>(u * static_cast<float>(length)));
        start = centre - rate * static_cast<float>(length) / 2.0f;
    }
    else if (transition && staggered)
    {
        // Example: count 4 with 4 grains left gives f = 0 and the full grain; with 1 left, f =
        // 0.75 and a quarter of it.
        int const count = std::max(1, transitions.fadeInGrains);
        int const index = count - transitions.transitionGrains;
        float const f = index < 0 ? 0.0f : static_cast<float>(std::min(index, count - 1)) / static_cast<float>(count);
        int const shortened = std::max(minLen, static_cast<int>((1.0f - f) * static_cast<float>(length)));
        // The shortened grain is the tail of the full one; keep its own span
        // clear of audio that is not recorded yet.
        float const fullStart = centre - rate * static_cast<float>(length) / 2.0f + f * static_cast<float>(length) * rate;
        float actualCentre = fullStart + rate * static_cast<float>(shortened) / 2.0f;
        // Keeps a margin of 8 samples or 1% of the length, whichever is larger, beyond the same
        // bounds that allowed checks.
        float const margin = std::max(8.0f, 0.01f * static_cast<float>(shortened));
        float const shortHalf = 0.5f * speed * static_cast<float>(shortened);
        if (historyOpen)
            actualCentre = std::max(actualCentre, historyFloor + shortHalf + std::abs(offset) / 2.0f + margin);
        if (liveOpen)
            actualCentre = std::min(actualCentre, liveEnd
                                                      + static_cast<float>(shortened)
                                                            * std::min(1.0f - rate / 2.0f, rate / 2.0f)
                                                      - std::abs(offset) / 2.0f - margin);
        length = shortened;
        start = actualCentre - rate * static_cast<float>(length) / 2.0f;
    }

    resetVoice(slot);
    V.active[slot] = 1;
    // The start splits into an integer index and a fraction.
    float const startIndex = std::floor(start);
    V.positionIndex[slot] = static_cast<std::int32_t>(startIndex);
    V.positionFraction[slot] = start - startIndex;
    V.offset[slot] = offset;
    V.age[slot] = 0;
    V.length[slot] = length;
    V.windowDivisor[slot] = length;
    V.amplitude[slot] = 0.63f;
    V.rate[slot] = rate;
    V.gainLeft[slot] = gainLeft;
    V.gainRight[slot] = gainRight;
    V.bank[slot] = activeIndex;
    V.windowEnd[slot] = std::max(0, a - 1);
    // voiceSpan, rounded up to whole lanes, bounds the loops over voices.
    voiceSpan = std::max(voiceSpan, roundUpToLanes(slot + 1));
    // The loudness stage holds the gain from this sample on, while the grain
    // sounds and for the coherence estimate's lag after (counted from the
    // run's first sample, the run's samples so far before this one).
    if (transition)
        loudness.startTransitionHold(runQueued, length);

    if (p.filterQ > 0.0f)
    {
        float const fmax = std::min(0.45f * sr, aloft::filterFrequency.end);
        float const fcSpread = std::clamp(p.frequencyVariation, aloft::filterFrequencyVariation.start,
                                          aloft::filterFrequencyVariation.end);
        float fc = p.filterFrequency * bellMultiplier(grainRandom, fcSpread);
        fc = fc < aloft::filterFrequency.start ? aloft::filterFrequency.start : std::min(fc, fmax);
        float const qSpread = std::clamp(p.qVariation, aloft::filterQVariation.start, aloft::filterQVariation.end);
        float const q = std::clamp(p.filterQ * bellMultiplier(grainRandom, qSpread), 1e-5f, aloft::filterQ.end);
        // Band-pass biquad from the bilinear transform, with k prewarped for fc, b1 = 0 and b2 =
        // -b0. fc is held below 0.45 of the sample rate so tan stays finite and positive. q is
        // held above 1e-5 so k/q stays finite.
        double const k = 1.0 / std::tan(kPi * static_cast<double>(fc) / sampleRate);
        double const kq = k / static_cast<double>(q);
        double const n = 1.0 / (1.0 + kq + k * k);
        V.b0[slot] = kq * n;
        V.b1[slot] = 0.0;
        V.b2[slot] = -V.b0[slot];
        V.a1[slot] = 2.0 * (1.0 - k * k) * n;
        V.a2[slot] = (1.0 - kq + k * k) * n;
        V.filterCentre[slot] = fc;
        V.filterQ[slot] = q;
        V.filterBandwidth[slot] = static_cast<float>(
            (sampleRate / kPi) * std::atan(std::sin(2.0 * kPi * static_cast<double>(fc) / sampleRate) / (2.0 * q)));
    }
}

int GranularEngine::shortenActiveGrains(int samples) noexcept
{
    renderQueued();
    auto& V = voices;
    // The samples left for a voice: to the end of its fade if it is fading, otherwise to the end
    // of its length.
    auto remaining = [&V](int v) {
        return V.fadeLength[v] > 0 ? V.fadeLength[v] + V.fadeStart[v] - V.age[v] : V.length[v] - V.age[v];
    };
    int k = 0;
    for (int v = 0; v < voiceSpan; ++v)
        if (V.active[v] != 0 && remaining(v) > samples)
            ++k;
    // Voices that would outlast the release get fades of step, 2·step and so on, capped at
    // samples, so their ends spread across the release; 4800 samples and 3 voices give 1600, 3200
    // and 4800. Voices that end sooner are left alone.
    int const step = std::max(1, samples / std::max(1, k));
    int j = 0;
    for (int v = 0; v < voiceSpan; ++v)
    {
        if (V.active[v] == 0 || remaining(v) <= samples)
            continue;
        ++j;
        // The window restarts from the voice's current position, clamped to 0..1, and runs on from
        // there over the fade length.
        V.fadeStartPosition[v] = std::clamp(windowPosition(v), 0.0f, 1.0f);
        V.fadeStart[v] = V.age[v];
        V.fadeLength[v] = std::min(step * j, samples);
        V.windowBase[v] = V.fadeStartPosition[v];
        V.windowScale[v] = 1.0f - V.fadeStartPosition[v];
        V.windowStart[v] = V.fadeStart[v];
        V.windowDivisor[v] = V.fadeLength[v];
        V.windowPosition[v] = V.fadeStartPosition[v];
    }
    // Returns the number of voices given a new fade.
    return k;
}

}
