// The Windows pointer operations: screen size, move, button and wheel.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "windows/user32.h"

struct screenDimensions {
  int width;
  int height;
  friend bool operator==(const screenDimensions&, const screenDimensions&) = default;
};

// The primary screen in pixels, asked anew on every call; a dimension the system reports as
// 0 becomes 1920 (width) or 1080 (height), each on its own.
screenDimensions screenSize(user32Binding& user32);

// Installed as injectMove. SetCursorPos to the pixel; when that fails, one absolute move
// record instead. The held button is not needed on Windows.
std::error_code winMove(user32Binding& user32, double x, double y, const std::string& button);

// MOUSEEVENTF_{RIGHT,MIDDLE,LEFT}{DOWN,UP}; any name other than "right" and "middle" is left.
std::uint32_t buttonFlags(const std::string& button, bool down) noexcept;

// Installed as injectButton: one record that moves to (x, y) and presses or releases. The
// click count does not change the record; the dispatcher times the clicks.
std::error_code winButton(user32Binding& user32, double x, double y, const std::string& button,
                          bool down, std::int64_t count);

// Installed as releaseButton: one button-up record without MOUSEEVENTF_MOVE and
// MOUSEEVENTF_ABSOLUTE, so the button goes up where the pointer is and the pointer stays.
std::error_code winReleaseButton(user32Binding& user32, const std::string& button);

// Installed as injectWheel: one record that moves to (x, y) and turns the wheel by
// -deltaY x 1.2 units, at least one unit.
std::error_code winWheel(user32Binding& user32, double x, double y, double deltaY);
