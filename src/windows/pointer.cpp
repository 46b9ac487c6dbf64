// The Windows pointer operations.
#include "windows/pointer.h"

#include <array>
#include <utility>

#include "windows/reach.h"
#include "windows/records.h"
#include "windows/send_inputs.h"

namespace {

// The pixel a coordinate in [0, 1] addresses; w - 1 keeps x = 1 on the last pixel column
// rather than one past it.
std::pair<int, int> pixelAt(user32Binding& user32, double x, double y) {
  const screenDimensions screen = screenSize(user32);
  return {truncateToInt32((screen.width - 1.0) * x), truncateToInt32((screen.height - 1.0) * y)};
}

}  // namespace

screenDimensions screenSize(user32Binding& user32) {
  // Both are asked every time: the screen may change while the process runs.
  int width = user32.getSystemMetrics(smCxScreen);
  int height = user32.getSystemMetrics(smCyScreen);
  if (width == 0) {
    width = 1920;
  }
  if (height == 0) {
    height = 1080;
  }
  return {width, height};
}

std::error_code winMove(user32Binding& user32, double x, double y, const std::string&) {
  // On the secure desktop or the lock screen both ways below are refused; known first.
  if (const std::error_code error = checkInputDesktop(user32)) {
    return error;
  }
  const auto [px, py] = pixelAt(user32, x, y);
  if (user32.setCursorPos(px, py)) {
    return {};
  }
  // SetCursorPos can be refused (a desktop switch since the check, a process without
  // WINSTA_WRITEATTRIBUTES); an absolute move record reaches the same place through the input
  // stream. A clipped cursor is no such case: SetCursorPos moves it to the nearest point inside
  // the clip. The record's coordinates are absCoord's.
  const std::array records{mouseInput(x, y, mouseeventfMove, 0)};
  return sendInputs(user32, records);
}

std::uint32_t buttonFlags(const std::string& button, bool down) noexcept {
  if (button == "right") {
    return down ? mouseeventfRightDown : mouseeventfRightUp;
  }
  if (button == "middle") {
    return down ? mouseeventfMiddleDown : mouseeventfMiddleUp;
  }
  return down ? mouseeventfLeftDown : mouseeventfLeftUp;
}

std::error_code winButton(user32Binding& user32, double x, double y, const std::string& button,
                          bool down, std::int64_t) {
  // A release always goes, so that no button stays held whatever is under the pointer now.
  // A press goes to the window under the pixel it moves to, which must be reachable.
  if (down) {
    const auto [px, py] = pixelAt(user32, x, y);
    if (const std::error_code error = checkReachAtPoint(user32, px, py)) {
      return error;
    }
  }
  // MOUSEEVENTF_MOVE with ABSOLUTE puts the pointer at (x, y) in the same event as the press.
  const std::array records{mouseInput(x, y, buttonFlags(button, down) | mouseeventfMove, 0)};
  return sendInputs(user32, records);
}

std::error_code winReleaseButton(user32Binding& user32, const std::string& button) {
  const std::array records{mouseInputInPlace(buttonFlags(button, false))};
  return sendInputs(user32, records);
}

std::error_code winWheel(user32Binding& user32, double x, double y, double deltaY) {
  // A browser's deltaY is positive downwards, a wheel's amount positive away from the user;
  // 1.2 turns 100 pixels into one notch of 120 units.
  const auto [px, py] = pixelAt(user32, x, y);
  if (const std::error_code error = checkReachAtPoint(user32, px, py)) {
    return error;
  }
  std::int32_t amount = truncateToInt32(-deltaY * 1.2);
  if (amount == 0) {
    amount = deltaY > 0 ? -1 : 1;
  }
  const std::array records{
      mouseInput(x, y, mouseeventfWheel | mouseeventfMove, static_cast<std::uint32_t>(amount))};
  return sendInputs(user32, records);
}
