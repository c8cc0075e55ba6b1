#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <utility>

namespace qw::bench {

// The framework's GUI state for a whole benchmark process, started by the
// first benchmark that draws. It has to end before the static objects the
// plug-in's code made once it ran (typefaces, shared tokens, FFT plans), as in
// a host, where the framework shuts down before the plug-in's statics go: a
// function-static initialiser made before them would be destroyed after them
// and crash the process at exit. So it ends in an exit handler registered
// once a benchmark has run.
inline juce::ScopedJuceInitialiser_GUI*& guiState()
{
    static juce::ScopedJuceInitialiser_GUI* gui = nullptr;
    return gui;
}

inline void startGui()
{
    if (guiState() == nullptr)
        guiState() = new juce::ScopedJuceInitialiser_GUI();
}

// Call at the end of a benchmark that called startGui.
inline void endGuiAtExit()
{
    static bool const registered = (std::atexit([] { delete std::exchange(guiState(), nullptr); }), true);
    (void) registered;
}

}
