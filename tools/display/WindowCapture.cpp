/*
 * Queries and grabs X windows over a Display connection opened at construction and closed at
 * destruction. geometry reads a window's size, map state and position on the root window; capture
 * uses it to refuse windows that are not viewable, then reads the pixels with XGetImage and turns
 * each into 8-bit RGB by way of the image's channel masks. deepestDescendant walks the window tree
 * recursively to find the innermost window.
 */
#include "tools/display/WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qw::display {

WindowCapture::WindowCapture()
    : display(XOpenDisplay(nullptr))
{
}

WindowCapture::~WindowCapture()
{
    if (display != nullptr)
        XCloseDisplay(display);
}

std::optional<WindowCapture::Geometry> WindowCapture::geometry(unsigned long window) const
{
    if (display == nullptr)
        return std::nullopt;
    XWindowAttributes attributes {};
    // A zero status means the attributes could not be read.
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return std::nullopt;
    Geometry g;
    g.width = attributes.width;
    g.height = attributes.height;
    g.viewable = attributes.map_state == IsViewable;
    Window child = 0;
    // Translating the window's own (0, 0) into root coordinates gives its place on screen however
    // deeply it is nested.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &g.rootX, &g.rootY, &child))
        return std::nullopt;
    return g;
}

namespace {

// Depth first; best changes only on a strictly greater depth, so among windows at the same depth
// the first one found wins.
void deepest(Display* display, Window window, int depth, Window& best, int& bestDepth)
{
    if (depth > bestDepth)
    {
        best = window;
        bestDepth = depth;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // When the tree cannot be queried the window is treated as a leaf.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned i = 0; i < count; ++i)
        deepest(display, children[i], depth + 1, best, bestDepth);
    // XQueryTree allocates the list of children, freed here after the recursion.
    if (children != nullptr)
        XFree(children);
}

// Counts trailing zero bits: 0xff0000 gives 16, and a zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}

unsigned long WindowCapture::deepestDescendant(unsigned long window) const
{
    // Without a display the window itself is returned.
    Window best = window;
    int bestDepth = 0;
    if (display != nullptr)
        deepest(display, window, 0, best, bestDepth);
    return best;
}

std::optional<RgbImage> WindowCapture::capture(unsigned long window, std::string& error) const
{
    auto const g = geometry(window);
    // Also covers a missing display, for which geometry returns nothing.
    if (!g || g->width <= 0 || g->height <= 0 || !g->viewable)
    {
        error = "the window is not on screen";
        return std::nullopt;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(g->width),
                              static_cast<unsigned>(g->height), AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        error = "XGetImage failed";
        return std::nullopt;
    }
    RgbImage out;
    out.width = g->width;
    out.height = g->height;
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
    // Shifts and masks are worked out once for the whole image.
    int const shifts[3] = { shiftOf(image->red_mask), shiftOf(image->green_mask), shiftOf(image->blue_mask) };
    unsigned long const masks[3] = { image->red_mask, image->green_mask, image->blue_mask };
    auto* p = out.pixels.data();
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            unsigned long const pixel = XGetPixel(image, x, y);
            for (int c = 0; c < 3; ++c)
            {
                // top is the channel's largest value, and v * 255 / top scales it to 0..255: for a
                // 5-bit channel top is 31, so 31 gives 255 and 16 gives 131; a zero mask gives 0.
                unsigned long const top = masks[c] >> shifts[c];
                unsigned long const v = (pixel & masks[c]) >> shifts[c];
                *p++ = static_cast<std::uint8_t>(top == 0 ? 0 : v * 255 / top);
            }
        }
    // Frees the image and its pixel data.
    XDestroyImage(image);
    return out;
}

}
