// Kept apart: Xlib's internals header defines macros (min, max) that the standard headers of
// other files would trip over.
#include "x11/xlib_display_lock.h"

#include <X11/Xlibint.h>

void lockDisplayInternally(Display* display) { LockDisplay(display); }
