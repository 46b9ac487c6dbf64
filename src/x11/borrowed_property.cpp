// The record of borrowed keycodes in the root window's property, read and rewritten while the
// server is grabbed, so that two helpers never overwrite each other's entries.
#include "x11/borrowed_property.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// More than any number of helpers ever lists.
constexpr long maxItems = 1 << 16;

// A property's 32-bit items; none when it is missing or of another kind.
std::vector<std::uint32_t> readItems(Display* display, Window window, Atom atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::uint32_t> items;
  if (XGetWindowProperty(display, window, atom, 0, maxItems, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return items;
}

void writeItems(Display* display, Window window, Atom atom,
                const std::vector<std::uint32_t>& items) {
  const std::vector<long> values(items.begin(), items.end());
  XChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

}  // namespace

void borrowedProperty::open(Display* display) {
  display_ = display;
  const Window root = DefaultRootWindow(display);
  atom_ = XInternAtom(display, borrowedPropertyName, False);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  window_ = XCreateWindow(display, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWOverrideRedirect, &attributes);
  // The mark: the window's own id under the record's name. A window of another client that
  // got the same id after a helper was gone carries none.
  writeItems(display, window_, atom_, {static_cast<std::uint32_t>(window_)});
  reclaim();
}

void borrowedProperty::reclaim() {
  Display* const display = display_;
  const Window root = DefaultRootWindow(display);
  XGrabServer(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  const Status tree = XQueryTree(display, root, &rootReturn, &parent, &children, &count);
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* mapping = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                        maxKeycode - minKeycode + 1, &perKeycode);
  const std::vector<borrowedRecord> records = read();
  // Without the tree or the mapping, every helper would look gone or every keycode changed:
  // nothing is reclaimed then.
  if (tree != 0 && mapping != nullptr && !records.empty()) {
    const std::span<const Window> windows(children, count);
    const borrowedReclaim plan = planReclaim(
        records, [&](std::uint32_t window) { return alive(window, windows); },
        [&](std::uint8_t keycode) {
          std::vector<std::uint32_t> levels;
          if (keycode >= minKeycode && keycode <= maxKeycode) {
            const KeySym* first = mapping + (keycode - minKeycode) * perKeycode;
            levels.assign(first, first + perKeycode);
          }
          return levels;
        });
    for (const std::uint8_t keycode : plan.empty) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display, keycode, 1, &none, 1);
    }
    if (plan.kept != records) {
      write(plan.kept);
    }
  }
  XUngrabServer(display);
  XFlush(display);
  if (children != nullptr) {
    XFree(children);
  }
  if (mapping != nullptr) {
    XFree(mapping);
  }
}

void borrowedProperty::list(std::span<const borrowedKey> keys) {
  XGrabServer(display_);
  std::vector<borrowedRecord> records = read();
  setBorrowed(records, static_cast<std::uint32_t>(window_), keys);
  write(records);
  XUngrabServer(display_);
  // Sent at once: the other clients wait while the server is grabbed.
  XFlush(display_);
}

bool borrowedProperty::alive(Window window, std::span<const Window> children) {
  // This connection's window is new: an entry under its id is an earlier helper's.
  if (window == window_ || std::find(children.begin(), children.end(), window) == children.end()) {
    return false;
  }
  return readItems(display_, window, atom_) ==
         std::vector<std::uint32_t>{static_cast<std::uint32_t>(window)};
}

std::vector<borrowedRecord> borrowedProperty::read() {
  return parseBorrowed(readItems(display_, DefaultRootWindow(display_), atom_));
}

void borrowedProperty::write(const std::vector<borrowedRecord>& records) {
  if (records.empty()) {
    XDeleteProperty(display_, DefaultRootWindow(display_), atom_);
  } else {
    writeItems(display_, DefaultRootWindow(display_), atom_, borrowedItems(records));
  }
}
