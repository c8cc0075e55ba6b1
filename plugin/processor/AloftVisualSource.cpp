/*
 * Puts every published grain slot and summary back to the values the member initialisers give, so
 * the editor's graphs show an empty, silent cloud. The stores are relaxed, like every other write
 * to this state, so an editor reading during the reset may see a mix of old and reset values.
 */
#include "plugin/processor/AloftVisualSource.h"

namespace qw::dsp {

void AloftVisualState::resetToInitial() noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    for (std::size_t k = 0; k < grainPosition.size(); ++k)
    {
        // -1 marks the slot empty for the graphs; rate and both channel gains go back to 1 rather
        // than 0.
        grainPosition[k].store(-1.0f, relaxed);
        grainSpan[k].store(0.0f, relaxed);
        grainLevel[k].store(0.0f, relaxed);
        grainPhase[k].store(0.0f, relaxed);
        grainRate[k].store(1.0f, relaxed);
        grainOffset[k].store(0.0f, relaxed);
        grainGainLeft[k].store(1.0f, relaxed);
        grainGainRight[k].store(1.0f, relaxed);
        grainFilterFrequency[k].store(0.0f, relaxed);
        grainFilterQ[k].store(0.0f, relaxed);
        grainFilterBandwidth[k].store(0.0f, relaxed);
    }
    meanPosition.store(-1.0f, relaxed);
    captureSeconds.store(0.0f, relaxed);
    captureOriginSeconds.store(0.0f, relaxed);
    swingMs.store(0.0f, relaxed);
    // Grain length returns to the parameter's default instead of zero, matching its initialiser.
    grainLengthMs.store(qw::strata::aloft::grainLength.defaultValue, relaxed);
    grainsPerSecond.store(0.0f, relaxed);
    liveSeconds.store(0.0f, relaxed);
    cooldownSeconds.store(0.0f, relaxed);
    copiedSeconds.store(0.0f, relaxed);
    grainCount.store(0, relaxed);
    activeVoices.store(0, relaxed);
    freezeState.store(0, relaxed);
}

}
