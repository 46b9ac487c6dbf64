// The portal path's six operations on one remote desktop session, asked for on the first event
// and kept for the helper's life, or until the desktop ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "wayland/portal/consent_throttle.h"
#include "wayland/portal/portal_link.h"

class portalSession {
 public:
  using clockFunction = std::function<consentThrottle::clock::time_point()>;
  // The links and stop (the dispatcher's stop flag, at which a text under way stops) must
  // outlive the session. Nothing is connected here.
  portalSession(portalLink& link, keyboardLayout& layout, clockFunction now,
                const std::atomic<bool>& stop);

  // True when the desktop offers the portal; asked only by an event that finds no session.
  bool offered();
  // True while a session is granted or its dialog is open.
  bool engaged() const noexcept { return engaged_; }

  std::error_code move(double x, double y);
  std::error_code button(double x, double y, const std::string& button, bool down);
  std::error_code wheel(double x, double y, double deltaY);
  std::error_code keys(const std::vector<std::string>& keys);
  std::error_code text(const std::string& text);
  // Releases button without moving the pointer.
  std::error_code releaseButton(const std::string& button);

 private:
  // Makes sure a granted session is there: errAccessibilityDenied while the dialog is open or
  // after a refusal until the next dialog may be shown, which this call then opens.
  std::error_code ready();
  // Forgets the session after a call the portal refused: the next event asks again.
  std::error_code dropOnFailure(std::error_code err);
  std::error_code moveTo(double x, double y);
  std::error_code typeText(const std::string& text);
  std::error_code pressKeysyms(const std::vector<std::uint32_t>& keysyms);

  portalLink& link_;
  keyboardLayout& layout_;
  clockFunction now_;
  const std::atomic<bool>& stop_;
  consentThrottle throttle_;
  bool engaged_ = false;
  std::uint64_t askedOn_ = 0;  // the Wayland connection the session was asked on
};
