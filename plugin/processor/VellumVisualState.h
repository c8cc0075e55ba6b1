#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qw::dsp {

// What the Vellum processor publishes for its editor: the spectra of the
// layer being written and of the input, per-band erosion and the layer clock.
// The audio thread writes every field and the editor reads them without a
// lock, so each is a relaxed atomic of the published width; a reader may see
// fields of two neighbouring blocks, which a display can afford.
struct VellumVisualState
{
    static constexpr int bands = 96;

    std::array<std::atomic<float>, bands> inputSpectrum {};
    std::array<std::atomic<float>, bands> writingSpectrum {};
    std::array<std::atomic<float>, bands> erosionRates {};
    std::atomic<std::uint32_t> layerSerial { 0 };
    std::atomic<float> nextLayer { 0.0f };
    std::atomic<float> layerInterval { 0.0f };
    std::atomic<float> memory { 0.0f };
    std::atomic<float> eraseAmount { 0.0f };
    // Processor bookkeeping; the views never read it.
    std::atomic<std::int32_t> processorWord { 0 };
    std::atomic<bool> holding { false };
};

}
