#pragma once

namespace qw::ui {

// The spectrogram's frequency scale. The numbers are the ones the processor
// publishes (its spectrum-scale control's choices "lin", "log" and "cqt", in
// that order, and its stored state): never renumber them.
enum class SpectrumMode
{
    // 1024-point transforms, the rows linear from 0 Hz to Nyquist.
    lin = 0,
    // 16384-point transforms, the rows on a log axis from 20 Hz to Nyquist.
    log = 1,
    // Semitone kernels from 20 Hz, each run on a decimated copy of the
    // capture slow enough for it to stay short; the rows on the axis of log.
    cqt = 2
};

// A published spectrum mode held to lin..cqt.
constexpr SpectrumMode spectrumModeFrom(int published) noexcept
{
    return published <= static_cast<int>(SpectrumMode::lin)   ? SpectrumMode::lin
           : published >= static_cast<int>(SpectrumMode::cqt) ? SpectrumMode::cqt
                                                               : static_cast<SpectrumMode>(published);
}

// Whether a mode's rows lie on the log axis (which they do only where the
// Nyquist frequency is above its 20 Hz foot).
constexpr bool hasLogRows(SpectrumMode mode) noexcept
{
    return mode != SpectrumMode::lin;
}

}
