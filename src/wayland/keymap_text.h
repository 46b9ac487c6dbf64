// The XKB keymaps of the virtual keyboard, through libxkbcommon: the seat's own or the default
// one, read into the X11 backend's keyboard model, and the same keymap with spare keys added.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "x11/keymap.h"

struct xkbKeymapRelease {
  void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};
using xkbKeymapPtr = std::unique_ptr<xkb_keymap, xkbKeymapRelease>;

// Keycodes above this are not seen by X11 clients of XWayland, whose keycodes are one byte.
inline constexpr std::uint32_t highestSpareKeycode = 255;

// The keymap that text describes; null when it does not compile.
xkbKeymapPtr compileKeymap(const std::string& text);
// libxkbcommon's default keymap (its rules and the XKB_DEFAULT_* variables), as XKB text.
std::string defaultKeymapText();

// keymap's first layout in the shape the X11 backend searches: every keycode up to
// highestSpareKeycode, the keysym of each level as a character's keysym (characterKeysym), the
// modifier combinations of each level, and the modifiers a key sets or locks when pressed.
keymapSnapshot snapshotOf(xkb_keymap* keymap);

// A keysym put for a while on a keycode that no key of the keymap uses.
struct spareBinding {
  std::uint8_t keycode = 0;
  std::uint32_t keysym = 0;
  friend bool operator==(const spareBinding&, const spareBinding&) = default;
};

// The keymap text base (which compiles to keymap) with each binding's keycode as a one-level key
// of its keysym; a keycode without a name gets one of its own.
std::string keymapWithSpares(const std::string& base, xkb_keymap* keymap,
                             const std::vector<spareBinding>& bindings);
