// The keycodes the keymap leaves empty, bound for a moment to the symbols no key produces, in
// batches, and emptied again.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "x11/borrowed_record.h"
#include "x11/x_server.h"

// How long other clients get to read a borrowed keycode's symbol after the server delivered
// its key events, before the keycode is bound to another symbol or emptied again.
inline constexpr std::chrono::milliseconds spareSettle{25};

// Every empty keycode, each bound for a moment to a symbol no key produces. A client reads a
// key's symbol when it handles the key event, which may be a while after the server delivered
// it, so a keycode keeps its symbol from its key event until the server has delivered every
// event so far and spareSettle has passed. The free keycodes (those not typed with since that
// wait) are bound together, in one batch, to the next symbols a text needs; when none is free,
// the next batch waits. Every borrowed keycode is emptied again by restore, at the latest when
// the object ends, and is listed on the server (xServer::listBorrowed) while it is bound, so
// that a helper killed in the middle leaves the next one a way to empty it. Used from the input
// thread only, like everything that reaches the X server.
class spareKeycodes {
 public:
  spareKeycodes(xServer& server, const std::vector<std::uint8_t>& empty);
  ~spareKeycodes();
  spareKeycodes(const spareKeycodes&) = delete;
  spareKeycodes& operator=(const spareKeycodes&) = delete;

  // A keycode that types ahead[0] now, to be pressed before the next bind. ahead is what is
  // still to be typed through spare keycodes, in order, and not empty. A keycode already bound
  // to ahead[0] is taken again; otherwise the free keycodes are bound in one batch to ahead[0]
  // and to the symbols after it that they can hold, so that the binds that follow find theirs
  // bound. x11Errc::noSpareKeycode when the keymap has no empty keycode.
  std::error_code bind(std::span<const std::uint32_t> ahead, std::uint8_t& keycode);
  // Empties every borrowed keycode once its key events are delivered and read.
  std::error_code restore();

 private:
  struct slot {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;
    bool pressed = false;       // typed with since the last wait, so its symbol must stay
    std::uint64_t boundAt = 0;  // the batch that bound it, 0 while empty
  };
  // Waits until the server has delivered what was typed, and the clients have read it.
  std::error_code settle();
  slot* boundTo(std::uint32_t keysym);
  // The next batch: ahead[0] and the symbols after it that no keycode holds, up to the first
  // that would need more free keycodes than there are; and the free keycodes that keep their
  // symbols because that stretch of ahead uses them.
  struct batchPlan {
    std::vector<std::uint32_t> keysyms;
    std::vector<const slot*> kept;
  };
  batchPlan planBatch(std::span<const std::uint32_t> ahead);
  // The keycodes bound now, with their symbols.
  std::vector<borrowedKey> borrowed() const;

  xServer& server_;
  std::vector<slot> slots_;
  std::uint64_t batches_ = 0;
};
