// The one seam through which the wlroots path reaches the compositor: a connection with a
// virtual pointer and a virtual keyboard, the pointer's output and the seat's keymap. The Linux
// build passes the libwayland connection (wlr_compositor.h); tests pass a recording fake.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

// The logical size of the output the virtual pointer moves on.
struct outputSize {
  int width = 0;
  int height = 0;
};

// Requests are queued and sent in order; a failure reaches the caller at the next sync. Every
// operation of the backend starts with connect and ends with sync. The methods are virtual so
// that tests can record and fail them.
class waylandCompositor {
 public:
  virtual ~waylandCompositor() = default;

  // Makes sure one connection is open, with the helper's virtual pointer and keyboard, opening
  // a fresh one when there is none or the last one was lost. errInjectionUnsupported when
  // WAYLAND_DISPLAY names no compositor, or one without the two virtual device managers.
  virtual std::error_code connect() = 0;
  // Whether a connection is open and not known to be lost.
  virtual bool connected() const = 0;
  // Counts the connections opened so far: what a caller knew of the last one (the keymap it
  // uploaded) is void once this changes.
  virtual std::uint64_t connectionNumber() const = 0;
  // The output the virtual pointer was made on.
  virtual std::error_code pointerOutput(outputSize& out) = 0;
  // The seat's own keymap as XKB text, as its keyboard announced it when the connection opened;
  // empty when the seat has no keyboard.
  virtual std::string seatKeymap() = 0;

  // zwlr_virtual_pointer_v1: absolute motion in the output's extent, a button (evdev code), the
  // wheel (a source and discrete steps on the vertical axis), and the frame that ends a group.
  virtual void motionAbsolute(std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                              std::uint32_t yExtent) = 0;
  virtual void button(std::uint32_t code, bool down) = 0;
  virtual void wheelSteps(double value, std::int32_t steps) = 0;
  virtual void frame() = 0;

  // zwp_virtual_keyboard_v1: a keymap (XKB text), a key (evdev code, the XKB keycode less 8)
  // and the modifier state, which the compositor does not derive from the keys of a virtual
  // keyboard.
  virtual void keymap(const std::string& text) = 0;
  virtual void key(std::uint32_t evdevCode, bool down) = 0;
  virtual void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                         std::uint32_t group) = 0;

  // Waits until the compositor has handled every request so far; the lost connection or a
  // compositor that does not answer in time.
  virtual std::error_code sync() = 0;
};
