// The process's connection to the X server named by DISPLAY, through Xlib (Linux build only).
#pragma once

#include "x11/x_server.h"

// The one connection of the process, opened on first use. Not safe for concurrent calls: the
// dispatcher makes one at a time.
xServer& systemXServer();
