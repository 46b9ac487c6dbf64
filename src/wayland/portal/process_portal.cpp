// The process's portal session on the real links.
#include "wayland/portal/process_portal.h"

#include <chrono>

#include "wayland/portal/sdbus_portal.h"
#include "wayland/portal/wayland_keyboard.h"

// Builds the links before the session that refers to them, once; the stop of the first call is
// kept and later ones are ignored.
portalSession& processPortalSession(const std::atomic<bool>& stop) {
  static sdbusPortal link;
  static waylandKeyboard layout;
  static portalSession session(
      link, layout, [] { return std::chrono::steady_clock::now(); }, stop);
  return session;
}
