// The wlroots path's keyboard: chords and text on the virtual keyboard, whose keymap is the
// seat's own with the characters it lacks put on spare keycodes, batch by batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "wayland/compositor.h"
#include "wayland/keymap_text.h"

struct xkb_state;

// The helper's one virtual keyboard, as long as the connection it was made on lasts. Its keymap
// starts as the seat's own (libxkbcommon's default when the seat has no keyboard), so chords
// keep the user's keys. A text's characters the keymap lacks go on keycodes no key uses, at
// most highestSpareKeycode; when there are more of them than free keycodes, the text goes in
// batches, each after an upload of the keymap with its spare keys. The compositor sends the
// keymap to its clients before the keys that follow on the same stream, so a batch needs no
// pause. The modifier state goes to the compositor with each change, as a physical keyboard's
// would. Used from the input thread only, like everything that reaches the compositor.
class virtualKeyboard {
 public:
  explicit virtualKeyboard(waylandCompositor& compositor);
  ~virtualKeyboard();
  virtualKeyboard(const virtualKeyboard&) = delete;
  virtualKeyboard& operator=(const virtualKeyboard&) = delete;

  // Connects, and on a connection it has not seen yet reads the seat's keymap and uploads it,
  // so that the keyboard exists with a keymap before its first key.
  std::error_code prepare();

  // Presses a chord of canonical key names in order and releases it in reverse.
  std::error_code keys(const std::vector<std::string>& names, const std::atomic<bool>& stop);
  // Types text, planned whole before the first key: a text that cannot be typed whole types
  // nothing. stop is the dispatcher's stop flag: once it is set, the text ends at the next
  // stroke, with every key released, and answers std::errc::operation_canceled.
  std::error_code text(const std::string& text, const std::atomic<bool>& stop);

 private:
  struct stroke {
    std::uint8_t keycode = 0;
    std::vector<std::uint8_t> modifierKeys;
  };
  // A run of strokes typed on one keymap.
  struct batch {
    std::vector<spareBinding> bindings;
    std::vector<stroke> strokes;
  };

  // Plans keysyms as batches; waylandErrc::noSpareKeycode when one has no key and no keycode
  // is free.
  std::error_code plan(const std::vector<std::uint32_t>& keysyms, std::vector<batch>& out) const;
  // Uploads the keymap with bindings unless the keymap the compositor has carries them all.
  std::error_code use(const std::vector<spareBinding>& bindings);
  // A key goes down or up, and the modifier state after it when it changed.
  void press(std::uint8_t keycode, bool down);
  void strike(const stroke& s);

  waylandCompositor& compositor_;
  std::uint64_t connection_ = 0;  // the connection the state below belongs to; 0 for none
  std::string baseText_;
  xkbKeymapPtr base_;
  keymapSnapshot snapshot_;
  std::vector<std::uint8_t> spares_;
  std::vector<spareBinding> uploaded_;  // the spare keys of the keymap the compositor has
  xkbKeymapPtr current_;                // that keymap, compiled
  xkb_state* state_ = nullptr;          // the keys down on it, for the modifier state
  std::uint32_t sentMods_[4] = {0, 0, 0, 0};
};
