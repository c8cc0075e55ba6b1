// The visual source side: the state the editor reads and its readers.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <cmath>

namespace qw::strata {

using namespace detail;

// Scalar readouts are stored on every call. The per-grain table is filled only when the editor has
// asked for a snapshot since the last fill.
void GranularEngine::publishVisualState(GranularParameters const& p) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    int const a = capturedLength.load(relaxed);
    int const b = validLength.load(relaxed);
    float const sr = static_cast<float>(sampleRate);

    // Lengths are in samples, so the readout divides by the sample rate. For example, b = 96000 at
    // 48000 Hz gives 2 s.
    visual.captureSeconds.store(playable ? static_cast<float>(b) / sr : 0.0f, relaxed);
    visual.captureOriginSeconds.store(playable ? static_cast<float>(capture.playingAnchor) / sr : 0.0f, relaxed);
    float copied = 0.0f;
    if (playable)
    {
        // Outside the copying stage the whole valid length counts as copied. While copying,
        // progress shows only once the history part is done, and before that it stays 0.
        if (capture.stage != CaptureStage::copying)
            copied = static_cast<float>(b);
        else if (capture.historyCopied >= capture.historyTotal)
            copied = static_cast<float>(capture.historyTotal + capture.liveCopied);
    }
    visual.copiedSeconds.store(copied / sr, relaxed);
    // In LFO mode with the LFO running, the swing is the half width plus the extra, converted from
    // samples to ms. For example, 2400 samples at 48000 Hz is 50 ms. Otherwise the width parameter
    // is shown as it is.
    visual.swingMs.store(movement.lfoRunning && playable && p.movementMode == 2
                             ? static_cast<float>((movement.lfoHalfWidth + movement.lfoExtra) * 1000.0 / sampleRate)
                             : p.width,
                         relaxed);
    visual.cooldownSeconds.store(static_cast<float>(capture.cooldownCounter) / sr, relaxed);
    visual.grainLengthMs.store(p.grainLength, relaxed);
    visual.liveSeconds.store(static_cast<float>(capture.liveValidCount) / sr, relaxed);
    visual.freezeState.store(static_cast<int>(enginePhase()), relaxed);
    // Each of these two readouts keeps its last stored value while the opposite state holds.
    if (playable)
        visual.grainsPerSecond.store(density, relaxed);
    if (! playable)
        visual.activeVoices.store(countActive(), relaxed);

    // exchange clears the request, so each request produces exactly one table fill.
    if (! snapshotRequested.exchange(false))
        return;

    auto const& V = voices;
    // The normalising range runs from b samples before the capture end to two samples before it.
    // For example, a = 1000 and b = 500 give lo = 500 and hi = 998.
    float const lo = static_cast<float>(a - std::max(1, b));
    float const hi = static_cast<float>(a - 2);
    int const activeIndex = activeBank.load(relaxed);
    int count = 0;
    float weighted = 0.0f, levels = 0.0f;
    if (playable)
    {
        for (int v = 0; v < voiceSpan; ++v)
        {
            if (V.active[v] == 0 || V.bank[v] != activeIndex)
                continue;
            float const rate = V.rate[v];
            // The grain's centre is its read position plus (half length − age) × rate, measured
            // from lo. For example, length 200, age 50, rate 1 and position 600 with lo = 500 give
            // 150, and 150 / 498 ≈ 0.30.
            float centre = (static_cast<float>(V.length[v]) / 2.0f - static_cast<float>(V.age[v])) * rate
                         + (static_cast<float>(V.positionIndex[v]) + V.positionFraction[v]) - lo;
            if (hi - lo > 1.0f)
                centre /= hi - lo;
            centre = std::clamp(centre, 0.0f, 1.0f);
            float w = windowPosition(v);
            // A window position below 0 means the grain has not started and is silent. Past 1 it
            // has ended: the phase is pinned to 1 and the level is zero.
            float level = w < 0.0f ? 0.0f : grainWindow(w) * V.amplitude[v];
            if (w > 1.0f)
            {
                w = 1.0f;
                level = 0.0f;
            }
            auto const slot = static_cast<std::size_t>(count);
            visual.grainPosition[slot].store(centre, relaxed);
            // The span is the share of the valid length the grain covers at its rate, capped at 1.
            visual.grainSpan[slot].store(
                b > 0 ? std::clamp(std::abs(rate) * static_cast<float>(V.length[v]) / static_cast<float>(b), 0.0f, 1.0f)
                      : 0.0f,
                relaxed);
            visual.grainLevel[slot].store(level, relaxed);
            visual.grainPhase[slot].store(std::clamp(w, 0.0f, 1.0f), relaxed);
            visual.grainRate[slot].store(rate, relaxed);
            visual.grainOffset[slot].store(b > 1 ? V.offset[v] / static_cast<float>(b) : 0.0f, relaxed);
            visual.grainGainLeft[slot].store(V.gainLeft[v], relaxed);
            visual.grainGainRight[slot].store(V.gainRight[v], relaxed);
            visual.grainFilterFrequency[slot].store(V.filterCentre[v], relaxed);
            visual.grainFilterQ[slot].store(V.filterQ[v], relaxed);
            visual.grainFilterBandwidth[slot].store(V.filterBandwidth[v], relaxed);
            // These sums give the level-weighted mean position stored after the loop.
            weighted += centre * level;
            levels += level;
            ++count;
        }
    }
    // Unused slots get position -1 to mark them empty and zero level and filter values. Their
    // span, phase, rate, offset and gains keep older data.
    for (auto k = static_cast<std::size_t>(count); k < visual.grainPosition.size(); ++k)
    {
        visual.grainPosition[k].store(-1.0f, relaxed);
        visual.grainLevel[k].store(0.0f, relaxed);
        visual.grainFilterFrequency[k].store(0.0f, relaxed);
        visual.grainFilterQ[k].store(0.0f, relaxed);
        visual.grainFilterBandwidth[k].store(0.0f, relaxed);
    }
    // -1 means there is no meaningful mean, because the total level is negligible.
    visual.meanPosition.store(levels > 1e-5f ? weighted / levels : -1.0f, relaxed);
    visual.grainCount.store(count, relaxed);
}

void GranularEngine::requestVisualSnapshot() const
{
    snapshotRequested.store(true);
}

bool GranularEngine::readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const
{
    juce::ScopedLock const hold(captureLock);
    int const before = generation.load();
    // An odd generation means a capture change is underway, so no view is built.
    if ((before & 1) != 0)
        return false;
    qw::dsp::CapturedBankView view;
    // The low bit of the active index picks one of the two banks.
    view.bank = &banks[activeBank.load() & 1];
    view.length = capturedLength.load();
    view.validLength = validLength.load();
    view.channels = channels;
    view.sampleRate = sampleRate;
    // A change that began while the fields were read would pair an index and
    // a length from different captures: never hand such a view out.
    if (generation.load() != before)
        return false;
    reader(view);
    // False means the capture changed while the reader ran, so whatever it took from the view may
    // mix two captures.
    return generation.load() == before;
}

int GranularEngine::readLiveRing(std::array<float, 2000>& out) const
{
    // Copying starts at the write index, so the output runs in ring order from that entry round.
    // Each entry is two floats.
    int const start = levelIndex.load(std::memory_order_relaxed);
    for (int k = 0; k < kRingEntries; ++k)
    {
        int const e = (start + k) % kRingEntries;
        out[static_cast<std::size_t>(2 * k)] = levelRing[static_cast<std::size_t>(2 * e)].load(std::memory_order_relaxed);
        out[static_cast<std::size_t>(2 * k + 1)]
            = levelRing[static_cast<std::size_t>(2 * e + 1)].load(std::memory_order_relaxed);
    }
    return kRingEntries;
}

int GranularEngine::readGateRing(std::array<float, 3000>& out) const
{
    // This follows the same ring walk as readLiveRing, with three floats per entry.
    int const start = gateIndex.load(std::memory_order_relaxed);
    for (int k = 0; k < kRingEntries; ++k)
    {
        int const e = (start + k) % kRingEntries;
        for (int j = 0; j < 3; ++j)
            out[static_cast<std::size_t>(3 * k + j)]
                = gateRing[static_cast<std::size_t>(3 * e + j)].load(std::memory_order_relaxed);
    }
    return kRingEntries;
}

void GranularEngine::setReadPosition(float p) const
{
    // NaN leaves the previous scrub position in place. Any other value, infinities included, is
    // clamped to 0..1.
    if (std::isnan(p))
        return;
    scrubSlot.store(std::clamp(p, 0.0f, 1.0f));
}

}
