#pragma once

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/processor/CircularAudioBuffer.h"

#include <array>
#include <atomic>
#include <functional>

namespace qw::dsp {

// One captured bank as the editor sees it inside readCapturedBank's reader.
// Valid only during that call.
struct CapturedBankView
{
    CircularAudioBuffer const* bank = nullptr; // the active bank (channels x allocated length)
    int length = 0;                            // captured length of the window, samples
    int validLength = 0;                       // valid samples of the window (equal to length)
    int channels = 0;                          // engine channel count, 1 or 2
    double sampleRate = 0.0;
};

// What the audio thread publishes for the editor's graphs. Every field is a
// relaxed atomic written by the audio thread and read by the editor without a
// lock: values may be a block old and the arrays may mix two updates, which the
// graphs tolerate because they only display them.
struct AloftVisualState
{
    static constexpr int kGrainSlots = 128;
    using GrainArray = std::array<std::atomic<float>, kGrainSlots>;

    AloftVisualState() { resetToInitial(); }

    GrainArray grainPosition;        // grain centre as 0..1 of the window, -1 for an empty slot
    GrainArray grainSpan;            // |rate| x length / valid length, 0..1
    GrainArray grainLevel;           // window value x amplitude now
    GrainArray grainPhase;           // window position 0..1
    GrainArray grainRate;            // playback rate, negative when reversed
    GrainArray grainOffset;          // stereo offset / valid length
    GrainArray grainGainLeft;
    GrainArray grainGainRight;
    GrainArray grainFilterFrequency; // Hz, 0 when unfiltered
    GrainArray grainFilterQ;
    GrainArray grainFilterBandwidth; // -3 dB bandwidth, Hz

    std::atomic<float> meanPosition { -1.0f };        // level-weighted mean grain position, -1 when silent
    std::atomic<float> captureSeconds { 0.0f };       // window length while playable
    std::atomic<float> captureOriginSeconds { 0.0f }; // trigger point from the window's start
    std::atomic<float> swingMs { 0.0f };              // the LFO's swing, or the width setting
    std::atomic<float> grainLengthMs { qw::strata::aloft::grainLength.defaultValue };
    std::atomic<float> grainsPerSecond { 0.0f };      // density times the fade gain
    std::atomic<float> liveSeconds { 0.0f };
    std::atomic<float> cooldownSeconds { 0.0f };
    std::atomic<float> copiedSeconds { 0.0f };
    std::atomic<int> grainCount { 0 };
    std::atomic<int> activeVoices { 0 };
    std::atomic<int> freezeState { 0 };               // 0 none, 1 settling, 2 playing, 3 fading out

    void resetToInitial() noexcept;
};

// The read-only window through which the editor looks at the running engine,
// plus the one write path of scrubbing the read position. Every operation is
// called on the editor's thread while the audio thread keeps running.
class AloftVisualSource
{
public:
    virtual ~AloftVisualSource() = default;

    // Asks the audio thread to rewrite the per-grain arrays at the end of its next block.
    virtual void requestVisualSnapshot() const = 0;
    // The engine's record; always the same pointer, never null.
    virtual AloftVisualState const* visualState() const = 0;
    // Odd while the active bank or its lengths are changing.
    virtual int captureGeneration() const = 0;
    // Calls reader once with a view of the active bank unless a bank change is
    // under way; true when no bank change happened during the call. An empty
    // reader throws std::bad_function_call.
    virtual bool readCapturedBank(std::function<void(CapturedBankView const&)> const& reader) const = 0;
    // The 1000 {min, max} level entries, oldest first; returns 1000.
    virtual int readLiveRing(std::array<float, 2000>& out) const = 0;
    // The 1000 {max fast, max slow, mark} attack-gate entries, oldest first; returns 1000.
    virtual int readGateRing(std::array<float, 3000>& out) const = 0;
    // Read position as 0..1 of the window, -1 when nothing plays or the head is hidden.
    virtual float playbackHeadPosition() const = 0;
    virtual int voicePoolSize() const = 0;
    virtual float attackThresholdGain() const = 0;
    // Stores p clamped to 0..1 for the audio thread's next block; the last request wins.
    virtual void setReadPosition(float p) const = 0;
};

}
