// The operations through which dispatch reaches the platform's input injection.
// The platform backend fills them once at start-up, before any server starts; they are only
// read afterwards. Coordinates are fractions 0..1 of the primary screen, top-left origin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

struct inputBackend {
  // Moves the pointer; heldButton is the button currently held down, empty when none.
  std::function<std::error_code(double x, double y, const std::string& heldButton)> injectMove;
  // Presses (down) or releases a button; count is 1, or 2 for the second click of a double.
  std::function<std::error_code(double x, double y, const std::string& button, bool down,
                                std::int64_t count)>
      injectButton;
  // Turns the wheel by deltaY (never zero, within -10000..10000).
  std::function<std::error_code(double x, double y, double deltaY)> injectWheel;
  // Presses and releases a chord of canonical key names, modifiers first.
  std::function<std::error_code(const std::vector<std::string>& keys)> injectKeys;
  // Types UTF-8 text.
  std::function<std::error_code(const std::string& text)> injectText;
  // Releases a held button where the pointer is, without moving it. Used as the process ends
  // with a button still held; a backend without it leaves the slot empty.
  std::function<std::error_code(const std::string& button)> releaseButton;
};

// Replaces the installed operations. Called at start-up, and by tests before they dispatch.
void installBackend(inputBackend backend);

// The installed operations.
const inputBackend& installedBackend();

// Installs the backend of the platform this build targets. Defined once per platform.
void installPlatformBackend();
