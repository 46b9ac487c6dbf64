// The pointer operations (move, button, wheel, screen size) against the recording user32.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fake_user32.h"
#include "windows/pointer.h"
#include "windows/records.h"
#include "windows/send_inputs.h"

namespace {

using strings = std::vector<std::string>;

const strings metricsCalls{"GetSystemMetrics(0)", "GetSystemMetrics(1)"};

struct screenCase {
  int width, height;
  screenDimensions expected;
};

TEST(windowsScreenSize, fallsBackPerDimension) {
  const screenCase cases[] = {
      {1920, 1080, {1920, 1080}}, {2560, 1440, {2560, 1440}}, {1024, 768, {1024, 768}},
      {0, 0, {1920, 1080}},       {0, 900, {1920, 900}},      {1280, 0, {1280, 1080}},
  };
  for (const screenCase& c : cases) {
    fakeUser32 user32;
    user32.screenWidth = c.width;
    user32.screenHeight = c.height;
    EXPECT_EQ(screenSize(user32), c.expected) << c.width << " x " << c.height;
    EXPECT_EQ(user32.calls, metricsCalls);
  }
}

TEST(windowsScreenSize, asksAgainEveryTime) {
  fakeUser32 user32;
  screenSize(user32);
  user32.screenWidth = 800;
  EXPECT_EQ(screenSize(user32), (screenDimensions{800, 1080}));
  EXPECT_EQ(user32.calls, (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)",
                                   "GetSystemMetrics(0)", "GetSystemMetrics(1)"}));
}

struct moveCase {
  int width, height;
  double x, y;
  std::pair<int, int> pixel;
};

TEST(windowsMove, setsTheCursorToTheLastPixelAtMost) {
  const moveCase cases[] = {
      {1920, 1080, 0, 0, {0, 0}},       {1920, 1080, 0.5, 0.5, {959, 539}},    // 959.5, 539.5
      {1920, 1080, 1, 1, {1919, 1079}}, {1920, 1080, 0.25, 0.75, {479, 809}},  // 479.75, 809.25
      {1024, 768, 1, 1, {1023, 767}},   {1024, 768, 0.5, 0.5, {511, 383}},
      {0, 0, 1, 1, {1919, 1079}},      // both fall-backs
      {0, 900, 1, 1, {1919, 899}},     // only the width's
      {1366, 0, 1, 0.5, {1365, 539}},  // only the height's
  };
  for (const moveCase& c : cases) {
    fakeUser32 user32;
    user32.screenWidth = c.width;
    user32.screenHeight = c.height;
    EXPECT_FALSE(winMove(user32, c.x, c.y, ""));
    const std::string cursor = "SetCursorPos(" + std::to_string(c.pixel.first) + "," +
                               std::to_string(c.pixel.second) + ")";
    EXPECT_EQ(user32.calls, (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)", cursor}))
        << c.width << " x " << c.height << " at " << c.x << ", " << c.y;
    EXPECT_TRUE(user32.submissions.empty());
  }
}

TEST(windowsMove, ignoresTheHeldButton) {
  fakeUser32 withoutButton, withButton;
  winMove(withoutButton, 0.3, 0.6, "");
  winMove(withButton, 0.3, 0.6, "left");
  EXPECT_EQ(withButton.calls, withoutButton.calls);
}

struct moveFallbackCase {
  double x, y;
  std::pair<int, int> pixel;
  mouseFields record;
};

TEST(windowsMove, fallsBackToOneAbsoluteMoveRecord) {
  const moveFallbackCase cases[] = {
      {0, 0, {0, 0}, {0, 0, 0, 0, 0x8001}},
      {0.5, 0.5, {959, 539}, {0, 32767, 32767, 0, 0x8001}},
      {0.25, 0.75, {479, 809}, {0, 16383, 49151, 0, 0x8001}},
      {1, 1, {1919, 1079}, {0, 65535, 65535, 0, 0x8001}},
  };
  for (const moveFallbackCase& c : cases) {
    fakeUser32 user32;
    user32.setCursorPosFails = true;
    EXPECT_FALSE(winMove(user32, c.x, c.y, "left"));
    EXPECT_EQ(user32.cursorCalls, (std::vector<std::pair<int, int>>{c.pixel}));
    EXPECT_EQ(user32.calls.back(), "SendInput(1,40)");
    ASSERT_EQ(user32.submissions.size(), 1u);
    EXPECT_EQ(decodeMouseRecords(user32.submissions[0].records), (std::vector{c.record}))
        << c.x << ", " << c.y;
  }
}

TEST(windowsMove, reportsOnlyTheFallBacksFailure) {
  fakeUser32 user32;
  user32.setCursorPosFails = true;
  user32.failSendInput(0, 0, 87);
  EXPECT_EQ(winMove(user32, 0.5, 0.5, ""), windowsError(87));
  EXPECT_EQ(user32.calls, (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)",
                                   "SetCursorPos(959,539)", "SendInput(1,40)", "GetLastError"}));
}

struct buttonFlagsCase {
  const char* button;
  bool down;
  std::uint32_t expected;
};

TEST(windowsButton, buttonFlagsByExactName) {
  const buttonFlagsCase cases[] = {
      {"left", true, 0x0002},   {"left", false, 0x0004},  {"right", true, 0x0008},
      {"right", false, 0x0010}, {"middle", true, 0x0020}, {"middle", false, 0x0040},
      {"Right", true, 0x0002},  {"Right", false, 0x0004}, {"MIDDLE", true, 0x0002},
      {"", true, 0x0002},       {"back", false, 0x0004},  {"right ", true, 0x0002},
  };
  for (const buttonFlagsCase& c : cases) {
    EXPECT_EQ(buttonFlags(c.button, c.down), c.expected) << c.button << " " << c.down;
  }
}

struct buttonCase {
  const char* button;
  bool down;
  std::uint32_t dwFlags;
};

TEST(windowsButton, sendsOneRecordThatMovesAndPresses) {
  const buttonCase cases[] = {
      {"left", true, 0x8003},   {"left", false, 0x8005},  {"right", true, 0x8009},
      {"right", false, 0x8011}, {"middle", true, 0x8021}, {"middle", false, 0x8041},
      {"Right", true, 0x8003},
  };
  for (const buttonCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winButton(user32, 0.25, 0.75, c.button, c.down, 1));
    // A press asks the screen size for the pixel whose window it goes to; a release does not.
    EXPECT_EQ(user32.calls,
              c.down ? (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SendInput(1,40)"})
                     : (strings{"SendInput(1,40)"}));
    ASSERT_EQ(user32.submissions.size(), 1u);
    EXPECT_EQ(decodeMouseRecords(user32.submissions[0].records),
              (std::vector<mouseFields>{{0, 16383, 49151, 0, c.dwFlags}}))
        << c.button << " " << c.down;
  }
}

TEST(windowsButton, clickCountDoesNotChangeTheRecord) {
  fakeUser32 first, second;
  winButton(first, 0.4, 0.6, "right", true, 1);
  winButton(second, 0.4, 0.6, "right", true, 2);
  ASSERT_EQ(first.submissions.size(), 1u);
  ASSERT_EQ(second.submissions.size(), 1u);
  EXPECT_EQ(first.submissions[0].records, second.submissions[0].records);
}

TEST(windowsButton, returnsTheSubmissionsError) {
  fakeUser32 user32;
  user32.failSendInput(0, 0, 0);
  EXPECT_EQ(winButton(user32, 0.5, 0.5, "left", true, 1), windowsError(errorAccessDenied));
}

TEST(windowsButton, releaseInPlaceIsOneUpRecordWithoutMove) {
  // No MOUSEEVENTF_MOVE and no MOUSEEVENTF_ABSOLUTE: the button goes up where the pointer is.
  const buttonCase cases[] = {
      {"left", false, 0x0004},  {"right", false, 0x0010}, {"middle", false, 0x0040},
      {"Right", false, 0x0004}, {"", false, 0x0004},
  };
  for (const buttonCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winReleaseButton(user32, c.button));
    EXPECT_EQ(user32.calls, (strings{"SendInput(1,40)"})) << c.button;
    ASSERT_EQ(user32.submissions.size(), 1u);
    EXPECT_EQ(decodeMouseRecords(user32.submissions[0].records),
              (std::vector<mouseFields>{{0, 0, 0, 0, c.dwFlags}}))
        << c.button;
    EXPECT_TRUE(user32.cursorCalls.empty());
  }
  fakeUser32 refused;
  refused.failSendInput(0, 0, 0);
  EXPECT_EQ(winReleaseButton(refused, "left"), windowsError(errorAccessDenied));
}

struct wheelCase {
  double deltaY;
  std::uint32_t mouseData;
};

TEST(windowsWheel, invertsScalesTruncatesAndMovesAtLeastOneUnit) {
  const wheelCase cases[] = {
      {100, 0xFFFFFF88},                     // -120
      {-100, 120},        {50, 0xFFFFFFC4},  // -60
      {53, 0xFFFFFFC1},                      // -63.6 to -63
      {3, 0xFFFFFFFD},                       // -3.6 to -3
      {1.7, 0xFFFFFFFE},                     // -2.04 to -2
      {0.84, 0xFFFFFFFF},                    // -1.008 to -1
      {0.83, 0xFFFFFFFF},                    // -0.996 to 0, then the minimum -1
      {0.5, 0xFFFFFFFF},  {-0.5, 1},        {0.4, 0xFFFFFFFF},   {-0.4, 1},
      {1e-9, 0xFFFFFFFF}, {-1e-9, 1},       {10000, 0xFFFFD120},  // -12000
      {-10000, 12000},
  };
  for (const wheelCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winWheel(user32, 0.5, 0.25, c.deltaY));
    EXPECT_EQ(user32.calls,
              (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SendInput(1,40)"}));
    ASSERT_EQ(user32.submissions.size(), 1u);
    EXPECT_EQ(decodeMouseRecords(user32.submissions[0].records),
              (std::vector<mouseFields>{{0, 32767, 16383, c.mouseData, 0x8801}}))
        << "deltaY " << c.deltaY;
  }
}

}  // namespace
