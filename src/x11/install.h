// The X11 backend's operations.
#pragma once

#include <atomic>

#include "input/backend.h"
#include "x11/x_server.h"

// The X11 operations on server, which must outlive them. stop is the dispatcher's stop flag
// (inputDispatcher::stopFlag), at which a text under way stops.
inputBackend x11Operations(xServer& server, const std::atomic<bool>& stop);
