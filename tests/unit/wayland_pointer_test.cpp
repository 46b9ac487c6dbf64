// The wlroots path's pointer operations against the recording compositor.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "input/errors.h"
#include "wayland/errors.h"
#include "wayland/pointer.h"
#include "wayland_fake_compositor.h"

namespace {

using strings = std::vector<std::string>;

TEST(waylandPointer, movesLandOnThePixelOfTheWindowsFormulaInTheOutputsExtent) {
  struct moveCase {
    double x;
    double y;
    outputSize output;
    std::string motion;
  };
  // (size - 1) × fraction, truncated, in an extent of the output's logical size: x / extent is
  // the pixel's left edge, so 1 lands on the last pixel and never beyond.
  const moveCase cases[] = {
      {0, 0, {1280, 1024}, "motion 0 0 of 1280 1024"},
      {1, 0, {1280, 1024}, "motion 1279 0 of 1280 1024"},
      {0, 1, {1280, 1024}, "motion 0 1023 of 1280 1024"},
      {1, 1, {1280, 1024}, "motion 1279 1023 of 1280 1024"},
      {0.5, 0.5, {1280, 1024}, "motion 639 511 of 1280 1024"},
      {0.25, 0.75, {1920, 1080}, "motion 479 809 of 1920 1080"},
      {0.999, 1, {2, 2}, "motion 0 1 of 2 2"},
      {1, 1, {1, 1}, "motion 0 0 of 1 1"},
  };
  for (const moveCase& c : cases) {
    fakeWaylandCompositor compositor;
    compositor.output = c.output;
    EXPECT_FALSE(wlrMove(compositor, c.x, c.y));
    EXPECT_EQ(compositor.calls, (strings{"connect", "output", c.motion, "frame", "sync"}))
        << c.x << ", " << c.y << " on " << c.output.width << " x " << c.output.height;
  }
}

TEST(waylandPointer, buttonsMoveThenPressOrReleaseTheEvdevButtonInAFrame) {
  struct buttonCase {
    std::string button;
    bool down;
    strings sent;
  };
  const buttonCase cases[] = {
      {"left", true, {"motion 319 255 of 1280 1024", "frame", "button 272 down", "frame"}},
      {"middle", false, {"motion 319 255 of 1280 1024", "frame", "button 274 up", "frame"}},
      {"right", true, {"motion 319 255 of 1280 1024", "frame", "button 273 down", "frame"}},
      // As the other backends, any other name is the left button.
      {"", false, {"motion 319 255 of 1280 1024", "frame", "button 272 up", "frame"}},
  };
  for (const buttonCase& c : cases) {
    fakeWaylandCompositor compositor;
    EXPECT_FALSE(wlrButton(compositor, 0.25, 0.25, c.button, c.down));
    EXPECT_EQ(compositor.sent(), c.sent) << c.button;
    EXPECT_EQ(compositor.calls.back(), "sync");
  }
  EXPECT_EQ(evdevButton("left"), static_cast<std::uint32_t>(BTN_LEFT));
  EXPECT_EQ(evdevButton("middle"), static_cast<std::uint32_t>(BTN_MIDDLE));
  EXPECT_EQ(evdevButton("right"), static_cast<std::uint32_t>(BTN_RIGHT));
}

TEST(waylandPointer, theWheelTurnsInWholeNotchesOfFifteenPositiveDownwards) {
  struct wheelCase {
    double deltaY;
    std::string wheel;
  };
  // The X11 backend's notches: -1.2 × deltaY units of 120 each, at least one; a positive
  // deltaY scrolls the page down, which is a positive value on Wayland's vertical axis.
  const wheelCase cases[] = {
      {100, "wheel 15 1"},       {-100, "wheel -15 -1"},    {199, "wheel 15 1"},
      {200, "wheel 30 2"},       {-250, "wheel -30 -2"},    {0.4, "wheel 15 1"},
      {-1e-300, "wheel -15 -1"}, {10000, "wheel 1500 100"}, {-10000, "wheel -1500 -100"},
  };
  for (const wheelCase& c : cases) {
    fakeWaylandCompositor compositor;
    EXPECT_FALSE(wlrWheel(compositor, 1, 0, c.deltaY));
    EXPECT_EQ(compositor.sent(), (strings{"motion 1279 0 of 1280 1024", "frame", c.wheel, "frame"}))
        << c.deltaY;
  }
}

TEST(waylandPointer, aReleaseAtTheEndDoesNotMove) {
  fakeWaylandCompositor compositor;
  EXPECT_FALSE(wlrReleaseButton(compositor, "right"));
  EXPECT_EQ(compositor.calls, (strings{"connect", "button 273 up", "frame", "sync"}));
}

TEST(waylandPointer, failuresEndTheOperationWithTheirError) {
  {
    fakeWaylandCompositor compositor;
    compositor.connectError = errInjectionUnsupported;
    EXPECT_EQ(wlrButton(compositor, 0, 0, "left", true), errInjectionUnsupported);
    EXPECT_EQ(compositor.calls, (strings{"connect"}));
  }
  {
    fakeWaylandCompositor compositor;
    compositor.outputError = waylandErrc::noOutput;
    EXPECT_EQ(wlrWheel(compositor, 0, 0, 100), make_error_code(waylandErrc::noOutput));
    EXPECT_EQ(compositor.calls, (strings{"connect", "output"}));
  }
  {
    fakeWaylandCompositor compositor;
    compositor.failingSyncs = {0};
    EXPECT_EQ(wlrMove(compositor, 0, 0), make_error_code(waylandErrc::connectionLost));
  }
}

}  // namespace
