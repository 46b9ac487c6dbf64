// The X11 backend's operations, each inside a SIGPIPE guard.
#include "x11/install.h"

#include <cstdint>
#include <string>
#include <vector>

#include "input/backend.h"
#include "x11/keyboard.h"
#include "x11/pointer.h"
#include "x11/sigpipe_guard.h"

inputBackend x11Operations(xServer& server, const std::atomic<bool>& stop) {
  // No connection is opened here: the first event opens it. So start-up never waits for an X
  // server, a helper started before the desktop's X server works once it is there, and a
  // machine without a desktop never touches X.
  inputBackend backend;
  backend.injectMove = [&server](double x, double y, const std::string& button) {
    const sigpipeGuard guard;
    return x11Move(server, x, y, button);
  };
  backend.injectButton = [&server](double x, double y, const std::string& button, bool down,
                                   std::int64_t count) {
    const sigpipeGuard guard;
    return x11Button(server, x, y, button, down, count);
  };
  backend.injectWheel = [&server](double x, double y, double deltaY) {
    const sigpipeGuard guard;
    return x11Wheel(server, x, y, deltaY);
  };
  backend.injectKeys = [&server, &stop](const std::vector<std::string>& keys) {
    const sigpipeGuard guard;
    return x11Key(server, keys, stop);
  };
  backend.injectText = [&server, &stop](const std::string& text) {
    const sigpipeGuard guard;
    return x11Text(server, text, stop);
  };
  backend.releaseButton = [&server](const std::string& button) {
    const sigpipeGuard guard;
    return x11ReleaseButton(server, button);
  };
  return backend;
}
