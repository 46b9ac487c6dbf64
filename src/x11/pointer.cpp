// The X11 pointer operations.
#include "x11/pointer.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Puts the pointer on the pixel of (x, y) in the primary monitor.
std::error_code moveTo(xServer& server, double x, double y) {
  screenRect monitor;
  if (const std::error_code err = server.primaryMonitor(monitor)) {
    return err;
  }
  server.fakeMotion(pixelFor(x, monitor.x, monitor.width), pixelFor(y, monitor.y, monitor.height));
  return {};
}

}  // namespace

int pixelFor(double fraction, int origin, int size) noexcept {
  // The same formula as the Windows move; a monitor never has fewer than one pixel.
  return origin + static_cast<int>((std::max(size, 1) - 1.0) * fraction);
}

unsigned buttonNumber(const std::string& button) noexcept {
  if (button == "middle") {
    return 2;
  }
  if (button == "right") {
    return 3;
  }
  return 1;
}

wheelTurn wheelNotches(double deltaY) noexcept {
  // The wheel amount of the Windows backend: -1.2 × deltaY in units of which 120 make a
  // notch, at least one unit. The core protocol knows only whole notches, one click of button
  // 4 or 5 each, and no part of one: the rest is dropped, and a turn of less than a notch
  // still scrolls one, so that every turn the user made does something.
  auto amount = static_cast<std::int32_t>(-deltaY * 1.2);
  if (amount == 0) {
    amount = deltaY > 0 ? -1 : 1;
  }
  return {amount > 0 ? 4u : 5u, std::max(std::abs(amount) / 120, 1)};
}

std::error_code x11Move(xServer& server, double x, double y, const std::string&) {
  // A held button needs nothing here: the server knows it is down and makes the move a drag.
  if (std::error_code err = server.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(server, x, y)) {
    return err;
  }
  return server.sync();
}

std::error_code x11Button(xServer& server, double x, double y, const std::string& button, bool down,
                          std::int64_t) {
  // X clients count a double click themselves, from two clicks close in time and place.
  if (std::error_code err = server.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(server, x, y)) {
    return err;
  }
  server.fakeButton(buttonNumber(button), down);
  return server.sync();
}

std::error_code x11Wheel(xServer& server, double x, double y, double deltaY) {
  if (std::error_code err = server.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(server, x, y)) {
    return err;
  }
  const wheelTurn turn = wheelNotches(deltaY);
  for (int i = 0; i < turn.notches; ++i) {
    server.fakeButton(turn.button, true);
    server.fakeButton(turn.button, false);
  }
  return server.sync();
}

std::error_code x11ReleaseButton(xServer& server, const std::string& button) {
  if (std::error_code err = server.connect()) {
    return err;
  }
  server.fakeButton(buttonNumber(button), false);
  return server.sync();
}
