// A recording X server for the X11 backend's tests, and small keyboard layouts to search in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "x11/keymap.h"
#include "x11/x_server.h"

// Keeps every call in order as a line of text. Connects, answers and syncs successfully on a
// 1280 x 800 screen with the keymap it is given, unless told otherwise.
class fakeXServer final : public xServer {
 public:
  // "connect", "monitor", "keymap", "motion X Y", "button N down|up", "key N down|up",
  // "bind N:0xKEYSYM ..." (one batch; 0x0 empties), "borrowed N:0xKEYSYM ..." (the list,
  // "borrowed" alone when empty), "sync", "pause MS".
  std::vector<std::string> calls;

  // Configuration.
  std::error_code connectError;
  std::error_code monitorError;
  std::error_code keymapError;
  screenRect monitor{0, 0, 1280, 800};
  keymapSnapshot keymap;
  // The syncs with these indexes (0 for the first) fail with x11Errc::connectionLost.
  std::set<std::size_t> failingSyncs;
  // Called with each call as it is recorded: a test's way to act at a given point (set the
  // stop flag at the third binding, say).
  std::function<void(const std::string& call)> onCall;

  // The calls other than "connect", "monitor", "keymap", "sync" and "borrowed": what reached
  // the pointer and the keyboard.
  std::vector<std::string> sent() const;

  std::error_code connect() override;
  std::error_code primaryMonitor(screenRect& out) override;
  std::error_code readKeymap(keymapSnapshot& out) override;
  void fakeMotion(int x, int y) override;
  void fakeButton(unsigned button, bool down) override;
  void fakeKey(unsigned keycode, bool down) override;
  void bindKeysyms(std::span<const borrowedKey> keys) override;
  void listBorrowed(std::span<const borrowedKey> keys) override;
  std::error_code sync() override;
  void pause(std::chrono::milliseconds length) override;

 private:
  void record(std::string call);

  std::size_t syncs_ = 0;
};

// Keys of the kinds a layout is made of, in the shapes the X server describes them.
keyDescription emptyKey(std::uint8_t keycode);
keyDescription modifierKey(std::uint8_t keycode, std::uint32_t keysym, std::uint8_t modifiers);
keyDescription oneLevelKey(std::uint8_t keycode, std::uint32_t keysym);
// Shift selects the second level.
keyDescription twoLevelKey(std::uint8_t keycode, std::uint32_t first, std::uint32_t second);
// Shift or Caps Lock selects the capital.
keyDescription alphabeticKey(std::uint8_t keycode, std::uint32_t small, std::uint32_t capital);
// Shift, the level-three shift (Mod5) and both select levels two to four.
keyDescription fourLevelKey(std::uint8_t keycode, std::uint32_t first, std::uint32_t second,
                            std::uint32_t third, std::uint32_t fourth);

// The real modifier that the level-three shift sets in these layouts.
inline constexpr std::uint8_t mod5Mask = 1 << 7;

// A few keys of the US, German and Brazilian (ABNT2) layouts, with the modifier keys, and the
// empty keycodes 93, 97 (not in the Brazilian one) and 103.
keymapSnapshot usKeymap();
keymapSnapshot germanKeymap();
keymapSnapshot brazilianKeymap();
