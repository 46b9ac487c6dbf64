// The process's connection to the X server named by DISPLAY, through Xlib (Linux build only).
#pragma once

#include "x11/x_server.h"

// The one connection of the process, opened on first use. Used from the input thread only
// (input/dispatcher.h): it and its state (the connection that Xlib's handlers report to) take
// no lock.
xServer& systemXServer();
