// Start-up of the X11 backend.
#pragma once

#include <atomic>

#include "x11/x_server.h"

// Fills the backend slots with the X11 operations on server, which must outlive them. stop is
// the dispatcher's stop flag (inputDispatcher::stopFlag), at which a text under way stops.
void installX11Backend(xServer& server, const std::atomic<bool>& stop);
