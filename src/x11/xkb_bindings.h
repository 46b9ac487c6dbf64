// Borrowed keycodes bound and emptied through XKB: a batch in one request.
#pragma once

#include <X11/Xlib.h>

#include <span>

#include "x11/borrowed_record.h"

// Binds each key's keycode to its keysym on both levels of one group (the alphabetic type, so
// that Caps Lock changes nothing), or empties it when the keysym is 0, in one XkbSetMap
// request. That request covers every keycode from the lowest to the highest of keys, so the
// keys in between are written back as the server describes them, the server grabbed from the
// reading to the writing. false when the server gave no keyboard description, and nothing was
// changed.
bool bindThroughXkb(Display* display, std::span<const borrowedKey> keys);
