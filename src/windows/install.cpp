// Start-up of the Windows backend.
#include "windows/install.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/backend.h"
#include "windows/keyboard.h"
#include "windows/pointer.h"

void installWindowsBackend(user32Binding& user32, const std::atomic<bool>& stop) {
  // Physical pixels: without DPI awareness a scaled display would report, and SetCursorPos
  // would take, virtualised coordinates. Systems older than Windows 10 lack the context call
  // and have only the process-wide one. Their results change nothing here.
  if (user32.findSetProcessDpiAwarenessContext()) {
    static_cast<void>(user32.setProcessDpiAwarenessContext(dpiAwarenessContextPerMonitorAwareV2));
  } else {
    static_cast<void>(user32.setProcessDPIAware());
  }

  // The key tables are compile-time constants, so they are complete before this runs.
  inputBackend backend;
  backend.injectMove = [&user32](double x, double y, const std::string& button) {
    return winMove(user32, x, y, button);
  };
  backend.injectButton = [&user32](double x, double y, const std::string& button, bool down,
                                   std::int64_t count) {
    return winButton(user32, x, y, button, down, count);
  };
  backend.injectWheel = [&user32](double x, double y, double deltaY) {
    return winWheel(user32, x, y, deltaY);
  };
  backend.injectKeys = [&user32](const std::vector<std::string>& keys) {
    return winKey(user32, keys);
  };
  backend.injectText = [&user32, &stop](const std::string& text) {
    return winText(user32, text, stop);
  };
  backend.releaseButton = [&user32](const std::string& button) {
    return winReleaseButton(user32, button);
  };
  installBackend(std::move(backend));
}
