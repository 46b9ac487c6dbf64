// The Linux build's platform backend: the session's input paths in the order they are tried on
// each event that finds none open. An X11 session stays on XTEST; a Wayland session whose
// compositor offers the wlroots virtual devices gets them; any other Wayland session whose
// session bus has the RemoteDesktop portal (GNOME, KDE) goes through the portal.
// Nothing connects before the first event.
#include "input/backend.h"
#include "input/dispatcher.h"
#include "input/errors.h"
#include "wayland/input_paths.h"
#include "wayland/install.h"
#include "wayland/portal/portal_backend.h"
#include "wayland/portal/process_portal.h"
#include "wayland/wlr_compositor.h"
#include "x11/session.h"

namespace {

inputPath x11Path() {
  // The X11 operations open, and after a loss reopen, their own connection.
  return {"x11", [] { return x11SessionReachable() ? std::error_code{} : errInjectionUnsupported; },
          [] { return true; }, x11SessionBackend()};
}

inputPath wlrootsPath() {
  waylandCompositor& compositor = systemWaylandCompositor();
  static virtualKeyboard keyboard(compositor);
  return {"wlroots", [] { return keyboard.prepare(); },
          [&compositor] { return compositor.connected(); },
          wlrootsOperations(compositor, keyboard, processDispatcher().stopFlag())};
}

inputPath portalPath() {
  portalSession& session = processPortalSession(processDispatcher().stopFlag());
  return {"portal", [&session] { return portalOpen(session); },
          [&session] { return session.engaged(); }, portalBackend(session)};
}

}  // namespace

void installPlatformBackend() {
  static inputPathChooser chooser({x11Path(), wlrootsPath(), portalPath()});
  installBackend(chooser.backend());
}
