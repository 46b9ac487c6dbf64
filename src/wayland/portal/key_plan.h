// Keys and text as the portal types them: keysyms, each checked against the compositor's
// layout first, since NotifyKeyboardKeysym succeeds for a keysym the layout lacks and the
// compositor then drops it.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

struct xkb_keymap;

// One character: the modifiers to hold around it (by keysym), then its keysym. The compositor
// presses Shift or AltGr itself for a keysym on the second or third level of the key it picks,
// but nothing for the other levels: a keysym on the Shift+AltGr level would come out as the
// plain key, so there both modifiers are held here.
struct keysymStroke {
  std::vector<std::uint32_t> held;
  std::uint32_t keysym = 0;
};

// Plans the keysyms of a text (textKeysyms) on keymap's first layout, all of it before any of
// it is typed: portalErrc::offLayout when a character is on no key.
std::error_code planText(xkb_keymap* keymap, const std::vector<std::uint32_t>& wanted,
                         std::vector<keysymStroke>& strokes);

// How a chord of canonical key names goes out.
struct chordPlan {
  bool asText = false;                 // typed as the text of its one name instead
  std::vector<std::uint32_t> keysyms;  // pressed in order, released in reverse
};

// As on X11: a lone name that is not a named key, a letter or a digit is typed; a lone
// capital is Shift and its letter; a lone letter or digit that no key carries is typed. A name
// the key table lacks is errUnknownKey, a key the layout lacks portalErrc::offLayout.
std::error_code planChord(xkb_keymap* keymap, const std::vector<std::string>& keys,
                          chordPlan& plan);
