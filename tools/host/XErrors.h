#pragma once

namespace qw::host {

// Installs an Xlib error handler that ignores every error. A console program
// gets none from JUCE, and without a window manager some atoms JUCE asks for
// are missing: Xlib's default handler would end the process.
void ignoreXErrors();

}
