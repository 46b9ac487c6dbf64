// The sd-bus portal link against a portal of our own on a private session bus: the calls it
// sends, how it reads the Responses' codes and results, its bound on a Response, and the
// session's Closed signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_portal.h"
#include "wayland/portal/portal_errors.h"
#include "wayland/portal/sdbus_portal.h"

// For gtest's messages.
void PrintTo(consentState state, std::ostream* out) {
  constexpr const char* names[] = {"none", "pending", "granted", "refused"};
  *out << names[static_cast<int>(state)];
}

namespace {

using testing_support::fakePortal;
using testing_support::privateBus;
using namespace std::chrono_literals;

// A portal that grants: keyboard and pointer, and two streams of which the first is moved in.
constexpr const char* granting =
    R"({"version": 1, "devices": 3, "streams": [[44, 1280, 1024], [45, 800, 600]]})";

// The calls with each request's tokens as T and the session that the last CreateSession made
// as SESSION, so that a call on any other session keeps its path.
std::vector<std::string> shapes(const std::vector<std::string>& calls) {
  static const std::regex token("_token': <'[^']*'>");
  std::vector<std::string> shaped;
  std::string session;
  for (const std::string& call : calls) {
    if (const auto arrow = call.find(" -> "); arrow != std::string::npos) {
      session = call.substr(arrow + 4);
    }
    std::string line = std::regex_replace(call, token, "_token': <T>");
    for (auto at = line.find(session); !session.empty() && at != std::string::npos;
         at = line.find(session)) {
      line.replace(at, session.size(), "SESSION");
    }
    shaped.push_back(line);
  }
  return shaped;
}

// Where the session stands once Start's answer is in (within 5 s).
consentState answered(sdbusPortal& link) {
  consentState state = link.poll();
  for (int i = 0; i < 500 && state == consentState::pending; ++i) {
    std::this_thread::sleep_for(10ms);
    state = link.poll();
  }
  return state;
}

void expectStream(const portalStream& actual, const portalStream& expected) {
  EXPECT_EQ(actual.node, expected.node);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
}

class portalBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a fake that has gone fails instead
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
  }
  // The fake portal with this configuration, owning the portal's name.
  void startPortal(const std::string& config) {
    portal_.emplace(config);
    ASSERT_TRUE(portal_->ready()) << config;
  }

  privateBus bus_;
  std::optional<fakePortal> portal_;
};

TEST_F(portalBus, theDesktopIsOfferedOnlyWithBothKeyboardAndPointer) {
  struct row {
    const char* config;  // null: no portal on the bus
    bool offered;
  };
  for (const row& r : {
           row{nullptr, false},
           row{R"({"version": 1, "devices": 1})", false},
           row{R"({"version": 1, "devices": 2})", false},
           row{R"({"version": 1, "devices": 3})", true},
           row{R"({"version": 2, "devices": 7})", true},
       }) {
    SCOPED_TRACE(r.config == nullptr ? "no portal" : r.config);
    portal_.reset();
    if (r.config != nullptr) {
      ASSERT_NO_FATAL_FAILURE(startPortal(r.config));
    }
    sdbusPortal link;
    EXPECT_EQ(link.offered(), r.offered);
    if (!r.offered) {
      EXPECT_EQ(link.ask(), portalErrc::callFailed);
      EXPECT_EQ(link.poll(), consentState::none);
      if (portal_) {
        EXPECT_EQ(portal_->calls(), std::vector<std::string>{});
      }
    }
  }
}

// Permission for the helper's life from version 2 on, which has persist_mode; a restore token
// that the portal hands out is neither kept nor sent with the next session.
TEST_F(portalBus, eachAskSendsTheSameCallsAndPersistenceOnlyFromVersionTwo) {
  struct row {
    const char* config;
    const char* selectDevices;
  };
  for (const row& r : {
           row{R"({"version": 1, "devices": 3, "streams": [[44, 1280, 1024]]})",
               "SelectDevices (objectpath 'SESSION', "
               "{'handle_token': <T>, 'types': <uint32 3>})"},
           row{R"({"version": 2, "devices": 3, "streams": [[44, 1280, 1024]],
                   "restore_token": "kept-nowhere"})",
               "SelectDevices (objectpath 'SESSION', "
               "{'handle_token': <T>, 'types': <uint32 3>, 'persist_mode': <uint32 1>})"},
       }) {
    SCOPED_TRACE(r.config);
    portal_.reset();
    ASSERT_NO_FATAL_FAILURE(startPortal(r.config));
    sdbusPortal link;
    const std::vector<std::string> oneAsk = {
        "CreateSession ({'handle_token': <T>, 'session_handle_token': <T>},) -> SESSION",
        r.selectDevices,
        "SelectSources (objectpath 'SESSION', "
        "{'handle_token': <T>, 'types': <uint32 1>, 'multiple': <false>})",
        "Start (objectpath 'SESSION', '', {'handle_token': <T>})",
    };
    for (int ask = 0; ask < 2; ++ask) {
      ASSERT_EQ(link.ask(), std::error_code{});
      EXPECT_EQ(answered(link), consentState::granted);
      EXPECT_EQ(shapes(portal_->calls()), oneAsk);
      link.close();
      EXPECT_EQ(shapes(portal_->calls()), std::vector<std::string>{"Close ()"});
    }
  }
}

// Each Response's code: 0 goes on, 1 (cancelled) and 2 (ended) stop; a request that fails
// before Start closes the session it made.
TEST_F(portalBus, theResponsesCodesDecideTheConsent) {
  struct row {
    const char* codes;
    std::error_code asked;
    consentState consent;
    portalStream stream;
    bool closes;
  };
  for (const row& r : {
           row{R"({})", {}, consentState::granted, {44, 1280, 1024}, false},
           row{R"({"Start": 1})", {}, consentState::refused, {}, false},
           row{R"({"Start": 2})", {}, consentState::refused, {}, false},
           row{R"({"CreateSession": 1})", portalErrc::callFailed, consentState::none, {}, false},
           row{R"({"SelectDevices": 2})", portalErrc::callFailed, consentState::none, {}, true},
           row{R"({"SelectSources": 1})", portalErrc::callFailed, consentState::none, {}, true},
       }) {
    SCOPED_TRACE(r.codes);
    portal_.reset();
    std::string config = granting;
    config.insert(config.size() - 1, std::string(R"(, "codes": )") + r.codes);
    ASSERT_NO_FATAL_FAILURE(startPortal(config));
    sdbusPortal link;
    EXPECT_EQ(link.ask(), r.asked);
    EXPECT_EQ(answered(link), r.consent);
    expectStream(link.stream(), r.stream);
    const std::vector<std::string> calls = portal_->calls();
    EXPECT_EQ(!calls.empty() && calls.back() == "Close ()", r.closes)
        << ::testing::PrintToString(calls);
  }
}

TEST_F(portalBus, aRequestNeverAnsweredFailsWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(
      startPortal(R"({"version": 1, "devices": 3, "codes": {"SelectSources": null}})"));
  sdbusPortal link;
  constexpr auto bound = 5s;  // the link's bound on a Response
  const auto started = std::chrono::steady_clock::now();
  std::future<std::error_code> asked = std::async(std::launch::async, [&] { return link.ask(); });
  const bool returned = asked.wait_for(2 * bound) == std::future_status::ready;
  if (!returned) {
    bus_.end();  // the link's wait ends with its bus
  }
  EXPECT_TRUE(returned) << "ask() waited more than twice its bound";
  EXPECT_EQ(asked.get(), portalErrc::noAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - started, bound);
  EXPECT_EQ(link.poll(), consentState::none);
  const std::vector<std::string> calls = shapes(portal_->calls());
  ASSERT_EQ(calls.size(), 4U) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[2].substr(0, 14), "SelectSources ");
  EXPECT_EQ(calls[3], "Close ()");
}

TEST_F(portalBus, notifyCallsCarryTheSessionTheStreamAndTheArguments) {
  ASSERT_NO_FATAL_FAILURE(startPortal(granting));
  sdbusPortal link;
  ASSERT_EQ(link.ask(), std::error_code{});
  ASSERT_EQ(answered(link), consentState::granted);
  // The session that CreateSession's line names, for shapes to know.
  const std::vector<std::string> asked = portal_->calls();
  struct row {
    std::function<std::error_code(sdbusPortal&)> call;
    const char* sent;
  };
  for (const row& r : {
           row{[](sdbusPortal& l) { return l.pointerMotionAbsolute(640.5, 1023.25); },
               "NotifyPointerMotionAbsolute (objectpath 'SESSION', @a{sv} {}, uint32 44, 640.5, "
               "1023.25)"},
           row{[](sdbusPortal& l) { return l.pointerButton(0x110, true); },
               "NotifyPointerButton (objectpath 'SESSION', @a{sv} {}, 272, uint32 1)"},
           row{[](sdbusPortal& l) { return l.pointerButton(0x111, false); },
               "NotifyPointerButton (objectpath 'SESSION', @a{sv} {}, 273, uint32 0)"},
           row{[](sdbusPortal& l) { return l.pointerAxisDiscrete(-2); },
               "NotifyPointerAxisDiscrete (objectpath 'SESSION', @a{sv} {}, uint32 0, -2)"},
           row{[](sdbusPortal& l) { return l.keyboardKeysym(0x10020ac, true); },
               "NotifyKeyboardKeysym (objectpath 'SESSION', @a{sv} {}, 16785580, uint32 1)"},
           row{[](sdbusPortal& l) { return l.keyboardKeysym(0xffe1, false); },
               "NotifyKeyboardKeysym (objectpath 'SESSION', @a{sv} {}, 65505, uint32 0)"},
       }) {
    SCOPED_TRACE(r.sent);
    EXPECT_EQ(r.call(link), std::error_code{});
    std::vector<std::string> calls = asked;
    const std::vector<std::string> sent = portal_->calls();
    calls.insert(calls.end(), sent.begin(), sent.end());
    ASSERT_EQ(calls.size(), asked.size() + 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(shapes(calls).back(), r.sent);
  }
}

TEST_F(portalBus, aClosedSignalEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(startPortal(granting));
  sdbusPortal link;
  ASSERT_EQ(link.ask(), std::error_code{});
  ASSERT_EQ(answered(link), consentState::granted);
  portal_->calls();
  ASSERT_TRUE(portal_->emitClosed());
  consentState state = link.poll();
  for (int i = 0; i < 500 && state != consentState::none; ++i) {
    std::this_thread::sleep_for(10ms);
    state = link.poll();
  }
  EXPECT_EQ(state, consentState::none);
  expectStream(link.stream(), {});
  EXPECT_EQ(link.pointerButton(0x110, true), portalErrc::callFailed);
  EXPECT_EQ(portal_->calls(), std::vector<std::string>{});
}

}  // namespace
