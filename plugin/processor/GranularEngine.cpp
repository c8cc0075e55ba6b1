// Preparation, reset and the per-sample loop of a block: recording, the
// capture steps, movement, scheduling, the voices and the loudness stage.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/GranularEngineImpl.h"
#include "plugin/processor/text/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

namespace qw::strata {

using namespace detail;

namespace {

std::atomic<bool> baselineByDefault { false };

// The sums of the first n samples of a run as silent voices leave them.
void clearSums(GranularEngine::VoiceSums& sums, int n) noexcept
{
    for (int s = 0; s < n; ++s)
    {
        auto const slot = static_cast<std::size_t>(s);
        sums.wet0[slot] = sums.wet1[slot] = sums.raw[slot] = sums.filtered[slot] = 0.0f;
        sums.windowEnergy[slot] = sums.windowSum[slot] = 0.0f;
        sums.active[slot] = 0;
    }
}

}

GranularEngine::GranularEngine()
    : renderKernel(qw::cpu::hasAvx2() && ! baselineByDefault.load() ? &renderAvx2 : &renderBaseline)
{
    reset();
}

bool GranularEngine::setDefaultKernel(Kernel kernel) noexcept
{
    if (kernel == Kernel::avx2 && ! qw::cpu::hasAvx2())
        return false;
    baselineByDefault.store(kernel == Kernel::baseline);
    return true;
}

float GranularEngine::grainWindowAt(float w) noexcept
{
    return grainWindow(w);
}

bool GranularEngine::useKernel(Kernel kernel) noexcept
{
    if (kernel == Kernel::avx2 && ! qw::cpu::hasAvx2())
        return false;
    renderKernel = kernel == Kernel::avx2 ? &renderAvx2 : &renderBaseline;
    return true;
}

GranularEngine::Preparation GranularEngine::prepare(double newSampleRate, int inputChannels)
{
    int const newChannels = std::clamp(inputChannels, 1, 2);
    if (liveRing.getLength() > 0 && newSampleRate == sampleRate && newChannels == channels)
        return Preparation::kept;

    double const rate = newSampleRate > 1.0 ? newSampleRate : 1.0;
    detector.fastAttack = coefficient(0.0015, rate);
    detector.fastRelease = coefficient(0.080, rate);
    detector.slowAttack = coefficient(0.045, rate);
    detector.slowRelease = coefficient(0.250, rate);
    loudness.smoothing12 = coefficient(0.012, rate);
    loudness.smoothing5 = coefficient(0.005, rate);
    loudness.coherenceSmoothing = coefficient(0.006 / kChunk, rate);
    loudness.transitionLag = std::max(1, static_cast<int>(std::lround(kTransitionLag * rate)));
    ripple.span = std::clamp(static_cast<int>(std::lround(kRippleWindow * rate / kChunk)), 1, kRippleChunks);

    detector.armed = true;
    detector.fastEnvelope = 0.0f;
    detector.slowEnvelope = 0.0f;
    detector.rearmCounter = 0;
    detector.rearmHold = std::max(1, static_cast<int>(newSampleRate * 0.018));

    {
        juce::ScopedLock const hold(captureLock);
        generation.fetch_add(1);
        sampleRate = newSampleRate;
        channels = newChannels;
        liveRing.setSize(channels, std::max(1, static_cast<int>(std::ceil(11.0 * newSampleRate))));
        liveRing.setWritePosition(0);
        for (auto& bank : banks)
        {
            bank.setSize(channels, std::max(1, static_cast<int>(std::ceil(10.0 * newSampleRate))));
            bank.setWritePosition(0);
        }
        generation.fetch_add(1);
    }

    decimation = std::max(1, static_cast<int>(newSampleRate / 100.0));
    reset();
    return Preparation::fresh;
}

void GranularEngine::resetVoice(int v) noexcept
{
    auto& V = voices;
    V.active[v] = 0;
    V.positionIndex[v] = 0;
    V.positionFraction[v] = 0.0f;
    V.offset[v] = 0.0f;
    V.age[v] = 0;
    V.length[v] = 1;
    V.amplitude[v] = 1.0f;
    V.rate[v] = 1.0f;
    V.gainLeft[v] = 1.0f;
    V.gainRight[v] = 1.0f;
    V.filterCentre[v] = 0.0f;
    V.filterQ[v] = 0.0f;
    V.filterBandwidth[v] = 0.0f;
    V.b0[v] = V.b1[v] = V.b2[v] = V.a1[v] = V.a2[v] = 0.0;
    for (int c = 0; c < 2; ++c)
        V.state1[c][v] = V.state2[c][v] = 0.0;
    V.bank[v] = 0;
    V.fadeLength[v] = 0;
    V.fadeStart[v] = 0;
    V.fadeStartPosition[v] = 0.0f;
    V.windowBase[v] = 0.0f;
    V.windowScale[v] = 1.0f;
    V.windowStart[v] = 0;
    V.windowDivisor[v] = 1;
    V.windowPosition[v] = 0.0f;
    V.windowEnd[v] = 0;
}

void GranularEngine::reset()
{
    {
        juce::ScopedLock const hold(captureLock);
        liveRing.clear();
        liveRing.setWritePosition(0);
        for (auto& bank : banks)
        {
            bank.clear();
            bank.setWritePosition(0);
        }
    }

    for (int v = 0; v < kVoiceCount; ++v)
        resetVoice(v);
    voiceSpan = 0;
    runFirst = runQueued = runRendered = 0;
    runSounds = false;

    grainRandom.seed(kGrainSeed);

    generation.fetch_add(1);
    activeBank.store(0);
    capturedLength.store(0);
    validLength.store(0);
    generation.fetch_add(1);

    scheduler = Scheduler {};
    capture = Capture {};

    transitions = Transitions {};
    headHidden = true;
    playable = false;

    movement = Movement {};

    loudness.smoothedRaw = loudness.smoothedFiltered = loudness.smoothedOutput = 0.0f;
    loudness.makeUp = 1.0f;
    loudness.outputEnvelope = 1.0f;
    resetCoherence();
    loudness.transitionRemaining = loudness.transitionFirst = 0;
    loudness.occupancy = 0.0f;
    density = 0.0f;

    detector.fastEnvelope = detector.slowEnvelope = 0.0f;
    detector.armed = true;
    detector.rearmCounter = 0;

    visual.resetToInitial();
    snapshotRequested.store(false);
    playbackHead.store(-1.0f);
    headPending = false;
    scrubSlot.store(-1.0f);
    for (auto& value : levelRing)
        value.store(0.0f, std::memory_order_relaxed);
    for (auto& value : gateRing)
        value.store(0.0f, std::memory_order_relaxed);
    levelIndex.store(0);
    gateIndex.store(0);
    levelCounter = gateCounter = 0;
    levelMin = levelMax = 0.0f;
    gateFastMax = gateSlowMax = gateMark = 0.0f;
}

GranularEngine::Phase GranularEngine::enginePhase() const noexcept
{
    if (! playable)
        return Phase::none;
    if (transitions.releaseRemaining > 0)
        return Phase::fadingOut;
    return transitions.settleCountdown > 0 ? Phase::settling : Phase::playing;
}

float GranularEngine::windowPosition(int v) const noexcept
{
    auto const& V = voices;
    return V.windowBase[v]
         + static_cast<float>(V.age[v] - V.windowStart[v]) * V.windowScale[v] / static_cast<float>(V.windowDivisor[v]);
}

int GranularEngine::countActive() const noexcept
{
    int n = 0;
    for (int v = 0; v < voiceSpan; ++v)
        n += voices.active[v] != 0 ? 1 : 0;
    return n;
}

GranularEngine::BlockOutcome GranularEngine::process(juce::AudioBuffer<float>& buffer, GranularParameters const& p,
                                                     FreezeReleaseSwitches& switches, bool freezeOn) noexcept
{
    BlockOutcome outcome;
    beginBlock(p, switches.beginBlock(freezeOn, cloudSounds()), outcome);

    int const samples = buffer.getNumSamples();
    processedChannels = std::min(buffer.getNumChannels(), channels);
    float* out0 = processedChannels > 0 ? buffer.getWritePointer(0) : nullptr;
    float* out1 = processedChannels > 1 ? buffer.getWritePointer(1) : nullptr;
    float const channelScale = processedChannels == 2 ? 0.5f : 1.0f;
    int const ringLength = liveRing.getLength();

    float const lenMs = std::clamp(p.grainLength, aloft::grainLength.start, aloft::grainLength.end);
    float const grainCountSetting = std::clamp(p.grains, aloft::cloudGrains.start, aloft::cloudGrains.end);
    float const grainRate = std::max(0.001f, grainCountSetting / (lenMs * 0.001f));
    float const fadeIn = std::clamp(p.fadeIn, snapshotSeconds(aloft::transitionFadeIn.start),
                                    snapshotSeconds(aloft::transitionFadeIn.end));
    int const fadeInSamples = std::max(1, static_cast<int>(fadeIn * sampleRate));
    float const fadeInStep = 1.0f / static_cast<float>(fadeInSamples);

    // A stretch of samples as recorded and the attack detector's levels of
    // them, taken from the input before the loop reaches them (no step writes
    // a sample's output before its own turn). The envelopes follow them in
    // the loop, their states in locals: their chains from sample to sample
    // then run beside the rest of the step. (Followed ahead in a loop of
    // their own, root and all, they took a fifteenth of a small cloud's time.)
    alignas(16) float levelAt[kRunLength];
    alignas(16) float recordedAt[2][kRunLength];
    float fast = detector.fastEnvelope, slow = detector.slowEnvelope;
    float const fa = detector.fastAttack, fr = detector.fastRelease;
    float const sa = detector.slowAttack, sr = detector.slowRelease;
    int stretchStart = 0, stretchEnd = 0;
    // The meters' running extremes and counters are held in locals through
    // the loop too (no step it calls reads them): as members they went
    // through memory every sample, behind the recording's stores.
    int const meterPeriod = decimation;
    int levelCount = levelCounter, gateCount = gateCounter;
    float levelLow = levelMin, levelHigh = levelMax;
    float gateFast = gateFastMax, gateSlow = gateSlowMax;
    for (int i = 0; i < samples; ++i)
    {
        if (i == stretchEnd)
        {
            stretchStart = i;
            stretchEnd = std::min(samples, i + kRunLength);
            inputLevels(out0 != nullptr ? out0 + i : nullptr, out1 != nullptr ? out1 + i : nullptr,
                        stretchEnd - i, channelScale, levelAt, recordedAt);
        }

        // A non-finite or absurdly loud input sample is recorded as the
        // channel's sample before it (inputLevels): once in a bank it would
        // reach every grain that reads it, and a band-pass filter would keep
        // it in its state for the rest of the grain. The engine's own wet/dry
        // step takes a non-finite sample as silence (finishRun); where no
        // capture plays, the sample passes as it came.
        float const r0 = recordedAt[0][i - stretchStart];
        float const r1 = recordedAt[1][i - stretchStart];
        float const frame[2] = { r0, r1 };
        liveRing.writeFrame(frame, processedChannels);
        capture.liveValidCount = std::min(capture.liveValidCount + 1, ringLength);

        float const mono = processedChannels == 2 ? (r0 + r1) * 0.5f : r0;
        levelLow = std::min(levelLow, mono);
        levelHigh = std::max(levelHigh, mono);
        if (++levelCount >= meterPeriod)
        {
            int const index = levelIndex.load(std::memory_order_relaxed);
            levelRing[static_cast<std::size_t>(2 * index)].store(levelLow, std::memory_order_relaxed);
            levelRing[static_cast<std::size_t>(2 * index + 1)].store(levelHigh, std::memory_order_relaxed);
            levelIndex.store(index + 1 < kRingEntries ? index + 1 : 0, std::memory_order_relaxed);
            levelLow = levelHigh = 0.0f;
            levelCount = 0;
        }

        if (capture.request)
            triggerCapture(p);
        else if (capture.stage == CaptureStage::countingLookahead)
        {
            if (--capture.lookaheadCountdown <= 0)
            {
                activateCapture(p);
                capture.stage = CaptureStage::copying;
                copyStep(true);
            }
        }
        else if (capture.stage == CaptureStage::copying)
            copyStep(false);

        float const level = levelAt[i - stretchStart];
        fast = (fast - level) * (level > fast ? fa : fr) + level;
        slow = (slow - level) * (level > slow ? sa : sr) + level;
        detectAttack(p, fast, slow);
        gateFast = std::max(gateFast, fast);
        gateSlow = std::max(gateSlow, slow);
        if (++gateCount >= meterPeriod)
        {
            int const index = gateIndex.load(std::memory_order_relaxed);
            gateRing[static_cast<std::size_t>(3 * index)].store(gateFast, std::memory_order_relaxed);
            gateRing[static_cast<std::size_t>(3 * index + 1)].store(gateSlow, std::memory_order_relaxed);
            gateRing[static_cast<std::size_t>(3 * index + 2)].store(gateMark, std::memory_order_relaxed);
            gateIndex.store(index + 1 < kRingEntries ? index + 1 : 0, std::memory_order_relaxed);
            gateFast = gateSlow = gateMark = 0.0f;
            gateCount = 0;
        }

        if (! playable)
        {
            if (runQueued > 0)
                finishRun(out0, out1);
            loudness.outputEnvelope = 1.0f;
            loudness.smoothedRaw = loudness.smoothedFiltered = loudness.smoothedOutput = 0.0f;
            loudness.makeUp = 1.0f;
            if (! loudness.coherenceAtRest)
                resetCoherence();
            continue;
        }

        if (transitions.releaseRemaining <= 0 && p.fadeIn <= 0.0f)
            transitions.fadeGain = 1.0f;
        if (transitions.settleCountdown > 0)
            --transitions.settleCountdown;
        density = transitions.fadeGain * grainRate;

        stepReadPointer(p);
        if (! headHidden)
        {
            headPending = true;
            headPosition = movement.position;
        }

        schedule(p);
        if (transitions.transitionGrains > 0)
            spawnTransitionGrains(p);

        // The sample's voices wait in the run (the steps above that touch the
        // voices or the banks render the waiting samples first).
        if (runQueued == 0)
            runFirst = i;
        ++runQueued;

        if (transitions.releaseRemaining > 0)
        {
            transitions.fadeGain = std::max(0.0f, transitions.fadeGain - transitions.fadeStep);
            if (--transitions.releaseRemaining == 0)
                stopCloud();
        }
        else
            transitions.fadeGain = std::min(1.0f, transitions.fadeGain + fadeInStep);
        runFadeGain[static_cast<std::size_t>(runQueued - 1)] = transitions.fadeGain;
        if (runQueued == kRunLength)
            finishRun(out0, out1);
    }
    detector.fastEnvelope = fast;
    detector.slowEnvelope = slow;
    levelCounter = levelCount;
    gateCounter = gateCount;
    levelMin = levelLow;
    levelMax = levelHigh;
    gateFastMax = gateFast;
    gateSlowMax = gateSlow;
    finishRun(out0, out1);
    publishHead();

    publishVisualState(p);

    outcome.switchFreezeOn = cloudSounds() && ! freezeOn;
    switches.endBlock(outcome.switchFreezeOn);
    return outcome;
}

// The playback head of the last sample that showed it, stored once a block
// and before anything else stores the head: computed every sample, its
// division and store took a twentieth of a small cloud's time, and the editor
// reads it at most once a frame.
void GranularEngine::publishHead() noexcept
{
    if (! headPending)
        return;
    headPending = false;
    float const lo = movement.headLow;
    float const hi = movement.headHigh;
    float head = headPosition - lo;
    if (hi - lo > 1.0f)
        head /= hi - lo;
    playbackHead.store(std::clamp(head, 0.0f, 1.0f), std::memory_order_relaxed);
}

void GranularEngine::renderQueued() noexcept
{
    if (runRendered >= runQueued)
        return;
    // No voice is active below a span of 0: the samples' sums would all be 0.
    if (voiceSpan == 0 && ! runSounds)
    {
        runRendered = runQueued;
        return;
    }
    if (! runSounds)
    {
        runSounds = true;
        clearSums(runSums, runRendered);
    }
    qw::dsp::CircularAudioBuffer const* const bankList[2] = { &banks[0], &banks[1] };
    renderKernel(voices, bankList, processedChannels == 2, voiceSpan, runRendered, runQueued - runRendered, laneSums,
                 runSums);
    runRendered = runQueued;
}

void GranularEngine::resetCoherence() noexcept
{
    loudness.chunkCross = loudness.chunkFullCross = loudness.chunkEnergy = loudness.chunkGrains = 0.0f;
    loudness.chunkFill = 0;
    for (int k = 0; k < kCoherenceStages; ++k)
        loudness.crossStage[k] = loudness.fullCrossStage[k] = loudness.energyStage[k] = loudness.grainsStage[k] = 0.0f;
    loudness.coherenceAtRest = true;
    ripple.restart();
}

// The voices of the waiting samples, then their loudness stage. The stage
// reads nothing that the steps before the voices change but the fade gain,
// kept per sample. It runs in passes: what the windows decide, four samples
// at a time; the energy smoothers and the coherence estimate in sample order;
// the square roots and divisions, which wait on nothing else, four samples at
// a time; then make-up gain, envelope and output in sample order. (In one
// pass the square roots and divisions took an eighth of a small cloud's time.)
// A run in which no voice sounded, where the loudness stage rests (nothing
// smoothed, make-up and envelope at 1): every step of the stage would keep
// its state, and the output is the dry part, x (1 - fade) + 0, as the full
// stage gives it. False, with nothing done, when the stage does not rest.
bool GranularEngine::finishSilentRun(float* out0, float* out1) noexcept
{
    auto const& l = loudness;
    bool rests = l.smoothedRaw == 0.0f && l.smoothedFiltered == 0.0f && l.smoothedOutput == 0.0f && l.makeUp == 1.0f
              && l.outputEnvelope == 1.0f && l.chunkCross == 0.0f && l.chunkFullCross == 0.0f && l.chunkEnergy == 0.0f
              && l.chunkGrains == 0.0f;
    for (int k = 0; k < kCoherenceStages; ++k)
        rests = rests && l.crossStage[k] == 0.0f && l.fullCrossStage[k] == 0.0f && l.energyStage[k] == 0.0f
             && l.grainsStage[k] == 0.0f;
    if (! rests)
        return false;
    int const n = runQueued;
    if (loudness.transitionRemaining > 0)
        passTransition(n);
    float occupied = loudness.occupancy;
    for (int s = 0; s < n; ++s)
    {
        int const i = runFirst + s;
        float const dryGain = 1.0f - runFadeGain[static_cast<std::size_t>(s)];
        if (out0 != nullptr)
            out0[i] = 0.0f + detail::cleanSample(out0[i]) * dryGain;
        if (out1 != nullptr)
            out1[i] = 0.0f + detail::cleanSample(out1[i]) * dryGain;
        occupied += (0.0f - occupied) * 0.003f;
    }
    loudness.occupancy = occupied;
    // The chunks of the coherence estimate pass by, their sums 0.
    if (loudness.chunkFill + n >= kChunk)
        loudness.coherenceAtRest = false;
    loudness.chunkFill = (loudness.chunkFill + n) % kChunk;
    if (n > 0)
        visual.activeVoices.store(0, std::memory_order_relaxed);
    runQueued = runRendered = 0;
    return true;
}

void GranularEngine::finishRun(float* out0, float* out1) noexcept
{
    renderQueued();
    bool const sounded = runSounds;
    runSounds = false;
    if (! sounded && finishSilentRun(out0, out1))
        return;
    if (! sounded)
        clearSums(runSums, runQueued);
    int const n = runQueued;
    alignas(16) float smoothedRawAt[kRunLength], smoothedFilteredAt[kRunLength];
    alignas(16) float smoothedOutputAt[kRunLength];
    alignas(16) float excessAt[kRunLength], crossAt[kRunLength], fullCrossAt[kRunLength];
    alignas(16) float laggedEnergyAt[kRunLength], grainsScaleAt[kRunLength];
    alignas(16) float targetAt[kRunLength], normAt[kRunLength], densityTargetAt[kRunLength];
    bool finiteAt[kRunLength];

    __m128 const one = _mm_set1_ps(1.0f);
    auto select = [](__m128 mask, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    // The windows' own coherence: (sum of the weights)^2 / (sum of their
    // squares) is 1 for one grain and the number of grains for equal ones;
    // less 1, it scales the cross power that grains carrying the same signal
    // would add.
    for (int s = 0; s < n; s += 4)
    {
        __m128 const energy = _mm_loadu_ps(&runSums.windowEnergy[static_cast<std::size_t>(s)]);
        __m128 const sum = _mm_loadu_ps(&runSums.windowSum[static_cast<std::size_t>(s)]);
        __m128 const excess = _mm_max_ps(_mm_sub_ps(_mm_div_ps(_mm_mul_ps(sum, sum), energy), one), _mm_setzero_ps());
        _mm_store_ps(&excessAt[s], select(_mm_cmpgt_ps(energy, _mm_setzero_ps()), excess, _mm_setzero_ps()));
    }

    // The smoothers' states, and the coherence estimate's chunk sums, count
    // and rest, are held in locals through each pass: as members they were
    // stored and reloaded every sample (the output's stores may alias them,
    // and a reset is a call), and each chain waited on the reload.
    float rawState = loudness.smoothedRaw, filteredState = loudness.smoothedFiltered;
    float outputState = loudness.smoothedOutput;
    float chunkCross = loudness.chunkCross, chunkFullCross = loudness.chunkFullCross;
    float chunkEnergy = loudness.chunkEnergy, chunkGrains = loudness.chunkGrains;
    int chunkFill = loudness.chunkFill;
    bool atRest = loudness.coherenceAtRest;
    float const smoothing5 = loudness.smoothing5;
    float const c = loudness.coherenceSmoothing;
    // 1 / (1 + the lagged K - 1): it changes once a chunk.
    auto grainsScaleOf = [this] { return 1.0f / (1.0f + loudness.grainsStage[kCoherenceStages - 1] * (1.0f / kChunk)); };
    float grainsScale = grainsScaleOf();
    for (int s = 0; s < n; ++s)
    {
        auto const slot = static_cast<std::size_t>(s);
        float const wet0 = runSums.wet0[slot], wet1 = runSums.wet1[slot], raw = runSums.raw[slot],
                    filtered = runSums.filtered[slot];
        float const outputPower = wet0 * wet0 + wet1 * wet1;
        finiteAt[s] = std::isfinite(raw) && std::isfinite(filtered) && std::isfinite(outputPower);
        if (! finiteAt[s])
        {
            rawState = 0.0f;
            filteredState = 0.0f;
            outputState = 0.0f;
            resetCoherence();
            chunkCross = chunkFullCross = chunkEnergy = chunkGrains = 0.0f;
            chunkFill = 0;
            atRest = true;
        }
        else
        {
            filteredState = (filteredState - filtered) * smoothing5 + filtered;
            rawState = (rawState - raw) * smoothing5 + raw;
            outputState = (outputState - outputPower) * smoothing5 + outputPower;
            chunkCross += outputPower - filtered;
            chunkFullCross += filtered * excessAt[s];
            chunkEnergy += runSums.windowEnergy[slot];
            chunkGrains += excessAt[s];
            if (++chunkFill == kChunk)
            {
                float cross = chunkCross, full = chunkFullCross, energy = chunkEnergy, grains = chunkGrains;
                for (int k = 0; k < kCoherenceStages; ++k)
                {
                    if (! atRest)
                    {
                        cross = (loudness.crossStage[k] - cross) * c + cross;
                        full = (loudness.fullCrossStage[k] - full) * c + full;
                        energy = (loudness.energyStage[k] - energy) * c + energy;
                        grains = (loudness.grainsStage[k] - grains) * c + grains;
                    }
                    loudness.crossStage[k] = cross;
                    loudness.fullCrossStage[k] = full;
                    loudness.energyStage[k] = energy;
                    loudness.grainsStage[k] = grains;
                }
                atRest = false;
                chunkCross = chunkFullCross = chunkEnergy = chunkGrains = 0.0f;
                chunkFill = 0;
                grainsScale = grainsScaleOf();
            }
        }
        smoothedRawAt[s] = rawState;
        smoothedFilteredAt[s] = filteredState;
        smoothedOutputAt[s] = outputState;
        // Until a first chunk is complete, the samples so far.
        crossAt[s] = atRest ? chunkCross : loudness.crossStage[kCoherenceStages - 1];
        fullCrossAt[s] = atRest ? chunkFullCross : loudness.fullCrossStage[kCoherenceStages - 1];
        // Until a first chunk is complete, none: the estimate is of no cloud yet.
        laggedEnergyAt[s] = atRest ? 0.0f : loudness.energyStage[kCoherenceStages - 1] * (1.0f / kChunk);
        // K - 1 the same way (0 while there is no estimate: silence adds
        // nothing to it, so a cloud that stops sounding lets it rest).
        grainsScaleAt[s] = atRest ? 1.0f : grainsScale;
    }
    loudness.smoothedRaw = rawState;
    loudness.smoothedFiltered = filteredState;
    loudness.smoothedOutput = outputState;
    loudness.chunkCross = chunkCross;
    loudness.chunkFullCross = chunkFullCross;
    loudness.chunkEnergy = chunkEnergy;
    loudness.chunkGrains = chunkGrains;
    loudness.chunkFill = chunkFill;
    loudness.coherenceAtRest = atRest;

    for (int s = n; s % 4 != 0; ++s)
        smoothedRawAt[s] = smoothedFilteredAt[s] = crossAt[s] = fullCrossAt[s] = smoothedOutputAt[s] = laggedEnergyAt[s]
            = grainsScaleAt[s] = 0.0f;

    // target = clamp(sqrt(raw / filtered), 1, 3.1622777), 1 for no filtered
    // energy; norm = sqrt(full / (full + cross x excess)) where the grains add
    // up coherently (cross and full above 0), else 1, and at most
    // margin x sqrt(filtered / output) where the quick output power is the
    // louder, margin = clamp(kQuickMargin - kStaleSlope x clamp(excess - 1,
    // 0, 1) x max(min(r - 1, 1), min(kGrainsSlope x max(k - kGrainsRise, 0),
    // 1)), 1, kQuickMargin) with r = max(energy, lagged) / min(energy, lagged)
    // (huge where either is 0) and k = (1 + excess) / (1 + lagged excess)
    // (as a product with the reciprocal, taken once a chunk); density
    // target = 1 / sqrt(window energy) above 1. The same correctly rounded
    // operations as one sample at a time, lanes past n unused.
    for (int s = 0; s < n; s += 4)
    {
        __m128 const raw = _mm_load_ps(&smoothedRawAt[s]);
        __m128 const filtered = _mm_load_ps(&smoothedFilteredAt[s]);
        __m128 const energy = _mm_loadu_ps(&runSums.windowEnergy[static_cast<std::size_t>(s)]);
        __m128 const ratio = _mm_sqrt_ps(_mm_div_ps(raw, filtered));
        __m128 const high = _mm_set1_ps(3.1622777f);
        __m128 const clamped = select(_mm_cmplt_ps(ratio, one), one, select(_mm_cmplt_ps(high, ratio), high, ratio));
        _mm_store_ps(&targetAt[s], select(_mm_cmple_ps(filtered, _mm_set1_ps(1.17549435e-38f)), one, clamped));
        __m128 const cross = _mm_load_ps(&crossAt[s]);
        __m128 const full = _mm_load_ps(&fullCrossAt[s]);
        __m128 const excess = _mm_load_ps(&excessAt[s]);
        __m128 const coherent = _mm_and_ps(_mm_cmpgt_ps(cross, _mm_setzero_ps()), _mm_cmpgt_ps(full, _mm_setzero_ps()));
        __m128 const norm = _mm_sqrt_ps(_mm_div_ps(full, _mm_add_ps(full, _mm_mul_ps(cross, excess))));
        __m128 const output = _mm_load_ps(&smoothedOutputAt[s]);
        __m128 const louder = _mm_and_ps(_mm_cmpgt_ps(output, filtered), _mm_cmpgt_ps(output, _mm_setzero_ps()));
        __m128 const lagged = _mm_load_ps(&laggedEnergyAt[s]);
        __m128 const stale = _mm_div_ps(_mm_max_ps(energy, lagged),
                                        _mm_max_ps(_mm_min_ps(energy, lagged), _mm_set1_ps(1.17549435e-38f)));
        // (r - 1 held at 1, past which the margin is gone anyway, so that an
        // infinite r times a K - 2 of 0 is no NaN.)
        __m128 const many = _mm_min_ps(one, _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(excess, one)));
        __m128 const grains = _mm_mul_ps(_mm_add_ps(one, excess), _mm_load_ps(&grainsScaleAt[s]));
        __m128 const rise = _mm_min_ps(
            one, _mm_mul_ps(_mm_set1_ps(kGrainsSlope), _mm_max_ps(_mm_sub_ps(grains, _mm_set1_ps(kGrainsRise)), _mm_setzero_ps())));
        __m128 const change = _mm_max_ps(_mm_min_ps(_mm_sub_ps(stale, one), one), rise);
        __m128 const margin = _mm_min_ps(
            _mm_set1_ps(kQuickMargin),
            _mm_max_ps(one, _mm_sub_ps(_mm_set1_ps(kQuickMargin),
                                       _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kStaleSlope), many), change))));
        __m128 const quick = _mm_mul_ps(margin, _mm_sqrt_ps(_mm_div_ps(filtered, output)));
        _mm_store_ps(&normAt[s], _mm_min_ps(select(coherent, norm, one), select(louder, quick, one)));
        _mm_store_ps(&densityTargetAt[s],
                     select(_mm_cmpgt_ps(energy, one), _mm_div_ps(one, _mm_sqrt_ps(energy)), one));
    }

    if (loudness.transitionRemaining > 0)
        holdTransition(smoothedFilteredAt, smoothedOutputAt, excessAt, normAt, n);

    float gainState = loudness.makeUp, envelope = loudness.outputEnvelope, occupied = loudness.occupancy;
    float const limit = static_cast<float>(voiceLimit);
    float const smoothing12 = loudness.smoothing12;
    for (int s = 0; s < n; ++s)
    {
        auto const slot = static_cast<std::size_t>(s);
        int const i = runFirst + s;
        // The cleaned input: a NaN times a dry gain of 0 would still be NaN,
        // and the output section would make a hole of it in the cloud.
        float const x0 = out0 != nullptr ? detail::cleanSample(out0[i]) : 0.0f;
        float const x1 = out1 != nullptr ? detail::cleanSample(out1[i]) : 0.0f;
        int const active = runSums.active[slot];
        float const wet0 = runSums.wet0[slot], wet1 = runSums.wet1[slot];
        float const fade = runFadeGain[slot];

        float norm = 1.0f;
        float gain = 1.0f;
        if (! finiteAt[s])
            gainState = 1.0f;
        else
        {
            float const target = targetAt[s];
            gainState = std::min(target, (gainState - target) * smoothing12 + target);
            norm = normAt[s];
            gain = gainState;
        }
        float const densityTarget = densityTargetAt[s];
        envelope = std::min(densityTarget, (envelope - densityTarget) * smoothing12 + densityTarget);

        float const wetGain = norm * fade * gain;
        float const dryGain = 1.0f - fade;
        if (out0 != nullptr)
            out0[i] = envelope * wet0 * 0.88f * wetGain + x0 * dryGain;
        if (out1 != nullptr)
            out1[i] = envelope * wet1 * 0.88f * wetGain + x1 * dryGain;

        occupied += (static_cast<float>(active) / limit - occupied) * 0.003f;
    }
    loudness.makeUp = gainState;
    loudness.outputEnvelope = envelope;
    loudness.occupancy = occupied;
    // The editor sees the count of the run's last sample.
    if (n > 0)
        visual.activeVoices.store(runSums.active[static_cast<std::size_t>(n - 1)], std::memory_order_relaxed);
    runQueued = runRendered = 0;
}

// The ripple-free quick estimate of a transition, for the samples of the run
// it applies to (from its first one, up to its end), quick =
// sqrt(filtered / output) where the quick output power is the louder, else
// 1 (the quick limit's, without its margin): the midpoint of the
// highest and lowest quick estimate over the chunk under way and the complete
// chunks before it in the window (those seen since the transition began),
// with the steady margin where two grains or fewer sound, as the quick limit
// keeps it there: margin = kQuickMargin - (kQuickMargin - 1) x
// clamp(excess - 1, 0, 1).
void GranularEngine::holdTransition(float const* filteredAt, float const* outputAt, float const* excessAt,
                                    float* normAt, int n) noexcept
{
    auto& r = ripple;
    int const open = std::min(n, loudness.transitionRemaining);
    float high = r.high, low = r.low;
    int fill = r.fill;
    for (int s = loudness.transitionFirst; s < open; ++s)
    {
        float const filtered = filteredAt[s], output = outputAt[s];
        float const q = output > filtered && output > 0.0f ? std::sqrt(filtered / output) : 1.0f;
        high = fill == 0 ? q : std::max(high, q);
        low = fill == 0 ? q : std::min(low, q);
        float const mid = 0.5f * (std::max(high, r.windowHigh) + std::min(low, r.windowLow));
        float const many = std::clamp(excessAt[s] - 1.0f, 0.0f, 1.0f);
        normAt[s] = std::min(normAt[s], (kQuickMargin - (kQuickMargin - 1.0f) * many) * mid);
        if (++fill == kChunk)
        {
            fill = 0;
            r.highs[r.slot] = high;
            r.lows[r.slot] = low;
            r.slot = r.slot + 1 < kRippleChunks ? r.slot + 1 : 0;
            r.seen = std::min(r.seen + 1, r.span - 1);
            r.windowHigh = 0.0f;
            r.windowLow = std::numeric_limits<float>::max();
            for (int k = 1; k <= r.seen; ++k)
            {
                int const slot = (r.slot - k + kRippleChunks) % kRippleChunks;
                r.windowHigh = std::max(r.windowHigh, r.highs[slot]);
                r.windowLow = std::min(r.windowLow, r.lows[slot]);
            }
        }
    }
    r.high = high;
    r.low = low;
    r.fill = fill;
    passTransition(n);
}

// A run of n samples has passed the transition; the next one starts a window
// of its own.
void GranularEngine::passTransition(int n) noexcept
{
    loudness.transitionFirst = 0;
    loudness.transitionRemaining = std::max(0, loudness.transitionRemaining - n);
    if (loudness.transitionRemaining == 0)
        ripple.restart();
}

void GranularEngine::beginBlock(GranularParameters const& p, FreezeReleaseSwitches::Block switches,
                                BlockOutcome& outcome) noexcept
{
    if (switches.capture)
        capture.request = true;

    if (switches.release)
    {
        capture.request = false;
        capture.stage = CaptureStage::idle;
        capture.lookaheadCountdown = 0;
        capture.historyTotal = capture.historyCopied = capture.liveTotal = capture.liveCopied = 0;
        if (playable)
            startRelease(p);
        if (switches.freezeOn)
            outcome.switchFreezeOff = true;
    }

    voiceLimit = std::clamp(static_cast<int>(std::lround(p.voiceLimit)), 4, kVoiceCount);
    voiceLimitShown.store(voiceLimit, std::memory_order_relaxed);

    if (p.decay <= 0.0f)
        approachCoefficient = 1.0f;
    else
        approachCoefficient = static_cast<float>(
            -std::expm1(-0.69314718055994531 / (std::max(static_cast<double>(p.decay), 0.001) * sampleRate)));
    lfoRate = std::clamp(static_cast<double>(p.lfoFrequency), 0.0, sampleRate / 2.0) / sampleRate;
    densityFactor = 1.0f - std::clamp(p.dropout, aloft::cloudDropout.start, aloft::cloudDropout.end);
    prepareSchedule(p);
    prepareBounds(p);

    detector.thresholdGain = p.attackThreshold > -100.0f ? std::pow(10.0f, p.attackThreshold * 0.05f) : 0.0f;
    thresholdGainShown.store(detector.thresholdGain, std::memory_order_relaxed);

    float const scrub = scrubSlot.exchange(-1.0f);
    if (scrub >= 0.0f && playable)
    {
        int const a = capturedLength.load(std::memory_order_relaxed);
        int const b = validLength.load(std::memory_order_relaxed);
        float const lo = static_cast<float>(a - std::max(1, b));
        float const hiS = std::max(lo, static_cast<float>(a - 2));
        movement.position = std::clamp(static_cast<float>(std::max(1, b) - 1) * scrub + lo, lo, hiS);
        movement.positionPrecise = movement.position;
        movement.resetGeometry = true;
    }
}

}
