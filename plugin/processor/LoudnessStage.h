#pragma once

#include "plugin/processor/VoiceArray.h"

#include <algorithm>

namespace qw::strata {

// The grain engine's loudness stage: what turns a run of the voices' sums
// into the cloud's output. It keeps the cloud's loudness steady while the
// grains come and go and however coherently they add up, and crossfades the
// cloud with the input by the fade gain. Per sample s of a run:
//
//   out[ch] = envelope x wet[ch] x 0.88 x (norm x fade x makeUp) + input[ch] x (1 - fade)
//
// - makeUp, the filter make-up: its target t = clamp(sqrt(sR / sF), 1,
//   3.1622777) (1 when sF is at most the smallest normal float), with sR and
//   sF the raw and filtered voice powers through 5 ms one-poles; makeUp =
//   min(t, (makeUp - t) x c12 + t): it rises to a higher target with 12 ms
//   smoothing and falls to a lower one at once.
// - envelope, the density envelope: target d = 1 / sqrt(Wv) where the
//   windows' energy Wv exceeds 1, else 1; envelope = min(d, (envelope - d) x
//   c12 + d).
// - norm, the normalisation by how coherently the grains add up (it only
//   ever attenuates):
//     excess = max(S^2 / Wv - 1, 0) where Wv > 0, else 0: the windows' own
//       coherence K = S^2 / Wv (S the sum of the windows' weights) less 1, the
//       cross power that grains carrying the same signal would add;
//     the coherence estimate: cross = O - F (the output power less the sum
//       of the grains' powers) and full = F x excess, each summed over chunks
//       of kChunk samples and taken through kCoherenceStages one-poles of
//       kCoherenceTime, then through one more of kSteadyTime at each chunk
//       of a steady dense cloud, which passes any other chunk's value as it
//       is; until a first chunk is complete, the chunk's sums so far. A
//       chunk is of a steady dense cloud when its summed excess and the
//       lagged one (below) both exceed kSteadyExcess x kChunk, the chunk's
//       summed energy e and the lagged one l have max(e, l) <= (1 +
//       kStaleDeadZone) x min(e, l), kChunk + its summed excess <=
//       kGrainsRise x (kChunk + the lagged one), and its last sample is not
//       under a transition hold;
//     coherent = sqrt(full / (full + cross x excess)) where cross > 0 and
//       full > 0, else 1;
//     change = max(min(r - 1 - kStaleDeadZone, 1), min(kGrainsSlope x
//       max(k - kGrainsRise, 0), 1)), with r = max(Wv, lagged Wv) / min(Wv,
//       lagged Wv) (huge where either is 0) and k = (1 + excess) / (1 +
//       lagged excess), the lagged values the windows' energy and excess
//       summed over the same chunks and taken through kSignStages one-poles
//       of kCoherenceTime (the lagged energy 0, and the lagged excess's
//       reciprocal 1, until a first chunk is complete; the reciprocal taken
//       once a chunk);
//     quick = sqrt(sF / sO) where the 5 ms output power sO exceeds sF and 0,
//       else 1;
//     many = clamp(excess - 1, 0, 1);
//     norm = min(coherent, margin x quick) where many x change > 0, with
//       margin = clamp(kQuickMargin - kStaleSlope x many x change, 1,
//       kQuickMargin), else coherent; and during a transition hold at most
//       (kQuickMargin - (kQuickMargin - 1) x many) x quick.
//   A sample whose powers are not finite resets the smoothers and the
//   estimate, and passes with norm and make-up 1.
//
// What the windows alone decide (how many grains sound, and how loud) is
// taken every sample; what the signal decides is taken slowly. The powers of
// a tone ripple at twice its frequency, and those of two notes at their
// difference as well: a gain that followed them would put harmonics and
// intermodulation products on a frozen note. Two one-poles of 20 ms after the
// chunks take a ripple at 82 Hz (a note of 41 Hz) down by about 40 dB, and
// the quick estimate, which follows the powers over 5 ms and so ripples with
// a low note by several dB, takes no part in a steady cloud. Where many
// grains of random phase make the cross power a small difference of large
// ones, its ripple is large against it, and 40 dB left a third harmonic 8 dB
// above the windows' own (128 grains on 41 Hz); a steady dense cloud takes a
// third one-pole, of 15 ms (58 dB at 82 Hz; one of 20 ms left the second and
// third harmonics 1.3 and 0.4 dB higher, two of 20 ms higher still, and one
// of 5 or 8 ms the third 5.5 to 4 dB above the windows' own). Elsewhere a
// slower estimate costs more than it gains: in a sparse cloud it moves where
// a lone grain is first heard (the lengths read from the output spread past
// their bound by up to 0.012 octave), and four grains with Jitter 50 % on
// 41 Hz came out with more second harmonic, not less. A frozen
// note from 41 Hz up then carries within 3 dB what its grain windows put
// there, or less than -60 dB of the note. The estimate's lag (about 40 ms,
// 55 ms in a steady dense cloud) is the price: where the grains it describes
// are no longer those that sound, a build-up is held at the quick estimate
// instead. Two signs tell of it, each against its lagged value:
// - the windows' energy, by the ratio r. The energy of evenly staggered sine
//   windows is constant (N / 2 for N >= 2 equal ones), and in the steady
//   clouds of four grains with Jitter 50 %, 16 with Jitter 100 % and 128 with
//   Position Variation 900 ms it moves less than the dead zone; a capture
//   (the energy from nothing) or a jump of Grains passes it at once.
// - how many grains the windows make, by the ratio k. Many young grains at
//   once (a jump of Grains) raise K long before their small windows add any
//   energy (at 3 ms into a jump from 4 to 128, k is 4 and the energy has
//   grown by 6 %); in those steady clouds k stays below kGrainsRise.
// Two grains or fewer take no quick limit (many = 0): where one grain hands
// over to the next, the windows' energy passes near 0 and would otherwise dip
// the gain at every grain end.
//
// The transition hold: while transition grains sound, and for the estimate's
// lag after the last of them (kTransitionLag), the grains that play change
// where neither sign shows it: a crossfade's new grains replace the old ones
// with about the same energy and count, and as the random-length transition
// grains end, the scheduler's evenly staggered grains take over, coherently
// or not. There the gain is held at most at the quick estimate (two grains or
// fewer with the margin).
//
// The stage works on runs of up to kRunLength samples and calls nothing of
// the engine. Its passes over a run: what the windows decide, four samples at
// a time; the smoothers and the coherence estimate in sample order; the
// square roots and divisions, which wait on nothing else, four samples at a
// time; the transition hold; then make-up, envelope and output in sample
// order. (In one pass the square roots and divisions took an eighth of a
// small cloud's time.)
class LoudnessStage
{
public:
    // The most samples the voices render in one go, and so the longest run
    // the stage takes. 128 samples of the voices' partial sums (28 KB) stay in
    // the first-level cache; against 64, a block of 128 is one run, and a
    // small cloud's ratio to its floor fell by 3 %.
    static constexpr int kRunLength = 128;
    static_assert(kRunLength % 4 == 0, "the stage and the sums take four samples at a time");

    // Sums of the voices' rendering, one slot a sample.
    struct VoiceSums
    {
        VoiceArray<float, kRunLength> wet0 {}, wet1 {}, raw {}, filtered {}, windowEnergy {}, windowSum {};
        VoiceArray<int, kRunLength> active {};
    };

    // A run of n samples: its outputs are out0[first .. first + n - 1] (and
    // out1's), holding the input on entry (null for a channel not
    // processed); fadeGain[s] is the fade gain of its sample s.
    struct Run
    {
        float* out0;
        float* out1;
        int first;
        int n;
        float const* fadeGain;
        int voiceLimit; // for the occupancy
    };
    // What the engine shows of a run.
    struct Published
    {
        float occupancy;  // the share of the voice limit that sounds, smoothed
        int activeVoices; // at the run's last sample
    };

    // The coefficients for a sample rate; reset follows.
    void prepare(double sampleRate) noexcept;
    // Every state to rest, the occupancy to 0, no transition hold.
    void reset() noexcept;

    // A sample with no capture playing: the smoothers, make-up and envelope
    // to rest (one 16-byte store of the four floats at the state's head).
    void rest() noexcept
    {
        state.outputEnvelope = 1.0f;
        state.smoothedRaw = state.smoothedFiltered = state.smoothedOutput = 0.0f;
        state.makeUp = 1.0f;
        if (! state.coherenceAtRest)
            resetCoherence();
    }

    // A transition grain of `length` samples starts at sample `from` of the
    // run under way: the hold covers it and the estimate's lag after it.
    void startTransitionHold(int from, int length) noexcept
    {
        if (state.transitionRemaining <= 0)
            state.transitionFirst = from;
        state.transitionRemaining = std::max(state.transitionRemaining, from + length + state.transitionLag);
    }

    // A run in which no voice sounded, while the stage rests (nothing
    // smoothed, make-up and envelope at 1): every step of the stage would
    // keep its state, and the output is the dry part, input x (1 - fade) + 0,
    // as the full stage gives it. False, with nothing done, when the stage
    // does not rest (the caller then runs it with sums of 0).
    bool silentRun(Run const& run, Published& published) noexcept;
    // A run with the voices' sums.
    Published voicedRun(VoiceSums const& sums, Run const& run) noexcept;

    // For tests: holds the normalisation at 1 (the filter make-up, the
    // density envelope and the fades go on), so that a render shows what the
    // grain windows put there by themselves.
    void holdNormalisation(bool held) noexcept { normalisationHeld = held; }

    static constexpr int kChunk = 8;
    static constexpr int kCoherenceStages = 2;
    static constexpr int kSignStages = 3;
    static constexpr double kCoherenceTime = 0.020; // s, each one-pole's
    static constexpr float kQuickMargin = 1.41421356f;
    static constexpr float kStaleSlope = 4.0f;
    static constexpr float kStaleDeadZone = 0.3f;
    static constexpr float kGrainsRise = 1.3f;
    static constexpr float kGrainsSlope = 0.5f;
    static constexpr float kSteadyExcess = 4.0f;
    static constexpr double kSteadyTime = 0.015; // s
    static constexpr double kTransitionLag = 0.040; // s

private:
    struct Scratch;
    void resetCoherence() noexcept;
    void windowExcess(VoiceSums const& sums, Scratch& x, int n) noexcept;
    void smoothPowers(VoiceSums const& sums, Scratch& x, int n) noexcept;
    void gainTargets(VoiceSums const& sums, Scratch& x, int n) noexcept;
    void holdTransition(Scratch& x, int n) noexcept;
    void passTransition(int n) noexcept;
    Published output(VoiceSums const& sums, Scratch const& x, Run const& run) noexcept;

    struct alignas(64) State
    {
        // Reset together by every sample with no capture playing, with one
        // 16-byte store: they lead the state, which starts a cache line (a
        // store across two cost an idle engine 4 % of its time).
        float smoothedRaw = 0.0f, makeUp = 1.0f, smoothedFiltered = 0.0f, smoothedOutput = 0.0f;
        float outputEnvelope = 1.0f;
        float smoothing12 = 0.0f, smoothing5 = 0.0f; // coefficients of 12 ms and 5 ms
        float coherenceSmoothing = 0.0f, steadySmoothing = 0.0f;
        float chunkCross = 0.0f, chunkFullCross = 0.0f;
        int chunkFill = 0;
        float crossStage[kCoherenceStages] {}, fullCrossStage[kCoherenceStages] {};
        // The estimate after the steady dense cloud's one-pole.
        float steadyCross = 0.0f, steadyFullCross = 0.0f;
        // The windows' energy through the same chunks and one-poles of the
        // same time: the energy of the cloud the coherence estimate
        // describes, about 40 ms ago.
        float chunkEnergy = 0.0f;
        float energyStage[kSignStages] {};
        // K - 1 (the windows' excess), the same way.
        float chunkGrains = 0.0f;
        float grainsStage[kSignStages] {};
        bool coherenceAtRest = true;
        float occupancy = 0.0f;
        // The transition hold applies to the samples of the run under way
        // from transitionFirst to transitionRemaining (both counted from the
        // run's first sample).
        int transitionRemaining = 0, transitionFirst = 0;
        int transitionLag = 1; // samples
    };
    State state;

    bool normalisationHeld = false;
};

}
