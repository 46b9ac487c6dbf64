// The display's internal lock, which Xlib's public header does not reach.
#pragma once

#include <X11/Xlib.h>

// Takes the internal lock of display, as Xlib's own calls do on entry (LockDisplay).
void lockDisplayInternally(Display* display);
