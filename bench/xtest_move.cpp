// The benchmark's reference: pointer moves made directly with XTest. Reads "X Y" lines from
// standard input; for each, writes this machine's monotonic clock in nanoseconds, then moves
// the pointer there and flushes, so the time is taken just before the request leaves.
//
// Usage: kestrova-xtest-move   (on the display named by DISPLAY)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <ctime>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kestrova-xtest-move: cannot open the display\n");
    return 1;
  }
  int x = 0;
  int y = 0;
  while (std::scanf("%d %d", &x, &y) == 2) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XFlush(display);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
  XCloseDisplay(display);
}
