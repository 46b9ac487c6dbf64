// A recording Wayland compositor for the wlroots path's tests, and a reader of what its
// recorded keys type, as a client with the uploaded keymap would see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "wayland/compositor.h"

// Keeps every call in order as a line of text. Connects, answers and syncs successfully on a
// 1280 x 1024 output with the seat keymap it is given, unless told otherwise.
class fakeWaylandCompositor final : public waylandCompositor {
 public:
  // "connect", "output", "motion X Y of W H", "button CODE down|up", "wheel VALUE STEPS",
  // "frame", "keymap N" (N: the index in keymaps), "key CODE down|up" (evdev codes),
  // "mods DEPRESSED LATCHED LOCKED GROUP", "sync".
  std::vector<std::string> calls;
  // Each uploaded keymap's text.
  std::vector<std::string> keymaps;

  // Configuration.
  std::error_code connectError;
  std::error_code outputError;
  outputSize output{1280, 1024};
  std::string seatKeymapText;
  std::uint64_t connection = 1;
  // The syncs with these indexes (0 for the first) fail with waylandErrc::connectionLost.
  std::set<std::size_t> failingSyncs;
  // Called with each call as it is recorded.
  std::function<void(const std::string& call)> onCall;

  // The calls other than "connect", "output" and "sync".
  std::vector<std::string> sent() const;

  std::error_code connect() override;
  bool connected() const override { return !connectError; }
  std::uint64_t connectionNumber() const override { return connection; }
  std::error_code pointerOutput(outputSize& out) override;
  std::string seatKeymap() override { return seatKeymapText; }
  void motionAbsolute(std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                      std::uint32_t yExtent) override;
  void button(std::uint32_t code, bool down) override;
  void wheelSteps(double value, std::int32_t steps) override;
  void frame() override;
  void keymap(const std::string& text) override;
  void key(std::uint32_t evdevCode, bool down) override;
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                 std::uint32_t group) override;
  std::error_code sync() override;

 private:
  void record(std::string call);

  std::size_t syncs_ = 0;
};

// The keymap of an XKB layout ("us", "de", ...) on the evdev rules, as XKB text.
std::string layoutKeymap(const char* layout);

// What a client of the compositor receives from the recorded calls, replayed in order: each
// key press's text (from the last uploaded keymap and the last modifiers sent), and the
// problems a client would meet (a key before any keymap, a keycode above 255, a key still down
// at the end).
struct replay {
  std::string text;
  std::vector<std::string> problems;
  std::size_t keymapUploads = 0;
};
replay replayKeys(const fakeWaylandCompositor& compositor);
