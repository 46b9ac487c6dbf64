// The X11 keyboard operations: chords by keysym on the current keymap, and text, with the
// characters no key produces typed through keycodes the keymap leaves empty.
#pragma once

#include <atomic>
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

// Empty keycodes bound for a moment to the symbols no key produces. A client reads a key's
// symbol when it handles the key event, which may be a while after the server delivered it, so
// a keycode keeps its symbol from its key event until the server has delivered every event so
// far and spareSettle has passed. Meanwhile the other keycodes of the ring take the next
// symbols; when all of them have been used since the last wait, the next binding waits. Every
// borrowed keycode is emptied again by restore, at the latest when the object ends, and is
// listed on the server (xServer::listBorrowed) while it is bound, so that a helper killed in
// the middle leaves the next one a way to empty it. Used from the input thread only, like
// everything that reaches the X server.
class spareKeycodes {
 public:
  spareKeycodes(xServer& server, const std::vector<std::uint8_t>& empty);
  ~spareKeycodes();
  spareKeycodes(const spareKeycodes&) = delete;
  spareKeycodes& operator=(const spareKeycodes&) = delete;

  // A keycode that types keysym now, to be pressed before the next bind: one already bound to
  // it, or the next of the ring. x11Errc::noSpareKeycode when the keymap has no empty keycode.
  std::error_code bind(std::uint32_t keysym, std::uint8_t& keycode);
  // Empties every borrowed keycode once its key events are delivered and read.
  std::error_code restore();

 private:
  struct slot {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;
    bool pressed = false;  // typed with since the last wait, so its symbol must stay
  };
  // Waits until the server has delivered what was typed, and the clients have read it.
  std::error_code settle();
  // The keycodes bound now, with their symbols.
  std::vector<borrowedKey> borrowed() const;

  xServer& server_;
  std::vector<slot> slots_;
  std::size_t next_ = 0;  // the ring's position
};

// stop is the dispatcher's stop flag: once it is set, a text ends at the next stroke, with every
// key it pressed released and every borrowed keycode emptied, and answers
// std::errc::operation_canceled. A chord is too short to need it.
std::error_code x11Key(xServer& server, const std::vector<std::string>& keys,
                       const std::atomic<bool>& stop);
std::error_code x11Text(xServer& server, const std::string& text, const std::atomic<bool>& stop);
