// The process's connection to the Wayland compositor named by WAYLAND_DISPLAY, through
// libwayland-client, with the wlroots virtual pointer and keyboard (Linux build only).
#pragma once

#include "wayland/compositor.h"

// The one connection of the process, opened on first use. Used from the input thread only
// (input/dispatcher.h), so it takes no lock.
waylandCompositor& systemWaylandCompositor();
