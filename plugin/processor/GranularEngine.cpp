// Preparation, reset and the per-sample loop of a block: recording, the
// capture steps, movement, scheduling and the voices, whose runs go to the
// loudness stage.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/GranularEngineImpl.h"
#include "plugin/processor/text/CpuFeatures.h"

#include <algorithm>
#include <cmath>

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
    loudness.prepare(rate);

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

    loudness.reset();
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
            loudness.rest();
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

// The voices of the waiting samples, then their loudness stage. The stage
// reads nothing that the steps before the voices change but the fade gain,
// kept per sample. A run in which no voice could sound has no sums: the
// stage takes it as silence (with sums of 0 where it does not rest).
void GranularEngine::finishRun(float* out0, float* out1) noexcept
{
    renderQueued();
    bool const sounded = runSounds;
    runSounds = false;
    LoudnessStage::Run const run { out0, out1, runFirst, runQueued, runFadeGain.data(), voiceLimit };
    runQueued = runRendered = 0;
    LoudnessStage::Published published {};
    if (sounded || ! loudness.silentRun(run, published))
    {
        if (! sounded)
            clearSums(runSums, run.n);
        published = loudness.voicedRun(runSums, run);
    }
    // The editor sees the count of the run's last sample.
    if (run.n > 0)
        visual.activeVoices.store(published.activeVoices, std::memory_order_relaxed);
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
