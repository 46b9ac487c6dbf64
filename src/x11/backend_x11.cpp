// The X11 session's operations on the process's X connection, for the Linux build's platform
// backend, which chooses them in an X11 session.
#include "input/backend.h"
#include "input/dispatcher.h"
#include "x11/install.h"
#include "x11/session.h"
#include "x11/xlib_server.h"

inputBackend x11SessionBackend() {
  // installX11Backend fills the process's slots; the platform backend puts its own there
  // afterwards, so the X11 operations are taken from them before that.
  installX11Backend(systemXServer(), processDispatcher().stopFlag());
  return installedBackend();
}
