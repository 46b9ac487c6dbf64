// Test-only X client for the end-to-end tests: a window over the whole screen, with the input
// focus, that logs every pointer motion, button and key event it receives, one JSON object a
// line on standard output, each line flushed as soon as the event has been handled.
//
// Usage: kestrova-xclient [--lag-ms N] [--managed] | --state | --release-held
// --state prints one line and exits: {"ev":"state","buttons":M,"keys":[...]} with the pointer's
// button mask (XQueryPointer) and the keycodes held down (XQueryKeymap). --release-held
// releases, through XTEST, every button and key that is held, so that a test that found
// something held leaves a clean display to the next one.
// Otherwise the first line is {"ev":"ready","w":...,"h":...} once the window is mapped and focused.
// Then: {"ev":"motion",x,y}, {"ev":"button","action":"press"|"release","button",x,y},
// {"ev":"key","action":"press"|"release","keycode","keysym","text"} (text from
// Xutf8LookupString, presses only), {"ev":"mapping"} for each keyboard mapping notice. Every
// line carries "t", the server's time stamp in milliseconds, and "mono", this machine's
// monotonic clock in nanoseconds when the event was taken from the queue. --lag-ms makes the
// client wait that long before it looks up each key press, as a slow client does. --managed
// leaves the window to the window manager (under XWayland: the compositor, which gives a window
// it manages the keyboard), where it would otherwise place itself over everything.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "json_string.h"

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void logLine(const std::string& body, unsigned long time, long long mono) {
  std::printf("{%s,\"t\":%lu,\"mono\":%lld}\n", body.c_str(), time, mono);
  std::fflush(stdout);
}

}  // namespace

// What is held on the display now: the pointer's buttons and the keys down; with release,
// each is let go.
int printState(Display* display, bool release) {
  Window root = 0;
  Window child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  std::string held;
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) {
      held += (held.empty() ? "" : ",") + std::to_string(code);
    }
  }
  const unsigned buttons =
      mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  std::printf("{\"ev\":\"state\",\"buttons\":%u,\"keys\":[%s]}\n", buttons, held.c_str());
  if (release) {
    for (unsigned button = 1; button <= 5; ++button) {
      if (buttons & (Button1Mask << (button - 1))) {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
      }
    }
    for (int code = 0; code < 256; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) {
        XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
      }
    }
    XSync(display, False);
  }
  return 0;
}

// Xlib reads the keyboard mapping at the first key lookup; done once before "ready", so that a
// mapping changed while the first real key is looked up is never missed.
void warmUpLookups(Display* display, Window window, XIC ic) {
  int minKeycode = 8;
  int maxKeycode = 255;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = display;
  probe.window = window;
  probe.keycode = static_cast<unsigned>(minKeycode);
  char text[64];
  KeySym keysym = NoSymbol;
  Status status = 0;
  XLookupString(&probe, text, sizeof text, &keysym, nullptr);
  Xutf8LookupString(ic, &probe, text, sizeof text, &keysym, &status);
}

int main(int argc, char** argv) {
  long lagMs = 0;
  bool state = false;
  bool release = false;
  bool managed = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lag-ms") == 0 && i + 1 < argc) {
      lagMs = std::strtol(argv[i + 1], nullptr, 10);
    }
    release = release || std::strcmp(argv[i], "--release-held") == 0;
    managed = managed || std::strcmp(argv[i], "--managed") == 0;
    state = state || release || std::strcmp(argv[i], "--state") == 0;
  }
  // Xutf8LookupString gives UTF-8 whatever the locale; the input method needs one that Xlib
  // supports, and C.UTF-8 always is.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    std::setlocale(LC_ALL, "");
  }
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kestrova-xclient: cannot open the display\n");
    return 1;
  }
  if (state) {
    const int status = printState(display, release);
    XCloseDisplay(display);
    return status;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = managed ? False : True;
  attributes.background_pixel = BlackPixel(display, screen);
  attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                          KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, window);

  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = nullptr;
  if (im != nullptr) {
    ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                   XNFocusWindow, window, nullptr);
  }
  if (ic == nullptr) {
    std::fprintf(stderr, "kestrova-xclient: no input context\n");
    return 1;
  }
  XSetICFocus(ic);

  bool mapped = false;
  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    const long long mono = monotonicNanoseconds();
    switch (event.type) {
      case MapNotify:
        if (!mapped) {
          mapped = true;
          XSetInputFocus(display, window, RevertToParent, CurrentTime);
        }
        break;
      case FocusIn:
        if (!ready) {
          ready = true;
          warmUpLookups(display, window, ic);
          logLine("\"ev\":\"ready\",\"w\":" + std::to_string(width) +
                      ",\"h\":" + std::to_string(height),
                  0, mono);
        }
        break;
      case MotionNotify:
        logLine("\"ev\":\"motion\",\"x\":" + std::to_string(event.xmotion.x_root) +
                    ",\"y\":" + std::to_string(event.xmotion.y_root) +
                    ",\"state\":" + std::to_string(event.xmotion.state),
                event.xmotion.time, mono);
        break;
      case ButtonPress:
      case ButtonRelease:
        logLine(std::string("\"ev\":\"button\",\"action\":\"") +
                    (event.type == ButtonPress ? "press" : "release") +
                    "\",\"button\":" + std::to_string(event.xbutton.button) +
                    ",\"x\":" + std::to_string(event.xbutton.x_root) +
                    ",\"y\":" + std::to_string(event.xbutton.y_root),
                event.xbutton.time, mono);
        break;
      case KeyPress:
      case KeyRelease: {
        if (event.type == KeyPress && lagMs > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(lagMs));
        }
        char text[64] = {};
        int length = 0;
        KeySym keysym = NoSymbol;
        if (event.type == KeyPress) {
          Status status = 0;
          length = Xutf8LookupString(ic, &event.xkey, text, sizeof text - 1, &keysym, &status);
          if (status != XLookupChars && status != XLookupBoth) {
            length = 0;
          }
          if (status != XLookupKeySym && status != XLookupBoth) {
            keysym = NoSymbol;
          }
        } else {
          XLookupString(&event.xkey, nullptr, 0, &keysym, nullptr);
        }
        logLine(std::string("\"ev\":\"key\",\"action\":\"") +
                    (event.type == KeyPress ? "press" : "release") + "\",\"keycode\":" +
                    std::to_string(event.xkey.keycode) + ",\"keysym\":" + std::to_string(keysym) +
                    ",\"state\":" + std::to_string(event.xkey.state) +
                    ",\"text\":" + jsonString(std::string(text, static_cast<std::size_t>(length))),
                event.xkey.time, mono);
        break;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        logLine("\"ev\":\"mapping\"", 0, mono);
        break;
      default:
        break;
    }
  }
}
