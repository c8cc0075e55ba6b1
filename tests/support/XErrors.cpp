// Without a window manager some of the atoms the framework sets on its windows
// do not exist, and Xlib's default handler would end the test process on the
// error. Installed before main, so before any window exists.
#include <X11/Xlib.h>

namespace {

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

const bool installed = (XSetErrorHandler(ignoreXErrors), true);

}
