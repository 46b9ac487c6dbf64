// The Xlib connection: opened on the first event that needs it, dropped when the server goes
// away, opened afresh by the next event. Nothing the server does ends the process.
#include "x11/xlib_server.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <thread>

#include "input/errors.h"
#include "x11/borrowed_property.h"
#include "x11/call_watchdog.h"
#include "x11/display_address.h"
#include "x11/errors.h"
#include "x11/keysyms.h"
#include "x11/server_probe.h"
#include "x11/session.h"
#include "x11/xkb_bindings.h"
#include "x11/xlib_display_lock.h"

namespace {

// How long the X server has to answer a connection or a call before the event fails. A
// server under load answers in milliseconds; one that is stopped never does.
constexpr std::chrono::seconds answerLimit{5};

class xlibServer final : public xServer {
 public:
  std::error_code connect() override;
  std::error_code primaryMonitor(screenRect& out) override;
  std::error_code readKeymap(keymapSnapshot& out) override;
  void fakeMotion(int x, int y) override;
  void fakeButton(unsigned button, bool down) override;
  void fakeKey(unsigned keycode, bool down) override;
  void bindKeysyms(std::span<const borrowedKey> keys) override;
  void listBorrowed(std::span<const borrowedKey> keys) override;
  std::error_code sync() override;
  void pause(std::chrono::milliseconds length) override { std::this_thread::sleep_for(length); }

  // Called by Xlib's handlers, inside a call of this object.
  void noteError(Display* display, unsigned char code);
  void noteLost(Display* display);

 private:
  bool usable() const { return display_ != nullptr && !lost_; }
  // Bounds the call in flight on the connection (call_watchdog.h).
  callWatchdog::watch watch() { return watchdog_.arm(ConnectionNumber(display_)); }
  void close();
  // The loss or the first X error since the last call, and forgets the error.
  std::error_code takeFailure();

  // Reads the events the server has sent; a change of the screen or its monitors makes the
  // cached monitor stale. fromSocket also takes what waits on the socket, without a round trip.
  void takeEvents(bool fromSocket);

  Display* display_ = nullptr;
  bool lost_ = false;
  callWatchdog watchdog_{answerLimit};
  borrowedProperty borrowed_;
  unsigned char error_ = 0;  // first X error code since the last sync, 0 for none
  bool unbound_ = false;     // a batch of bindings found no keyboard description since then
  bool monitors_ = false;    // RandR 1.5 monitors are there
  int randrEvents_ = 0;      // RandR's first event code
  // The primary monitor as last read. Every move needs it, and asking costs a round trip
  // before the move can leave; the server's change notices say when to ask again.
  screenRect monitor_;
  bool monitorKnown_ = false;
};

// The connection that Xlib's handlers report to. Input thread only, as every call here.
xlibServer* current = nullptr;

// Xlib's default handlers print and end the process; these let the event fail instead.
int onError(Display* display, XErrorEvent* event) {
  if (current != nullptr) {
    current->noteError(display, event->error_code);
  }
  return 0;
}

int onIOError(Display*) { return 0; }

void onIOErrorExit(Display* display, void*) {
  if (current != nullptr) {
    current->noteLost(display);
  }
  // libX11 1.8.4 (_XIOError) takes the display's user lock and lets go of its internal lock on
  // the way to an exit that now does not come; the call it came from then lets go of the
  // internal lock once more. Both are undone here: the user lock is given back (a later
  // XCloseDisplay, maybe on another thread, would wait for it for ever), and the internal lock
  // is taken again for that call to let go of.
  XUnlockDisplay(display);
  lockDisplayInternally(display);
}

void xlibServer::noteError(Display* display, unsigned char code) {
  if (display == display_ && error_ == 0) {
    error_ = code;
  }
}

void xlibServer::noteLost(Display* display) {
  if (display == display_) {
    lost_ = true;
  }
}

void xlibServer::close() {
  if (display_ != nullptr) {
    watchdog_.closing([this] { XCloseDisplay(display_); });
  }
  display_ = nullptr;
  lost_ = false;
  error_ = 0;
  unbound_ = false;
}

std::error_code xlibServer::connect() {
  if (usable()) {
    return {};
  }
  close();
  if (!x11SessionReachable()) {
    return errInjectionUnsupported;
  }
  // Installed before the first connection, so that no error of it reaches Xlib's defaults.
  static const bool handlersInstalled = [] {
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIOError);
    return true;
  }();
  static_cast<void>(handlersInstalled);
  current = this;
  static_cast<void>(watchdog_.takeCut());

  // XOpenDisplay would wait for ever on a server that takes the connection and never answers.
  // Only local displays are looked at: a name reached over TCP goes to Xlib as it is.
  if (const auto sockets = localDisplaySockets(std::getenv("DISPLAY"))) {
    if (probeXServer(*sockets, answerLimit) == probeResult::silent) {
      return x11Errc::serverSilent;
    }
  }
  // A refused connection (no server, no authorisation) is no X11 session to inject into.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return errInjectionUnsupported;
  }
  display_ = display;
  const auto watched = watch();
  XSetIOErrorExitHandler(display_, onIOErrorExit, nullptr);
  // The extensions are asked for here, once: Xlib prints a line of its own when an extension
  // call meets a display that lacks the extension.
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    close();
    return errInjectionUnsupported;
  }
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  int opcode = 0;
  XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
  monitors_ = XRRQueryExtension(display_, &randrEvents_, &error) &&
              XRRQueryVersion(display_, &major, &minor) &&
              (major > 1 || (major == 1 && minor >= 5));
  // Screen and monitor changes come as events on the root window: RandR's for outputs and
  // modes, a ConfigureNotify for a monitor set or removed.
  const Window root = DefaultRootWindow(display_);
  XSelectInput(display_, root, StructureNotifyMask);
  if (monitors_) {
    XRRSelectInput(display_, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  monitorKnown_ = false;
  borrowed_.open(display_);
  // A connection that breaks during its own set-up is as good as none; one that stops
  // answering fails the event, as it would later on.
  if (const std::error_code err = takeFailure()) {
    close();
    return err == x11Errc::serverSilent ? err : errInjectionUnsupported;
  }
  return {};
}

std::error_code xlibServer::takeFailure() {
  if (lost_) {
    const bool cut = watchdog_.takeCut();
    close();
    return cut ? x11Errc::serverSilent : x11Errc::connectionLost;
  }
  if (display_ == nullptr) {
    return x11Errc::connectionLost;
  }
  if (error_ != 0) {
    error_ = 0;
    unbound_ = false;
    return x11Errc::requestFailed;
  }
  if (unbound_) {
    unbound_ = false;
    return x11Errc::keymapUnreadable;
  }
  return {};
}

void xlibServer::takeEvents(bool fromSocket) {
  int queued = XEventsQueued(display_, fromSocket ? QueuedAfterReading : QueuedAlready);
  while (queued-- > 0 && usable()) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ConfigureNotify || event.type == randrEvents_ + RRScreenChangeNotify ||
        event.type == randrEvents_ + RRNotify) {
      // Keeps Xlib's own idea of the screen size current.
      XRRUpdateConfiguration(&event);
      monitorKnown_ = false;
    }
  }
}

std::error_code xlibServer::primaryMonitor(screenRect& out) {
  if (!usable()) {
    return takeFailure();
  }
  const auto watched = watch();
  takeEvents(true);
  if (!monitorKnown_ && usable()) {
    const int screen = DefaultScreen(display_);
    screenRect found{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
    if (monitors_) {
      int count = 0;
      XRRMonitorInfo* monitors =
          XRRGetMonitors(display_, RootWindow(display_, screen), True, &count);
      for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) {
          found = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
          break;
        }
      }
      if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
      }
    }
    monitor_ = found;
    monitorKnown_ = usable();
  }
  out = monitor_;
  return takeFailure();
}

std::error_code xlibServer::readKeymap(keymapSnapshot& out) {
  if (!usable()) {
    return takeFailure();
  }
  const auto watched = watch();
  XkbDescPtr xkb =
      XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  XkbStateRec state{};
  const bool stateRead = XkbGetState(display_, XkbUseCoreKbd, &state) == Success;
  if (std::error_code err = takeFailure()) {
    if (xkb != nullptr) {
      XkbFreeKeyboard(xkb, 0, True);
    }
    return err;
  }
  if (xkb == nullptr || xkb->map == nullptr || !stateRead) {
    if (xkb != nullptr) {
      XkbFreeKeyboard(xkb, 0, True);
    }
    return x11Errc::keymapUnreadable;
  }
  out.lockedMods = state.locked_mods | state.latched_mods;
  out.keys.clear();
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    keyDescription key;
    key.keycode = static_cast<std::uint8_t>(code);
    key.modifiers = xkb->map->modmap != nullptr ? xkb->map->modmap[code] : 0;
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups > 0) {
      // The key's own rule for a group it lacks: wrap (the default), clamp or redirect.
      int group = state.group;
      if (group >= groups) {
        const unsigned char info = XkbKeyGroupInfo(xkb, code);
        switch (XkbOutOfRangeGroupAction(info)) {
          case XkbClampIntoRange:
            group = groups - 1;
            break;
          case XkbRedirectIntoRange:
            group = XkbOutOfRangeGroupNumber(info);
            group = group < groups ? group : 0;
            break;
          default:
            group %= groups;
        }
      }
      const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
      const int width = XkbKeyGroupWidth(xkb, code, group);
      for (int level = 0; level < width; ++level) {
        const auto keysym = static_cast<std::uint32_t>(XkbKeySymEntry(xkb, code, level, group));
        key.levels.push_back(characterKeysym(keysym));
      }
      key.typeMods = type->mods.mask;
      for (int i = 0; i < type->map_count; ++i) {
        if (type->map[i].active) {
          key.typeMap.push_back({type->map[i].mods.mask, type->map[i].level});
        }
      }
    }
    out.keys.push_back(std::move(key));
  }
  XkbFreeKeyboard(xkb, 0, True);
  return {};
}

void xlibServer::fakeMotion(int x, int y) {
  if (usable()) {
    const auto watched = watch();
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  }
}

void xlibServer::fakeButton(unsigned button, bool down) {
  if (usable()) {
    const auto watched = watch();
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
  }
}

void xlibServer::fakeKey(unsigned keycode, bool down) {
  if (usable()) {
    const auto watched = watch();
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  }
}

void xlibServer::bindKeysyms(std::span<const borrowedKey> keys) {
  if (usable()) {
    const auto watched = watch();
    unbound_ = !bindThroughXkb(display_, keys) || unbound_;
  }
}

void xlibServer::listBorrowed(std::span<const borrowedKey> keys) {
  if (usable()) {
    const auto watched = watch();
    borrowed_.list(keys);
  }
}

std::error_code xlibServer::sync() {
  if (usable()) {
    const auto watched = watch();
    // The events that came in are read at once (mapping notices of our own bindings among
    // them): kept, they would pile up for the life of the process.
    XSync(display_, False);
    takeEvents(false);
  }
  return takeFailure();
}

}  // namespace

xServer& systemXServer() {
  static xlibServer server;
  return server;
}
