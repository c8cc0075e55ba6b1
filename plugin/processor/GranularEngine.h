#pragma once

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/AloftVisualSource.h"
#include "plugin/processor/CircularAudioBuffer.h"
#include "plugin/processor/DeterministicRandom.h"
#include "plugin/processor/FreezeReleaseSwitches.h"
#include "plugin/processor/GranularParameters.h"
#include "plugin/processor/LoudnessStage.h"
#include "plugin/processor/VoiceArray.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace qw::strata {

// The product's sound engine. It records the input into an 11 s live ring,
// copies a window of it into one of two captured banks when Freeze or the
// attack detector triggers, and plays the active bank back as a cloud of up to
// 128 grains around a moving read pointer.
//
// The voices are kept as a structure of arrays and rendered eight at a time,
// with per-lane partial sums combined in a fixed order: the compiler can then
// vectorise across voices (the cost of a cloud is one interpolated read per
// voice and channel plus a little arithmetic), and the output stays
// bit-identical whatever the vector width. The grain window uses a polynomial
// sine for the same reason.
//
// Everything is sized in prepare; process allocates nothing and takes no lock.
// The editor reads the engine through AloftVisualSource.
class GranularEngine final : public qw::dsp::AloftVisualSource
{
public:
    static constexpr float kAttackThresholdOffDb = 0.0f;
    static constexpr int kVoiceCount = 128;
    static constexpr int kPendingCapacity = 48;
    static constexpr int kRingEntries = 1000;

    // The Freeze changes the host must be told about after the block.
    struct BlockOutcome
    {
        bool switchFreezeOff = false; // a Release ended the capture
        bool switchFreezeOn = false;  // a capture sounds while Freeze is off
    };

    GranularEngine();
    ~GranularEngine() override = default;
    GranularEngine(GranularEngine const&) = delete;
    GranularEngine& operator=(GranularEngine const&) = delete;

    enum class Preparation
    {
        fresh, // sized for a new format and reset
        kept,  // the format it already had: recordings, cloud and detector go on as they were
    };
    // Sizes the buffers for the sample rate and channel count (clamped to 1..2)
    // and resets. Hosts prepare again for a new block size, around offline
    // renders and on reactivation; at the rate and channel count of the last
    // preparation nothing changes, so a frozen cloud plays on. Allocates: call
    // only while no block is processed.
    Preparation prepare(double sampleRate, int inputChannels);
    // Clears the recordings and returns every state to rest.
    void reset();
    // A capture sounds, fades out or is being taken.
    bool holdsCapture() const noexcept
    {
        return playable || capture.stage != CaptureStage::idle || capture.request;
    }

    // One host block in place: records, captures, plays the cloud. The block
    // takes its Freeze and Release requests from the switches at its start
    // (`freezeOn`: Freeze above one half then) and tells them at its end
    // what it switched.
    BlockOutcome process(juce::AudioBuffer<float>& buffer, GranularParameters const& parameters,
                         FreezeReleaseSwitches& switches, bool freezeOn) noexcept;

    // The voice kernel: the AVX2 one where the processor has it, else the
    // baseline. Both give the same bits; choosing one lets them be compared.
    enum class Kernel
    {
        baseline,
        avx2,
    };
    // Renders with the given kernel from the next block; false, and no change,
    // when the processor lacks it.
    [[nodiscard]] bool useKernel(Kernel kernel) noexcept;
    // The kernel of engines constructed from now on (the tests run once with
    // the baseline kernel forced, so that it is covered on an AVX2 machine);
    // false, and no change, when the processor lacks it.
    [[nodiscard]] static bool setDefaultKernel(Kernel kernel) noexcept;

    // The grain window at position w (0..1, 0 outside), as every voice uses it.
    static float grainWindowAt(float w) noexcept;
    // What the cloud does, as the editor is shown it (the values are those of
    // AloftVisualState::freezeState).
    enum class Phase
    {
        none = 0,      // no playable capture
        settling = 1,  // the first 0.12 s after an activation
        playing = 2,
        fadingOut = 3, // a release fade runs
    };
    Phase enginePhase() const noexcept;
    bool isPlayable() const noexcept { return playable; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return channels; }
    int liveRingLength() const noexcept { return liveRing.getLength(); }
    int bankCapacity(int bank) const noexcept { return banks[bank & 1].getLength(); }
    qw::dsp::CircularAudioBuffer const& bankBuffer(int bank) const noexcept { return banks[bank & 1]; }
    int activeBankIndex() const noexcept { return activeBank.load(std::memory_order_relaxed); }
    int captureAnchor() const noexcept { return capture.playingAnchor; }
    int activeCaptureLength() const noexcept { return capturedLength.load(std::memory_order_relaxed); }
    float readPosition() const noexcept { return movement.position; }

    // AloftVisualSource
    void requestVisualSnapshot() const override;
    qw::dsp::AloftVisualState const* visualState() const override { return &visual; }
    int captureGeneration() const override { return generation.load(std::memory_order_acquire); }
    bool readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const override;
    int readLiveRing(std::array<float, 2000>& out) const override;
    int readGateRing(std::array<float, 3000>& out) const override;
    float playbackHeadPosition() const override { return playbackHead.load(std::memory_order_relaxed); }
    int voicePoolSize() const override { return voiceLimitShown.load(std::memory_order_relaxed); }
    float attackThresholdGain() const override { return thresholdGainShown.load(std::memory_order_relaxed); }
    void setReadPosition(float p) const override;

    // The voice pool as a structure of arrays (one slot per index).
    struct Voices
    {
        // The window position w = base + (age - start) * scale / divisor is
        // kept in these four so that a plain grain (0, 0, 1, length) and a
        // faded one (fade start position, fade start, 1 - that position, fade
        // length) need one formula; windowPosition caches w for the next sample.
        alignas(64) VoiceArray<float, kVoiceCount> windowBase {};
        alignas(64) VoiceArray<float, kVoiceCount> windowScale {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> windowStart {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> windowDivisor {};
        alignas(64) VoiceArray<float, kVoiceCount> windowPosition {};
        // Last bank index of the window the grain was started in.
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> windowEnd {};

        // The read position as a whole bank index and a fraction (0 to 1):
        // the rate is added to the fraction alone, so a grain deep in a long
        // bank steps as exactly as one near its start (a float position far
        // into the bank would round every step, and the grain would play out
        // of tune). The editor is shown their sum as a float.
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> positionIndex {};
        alignas(64) VoiceArray<float, kVoiceCount> positionFraction {};
        alignas(64) VoiceArray<float, kVoiceCount> offset {};
        alignas(64) VoiceArray<float, kVoiceCount> amplitude {};
        alignas(64) VoiceArray<float, kVoiceCount> rate {};
        alignas(64) VoiceArray<float, kVoiceCount> gainLeft {};
        alignas(64) VoiceArray<float, kVoiceCount> gainRight {};
        alignas(64) VoiceArray<float, kVoiceCount> filterCentre {};
        alignas(64) VoiceArray<float, kVoiceCount> filterQ {};
        alignas(64) VoiceArray<float, kVoiceCount> filterBandwidth {};
        alignas(64) VoiceArray<float, kVoiceCount> fadeStartPosition {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> age {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> length {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> fadeLength {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> fadeStart {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> active {};
        alignas(64) VoiceArray<std::int32_t, kVoiceCount> bank {};
        alignas(64) VoiceArray<double, kVoiceCount> b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
        alignas(64) VoiceArray<double, kVoiceCount> state1[2] {}, state2[2] {};
    };

    // The most samples the voices render in one go. Between two events that
    // touch the voices or the banks (a spawn, a copy step, an activation, the
    // end of a release) their rendering waits, and then runs block-major: each
    // group of eight voices goes through all the waiting samples with its
    // state in registers, adding into per-sample partial sums, and the
    // loudness stage takes the run.
    static constexpr int kRunLength = LoudnessStage::kRunLength;

    // Per-lane partial sums of the samples of a run: group after group adds
    // into them, so every sample's sums are added in the group order of a
    // sample-by-sample rendering.
    struct LaneSums
    {
        alignas(64) float wet0[kRunLength][8];
        alignas(64) float wet1[kRunLength][8];
        alignas(64) float raw[kRunLength][8];
        alignas(64) float filtered[kRunLength][8];
        alignas(64) float window[kRunLength][8];
        alignas(64) float windowSum[kRunLength][8];
        alignas(64) std::int32_t sounding[kRunLength][8];
    };

    // Sums of the voices' rendering, one slot a sample.
    using VoiceSums = LoudnessStage::VoiceSums;

    // For tests: the loudness stage's normalisation held at 1 (what the grain
    // windows put on the cloud by themselves).
    void holdNormalisation(bool held) noexcept { loudness.holdNormalisation(held); }

private:
    void resetVoice(int v) noexcept;
    float windowPosition(int v) const noexcept;
    int countActive() const noexcept;
    void beginBlock(GranularParameters const& p, FreezeReleaseSwitches::Block switches, BlockOutcome& outcome) noexcept;
    void startRelease(GranularParameters const& p) noexcept;
    void stopCloud() noexcept;
    void triggerCapture(GranularParameters const& p) noexcept;
    void activateCapture(GranularParameters const& p) noexcept;
    void copyStep(bool activationTick) noexcept;
    void inputLevels(float const* in0, float const* in1, int n, float channelScale, float* levelAt,
                     float (&recordedAt)[2][kRunLength]) noexcept;
    void detectAttack(GranularParameters const& p, float fast, float slow) noexcept;
    void moveReadPointer(GranularParameters const& p) noexcept;
    void stepReadPointer(GranularParameters const& p) noexcept;
    void prepareBounds(GranularParameters const& p) noexcept;
    void prepareSchedule(GranularParameters const& p) noexcept;
    void schedule(GranularParameters const& p) noexcept;
    void spawnTransitionGrains(GranularParameters const& p) noexcept;
    void spawnVoice(GranularParameters const& p, int limit, bool transition, int length, bool staggered) noexcept;
    int shortenActiveGrains(int samples) noexcept;
    void renderQueued() noexcept;
    void publishHead() noexcept;
    void finishRun(float* out0, float* out1) noexcept;
    void publishVisualState(GranularParameters const& p) noexcept;

    using RenderFunction = void (*)(Voices&, qw::dsp::CircularAudioBuffer const* const*, bool, int&, int, int,
                                    LaneSums&, VoiceSums&) noexcept;
    RenderFunction renderKernel = nullptr;

    // format
    double sampleRate = 44100.0;
    int channels = 2;
    int processedChannels = 2;

    // buffers
    qw::dsp::CircularAudioBuffer liveRing;
    qw::dsp::CircularAudioBuffer banks[2];

    // voices and random
    Voices voices;
    int voiceSpan = 0; // slots below this index may be active

    // The samples waiting for their voices (slot 0 is sample runFirst of the
    // block): those below runQueued have run every step before the voices,
    // those below runRendered have their voice sums; their loudness stage
    // runs once the run is full or the block ends.
    LaneSums laneSums;
    VoiceSums runSums;
    VoiceArray<float, kRunLength> runFadeGain {};
    int runFirst = 0, runQueued = 0, runRendered = 0;
    // Whether a voice could sound in the run: until one can, no voice is
    // rendered and no sum written (the stage takes the run as silence).
    bool runSounds = false;
    qw::dsp::DeterministicRandom grainRandom { 0x6d2b79f5u };
    qw::dsp::DeterministicRandom movementRandom { 0x6d2b79f5u };

    // A capture settles or plays: Freeze shows on while it does.
    bool cloudSounds() const noexcept
    {
        Phase const phase = enginePhase();
        return phase == Phase::settling || phase == Phase::playing;
    }

    // capture: the active bank and its lengths, shared with the editor, and
    // the capture in progress
    std::atomic<int> activeBank { 0 };
    std::atomic<int> capturedLength { 0 };
    std::atomic<int> validLength { 0 };
    // A trigger counts the lookahead down (straight to the activation when
    // there is none), the activation switches playback to the other bank,
    // and the copy fills that bank while it plays.
    enum class CaptureStage
    {
        idle = 0,
        countingLookahead = 1,
        copying = 2,
    };
    struct Capture
    {
        int liveValidCount = 0; // samples recorded into the live ring, at most its length
        bool request = false;   // a trigger waits for the next sample
        int cooldownCounter = 0; // samples in which an attack captures nothing
        CaptureStage stage = CaptureStage::idle;
        int anchor = 0;          // trigger index of the capture in progress
        int pendingLength = 0;   // window length of the capture in progress
        int playingAnchor = 0;   // trigger index of the window that plays
        int lookaheadCountdown = 0;
        int copyOrigin = 0;      // live write position at the activation
        // The window's part recorded before the activation (copied from the
        // live ring, newest first) and the part recorded after it.
        int historyTotal = 0, historyCopied = 0, liveTotal = 0, liveCopied = 0;
    };
    Capture capture;

    // The grain scheduler: grain centres on a grid of the interval, each
    // grain pending until its start.
    struct Scheduler
    {
        float countdown = 0.0f; // samples to the next grain centre
        float interval = -1.0f; // samples between grain centres; -1 before the first
        // The pending grains as two arrays: every sample lowers the delays by
        // one, four at a time, and only a sample where one is due walks the list.
        alignas(32) VoiceArray<float, kPendingCapacity> pendingDelay {};
        VoiceArray<int, kPendingCapacity> pendingGrainLength {};
        int pendingCount = 0;
        // Per-block values, set before every block's first use (the same
        // expressions the scheduler used to evaluate every sample: exp2 and
        // two divisions).
        float lengthMs = aloft::grainLength.defaultValue;
        float blockInterval = 1.0f;
        float spreadOctaves = 0.0f;
        float maxHalf = 0.0f; // half of the longest grain the length variation allows
        float dropout = 0.0f;
        float jitter = 0.0f;
    };
    Scheduler scheduler;

    // The transitions between captures: the grains a crossfade or fade-in
    // spawns besides the scheduler's, the settling after an activation, and
    // the fade of the cloud against the input (up with the fade-in, down
    // with a release).
    struct Transitions
    {
        int transitionGrains = 0; // still to spawn
        int spawnCountdown = 0;
        int spawnInterval = 1;
        bool noPreviousCapture = false; // the capture fades in from silence
        int fadeInGrains = 0;
        int crossfadeLength = 0;  // samples
        int releaseRemaining = 0; // samples of the release fade, 0 when none runs
        int settleCountdown = 0;  // samples
        float fadeGain = 0.0f;    // 0..1
        float fadeStep = 1.0f;
    };
    Transitions transitions;

    // The read pointer's movement (an approach to a target, or an LFO) and
    // the geometry it moves in.
    struct Movement
    {
        // The read position as a bank index, kept in double and mirrored in float.
        float position = 0.0f;
        double positionPrecise = 0.0;
        double lfoPhase = 0.0, lfoTime = 0.0, lfoCentre = 0.0, lfoHalfWidth = 0.0, lfoExtra = 0.0,
               lfoExtraStart = 0.0, geometryCentre = 0.0;
        // The settings the geometry was computed for: it is computed again
        // when one changes, or when resetGeometry asks for it.
        float cachedCentre = 0.0f, cachedWidth = 0.0f;
        int cachedMode = -1, cachedShape = -1;
        bool resetGeometry = true;
        bool movingUp = true; // the last change moved the position upwards
        bool lfoRunning = false;
        // Values of the movement and of the playback head that change only
        // with the block's parameters or at an activation, computed then by
        // the expressions the per-sample steps used to evaluate every sample.
        double boundLow = 0.0, boundHigh = 0.0, approachTarget = 0.0;
        float headLow = 0.0f, headHigh = 0.0f;
    };
    Movement movement;

    // The attack detector: a fast and a slow envelope of the input level; an
    // attack disarms it until the level has stayed quiet for the re-arm hold.
    struct AttackDetector
    {
        float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f; // coefficients
        float fastEnvelope = 0.0f, slowEnvelope = 0.0f;
        int rearmHold = 1, rearmCounter = 0; // samples
        bool armed = true;
        float thresholdGain = 0.0f; // 0 when the threshold is at its lowest
    };
    AttackDetector detector;

    // The loudness stage (its state starts a cache line).
    LoudnessStage loudness;

    // per-block values
    float approachCoefficient = 0.0f;
    double lfoRate = 0.0;
    float densityFactor = 1.0f;
    int voiceLimit = 128;
    float density = 0.0f;

    // shared with the editor
    juce::CriticalSection captureLock;
    std::atomic<int> generation { 0 };
    qw::dsp::AloftVisualState visual;
    mutable std::atomic<bool> snapshotRequested { false };
    std::atomic<float> playbackHead { -1.0f };
    mutable std::atomic<float> scrubSlot { -1.0f };
    std::atomic<int> voiceLimitShown { 12 };
    std::atomic<float> thresholdGainShown { 0.0f };
    std::array<std::atomic<float>, 2 * kRingEntries> levelRing {};
    std::array<std::atomic<float>, 3 * kRingEntries> gateRing {};
    std::atomic<int> levelIndex { 0 }, gateIndex { 0 };
    int decimation = 441;
    int levelCounter = 0, gateCounter = 0;
    float levelMin = 0.0f, levelMax = 0.0f;
    float gateFastMax = 0.0f, gateSlowMax = 0.0f, gateMark = 0.0f;

    // playback
    bool playable = false;
    bool headHidden = true;
    bool headPending = false; // headPosition waits to be shown as the head
    float headPosition = 0.0f;
};

}
