// The two links the portal path talks through: the RemoteDesktop portal on the session bus,
// and the helper's own Wayland connection, which gives the keyboard layout and tells that
// the compositor is still there. Both are interfaces so that the session logic is tested
// against fakes; the real ones are sdbus_portal.h and wayland_keyboard.h.
#pragma once

#include <cstdint>
#include <system_error>

struct xkb_keymap;

// Where the portal's consent stands for the session asked for last.
enum class consentState {
  none,     // nothing asked, or the session is gone
  pending,  // Start was sent and its dialog has not been answered
  granted,  // the user shared the screen with remote interaction
  refused,  // the user cancelled, or the portal ended the request
};

// The stream that absolute pointer motion addresses, in its own pixels.
struct portalStream {
  std::uint32_t node = 0;
  int width = 0;
  int height = 0;
};

class portalLink {
 public:
  virtual ~portalLink() = default;
  // True when the session bus has org.freedesktop.portal.Desktop with the RemoteDesktop
  // interface, for keyboard and pointer.
  virtual bool offered() = 0;
  // CreateSession, SelectDevices (keyboard, pointer), a ScreenCast SelectSources for one
  // monitor, each waited for with a bound; then Start, whose answer comes later, from the
  // dialog. On success the state is pending.
  virtual std::error_code ask() = 0;
  // Takes in what the bus delivered since the last call, without waiting, and tells where
  // the session stands; a Closed signal of the session makes it none.
  virtual consentState poll() = 0;
  // The stream of the granted session.
  virtual portalStream stream() const = 0;
  // Closes the session, granted or not, and forgets it.
  virtual void close() = 0;

  virtual std::error_code pointerMotionAbsolute(double x, double y) = 0;
  // button is an evdev code (BTN_LEFT ...).
  virtual std::error_code pointerButton(std::int32_t button, bool pressed) = 0;
  // steps > 0 scrolls down, in notches of the vertical axis.
  virtual std::error_code pointerAxisDiscrete(std::int32_t steps) = 0;
  virtual std::error_code keyboardKeysym(std::uint32_t keysym, bool pressed) = 0;
};

class keyboardLayout {
 public:
  virtual ~keyboardLayout() = default;
  // Connects when not connected, and takes in what the compositor sent since: a new keymap,
  // or the end of the connection, after which it connects again at once. Fails with
  // portalErrc::compositorGone when no compositor answers.
  virtual std::error_code refresh() = 0;
  // The layout the compositor types with, valid until the next refresh; never null after a
  // successful refresh.
  virtual xkb_keymap* keymap() const = 0;
  // Counts the connections made so far: a session granted on an earlier connection belongs to
  // a compositor that has gone, whatever the portal still answers.
  virtual std::uint64_t connection() const = 0;
};
