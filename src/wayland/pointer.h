// The wlroots path's pointer operations: moves, buttons and the wheel on the virtual pointer.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "wayland/compositor.h"

// The evdev code of a button name: "middle" BTN_MIDDLE, "right" BTN_RIGHT, any other BTN_LEFT.
std::uint32_t evdevButton(const std::string& button) noexcept;

// The wheel's discrete steps for deltaY: the X11 backend's notches, positive downwards as
// Wayland counts them.
std::int32_t wheelSteps(double deltaY) noexcept;

// The axis value of one wheel step, as a mouse wheel's notch gives it in wlroots.
inline constexpr double axisValuePerStep = 15.0;

std::error_code wlrMove(waylandCompositor& compositor, double x, double y);
std::error_code wlrButton(waylandCompositor& compositor, double x, double y,
                          const std::string& button, bool down);
std::error_code wlrWheel(waylandCompositor& compositor, double x, double y, double deltaY);
// Releases button wherever the pointer is, without moving it.
std::error_code wlrReleaseButton(waylandCompositor& compositor, const std::string& button);
