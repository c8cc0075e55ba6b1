#pragma once

#include <string>
#include <vector>

#include "tools/host/JsonWriter.h"
#include "tools/host/Render.h"

namespace qw::host {

struct EditorSettings
{
    std::string bundle;
    int windowWidth = 0; // the top-level window; 0: the editor's own size
    int windowHeight = 0;
    int scalePercent = 100;  // the content scale asked of the plug-in's view
    std::string stateIn;
    std::string stateOut;
    std::vector<ParameterSetting> initial;

    bool audio = false;      // looped input processed in real time meanwhile
    std::string inputFile;   // empty: the demo sound
    double demoSeconds = 4.0;
    double sampleRate = 0.0; // 0: the input's (48000 for the demo)
    int blockSize = 512;
    std::vector<double> freezeTimes;  // seconds after the audio starts
    std::vector<double> releaseTimes;

    std::string scriptFile;  // input steps (tools/display/InputScript.h)
    bool scriptFromInput = false; // then steps read from standard input, each acknowledged
    int cycles = 0;          // closes and reopens the editor this many times
    bool stay = false;       // keeps the editor open until standard input closes
};

// Opens the plug-in's editor in a top-level window and runs the session:
// the script, then the steps from standard input, then the cycles, then
// (with `stay`) waits for standard input to close. Every time the editor is shown it prints one JSON line to
// standard output; at the end it writes the result document into `json`.
// False with `error` on failure.
bool runEditor(EditorSettings const& settings, JsonWriter& json, std::string& error);

}
