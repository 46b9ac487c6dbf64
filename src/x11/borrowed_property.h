// The record of borrowed keycodes on the X server (borrowed_record.h): a window of this
// connection's own that names its entry, the entry kept up to date, and the entries of helpers
// that are gone emptied on connecting.
#pragma once

#include <X11/Xlib.h>

#include <span>

#include "x11/borrowed_record.h"

class borrowedProperty {
 public:
  // On a new connection: creates the window (unmapped, never shown), then empties what helpers
  // that are gone left bound and drops their entries.
  void open(Display* display);
  // This connection's entry: replaced by keys, or dropped when keys is empty.
  void list(std::span<const borrowedKey> keys);

 private:
  // Empties what helpers that are gone left bound and drops their entries, all while the
  // server is grabbed: no client rebinds a keycode between its check and its emptying.
  void reclaim();
  // Whether window is a helper's window that is still there: a child of the root window that
  // carries the mark this class puts on its own.
  bool alive(Window window, std::span<const Window> children);
  std::vector<borrowedRecord> read();
  void write(const std::vector<borrowedRecord>& records);

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom atom_ = 0;
};
