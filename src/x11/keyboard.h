// The X11 keyboard operations: chords by keysym on the current keymap, and text, with the
// characters no key produces typed through keycodes the keymap leaves empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "x11/x_server.h"

// How many empty keycodes one event borrows at most, in turn.
inline constexpr std::size_t spareRingSize = 8;
// How long other clients get to read a borrowed keycode's symbol after the server delivered
// its key events, before the keycode is bound to another symbol or emptied again.
inline constexpr std::chrono::milliseconds spareSettle{25};

// Empty keycodes bound for a moment to the symbols no key produces. Each keycode of the ring
// keeps its symbol while the others are used; going round again waits until the server has
// delivered every key event so far and spareSettle has passed, since a client reads a key's
// symbol when it handles the key event, which may be later. Everything borrowed is emptied
// again by restore, at the latest when the object ends.
class spareKeycodes {
 public:
  spareKeycodes(xServer& server, const std::vector<std::uint8_t>& empty);
  ~spareKeycodes();
  spareKeycodes(const spareKeycodes&) = delete;
  spareKeycodes& operator=(const spareKeycodes&) = delete;

  // A keycode that types keysym now: one already bound to it, or the next of the ring.
  // x11Errc::noSpareKeycode when the keymap has no empty keycode.
  std::error_code bind(std::uint32_t keysym, std::uint8_t& keycode);
  // Empties every borrowed keycode once its key events are delivered and read.
  std::error_code restore();

 private:
  struct slot {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;
  };
  xServer& server_;
  std::vector<slot> slots_;
  std::size_t bound_ = 0;  // bindings made, the ring's position
};

std::error_code x11Key(xServer& server, const std::vector<std::string>& keys);
std::error_code x11Text(xServer& server, const std::string& text);
