// The session test on DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE.
#include "x11/session.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

bool x11SessionReachable(const char* display, const char* waylandDisplay,
                         const char* sessionType) noexcept {
  if (!isSet(display) || isSet(waylandDisplay)) {
    return false;
  }
  return sessionType == nullptr || std::strcmp(sessionType, "wayland") != 0;
}

bool x11SessionReachable() noexcept {
  return x11SessionReachable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                             std::getenv("XDG_SESSION_TYPE"));
}
