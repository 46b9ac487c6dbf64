// A look at a local X server before Xlib connects to it: a server that accepts connections and
// never answers (stopped, hung) would keep XOpenDisplay waiting for ever, with no descriptor
// yet that anything could shut down.
#pragma once

#include <chrono>

#include "x11/display_address.h"

enum class probeResult {
  answered,     // the server answered a connection set-up
  silent,       // it took the connection, or kept it waiting, and said nothing in time
  unreachable,  // nothing to connect to: Xlib may still try TCP, and reports the rest itself
};

// Connects to the display's sockets in Xlib's order, sends a set-up request and waits at most
// `wait` in all for the first bytes of the answer.
probeResult probeXServer(const localDisplay& where, std::chrono::milliseconds wait);
