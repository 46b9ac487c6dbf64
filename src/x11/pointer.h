// The X11 pointer operations: moves, buttons and the wheel through XTEST.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "x11/x_server.h"

// The pixel that fraction (0..1) addresses on a monitor side: origin + (size - 1) × fraction,
// truncated, so 1 lands on the last pixel.
int pixelFor(double fraction, int origin, int size) noexcept;

// The X button of a button name: "middle" 2, "right" 3, any other name 1.
unsigned buttonNumber(const std::string& button) noexcept;

// A wheel turn as the X server knows it: a button (4 up, 5 down) clicked notches times.
struct wheelTurn {
  unsigned button = 0;
  int notches = 0;
};
wheelTurn wheelNotches(double deltaY) noexcept;

std::error_code x11Move(xServer& server, double x, double y, const std::string& heldButton);
std::error_code x11Button(xServer& server, double x, double y, const std::string& button, bool down,
                          std::int64_t count);
std::error_code x11Wheel(xServer& server, double x, double y, double deltaY);
// Releases button wherever the pointer is, without moving it.
std::error_code x11ReleaseButton(xServer& server, const std::string& button);
