// The wlroots path's operations in backend slots. Each one first makes sure that the
// connection is open and that the keyboard has its keymap, so that the first event of any
// kind makes both virtual devices.
#include "wayland/install.h"

#include <cstdint>
#include <string>
#include <vector>

#include "wayland/pointer.h"

inputBackend wlrootsOperations(waylandCompositor& compositor, virtualKeyboard& keyboard,
                               const std::atomic<bool>& stop) {
  inputBackend backend;
  backend.injectMove = [&compositor, &keyboard](double x, double y, const std::string&) {
    if (std::error_code err = keyboard.prepare()) {
      return err;
    }
    return wlrMove(compositor, x, y);
  };
  backend.injectButton = [&compositor, &keyboard](double x, double y, const std::string& button,
                                                  bool down, std::int64_t) {
    if (std::error_code err = keyboard.prepare()) {
      return err;
    }
    return wlrButton(compositor, x, y, button, down);
  };
  backend.injectWheel = [&compositor, &keyboard](double x, double y, double deltaY) {
    if (std::error_code err = keyboard.prepare()) {
      return err;
    }
    return wlrWheel(compositor, x, y, deltaY);
  };
  backend.injectKeys = [&keyboard, &stop](const std::vector<std::string>& keys) {
    return keyboard.keys(keys, stop);
  };
  backend.injectText = [&keyboard, &stop](const std::string& text) {
    return keyboard.text(text, stop);
  };
  backend.releaseButton = [&compositor](const std::string& button) {
    return wlrReleaseButton(compositor, button);
  };
  return backend;
}
