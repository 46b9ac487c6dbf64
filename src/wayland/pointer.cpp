// The wlroots path's pointer operations.
#include "wayland/pointer.h"

#include <linux/input-event-codes.h>

#include "x11/pointer.h"

namespace {

// Puts the pointer on the pixel of (x, y) in the pointer's output: the position and the extent
// are in the output's logical pixels, so position / extent lands on that pixel exactly.
std::error_code moveTo(waylandCompositor& compositor, double x, double y) {
  outputSize output;
  if (const std::error_code err = compositor.pointerOutput(output)) {
    return err;
  }
  compositor.motionAbsolute(static_cast<std::uint32_t>(pixelFor(x, 0, output.width)),
                            static_cast<std::uint32_t>(pixelFor(y, 0, output.height)),
                            static_cast<std::uint32_t>(output.width),
                            static_cast<std::uint32_t>(output.height));
  compositor.frame();
  return {};
}

}  // namespace

std::uint32_t evdevButton(const std::string& button) noexcept {
  if (button == "middle") {
    return BTN_MIDDLE;
  }
  if (button == "right") {
    return BTN_RIGHT;
  }
  return BTN_LEFT;
}

std::int32_t wheelSteps(double deltaY) noexcept {
  const wheelTurn turn = wheelNotches(deltaY);
  // Button 4 is the wheel turned up, away from the user: negative on Wayland's vertical axis.
  return turn.button == 4 ? -turn.notches : turn.notches;
}

std::error_code wlrMove(waylandCompositor& compositor, double x, double y) {
  // A held button needs nothing here: the compositor knows it is down and makes the move a drag.
  if (std::error_code err = compositor.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(compositor, x, y)) {
    return err;
  }
  return compositor.sync();
}

std::error_code wlrButton(waylandCompositor& compositor, double x, double y,
                          const std::string& button, bool down) {
  // Wayland clients count a double click themselves, from two clicks close in time and place.
  if (std::error_code err = compositor.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(compositor, x, y)) {
    return err;
  }
  compositor.button(evdevButton(button), down);
  compositor.frame();
  return compositor.sync();
}

std::error_code wlrWheel(waylandCompositor& compositor, double x, double y, double deltaY) {
  if (std::error_code err = compositor.connect()) {
    return err;
  }
  if (std::error_code err = moveTo(compositor, x, y)) {
    return err;
  }
  const std::int32_t steps = wheelSteps(deltaY);
  compositor.wheelSteps(axisValuePerStep * steps, steps);
  compositor.frame();
  return compositor.sync();
}

std::error_code wlrReleaseButton(waylandCompositor& compositor, const std::string& button) {
  if (std::error_code err = compositor.connect()) {
    return err;
  }
  compositor.button(evdevButton(button), false);
  compositor.frame();
  return compositor.sync();
}
