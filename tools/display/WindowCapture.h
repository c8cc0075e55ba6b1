#pragma once

#include <optional>
#include <string>

#include "tools/display/PngWriter.h"

struct _XDisplay;

namespace qw::display {

// Reads windows of the X server on $DISPLAY through a connection of its own
// (no toolkit): where a window lies, and what it shows.
class WindowCapture
{
public:
    WindowCapture();
    ~WindowCapture();
    WindowCapture(WindowCapture const&) = delete;
    WindowCapture& operator=(WindowCapture const&) = delete;

    bool available() const { return display != nullptr; }

    struct Geometry
    {
        int rootX = 0, rootY = 0; // top-left in root-window coordinates
        int width = 0, height = 0;
        bool viewable = false;    // mapped, and every ancestor too
    };
    std::optional<Geometry> geometry(unsigned long window) const;

    // The deepest descendant of `window` (the first one found at the greatest
    // depth), or `window` itself when it has no children. A plug-in's view is
    // its own X window embedded in the host's.
    unsigned long deepestDescendant(unsigned long window) const;

    // What the window shows on screen now, children included (XGetImage).
    std::optional<RgbImage> capture(unsigned long window, std::string& error) const;

private:
    ::_XDisplay* display = nullptr;
};

}
