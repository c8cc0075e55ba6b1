/*
 * Replaces Xlib's error handler with one that ignores every error.
 */
#include "tools/host/XErrors.h"

#include <X11/Xlib.h>

namespace qw::host {

namespace {

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

}

void ignoreXErrors()
{
    XSetErrorHandler(ignoreError);
}

}
