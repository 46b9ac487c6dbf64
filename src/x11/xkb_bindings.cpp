// One XKB request for a batch of borrowed keycodes. The core request (XChangeKeyboardMapping)
// changes only a run of adjacent keycodes, and the empty keycodes lie apart (Xvfb's 19 in 18
// runs); given a range that takes in other keys, it would rebuild their XKB types from the core
// symbols and give them groups they never had. XKB's own request carries each key's types and
// symbols as they are.
#include "x11/xkb_bindings.h"

#include <X11/XKBlib.h>

#include <algorithm>

bool bindThroughXkb(Display* display, std::span<const borrowedKey> keys) {
  if (keys.empty()) {
    return true;
  }
  // Grabbed, so that no other client's change to a key in the range is undone by writing back
  // what was read before it.
  XGrabServer(display);
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  const bool described = xkb != nullptr && xkb->map != nullptr;
  if (described) {
    int first = xkb->max_key_code;
    int last = xkb->min_key_code;
    for (const borrowedKey& key : keys) {
      if (key.keycode < xkb->min_key_code || key.keycode > xkb->max_key_code) {
        continue;
      }
      first = std::min<int>(first, key.keycode);
      last = std::max<int>(last, key.keycode);
      if (key.keysym == 0) {
        XkbChangeTypesOfKey(xkb, key.keycode, 0, XkbGroup1Mask, nullptr, nullptr);
        continue;
      }
      // The symbol on both levels of the alphabetic type, which reads Shift and Caps Lock: the
      // key types it with either held, and since the type takes Caps Lock in, Xlib does not
      // turn a small letter ("é") into its capital under the lock, as it does for a type that
      // leaves the lock out.
      int alphabetic[1] = {XkbAlphabeticIndex};
      XkbChangeTypesOfKey(xkb, key.keycode, 1, XkbGroup1Mask, alphabetic, nullptr);
      if (KeySym* symbols = XkbResizeKeySyms(xkb, key.keycode, 2)) {
        symbols[0] = key.keysym;
        symbols[1] = key.keysym;
      }
    }
    if (first <= last) {
      XkbMapChangesRec changes{};
      changes.changed = XkbKeySymsMask;
      changes.first_key_sym = static_cast<KeyCode>(first);
      changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
      XkbChangeMap(display, xkb, &changes);
    }
  }
  if (xkb != nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
  }
  XUngrabServer(display);
  // Sent at once: the other clients wait while the server is grabbed.
  XFlush(display);
  return described;
}
