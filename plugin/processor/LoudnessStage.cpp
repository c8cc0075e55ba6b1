// The loudness stage's passes over a run; the formula is with the type.
#include "plugin/processor/LoudnessStage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

namespace qw::strata {

namespace {

// Coefficient of a one-pole for a time constant in seconds, exp(-1 / (seconds x rate)): 0.005 s at
// 48000 Hz gives exp(-1/240), about 0.9958, so each step moves the state about 0.4 % of the way to
// its input.
float loudnessCoefficient(double seconds, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

// Lanes whose mask bits are all set take a, the others b; the masks come from the _mm_cmp*_ps
// comparisons, which set each lane to all ones or all zeros.
__m128 selectLanes(__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

}

// What the passes hand on, one slot a sample of the run (the lanes past n
// up to a multiple of four unused).
struct LoudnessStage::Scratch
{
    // Aligned to 16 bytes because the vector passes read these arrays with _mm_load_ps and write
    // excessAt, targetAt, normAt and densityTargetAt with _mm_store_ps.
    alignas(16) float smoothedRawAt[kRunLength], smoothedFilteredAt[kRunLength];
    alignas(16) float smoothedOutputAt[kRunLength];
    alignas(16) float excessAt[kRunLength], crossAt[kRunLength], fullCrossAt[kRunLength];
    alignas(16) float laggedEnergyAt[kRunLength], grainsScaleAt[kRunLength];
    alignas(16) float targetAt[kRunLength], normAt[kRunLength], densityTargetAt[kRunLength];
    // Written by smoothPowers; output reads it to decide whether make-up and norm apply to the
    // sample.
    bool finiteAt[kRunLength];
};

void LoudnessStage::prepare(double sampleRate) noexcept
{
    // A rate of 1 or less, or NaN, becomes 1, so the coefficients' divisor stays positive.
    double const rate = sampleRate > 1.0 ? sampleRate : 1.0;
    state.smoothing12 = loudnessCoefficient(0.012, rate);
    state.smoothing5 = loudnessCoefficient(0.005, rate);
    // These one-poles step once a chunk, so their time is divided by kChunk: 0.020 / 8 at 48000 Hz
    // gives exp(-1/120) a chunk, 120 chunks of 8 samples, 20 ms.
    state.coherenceSmoothing = loudnessCoefficient(kCoherenceTime / kChunk, rate);
    state.steadySmoothing = loudnessCoefficient(kSteadyTime / kChunk, rate);
    // The lag in samples, at least 1: 0.040 s at 48000 Hz is 1920.
    state.transitionLag = std::max(1, static_cast<int>(std::lround(kTransitionLag * rate)));
}

void LoudnessStage::reset() noexcept
{
    state.smoothedRaw = state.smoothedFiltered = state.smoothedOutput = 0.0f;
    state.makeUp = 1.0f;
    state.outputEnvelope = 1.0f;
    resetCoherence();
    state.transitionRemaining = state.transitionFirst = 0;
    state.occupancy = 0.0f;
}

void LoudnessStage::resetCoherence() noexcept
{
    state.chunkCross = state.chunkFullCross = state.chunkEnergy = state.chunkGrains = 0.0f;
    state.chunkFill = 0;
    for (int k = 0; k < kCoherenceStages; ++k)
        state.crossStage[k] = state.fullCrossStage[k] = 0.0f;
    state.steadyCross = state.steadyFullCross = 0.0f;
    for (int k = 0; k < kSignStages; ++k)
        state.energyStage[k] = state.grainsStage[k] = 0.0f;
    // At rest, smoothPowers publishes the running chunk sums, and the next complete chunk sets
    // every stage to its sums instead of smoothing them up from 0.
    state.coherenceAtRest = true;
}

bool LoudnessStage::silentRun(Run const& run, Published& published) noexcept
{
    auto const& l = state;
    // Every smoothed value and chunk sum must sit at its rest value, or the shortcut would give
    // other output than the full stage; chunkFill and coherenceAtRest are not tested but advanced
    // below as the full stage would.
    bool rests = l.smoothedRaw == 0.0f && l.smoothedFiltered == 0.0f && l.smoothedOutput == 0.0f && l.makeUp == 1.0f
              && l.outputEnvelope == 1.0f && l.chunkCross == 0.0f && l.chunkFullCross == 0.0f && l.chunkEnergy == 0.0f
              && l.chunkGrains == 0.0f;
    for (int k = 0; k < kCoherenceStages; ++k)
        rests = rests && l.crossStage[k] == 0.0f && l.fullCrossStage[k] == 0.0f;
    rests = rests && l.steadyCross == 0.0f && l.steadyFullCross == 0.0f;
    for (int k = 0; k < kSignStages; ++k)
        rests = rests && l.energyStage[k] == 0.0f && l.grainsStage[k] == 0.0f;
    if (! rests)
        return false;
    int const n = run.n;
    // The hold still counts down by n, as in a voiced run.
    if (state.transitionRemaining > 0)
        passTransition(n);
    float occupied = state.occupancy;
    for (int s = 0; s < n; ++s)
    {
        int const i = run.first + s;
        float const dryGain = 1.0f - run.fadeGain[s];
        // The cleaned input, as the full stage takes it.
        if (run.out0 != nullptr)
            run.out0[i] = 0.0f + (std::isfinite(run.out0[i]) ? run.out0[i] : 0.0f) * dryGain;
        if (run.out1 != nullptr)
            run.out1[i] = 0.0f + (std::isfinite(run.out1[i]) ? run.out1[i] : 0.0f) * dryGain;
        // The occupancy decays toward 0 by the same step output takes with no active voices.
        occupied += (0.0f - occupied) * 0.003f;
    }
    state.occupancy = occupied;
    // The chunks of the coherence estimate pass by, their sums 0.
    if (state.chunkFill + n >= kChunk)
        state.coherenceAtRest = false;
    state.chunkFill = (state.chunkFill + n) % kChunk;
    published = { occupied, 0 };
    return true;
}

LoudnessStage::Published LoudnessStage::voicedRun(VoiceSums const& sums, Run const& run) noexcept
{
    // Left uninitialised: each pass fills what the next reads, so the order matters; gainTargets
    // needs windowExcess and smoothPowers, the hold and the held normalisation then lower or
    // overwrite normAt.
    Scratch x;
    windowExcess(sums, x, run.n);
    smoothPowers(sums, x, run.n);
    gainTargets(sums, x, run.n);
    if (state.transitionRemaining > 0)
        holdTransition(x, run.n);
    if (normalisationHeld)
        std::fill(x.normAt, x.normAt + run.n, 1.0f);
    return output(sums, x, run);
}

// excess, four samples at a time.
void LoudnessStage::windowExcess(VoiceSums const& sums, Scratch& x, int n) noexcept
{
    __m128 const one = _mm_set1_ps(1.0f);
    // Steps past n to the next multiple of four; those lanes are computed but never read, and
    // kRunLength being a multiple of four keeps the stores inside the arrays.
    for (int s = 0; s < n; s += 4)
    {
        __m128 const energy = _mm_loadu_ps(&sums.windowEnergy[static_cast<std::size_t>(s)]);
        __m128 const sum = _mm_loadu_ps(&sums.windowSum[static_cast<std::size_t>(s)]);
        // Four equal windows of weight 0.5 give S 2, Wv 1, K 4 and excess 3; where Wv is 0 the
        // quotient is not finite, and the select below puts 0 there.
        __m128 const excess = _mm_max_ps(_mm_sub_ps(_mm_div_ps(_mm_mul_ps(sum, sum), energy), one), _mm_setzero_ps());
        _mm_store_ps(&x.excessAt[s], selectLanes(_mm_cmpgt_ps(energy, _mm_setzero_ps()), excess, _mm_setzero_ps()));
    }
}

// sR, sF, sO, the coherence estimate's cross and full, the lagged energy and
// the lagged excess's reciprocal, in sample order. The smoothers' states, and
// the estimate's chunk sums, count and rest, are held in locals through the
// pass: as members they were stored and reloaded every sample (the output's
// stores may alias them, and a reset is a call), and each chain waited on
// the reload.
void LoudnessStage::smoothPowers(VoiceSums const& sums, Scratch& x, int n) noexcept
{
    float rawState = state.smoothedRaw, filteredState = state.smoothedFiltered;
    float outputState = state.smoothedOutput;
    float chunkCross = state.chunkCross, chunkFullCross = state.chunkFullCross;
    float chunkEnergy = state.chunkEnergy, chunkGrains = state.chunkGrains;
    int chunkFill = state.chunkFill;
    bool atRest = state.coherenceAtRest;
    float const smoothing5 = state.smoothing5;
    float const c = state.coherenceSmoothing;
    float const steadyC = state.steadySmoothing;
    // The reciprocal of 1 + the lagged excess per sample; it reads state.grainsStage, which only
    // changes when a chunk completes, so it is recomputed only then.
    auto grainsScaleOf = [this] { return 1.0f / (1.0f + state.grainsStage[kSignStages - 1] * (1.0f / kChunk)); };
    float grainsScale = grainsScaleOf();
    // The samples under a transition hold.
    int const heldFrom = state.transitionFirst, heldTo = state.transitionRemaining;
    for (int s = 0; s < n; ++s)
    {
        auto const slot = static_cast<std::size_t>(s);
        float const wet0 = sums.wet0[slot], wet1 = sums.wet1[slot], raw = sums.raw[slot], filtered = sums.filtered[slot];
        float const outputPower = wet0 * wet0 + wet1 * wet1;
        x.finiteAt[s] = std::isfinite(raw) && std::isfinite(filtered) && std::isfinite(outputPower);
        if (! x.finiteAt[s])
        {
            rawState = 0.0f;
            filteredState = 0.0f;
            outputState = 0.0f;
            // Clears the members; the loaded copies below must be cleared too, or the end of the
            // pass would store the old sums back.
            resetCoherence();
            chunkCross = chunkFullCross = chunkEnergy = chunkGrains = 0.0f;
            chunkFill = 0;
            atRest = true;
        }
        else
        {
            // (state - input) x c + input is c x state + (1 - c) x input.
            filteredState = (filteredState - filtered) * smoothing5 + filtered;
            rawState = (rawState - raw) * smoothing5 + raw;
            outputState = (outputState - outputPower) * smoothing5 + outputPower;
            chunkCross += outputPower - filtered;
            chunkFullCross += filtered * x.excessAt[s];
            chunkEnergy += sums.windowEnergy[slot];
            chunkGrains += x.excessAt[s];
            // A chunk completes every kChunk finite samples; a non-finite one restarts the count.
            if (++chunkFill == kChunk)
            {
                float cross = chunkCross, full = chunkFullCross, energy = chunkEnergy, grains = chunkGrains;
                float const laggedEnergy = state.energyStage[kSignStages - 1];
                float const laggedGrains = state.grainsStage[kSignStages - 1];
                // A chunk of a steady dense cloud, against the lagged sums
                // before it joins them.
                bool const steady = ! atRest && (s < heldFrom || s >= heldTo)
                                 && std::min(grains, laggedGrains) > kSteadyExcess * kChunk
                                 && std::max(energy, laggedEnergy)
                                        <= (1.0f + kStaleDeadZone) * std::min(energy, laggedEnergy)
                                 && kChunk + grains <= kGrainsRise * (kChunk + laggedGrains);
                // A cascade: each stage smooths the previous one's output; at rest every stage
                // takes the chunk's sums directly.
                for (int k = 0; k < kCoherenceStages; ++k)
                {
                    if (! atRest)
                    {
                        cross = (state.crossStage[k] - cross) * c + cross;
                        full = (state.fullCrossStage[k] - full) * c + full;
                    }
                    state.crossStage[k] = cross;
                    state.fullCrossStage[k] = full;
                }
                // Only a steady chunk is smoothed here; any other chunk overwrites the steady
                // state with the cascade's output.
                if (steady)
                {
                    cross = (state.steadyCross - cross) * steadyC + cross;
                    full = (state.steadyFullCross - full) * steadyC + full;
                }
                state.steadyCross = cross;
                state.steadyFullCross = full;
                for (int k = 0; k < kSignStages; ++k)
                {
                    if (! atRest)
                    {
                        energy = (state.energyStage[k] - energy) * c + energy;
                        grains = (state.grainsStage[k] - grains) * c + grains;
                    }
                    state.energyStage[k] = energy;
                    state.grainsStage[k] = grains;
                }
                atRest = false;
                chunkCross = chunkFullCross = chunkEnergy = chunkGrains = 0.0f;
                chunkFill = 0;
                // The division is done at most once a chunk.
                grainsScale = grainsScaleOf();
            }
        }
        x.smoothedRawAt[s] = rawState;
        x.smoothedFilteredAt[s] = filteredState;
        x.smoothedOutputAt[s] = outputState;
        // Before a first complete chunk, the sums of the chunk so far.
        x.crossAt[s] = atRest ? chunkCross : state.steadyCross;
        x.fullCrossAt[s] = atRest ? chunkFullCross : state.steadyFullCross;
        x.laggedEnergyAt[s] = atRest ? 0.0f : state.energyStage[kSignStages - 1] * (1.0f / kChunk);
        // 1 while there is no estimate: silence adds nothing to the lagged
        // excess, so a cloud that stops sounding lets it rest.
        x.grainsScaleAt[s] = atRest ? 1.0f : grainsScale;
    }
    state.smoothedRaw = rawState;
    state.smoothedFiltered = filteredState;
    state.smoothedOutput = outputState;
    state.chunkCross = chunkCross;
    state.chunkFullCross = chunkFullCross;
    state.chunkEnergy = chunkEnergy;
    state.chunkGrains = chunkGrains;
    state.chunkFill = chunkFill;
    state.coherenceAtRest = atRest;

    // Zeroes the padding lanes that gainTargets loads, so it never reads uninitialised floats;
    // their results go unused.
    for (int s = n; s % 4 != 0; ++s)
        x.smoothedRawAt[s] = x.smoothedFilteredAt[s] = x.crossAt[s] = x.fullCrossAt[s] = x.smoothedOutputAt[s]
            = x.laggedEnergyAt[s] = x.grainsScaleAt[s] = 0.0f;
}

// The make-up target t, norm before the transition hold and the density
// target d, four samples at a time: the same correctly rounded operations as
// one sample at a time.
void LoudnessStage::gainTargets(VoiceSums const& sums, Scratch& x, int n) noexcept
{
    __m128 const one = _mm_set1_ps(1.0f);
    for (int s = 0; s < n; s += 4)
    {
        __m128 const raw = _mm_load_ps(&x.smoothedRawAt[s]);
        __m128 const filtered = _mm_load_ps(&x.smoothedFilteredAt[s]);
        __m128 const energy = _mm_loadu_ps(&sums.windowEnergy[static_cast<std::size_t>(s)]);
        // sR 4 and sF 1 give 2; the ratio is held within 1 and 3.1622777, and is 1 wherever sF is
        // at most the smallest normal float, which also covers a division by 0.
        __m128 const ratio = _mm_sqrt_ps(_mm_div_ps(raw, filtered));
        __m128 const high = _mm_set1_ps(3.1622777f);
        __m128 const clamped
            = selectLanes(_mm_cmplt_ps(ratio, one), one, selectLanes(_mm_cmplt_ps(high, ratio), high, ratio));
        _mm_store_ps(&x.targetAt[s], selectLanes(_mm_cmple_ps(filtered, _mm_set1_ps(1.17549435e-38f)), one, clamped));
        __m128 const cross = _mm_load_ps(&x.crossAt[s]);
        __m128 const full = _mm_load_ps(&x.fullCrossAt[s]);
        __m128 const excess = _mm_load_ps(&x.excessAt[s]);
        __m128 const coherent = _mm_and_ps(_mm_cmpgt_ps(cross, _mm_setzero_ps()), _mm_cmpgt_ps(full, _mm_setzero_ps()));
        // full 3, cross 1 and excess 3 give sqrt(3 / 6), about 0.71; used only where both cross
        // and full are positive.
        __m128 const norm = _mm_sqrt_ps(_mm_div_ps(full, _mm_add_ps(full, _mm_mul_ps(cross, excess))));
        __m128 const output = _mm_load_ps(&x.smoothedOutputAt[s]);
        __m128 const louder = _mm_and_ps(_mm_cmpgt_ps(output, filtered), _mm_cmpgt_ps(output, _mm_setzero_ps()));
        __m128 const lagged = _mm_load_ps(&x.laggedEnergyAt[s]);
        // The floor on the divisor makes a zero energy give a huge ratio rather than a division by
        // 0.
        __m128 const stale = _mm_div_ps(_mm_max_ps(energy, lagged),
                                        _mm_max_ps(_mm_min_ps(energy, lagged), _mm_set1_ps(1.17549435e-38f)));
        // (r - 1 held at 1, past which the margin is gone anyway, so that an
        // infinite r times a K - 2 of 0 is no NaN.)
        __m128 const many = _mm_min_ps(one, _mm_max_ps(_mm_setzero_ps(), _mm_sub_ps(excess, one)));
        __m128 const grains = _mm_mul_ps(_mm_add_ps(one, excess), _mm_load_ps(&x.grainsScaleAt[s]));
        __m128 const rise = _mm_min_ps(
            one, _mm_mul_ps(_mm_set1_ps(kGrainsSlope),
                            _mm_max_ps(_mm_sub_ps(grains, _mm_set1_ps(kGrainsRise)), _mm_setzero_ps())));
        // r 1.5 gives 0.2; k 2 gives 0.5 x (2 - 1.3) = 0.35; change is the larger, 0.35.
        __m128 const change = _mm_max_ps(_mm_min_ps(_mm_sub_ps(stale, _mm_set1_ps(1.0f + kStaleDeadZone)), one), rise);
        // With many 1 and change 0.35, 1.414 - 4 x 0.35 is 0.014, raised to 1: the quick estimate
        // applies with no margin.
        __m128 const margin = _mm_min_ps(
            _mm_set1_ps(kQuickMargin),
            _mm_max_ps(one, _mm_sub_ps(_mm_set1_ps(kQuickMargin),
                                       _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kStaleSlope), many), change))));
        // Lanes where sO is 0 or not above sF may give inf or NaN here; the louder mask discards
        // them.
        __m128 const quick = _mm_mul_ps(margin, _mm_sqrt_ps(_mm_div_ps(filtered, output)));
        __m128 const changed = _mm_cmpgt_ps(_mm_mul_ps(many, change), _mm_setzero_ps());
        _mm_store_ps(&x.normAt[s], _mm_min_ps(selectLanes(coherent, norm, one),
                                              selectLanes(_mm_and_ps(changed, louder), quick, one)));
        // Wv 4 gives 0.5.
        _mm_store_ps(&x.densityTargetAt[s],
                     selectLanes(_mm_cmpgt_ps(energy, one), _mm_div_ps(one, _mm_sqrt_ps(energy)), one));
    }
}

// The transition hold over the samples of the run it applies to (from its
// first one, up to its end).
void LoudnessStage::holdTransition(Scratch& x, int n) noexcept
{
    // The part of the hold past this run stays in transitionRemaining for the next, which
    // passTransition starts from sample 0.
    int const open = std::min(n, state.transitionRemaining);
    for (int s = state.transitionFirst; s < open; ++s)
    {
        float const filtered = x.smoothedFilteredAt[s], output = x.smoothedOutputAt[s];
        // The margin runs from kQuickMargin at many 0 to 1 at many 1.
        float const quick = output > filtered && output > 0.0f ? std::sqrt(filtered / output) : 1.0f;
        float const many = std::clamp(x.excessAt[s] - 1.0f, 0.0f, 1.0f);
        x.normAt[s] = std::min(x.normAt[s], (kQuickMargin - (kQuickMargin - 1.0f) * many) * quick);
    }
    passTransition(n);
}

// A run of n samples has passed the transition hold.
void LoudnessStage::passTransition(int n) noexcept
{
    state.transitionFirst = 0;
    // Remaining 200 and n 128 leave 72; it never goes below 0.
    state.transitionRemaining = std::max(0, state.transitionRemaining - n);
}

// Make-up, envelope and output, and the occupancy, in sample order.
LoudnessStage::Published LoudnessStage::output(VoiceSums const& sums, Scratch const& x, Run const& run) noexcept
{
    float gainState = state.makeUp, envelope = state.outputEnvelope, occupied = state.occupancy;
    float const limit = static_cast<float>(run.voiceLimit);
    float const smoothing12 = state.smoothing12;
    float* const out0 = run.out0;
    float* const out1 = run.out1;
    for (int s = 0; s < run.n; ++s)
    {
        auto const slot = static_cast<std::size_t>(s);
        int const i = run.first + s;
        // The cleaned input: a NaN times a dry gain of 0 would still be NaN,
        // and the output would make a hole of it in the cloud.
        float const x0 = out0 != nullptr ? (std::isfinite(out0[i]) ? out0[i] : 0.0f) : 0.0f;
        float const x1 = out1 != nullptr ? (std::isfinite(out1[i]) ? out1[i] : 0.0f) : 0.0f;
        int const active = sums.active[slot];
        float const wet0 = sums.wet0[slot], wet1 = sums.wet1[slot];
        float const fade = run.fadeGain[s];

        float norm = 1.0f;
        float gain = 1.0f;
        // A non-finite sample leaves make-up and norm at 1 and the make-up state at 1, while the
        // envelope still moves.
        if (! x.finiteAt[s])
            gainState = 1.0f;
        else
        {
            float const target = x.targetAt[s];
            // Rising toward a higher target is smoothed; a lower target is taken at once through
            // the min: from 2 to a target of 1 the gain is 1 at this sample.
            gainState = std::min(target, (gainState - target) * smoothing12 + target);
            norm = x.normAt[s];
            gain = gainState;
        }
        float const densityTarget = x.densityTargetAt[s];
        envelope = std::min(densityTarget, (envelope - densityTarget) * smoothing12 + densityTarget);

        float const wetGain = norm * fade * gain;
        float const dryGain = 1.0f - fade;
        if (out0 != nullptr)
            out0[i] = envelope * wet0 * 0.88f * wetGain + x0 * dryGain;
        if (out1 != nullptr)
            out1[i] = envelope * wet1 * 0.88f * wetGain + x1 * dryGain;

        // The occupancy follows active / voiceLimit with a step of 0.003 a sample.
        occupied += (static_cast<float>(active) / limit - occupied) * 0.003f;
    }
    state.makeUp = gainState;
    state.outputEnvelope = envelope;
    state.occupancy = occupied;
    // An empty run shows 0 voices.
    return { occupied, run.n > 0 ? sums.active[static_cast<std::size_t>(run.n - 1)] : 0 };
}

}
