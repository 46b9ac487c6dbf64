// Input refused before it is sent: a window of higher integrity, and another input desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "fake_user32.h"
#include "input/errors.h"
#include "windows/keyboard.h"
#include "windows/pointer.h"
#include "windows/reach.h"
#include "windows/send_inputs.h"

namespace {

using strings = std::vector<std::string>;

enum class operation { keys, text, press, release, releaseAtExit, wheel, move };

const char* nameOf(operation op) {
  switch (op) {
    case operation::keys:
      return "keys";
    case operation::text:
      return "text";
    case operation::press:
      return "press";
    case operation::release:
      return "release";
    case operation::releaseAtExit:
      return "release at exit";
    case operation::wheel:
      return "wheel";
    case operation::move:
      return "move";
  }
  return "?";
}

std::error_code run(fakeUser32& user32, operation op) {
  static constinit const std::atomic<bool> never{false};
  switch (op) {
    case operation::keys:
      return winKey(user32, {"Control", "c"});
    case operation::text:
      return winText(user32, "ok", never);
    case operation::press:
      return winButton(user32, 0.25, 0.75, "left", true, 1);
    case operation::release:
      return winButton(user32, 0.25, 0.75, "left", false, 1);
    case operation::releaseAtExit:
      return winReleaseButton(user32, "left");
    case operation::wheel:
      return winWheel(user32, 0.25, 0.75, 100);
    case operation::move:
      return winMove(user32, 0.25, 0.75, "");
  }
  return {};
}

// Whether anything reached the system: a record submitted or the cursor set.
bool sent(const fakeUser32& user32) {
  return !user32.submissions.empty() || !user32.cursorCalls.empty();
}

constexpr processIntegrity level(std::uint32_t l) { return {integrityOutcome::read, l}; }
constexpr processIntegrity medium = level(integrityMedium);
constexpr processIntegrity high = level(integrityHigh);
constexpr processIntegrity system = level(integritySystem);
constexpr processIntegrity low = level(integrityLow);
constexpr processIntegrity notOpened{integrityOutcome::processNotOpened, 0};
constexpr processIntegrity unreadable{integrityOutcome::tokenUnreadable, 0};
constexpr processIntegrity noWindow{integrityOutcome::noWindow, 0};

struct integrityCase {
  const char* what;
  processIntegrity own;
  processIntegrity target;
  operation op;
  std::error_code expected;
  bool sends;
};

TEST(windowsReach, integrityOfTheTargetAgainstTheHelpersOwn) {
  const std::error_code ok{};
  const std::error_code denied = errAccessibilityDenied;
  const integrityCase cases[] = {
      {"medium/high", medium, high, operation::keys, denied, false},
      {"medium/high", medium, high, operation::text, denied, false},
      {"medium/high", medium, high, operation::press, denied, false},
      {"medium/high", medium, high, operation::wheel, denied, false},
      {"high/high", high, high, operation::keys, ok, true},
      {"high/high", high, high, operation::text, ok, true},
      {"high/high", high, high, operation::press, ok, true},
      {"high/high", high, high, operation::wheel, ok, true},
      {"medium/system", medium, system, operation::keys, denied, false},
      {"medium/system", medium, system, operation::press, denied, false},
      {"medium/low", medium, low, operation::keys, ok, true},
      {"medium/low", medium, low, operation::text, ok, true},
      {"medium/low", medium, low, operation::press, ok, true},
      {"medium/medium", medium, medium, operation::keys, ok, true},
      {"process cannot be opened", medium, notOpened, operation::keys, ok, true},
      {"process cannot be opened", medium, notOpened, operation::press, ok, true},
      {"opened, token unreadable", medium, unreadable, operation::keys, denied, false},
      {"opened, token unreadable", medium, unreadable, operation::text, denied, false},
      {"opened, token unreadable", medium, unreadable, operation::wheel, denied, false},
      {"no window", medium, noWindow, operation::keys, ok, true},
      {"no window", medium, noWindow, operation::text, ok, true},
      {"no window", medium, noWindow, operation::press, ok, true},
      {"own level unreadable", unreadable, high, operation::keys, ok, true},
      {"a release under a high window", medium, high, operation::release, ok, true},
      {"a release at exit under a high window", medium, high, operation::releaseAtExit, ok, true},
      {"a release under a SYSTEM window", medium, unreadable, operation::release, ok, true},
      {"a move over a high window", medium, high, operation::move, ok, true},
  };
  for (const integrityCase& c : cases) {
    fakeUser32 user32;
    user32.own = c.own;
    user32.foreground = c.target;
    user32.atPoint = c.target;
    EXPECT_EQ(run(user32, c.op), c.expected) << c.what << ", " << nameOf(c.op);
    EXPECT_EQ(sent(user32), c.sends) << c.what << ", " << nameOf(c.op);
  }
}

TEST(windowsReach, keysAndTextAskTheForegroundWindowAndPointerInputThePixel) {
  fakeUser32 keys;
  winKey(keys, {"a"});
  EXPECT_EQ(keys.queries, (strings{"input desktop", "foreground integrity", "own integrity"}));

  fakeUser32 text;
  winText(text, "a", std::atomic<bool>{false});
  EXPECT_EQ(text.queries, (strings{"input desktop", "foreground integrity", "own integrity"}));

  // The pixel winMove would set for (0.25, 0.75) on 1920 x 1080: 479, 809.
  fakeUser32 press;
  winButton(press, 0.25, 0.75, "right", true, 1);
  EXPECT_EQ(press.queries, (strings{"input desktop", "integrity at (479,809)", "own integrity"}));

  fakeUser32 wheel;
  wheel.screenWidth = 1024;
  wheel.screenHeight = 768;
  winWheel(wheel, 1, 0.5, -100);
  EXPECT_EQ(wheel.queries, (strings{"input desktop", "integrity at (1023,383)", "own integrity"}));
}

TEST(windowsReach, releasesAreNeverChecked) {
  fakeUser32 up;
  up.atPoint = high;
  winButton(up, 0.5, 0.5, "left", false, 1);
  EXPECT_TRUE(up.queries.empty());
  fakeUser32 atExit;
  atExit.atPoint = high;
  winReleaseButton(atExit, "left");
  EXPECT_TRUE(atExit.queries.empty());
}

TEST(windowsReach, aLoneCharacterOrUnmappedKeyIsCheckedOnce) {
  for (const char* name : {";", "é", "a", "A"}) {
    fakeUser32 user32;
    user32.foreground = high;
    EXPECT_EQ(winKey(user32, {name}), errAccessibilityDenied) << name;
    EXPECT_FALSE(sent(user32)) << name;
    fakeUser32 reachable;
    EXPECT_FALSE(winKey(reachable, {name})) << name;
    EXPECT_EQ(reachable.queries,
              (strings{"input desktop", "foreground integrity", "own integrity"}))
        << name;
  }
}

struct desktopCase {
  const char* what;
  inputDesktopState desktop;
  bool refused;
};

TEST(windowsReach, anotherInputDesktopSendsNothing) {
  const desktopCase cases[] = {
      {"denied", {inputDesktopOutcome::accessDenied, u"", u""}, true},
      {"Winlogon", {inputDesktopOutcome::named, u"Winlogon", u"Default"}, true},
      {"Default", {inputDesktopOutcome::named, u"Default", u"Default"}, false},
      {"unknown", {inputDesktopOutcome::unknown, u"", u""}, false},
  };
  for (const desktopCase& c : cases) {
    for (const operation op :
         {operation::keys, operation::text, operation::press, operation::wheel, operation::move}) {
      fakeUser32 user32;
      user32.desktop = c.desktop;
      const std::error_code expected =
          c.refused ? windowsError(errorAccessDenied) : std::error_code{};
      EXPECT_EQ(run(user32, op), expected) << c.what << ", " << nameOf(op);
      EXPECT_EQ(sent(user32), !c.refused) << c.what << ", " << nameOf(op);
      if (c.refused) {
        // Nothing else is asked once the desktop is known to be another.
        EXPECT_EQ(user32.queries, (strings{"input desktop"})) << c.what << ", " << nameOf(op);
      }
    }
  }
}

TEST(windowsReach, releasesGoOnAnotherDesktopToo) {
  for (const operation op : {operation::release, operation::releaseAtExit}) {
    fakeUser32 user32;
    user32.desktop = {inputDesktopOutcome::accessDenied, u"", u""};
    EXPECT_FALSE(run(user32, op)) << nameOf(op);
    EXPECT_EQ(user32.submissions.size(), 1u) << nameOf(op);
  }
}

}  // namespace
