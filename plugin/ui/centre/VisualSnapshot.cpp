/*
 * Fills a message-thread copy of the engine's published visual state and compares two such copies
 * by what a graph draws. take copies the counts first, then only as many grain slots as the copied
 * count allows, then the capture and timing values. It then reads the head, threshold and pool
 * size through the engine's accessors, and copies the gate ring only when asked. grainsDiffer and
 * gateScrolledFrom compare with same, so a value that stays NaN counts as no change. readGateRing
 * hands out the copied ring rather than the engine's.
 */
#include "plugin/ui/centre/VisualSnapshot.h"

#include <algorithm>
#include <cstring>

namespace qw::ui {

namespace {

// Each field is loaded and stored on its own, so relaxed order gives no promise that fields copied
// one after another come from the same engine update.
constexpr auto relaxedOrder = std::memory_order_relaxed;
using State = qw::dsp::AloftVisualState;

// The per-grain fields the overlay and the highlights draw from.
constexpr State::GrainArray State::* kDrawnFields[] = {
    &State::grainPosition, &State::grainSpan,     &State::grainLevel,    &State::grainPhase,
    &State::grainRate,     &State::grainOffset,   &State::grainGainLeft, &State::grainGainRight,
    &State::grainFilterFrequency, &State::grainFilterQ,
};

void copy(std::atomic<float>& to, std::atomic<float> const& from)
{
    to.store(from.load(relaxedOrder), relaxedOrder);
}

void copy(std::atomic<int>& to, std::atomic<int> const& from)
{
    to.store(from.load(relaxedOrder), relaxedOrder);
}

}

VisualSnapshot::VisualSnapshot(qw::dsp::AloftVisualSource const& source) : engine(source) {}

void VisualSnapshot::take(bool withGate)
{
    auto const& from = *engine.visualState();
    // The grain count is copied before the grain loops because countedGrains reads this snapshot's
    // copy, not the engine's.
    for (auto const field : { &State::grainCount, &State::activeVoices, &State::freezeState })
        copy(state.*field, from.*field);
    // Only the counted grains are ever read from a snapshot: the slots past
    // them keep what they held.
    int const n = countedGrains();
    for (auto const field : kDrawnFields)
        for (int k = 0; k < n; ++k)
            copy((state.*field)[static_cast<std::size_t>(k)], (from.*field)[static_cast<std::size_t>(k)]);
    // Bandwidth is copied for the counted grains but is kept out of kDrawnFields, so a change in
    // it alone never makes grainsDiffer report a difference.
    for (int k = 0; k < n; ++k)
        copy(state.grainFilterBandwidth[static_cast<std::size_t>(k)], from.grainFilterBandwidth[static_cast<std::size_t>(k)]);
    for (auto const field : { &State::meanPosition, &State::captureSeconds, &State::captureOriginSeconds,
                              &State::swingMs, &State::grainLengthMs, &State::grainsPerSecond, &State::liveSeconds,
                              &State::cooldownSeconds, &State::copiedSeconds })
        copy(state.*field, from.*field);
    head = engine.playbackHeadPosition();
    threshold = engine.attackThresholdGain();
    pool = engine.voicePoolSize();
    // Without withGate the ring keeps whatever the last gated take left, or zeros before the first
    // one.
    if (withGate)
        engine.readGateRing(gate);
}

int VisualSnapshot::countedGrains() const
{
    // A count of -1 gives 0 and a count above kGrainSlots gives kGrainSlots, so every loop over
    // counted grains stays inside the arrays.
    return std::clamp(state.grainCount.load(relaxedOrder), 0, State::kGrainSlots);
}

bool VisualSnapshot::grainsDiffer(VisualSnapshot const& other) const
{
    int const n = countedGrains();
    // A different count or capture length decides the answer before any per-grain field is read.
    if (n != other.countedGrains()
        || ! same(state.captureSeconds.load(relaxedOrder), other.state.captureSeconds.load(relaxedOrder)))
        return true;
    for (auto const field : kDrawnFields)
        for (int k = 0; k < n; ++k)
            if (! same((state.*field)[static_cast<std::size_t>(k)].load(relaxedOrder),
                       (other.state.*field)[static_cast<std::size_t>(k)].load(relaxedOrder)))
                return true;
    return false;
}

bool VisualSnapshot::gateScrolledFrom(VisualSnapshot const& older, int entries) const
{
    // The ring holds 1000 entries of three floats, so 1000 or more entries would leave nothing to
    // compare. A changed threshold or cooldown also counts as not a scroll.
    if (entries < 0 || entries >= 1000 || ! same(threshold, older.threshold)
        || ! same(state.cooldownSeconds.load(relaxedOrder), older.state.cooldownSeconds.load(relaxedOrder)))
        return false;
    // For example, 2 entries give a shift of 6, so gate[0..2993] is matched against
    // older.gate[6..2999]. The newest entries at the end are not compared.
    auto const shift = static_cast<std::size_t>(3 * entries);
    // Equal bytes are equal values; only a ring holding NaN needs the
    // comparison value by value.
    if (std::memcmp(gate.data(), older.gate.data() + shift, (gate.size() - shift) * sizeof(float)) == 0)
        return true;
    // Only reached when the bytes differ; a NaN on both sides still counts as equal here.
    for (std::size_t k = 0; k + shift < gate.size(); ++k)
        if (! same(gate[k], older.gate[k + shift]))
            return false;
    return true;
}

int VisualSnapshot::readGateRing(std::array<float, 3000>& out) const
{
    // The count is always the full 1000 entries, whatever the copied ring holds.
    out = gate;
    return 1000;
}

}
