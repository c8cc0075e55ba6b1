#pragma once

#include "plugin/processor/AloftVisualSource.h"

#include <array>

namespace qw::ui {

// The engine's published view as one refresh of a graph saw it. A graph
// paints its overlays from this copy rather than from the engine, so that
// what it draws is exactly what it compared when it chose the area to
// repaint: whatever the audio thread changes between a refresh and the paint
// waits for the next refresh instead of leaving a stale grain outside the
// repainted area. The captured bank is not copied; reads of it go to the
// engine. Message thread only.
class VisualSnapshot final : public qw::dsp::AloftVisualSource
{
public:
    explicit VisualSnapshot(qw::dsp::AloftVisualSource const& engine);

    // Copies the visual state (of the grains, the counted ones), the read
    // position, the threshold and the pool size, and with `withGate` the
    // attack-gate ring.
    void take(bool withGate);
    // Whether the grain cloud the overlay draws differs: the grain count, the
    // capture length, or any field of a counted grain.
    bool grainsDiffer(VisualSnapshot const& other) const;
    // Whether this gate ring is `older`'s moved on by `entries` entries (its
    // oldest ones dropped, as many new ones at the end, every other entry
    // equal), with the same threshold and cooldown; 0 entries is no change.
    bool gateScrolledFrom(VisualSnapshot const& older, int entries) const;

    void requestVisualSnapshot() const override {}
    qw::dsp::AloftVisualState const* visualState() const override { return &state; }
    int captureGeneration() const override { return engine.captureGeneration(); }
    bool readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const override
    {
        return engine.readCapturedBank(reader);
    }
    int readLiveRing(std::array<float, 2000>& out) const override { return engine.readLiveRing(out); }
    int readGateRing(std::array<float, 3000>& out) const override;
    float playbackHeadPosition() const override { return head; }
    int voicePoolSize() const override { return pool; }
    float attackThresholdGain() const override { return threshold; }
    void setReadPosition(float p) const override { engine.setReadPosition(p); }

    // The grains the overlay draws (the count clamped to the slots).
    int countedGrains() const;
    // Equal, or both NaN: a value that stays unusable is no change.
    static bool same(float a, float b) { return a == b || (a != a && b != b); }

    qw::dsp::AloftVisualSource const& engine;
    qw::dsp::AloftVisualState state;
    std::array<float, 3000> gate {};
    float head = -1.0f;
    float threshold = 0.0f;
    int pool = 0;
};

}
