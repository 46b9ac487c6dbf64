// The X11 keyboard operations.
#include "x11/keyboard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "input/errors.h"
#include "x11/errors.h"
#include "x11/keysyms.h"
#include "x11/spare_keycodes.h"

namespace {

bool isDigit(const std::string& name) {
  return name.size() == 1 && name[0] >= '0' && name[0] <= '9';
}

}  // namespace

std::error_code x11Key(xServer& server, const std::vector<std::string>& keys,
                       const std::atomic<bool>& stop) {
  // Alone, a character that is not a digit ("=", "é"), a letter included, and any name the
  // table lacks ("F13") are typed: the user asked for the character, which a layout may put on
  // any key. So a lone letter comes out in its own case whatever the lock state: with Caps Lock
  // on, "a" is its key with Shift and "A" the key alone. In a chord the modifiers are the
  // user's own choice and the letter's key goes as it is.
  if (keys.size() == 1 && namedKeysyms(keys[0]).empty() && !isDigit(keys[0])) {
    return x11Text(server, keys[0], stop);
  }
  if (std::error_code err = server.connect()) {
    return err;
  }
  std::vector<std::span<const std::uint32_t>> wanted;
  for (const std::string& name : keys) {
    const auto keysyms = chordKeysyms(name);
    if (keysyms.empty()) {
      return errUnknownKey;
    }
    wanted.push_back(keysyms);
  }

  keymapSnapshot map;
  if (std::error_code err = server.readKeymap(map)) {
    return err;
  }
  // A lone digit that no key carries is the character too.
  if (keys.size() == 1 && isDigit(keys[0]) && !keycodeCarrying(map, wanted.back()[0])) {
    return x11Text(server, keys[0], stop);
  }
  std::vector<std::optional<std::uint8_t>> found;
  std::vector<std::uint32_t> missing;  // the keysyms no key carries, bound in one batch
  for (const auto& keysyms : wanted) {
    std::optional<std::uint8_t> code;
    for (const std::uint32_t keysym : keysyms) {
      if ((code = keycodeCarrying(map, keysym))) {
        break;
      }
    }
    if (!code) {
      missing.push_back(keysyms[0]);
    }
    found.push_back(code);
  }
  spareKeycodes spares(server, emptyKeycodes(map));
  std::vector<std::uint8_t> codes;
  std::size_t nextMissing = 0;
  for (const std::optional<std::uint8_t>& code : found) {
    std::uint8_t bound = code.value_or(0);
    if (!code) {
      if (std::error_code err = spares.bind(std::span(missing).subspan(nextMissing++), bound)) {
        return err;
      }
    }
    codes.push_back(bound);
  }
  // Presses in order and releases in reverse, all queued before the one wait, so that a
  // refused request still leaves every release sent and no key held.
  for (const std::uint8_t code : codes) {
    server.fakeKey(code, true);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    server.fakeKey(*it, false);
  }
  const std::error_code sent = server.sync();
  const std::error_code restored = spares.restore();
  return sent ? sent : restored;
}

std::error_code x11Text(xServer& server, const std::string& text, const std::atomic<bool>& stop) {
  if (std::error_code err = server.connect()) {
    return err;
  }
  const std::vector<std::uint32_t> keysyms = textKeysyms(text);
  if (keysyms.empty()) {
    return {};
  }
  keymapSnapshot map;
  if (std::error_code err = server.readKeymap(map)) {
    return err;
  }
  // Every character is looked up before the first is typed, so a text that cannot be typed
  // whole types nothing.
  std::vector<std::optional<keyStroke>> strokes;
  strokes.reserve(keysyms.size());
  for (const std::uint32_t keysym : keysyms) {
    strokes.push_back(strokeFor(map, keysym));
  }
  const std::vector<std::uint8_t> empty = emptyKeycodes(map);
  if (empty.empty() && std::any_of(strokes.begin(), strokes.end(),
                                   [](const auto& stroke) { return !stroke.has_value(); })) {
    return x11Errc::noSpareKeycode;
  }

  // The symbols that go through spare keycodes, in order: each binding looks ahead in them.
  std::vector<std::uint32_t> offKeymap;
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    if (!strokes[i]) {
      offKeymap.push_back(keysyms[i]);
    }
  }
  spareKeycodes spares(server, empty);
  std::size_t nextOff = 0;
  bool stopped = false;
  for (std::size_t i = 0; i < keysyms.size(); ++i) {
    // Looked at before each stroke, so a stop never cuts one: every key pressed so far, its
    // modifiers included, is already released.
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    if (const auto& stroke = strokes[i]) {
      for (const std::uint8_t modifier : stroke->modifierKeys) {
        server.fakeKey(modifier, true);
      }
      server.fakeKey(stroke->keycode, true);
      server.fakeKey(stroke->keycode, false);
      for (auto it = stroke->modifierKeys.rbegin(); it != stroke->modifierKeys.rend(); ++it) {
        server.fakeKey(*it, false);
      }
      continue;
    }
    std::uint8_t code = 0;
    if (std::error_code err = spares.bind(std::span(offKeymap).subspan(nextOff++), code)) {
      return err;
    }
    server.fakeKey(code, true);
    server.fakeKey(code, false);
  }
  const std::error_code sent = server.sync();
  const std::error_code restored = spares.restore();
  if (sent || restored) {
    return sent ? sent : restored;
  }
  return stopped ? std::make_error_code(std::errc::operation_canceled) : std::error_code{};
}
