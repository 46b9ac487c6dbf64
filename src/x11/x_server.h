// The one seam through which the X11 backend reaches the X server: a connection with XTEST,
// the primary monitor, the keyboard description and keycode bindings. The Linux build passes
// the Xlib connection (xlib_server.h); tests pass a recording fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>

#include "x11/borrowed_record.h"
#include "x11/keymap.h"

// A rectangle of the X screen in pixels.
struct screenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Requests are queued and sent in order; an X error reaches the caller at the next sync. Every
// operation of the backend starts with connect and ends with sync. The methods are virtual so
// that tests can record and fail them.
class xServer {
 public:
  virtual ~xServer() = default;

  // Makes sure one connection is open, opening a fresh one when there is none or the last one
  // was lost. errInjectionUnsupported when no X11 session with XTEST can be reached.
  virtual std::error_code connect() = 0;
  // The RandR primary monitor, or the whole screen when none is marked primary.
  virtual std::error_code primaryMonitor(screenRect& out) = 0;
  // The keyboard description in its current group, with the locked modifiers.
  virtual std::error_code readKeymap(keymapSnapshot& out) = 0;

  // XTEST: the pointer to (x, y) of the screen, a button or a keycode pressed or released.
  virtual void fakeMotion(int x, int y) = 0;
  virtual void fakeButton(unsigned button, bool down) = 0;
  virtual void fakeKey(unsigned keycode, bool down) = 0;
  // Binds each key's keycode to its keysym, or empties it again when the keysym is 0: one
  // batch, in one request, so that other clients hear of one change of the keymap.
  virtual void bindKeysyms(std::span<const borrowedKey> keys) = 0;
  // Lists the keycodes this connection has borrowed, with the keysyms they may hold, where a
  // helper that connects after this one is gone finds them and empties them (borrowed_record.h);
  // an empty list withdraws the entry. A keycode is listed before it is bound and stays listed
  // until it is empty again.
  virtual void listBorrowed(std::span<const borrowedKey> keys) = 0;

  // Waits until the server has handled every request so far, and so has delivered their
  // events; the first X error since the last sync, or the lost connection.
  virtual std::error_code sync() = 0;
  // Lets time pass (a pause for other clients).
  virtual void pause(std::chrono::milliseconds length) = 0;
};
