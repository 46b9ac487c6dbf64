// The Linux build's platform backend: the X11 operations on the process's X connection, and
// in a session that XTEST does not reach, the RemoteDesktop portal.
#include "input/backend.h"
#include "input/dispatcher.h"
#include "input/errors.h"
#include "wayland/portal/portal_backend.h"
#include "wayland/portal/process_portal.h"
#include "x11/install.h"
#include "x11/session.h"
#include "x11/xlib_server.h"

void installPlatformBackend() {
  const std::atomic<bool>& stop = processDispatcher().stopFlag();
  installX11Backend(systemXServer(), stop);
  const inputBackend x11 = installedBackend();
  const inputBackend portal = portalBackend(processPortalSession(stop));
  inputBackend backend;
  backend.injectMove = [x11, portal](double x, double y, const std::string& held) {
    return x11SessionReachable() ? x11.injectMove(x, y, held) : portal.injectMove(x, y, held);
  };
  backend.injectButton = [x11, portal](double x, double y, const std::string& button, bool down,
                                       std::int64_t count) {
    return x11SessionReachable() ? x11.injectButton(x, y, button, down, count)
                                 : portal.injectButton(x, y, button, down, count);
  };
  backend.injectWheel = [x11, portal](double x, double y, double deltaY) {
    return x11SessionReachable() ? x11.injectWheel(x, y, deltaY) : portal.injectWheel(x, y, deltaY);
  };
  backend.injectKeys = [x11, portal](const std::vector<std::string>& keys) {
    return x11SessionReachable() ? x11.injectKeys(keys) : portal.injectKeys(keys);
  };
  backend.injectText = [x11, portal](const std::string& text) {
    return x11SessionReachable() ? x11.injectText(text) : portal.injectText(text);
  };
  backend.releaseButton = [x11, portal](const std::string& button) {
    return x11SessionReachable() ? x11.releaseButton(button) : portal.releaseButton(button);
  };
  installBackend(backend);
}
