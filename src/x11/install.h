// Start-up of the X11 backend.
#pragma once

#include "x11/x_server.h"

// Fills the backend slots with the X11 operations on server, which must outlive them.
void installX11Backend(xServer& server);
