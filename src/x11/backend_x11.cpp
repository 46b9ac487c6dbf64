// The Linux build's platform backend: the X11 operations on the process's X connection.
#include "input/backend.h"
#include "input/dispatcher.h"
#include "x11/install.h"
#include "x11/xlib_server.h"

void installPlatformBackend() {
  installX11Backend(systemXServer(), processDispatcher().stopFlag());
}
