// The portal path's session against recording links: when the consent dialog is shown, what
// each event answers meanwhile, and the Notify calls each operation makes.
#include "wayland/portal/portal_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "input/errors.h"
#include "portal_fakes.h"
#include "wayland/portal/portal_backend.h"
#include "wayland/portal/portal_errors.h"

namespace {

using strings = std::vector<std::string>;
using std::chrono::seconds;

// One session on fakes, with a clock the test moves.
struct sessionRig {
  explicit sessionRig(const char* layoutName = "us") : layout(layoutName) {}
  fakePortalLink link;
  fakeLayout layout;
  std::atomic<bool> stop{false};
  consentThrottle::clock::time_point now{seconds(1000)};
  portalSession session{link, layout, [this] { return now; }, stop};

  // A session asked for and granted, with the calls so far forgotten.
  void grant() {
    EXPECT_EQ(session.move(0, 0), errAccessibilityDenied);
    link.state = consentState::granted;
    link.take();
  }
};

TEST(portalSession, theDialogIsShownAtMostOnceInTenSecondsAndNeverWhileOpen) {
  // Each step moves the clock to at (seconds after the first event), sets the consent the
  // portal reports, sends one move and expects its answer and the calls it made.
  struct step {
    int at;
    consentState state;
    std::error_code answer;
    strings calls;
  };
  const std::error_code denied = errAccessibilityDenied;
  const step steps[] = {
      {0, consentState::none, denied, {"ask"}},
      // The dialog stays open for a long time: no second dialog, and no injection.
      {1, consentState::pending, denied, {}},
      {30, consentState::pending, denied, {}},
      {31, consentState::granted, {}, {"motion 639 511"}},
      // The desktop ended the session: the next event asks again.
      {32, consentState::none, denied, {"ask"}},
      // Refused 3 s later: the next dialog waits until 10 s after the last one was shown.
      {35, consentState::refused, denied, {"close"}},
      {41, consentState::none, denied, {}},
      {42, consentState::none, denied, {"ask"}},
      {43, consentState::granted, {}, {"motion 639 511"}},
  };
  sessionRig rig;
  const auto start = rig.now;
  for (const step& s : steps) {
    rig.now = start + seconds(s.at);
    rig.link.state = s.state;
    EXPECT_EQ(rig.session.move(0.5, 0.5), s.answer) << "at " << s.at;
    EXPECT_EQ(rig.link.take(), s.calls) << "at " << s.at;
  }
}

TEST(portalSession, failuresAnswerTheEventAndTheNextEventAsksAgain) {
  struct failureCase {
    const char* what;
    bool granted;  // whether the session was granted before
    void (*breakIt)(sessionRig&);
    std::error_code answer;
    strings calls;
  };
  const failureCase cases[] = {
      {"the portal refuses to start a session",
       false,
       [](sessionRig& r) { r.link.askError = portalErrc::callFailed; },
       portalErrc::callFailed,
       {"ask", "close"}},
      {"the compositor is gone",
       true,
       [](sessionRig& r) { r.layout.refreshError = portalErrc::compositorGone; },
       portalErrc::compositorGone,
       {"close"}},
      // The portal still says granted, but the compositor it was granted by has been replaced.
      {"a new compositor",
       true,
       [](sessionRig& r) { ++r.layout.connections; },
       errAccessibilityDenied,
       {"close", "ask"}},
      {"a Notify call fails",
       true,
       [](sessionRig& r) { r.link.notifyError = portalErrc::callFailed; },
       portalErrc::callFailed,
       {"motion 0 0", "close"}},
  };
  for (const failureCase& c : cases) {
    sessionRig rig;
    if (c.granted) {
      rig.grant();
      rig.now += seconds(10);
    }
    c.breakIt(rig);
    EXPECT_EQ(rig.session.move(0, 0), c.answer) << c.what;
    EXPECT_EQ(rig.link.take(), c.calls) << c.what;
    // Mended, the next event after the throttle's pause asks for a session again.
    rig.link = fakePortalLink{};
    rig.layout.refreshError = {};
    rig.now += seconds(10);
    EXPECT_EQ(rig.session.move(0, 0), errAccessibilityDenied) << c.what;
    EXPECT_EQ(rig.link.take(), strings{"ask"}) << c.what;
  }
}

TEST(portalSession, pointerCallsUseTheStreamPixelsButtonsAndNotches) {
  struct pointerCase {
    const char* what;
    std::error_code (*op)(portalSession&);
    strings calls;
  };
  const pointerCase cases[] = {
      {"top left", [](portalSession& s) { return s.move(0, 0); }, {"motion 0 0"}},
      {"bottom right", [](portalSession& s) { return s.move(1, 1); }, {"motion 1279 1023"}},
      {"a quarter", [](portalSession& s) { return s.move(0.25, 0.75); }, {"motion 319 767"}},
      {"left down",
       [](portalSession& s) { return s.button(0.5, 0.5, "left", true); },
       {"motion 639 511", "button 0x110 down"}},
      {"right up",
       [](portalSession& s) { return s.button(0, 0, "right", false); },
       {"motion 0 0", "button 0x111 up"}},
      {"middle down",
       [](portalSession& s) { return s.button(0, 0, "middle", true); },
       {"motion 0 0", "button 0x112 down"}},
      // Positive deltaY scrolls down, as the portal's positive steps do.
      {"one notch down",
       [](portalSession& s) { return s.wheel(0, 0, 120); },
       {"motion 0 0", "axis 1"}},
      {"three notches up",
       [](portalSession& s) { return s.wheel(0, 0, -300); },
       {"motion 0 0", "axis -3"}},
      {"less than a notch still scrolls",
       [](portalSession& s) { return s.wheel(0, 0, 1); },
       {"motion 0 0", "axis 1"}},
      {"release where the pointer is",
       [](portalSession& s) { return s.releaseButton("left"); },
       {"button 0x110 up"}},
  };
  for (const pointerCase& c : cases) {
    sessionRig rig;
    rig.grant();
    EXPECT_EQ(c.op(rig.session), std::error_code{}) << c.what;
    EXPECT_EQ(rig.link.take(), c.calls) << c.what;
  }
}

TEST(portalSession, keysAndTextGoOutAsKeysymsOrNotAtAll) {
  struct keyCase {
    const char* layout;
    std::vector<std::string> keys;  // a chord, or a text when it has one empty name first
    std::error_code answer;
    strings calls;
  };
  const keyCase cases[] = {
      {"us",
       {"Control", "a"},
       {},
       {"keysym 0xffe3 down", "keysym 0x61 down", "keysym 0x61 up", "keysym 0xffe3 up"}},
      {"us",
       {"A"},
       {},
       {"keysym 0xffe1 down", "keysym 0x61 down", "keysym 0x61 up", "keysym 0xffe1 up"}},
      {"us",
       {"", "Hi"},
       {},
       {"keysym 0x48 down", "keysym 0x48 up", "keysym 0x69 down", "keysym 0x69 up"}},
      {"de",
       {"", "¡"},
       {},
       {"keysym 0xffe1 down", "keysym 0xfe03 down", "keysym 0xa1 down", "keysym 0xa1 up",
        "keysym 0xfe03 up", "keysym 0xffe1 up"}},
      // A character off the layout fails the whole text before any of it is typed.
      {"us", {"", "abc é"}, portalErrc::offLayout, {}},
      {"us", {"é"}, portalErrc::offLayout, {}},
      {"ru", {"Control", "a"}, portalErrc::offLayout, {}},
  };
  for (const keyCase& c : cases) {
    sessionRig rig(c.layout);
    rig.grant();
    const bool isText = c.keys.size() == 2 && c.keys[0].empty();
    const std::error_code err = isText ? rig.session.text(c.keys[1]) : rig.session.keys(c.keys);
    EXPECT_EQ(err, c.answer) << c.layout << " " << c.keys.back();
    EXPECT_EQ(rig.link.take(), c.calls) << c.layout << " " << c.keys.back();
  }
}

TEST(portalSession, aRefusedKeyPressStillReleasesWhatWasPressed) {
  sessionRig rig;
  rig.grant();
  rig.link.notifyError = portalErrc::noAnswer;
  EXPECT_EQ(rig.session.keys({"Control", "a"}), portalErrc::noAnswer);
  EXPECT_EQ(rig.link.take(), (strings{"keysym 0xffe3 down", "keysym 0xffe3 up", "close"}));
}

TEST(portalSession, aStopEndsATextAtTheNextCharacter) {
  sessionRig rig;
  rig.grant();
  rig.stop = true;
  EXPECT_EQ(rig.session.text("ab"), std::errc::operation_canceled);
  EXPECT_EQ(rig.link.take(), strings{});
}

TEST(portalSession, thePathIsOpenWhereThePortalIsOfferedOrASessionIsThere) {
  sessionRig rig;
  rig.link.isOffered = false;
  EXPECT_EQ(portalOpen(rig.session), errInjectionUnsupported);
  EXPECT_EQ(rig.link.take(), strings{"offered"});
  // Offered: the first event opens the dialog; while it is open, the path stays open without
  // asking the bus again.
  rig.link.isOffered = true;
  const inputBackend backend = portalBackend(rig.session);
  EXPECT_EQ(portalOpen(rig.session), std::error_code{});
  EXPECT_EQ(backend.injectKeys({"a"}), errAccessibilityDenied);
  EXPECT_EQ(portalOpen(rig.session), std::error_code{});
  EXPECT_EQ(backend.injectText("a"), errAccessibilityDenied);
  EXPECT_EQ(rig.link.take(), (strings{"offered", "ask"}));
}

}  // namespace
