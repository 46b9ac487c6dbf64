// The X11 pointer operations against the recording X server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_x_server.h"
#include "input/errors.h"
#include "x11/errors.h"
#include "x11/pointer.h"

namespace {

using strings = std::vector<std::string>;

TEST(x11Pointer, pixelsFollowTheWindowsMoveFormula) {
  struct pixelCase {
    double fraction;
    int origin;
    int size;
    int pixel;
  };
  const pixelCase cases[] = {
      {0, 0, 1280, 0},    {1, 0, 1280, 1279}, {0.5, 0, 1280, 639},
      {0.5, 0, 800, 399}, {0.999, 0, 2, 0},   {1, 0, 2, 1},
      {0, 320, 640, 320}, {1, 320, 640, 959}, {0.25, -1920, 1920, -1441},
      {1, 0, 1, 0},       {1, 7, 0, 7},
  };
  for (const pixelCase& c : cases) {
    EXPECT_EQ(pixelFor(c.fraction, c.origin, c.size), c.pixel)
        << c.fraction << " of " << c.size << " from " << c.origin;
  }
}

TEST(x11Pointer, buttonNamesAreButtonNumbers) {
  EXPECT_EQ(buttonNumber("left"), 1u);
  EXPECT_EQ(buttonNumber("middle"), 2u);
  EXPECT_EQ(buttonNumber("right"), 3u);
  // As the Windows backend, any other name is the left button.
  EXPECT_EQ(buttonNumber("Right"), 1u);
  EXPECT_EQ(buttonNumber(""), 1u);
}

TEST(x11Pointer, wheelTurnsAreWholeNotchesOfButtonFourOrFive) {
  struct wheelCase {
    double deltaY;
    unsigned button;
    int notches;
  };
  // Units -1.2 × deltaY, truncated, at least one; a notch is 120 units, at least one.
  const wheelCase cases[] = {
      {100, 5, 1}, {-100, 4, 1}, {150, 5, 1},    {199, 5, 1},     {200, 5, 2},     {-250, 4, 2},
      {0.4, 5, 1}, {-0.4, 4, 1}, {1e-300, 5, 1}, {-1e-300, 4, 1}, {10000, 5, 100}, {-10000, 4, 100},
  };
  for (const wheelCase& c : cases) {
    const wheelTurn turn = wheelNotches(c.deltaY);
    EXPECT_EQ(turn.button, c.button) << c.deltaY;
    EXPECT_EQ(turn.notches, c.notches) << c.deltaY;
  }
}

TEST(x11Pointer, operationsMoveToThePixelThenActAndWait) {
  struct operationCase {
    const char* what;
    std::error_code (*run)(xServer&);
    strings calls;
  };
  const operationCase cases[] = {
      {"move to the middle",
       [](xServer& s) { return x11Move(s, 0.5, 0.5, "left"); },
       {"connect", "monitor", "motion 639 399", "sync"}},
      {"move to the last pixel",
       [](xServer& s) { return x11Move(s, 1, 1, ""); },
       {"connect", "monitor", "motion 1279 799", "sync"}},
      {"press of the right button",
       [](xServer& s) { return x11Button(s, 0, 1, "right", true, 1); },
       {"connect", "monitor", "motion 0 799", "button 3 down", "sync"}},
      {"release of the middle button, second click of a double",
       [](xServer& s) { return x11Button(s, 0.25, 0.75, "middle", false, 2); },
       {"connect", "monitor", "motion 319 599", "button 2 up", "sync"}},
      {"two notches up",
       [](xServer& s) { return x11Wheel(s, 0.5, 0, -200); },
       {"connect", "monitor", "motion 639 0", "button 4 down", "button 4 up", "button 4 down",
        "button 4 up", "sync"}},
      {"release where the pointer is",
       [](xServer& s) { return x11ReleaseButton(s, "right"); },
       {"connect", "button 3 up", "sync"}},
  };
  for (const operationCase& c : cases) {
    fakeXServer server;
    EXPECT_FALSE(c.run(server)) << c.what;
    EXPECT_EQ(server.calls, c.calls) << c.what;
  }
}

TEST(x11Pointer, movesLandInThePrimaryMonitor) {
  fakeXServer server;
  server.monitor = {320, 200, 640, 400};
  EXPECT_FALSE(x11Move(server, 0, 0, ""));
  EXPECT_FALSE(x11Move(server, 1, 1, ""));
  EXPECT_FALSE(x11Button(server, 0.5, 0.5, "left", true, 1));
  EXPECT_EQ(server.sent(),
            (strings{"motion 320 200", "motion 959 599", "motion 639 399", "button 1 down"}));
}

TEST(x11Pointer, failuresAreReturnedAndStopTheOperation) {
  const std::error_code lost = x11Errc::connectionLost;
  {
    // No X11 session: nothing else is asked of the server.
    fakeXServer server;
    server.connectError = errInjectionUnsupported;
    EXPECT_EQ(x11Button(server, 0.5, 0.5, "left", true, 1), errInjectionUnsupported);
    EXPECT_EQ(x11Wheel(server, 0.5, 0.5, 100), errInjectionUnsupported);
    EXPECT_EQ(x11ReleaseButton(server, "left"), errInjectionUnsupported);
    EXPECT_EQ(server.calls, (strings{"connect", "connect", "connect"}));
  }
  {
    // The monitor could not be read: no motion without a place to go.
    fakeXServer server;
    server.monitorError = lost;
    EXPECT_EQ(x11Move(server, 0.5, 0.5, ""), lost);
    EXPECT_EQ(x11Button(server, 0.5, 0.5, "left", true, 1), lost);
    EXPECT_EQ(server.sent(), strings{});
  }
  {
    fakeXServer server;
    server.failingSyncs = {0};
    EXPECT_EQ(x11Wheel(server, 0.5, 0.5, 100), lost);
    // The next event goes on as usual.
    EXPECT_FALSE(x11Move(server, 0, 0, ""));
  }
}

}  // namespace
