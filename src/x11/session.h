// Whether the desktop session is one that XTEST input reaches, from the environment alone, and
// the operations that reach it.
#pragma once

#include "input/backend.h"

// True for an X11 session: DISPLAY names a display and nothing says the session is Wayland.
// Under Wayland, XWayland offers XTEST too, but its events reach only X11 windows, so a
// success would be reported for input that the session's own windows never get. Null
// arguments stand for unset variables.
bool x11SessionReachable(const char* display, const char* waylandDisplay,
                         const char* sessionType) noexcept;

// The same question about the process's environment.
bool x11SessionReachable() noexcept;

// The X11 operations on the process's one X connection (backend_x11.cpp, in the Xlib part of
// the backend), which connects on the first event.
inputBackend x11SessionBackend();
