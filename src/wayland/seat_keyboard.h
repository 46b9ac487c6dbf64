// A keyboard of the seat's own, read for its keymap only: the wlroots path starts its virtual
// keyboard's keymap from it, the portal path plans keys and text on it.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <string>

// Receives the text of each keymap a keyboard sends.
class keymapReceiver {
 public:
  virtual void keymapText(const std::string& text) = 0;

 protected:
  ~keymapReceiver() = default;
};

// A wl_keyboard of seat whose keymap events reach receiver (which must outlive it), their
// other events ignored.
wl_keyboard* keymapKeyboard(wl_seat* seat, keymapReceiver& receiver);
