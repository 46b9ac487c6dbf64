// Tests of the dispatcher against a recording backend: what each event calls, the held
// button, click timing, failures, and one event at a time on the input thread, in order.
#include "input/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/backend.h"
#include "input/errors.h"
#include "input/keys.h"

namespace {

using namespace std::chrono_literals;
using steadyClock = std::chrono::steady_clock;

// One call that reached the backend.
// Every member has an initialiser, so that designated initialisers may leave any out.
struct call {
  std::string op{};  // "move", "button", "wheel", "keys", "text" or "release"
  double x = 0;
  double y = 0;
  std::string button{};
  bool down = false;
  std::int64_t count = 0;
  double deltaY = 0;
  std::vector<std::string> keys{};
  std::string text{};
  steadyClock::time_point at{};  // when the call began
};

// Records every call; can fail chosen calls, run a hook inside a call, and notices when two
// calls overlap in time.
class recordingBackend {
 public:
  inputBackend operations() {
    return {
        .injectMove =
            [this](double x, double y, const std::string& held) {
              return record({.op = "move", .x = x, .y = y, .button = held});
            },
        .injectButton =
            [this](double x, double y, const std::string& button, bool down, std::int64_t count) {
              return record(
                  {.op = "button", .x = x, .y = y, .button = button, .down = down, .count = count});
            },
        .injectWheel =
            [this](double x, double y, double deltaY) {
              return record({.op = "wheel", .x = x, .y = y, .deltaY = deltaY});
            },
        .injectKeys =
            [this](const std::vector<std::string>& keys) {
              return record({.op = "keys", .keys = keys});
            },
        .injectText =
            [this](const std::string& text) { return record({.op = "text", .text = text}); },
        .releaseButton =
            [this](const std::string& button) {
              return record({.op = "release", .button = button});
            },
    };
  }

  void reset() {
    const std::lock_guard lock(mu);
    log.clear();
    failures.clear();
    hook = nullptr;
    holdFor = {};
  }

  // The nth call from now on (1-based, any operation) returns err.
  void failCall(std::size_t n, std::error_code err) {
    const std::lock_guard lock(mu);
    failures[log.size() + n] = err;
  }

  // Runs inside every call, after it is recorded, with its 1-based index.
  void onCall(std::function<void(std::size_t)> fn) {
    const std::lock_guard lock(mu);
    hook = std::move(fn);
  }

  // Makes every call last at least d, so that overlapping calls would be seen.
  void holdEachCall(steadyClock::duration d) {
    const std::lock_guard lock(mu);
    holdFor = d;
  }

  std::vector<call> calls() {
    const std::lock_guard lock(mu);
    return log;
  }

  bool overlapped() const { return overlap.load(); }

 private:
  std::error_code record(call c) {
    if (inside.fetch_add(1) != 0) {
      overlap = true;
    }
    std::error_code err;
    std::function<void(std::size_t)> fn;
    steadyClock::duration hold;
    std::size_t index;
    {
      const std::lock_guard lock(mu);
      c.at = steadyClock::now();
      log.push_back(std::move(c));
      index = log.size();
      if (auto it = failures.find(index); it != failures.end()) {
        err = it->second;
      }
      fn = hook;
      hold = holdFor;
    }
    if (fn) {
      fn(index);
    }
    if (hold > steadyClock::duration::zero()) {
      std::this_thread::sleep_for(hold);
    }
    inside.fetch_sub(1);
    return err;
  }

  std::mutex mu;
  std::vector<call> log;
  std::map<std::size_t, std::error_code> failures;
  std::function<void(std::size_t)> hook;
  steadyClock::duration holdFor{};
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
};

// Errors that only the backend produces, to see them come back unchanged.
const std::error_code accessDenied(5, std::system_category());
const std::error_code invalidParameter(87, std::system_category());

inputEvent pointer(std::string type, std::string button = "left", double x = 0.25,
                   double y = 0.75) {
  inputEvent e;
  e.Type = std::move(type);
  e.X = x;
  e.Y = y;
  e.Button = std::move(button);
  e.Session = "s";
  return e;
}

inputEvent wheel(double deltaY) {
  inputEvent e = pointer("wheel");
  e.DeltaY = deltaY;
  return e;
}

inputEvent key(std::string chord) {
  inputEvent e;
  e.Type = "key";
  e.Key = std::move(chord);
  e.Session = "s";
  return e;
}

inputEvent text(std::string t) {
  inputEvent e;
  e.Type = "text";
  e.Text = std::move(t);
  e.Session = "s";
  return e;
}

// A recording backend and a dispatcher of its own, so that nothing (the held button above
// all) carries over from one case to the next.
struct dispatchRig {
  recordingBackend fake;
  inputDispatcher dispatcher{fake.operations()};
};

class dispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // Starts the next case on a new backend and dispatcher.
  void fresh() { rig = std::make_unique<dispatchRig>(); }

  recordingBackend& fake() { return rig->fake; }
  // Through the queue, as the endpoint does, waiting for the result.
  std::error_code dispatch(const inputEvent& e) { return rig->dispatcher.dispatchAndWait(e); }

  // The button that a move passes on now.
  std::string heldNow() {
    const std::size_t before = fake().calls().size();
    EXPECT_FALSE(dispatch(pointer("move", "right")));
    const std::vector<call> calls = fake().calls();
    EXPECT_EQ(calls.size(), before + 1);
    return calls.back().button;
  }

  std::vector<call> buttonCalls() {
    std::vector<call> out;
    for (call& c : fake().calls()) {
      if (c.op == "button") {
        out.push_back(std::move(c));
      }
    }
    return out;
  }

  std::unique_ptr<dispatchRig> rig;
};

TEST_F(dispatcherTest, heldButtonFollowsDownAndUp) {
  struct step {
    std::string type;
    std::string button;
    std::error_code fail;  // what the backend answers to this step's only call
  };
  struct heldCase {
    const char* name;
    std::vector<step> steps;
    std::string held;  // what the following move passes on
  };
  const std::vector<heldCase> cases = {
      {"nothing held", {}, ""},
      {"down", {{"down", "left", {}}}, "left"},
      {"down then up", {{"down", "left", {}}, {"up", "left", {}}}, ""},
      {"up without down", {{"up", "left", {}}}, ""},
      {"second down replaces", {{"down", "right", {}}, {"down", "left", {}}}, "left"},
      {"up of the replaced button",
       {{"down", "right", {}}, {"down", "left", {}}, {"up", "right", {}}},
       "left"},
      {"up of another button", {{"down", "middle", {}}, {"up", "left", {}}}, "middle"},
      {"failed down", {{"down", "left", accessDenied}}, ""},
      {"failed down keeps the earlier one",
       {{"down", "right", {}}, {"down", "left", accessDenied}},
       "right"},
      {"failed up still forgets", {{"down", "left", {}}, {"up", "left", accessDenied}}, ""},
      {"failed up of another button",
       {{"down", "left", {}}, {"up", "right", invalidParameter}},
       "left"},
      {"other pointer events leave it",
       {{"down", "middle", {}}, {"move", "left", {}}, {"wheel", "left", {}}},
       "middle"},
  };
  for (const heldCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const step& s : c.steps) {
      if (s.fail) {
        fake().failCall(1, s.fail);
      }
      inputEvent e = pointer(s.type, s.button);
      e.DeltaY = 3;
      EXPECT_EQ(dispatch(e), s.fail) << s.type << " " << s.button;
    }
    // Every down and up reached the backend, a failed or unmatched one too.
    const std::vector<call> calls = fake().calls();
    ASSERT_EQ(calls.size(), c.steps.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const step& s = c.steps[i];
      if (s.type == "down" || s.type == "up") {
        EXPECT_EQ(calls[i].op, "button");
        EXPECT_EQ(calls[i].button, s.button);
        EXPECT_EQ(calls[i].down, s.type == "down");
        EXPECT_EQ(calls[i].count, 1);
      }
    }
    EXPECT_EQ(heldNow(), c.held);
  }
}

TEST_F(dispatcherTest, heldButtonSurvivesEveryOtherEvent) {
  ASSERT_FALSE(dispatch(pointer("down", "right")));
  const std::vector<inputEvent> others = {
      pointer("click", "left"),
      pointer("dblclick", "left"),
      wheel(0),
      wheel(-2),
      key("Escape"),
      text("x"),
      pointer("bogus", "right"),
  };
  for (const inputEvent& e : others) {
    dispatch(e);
    EXPECT_EQ(heldNow(), "right") << e.Type;
  }
}

TEST_F(dispatcherTest, eachEventReachesItsOperationWithItsArguments) {
  // Coordinates that no float conversion or rounding would survive.
  const double x = 0.1 + 0.2;
  const double y = 1.0 / 3.0;
  struct opCase {
    const char* name;
    inputEvent event;
    call want;
  };
  inputEvent move = pointer("move", "middle", x, y);
  inputEvent down = pointer("down", "right", x, y);
  inputEvent up = pointer("up", "middle", x, y);
  inputEvent turn = pointer("wheel", "left", x, y);
  turn.DeltaY = -120.5;
  const std::vector<opCase> cases = {
      {"move ignores the event's button", move, {.op = "move", .x = x, .y = y, .button = ""}},
      {"down", down, {.op = "button", .x = x, .y = y, .button = "right", .down = true, .count = 1}},
      {"up", up, {.op = "button", .x = x, .y = y, .button = "middle", .down = false, .count = 1}},
      {"wheel", turn, {.op = "wheel", .x = x, .y = y, .deltaY = -120.5}},
      {"wheel at the limit",
       wheel(-10000),
       {.op = "wheel", .x = 0.25, .y = 0.75, .deltaY = -10000}},
      {"text passes unchanged",
       text("h\xC3\xA9llo\n\xF0\x9F\x98\x80 "),
       {.op = "text", .text = "h\xC3\xA9llo\n\xF0\x9F\x98\x80 "}},
  };
  for (const opCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    EXPECT_FALSE(dispatch(c.event));
    const std::vector<call> calls = fake().calls();
    ASSERT_EQ(calls.size(), 1u);
    const call& got = calls[0];
    EXPECT_EQ(got.op, c.want.op);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.button, c.want.button);
    EXPECT_EQ(got.down, c.want.down);
    EXPECT_EQ(got.count, c.want.count);
    EXPECT_EQ(got.deltaY, c.want.deltaY);
    EXPECT_EQ(got.text, c.want.text);
  }
}

TEST_F(dispatcherTest, eventsThatCallNothing) {
  struct silentCase {
    const char* name;
    inputEvent event;
    std::error_code want;
  };
  const std::error_code invalidType = make_error_code(validationErrc::invalidType);
  const std::vector<silentCase> cases = {
      {"wheel 0", wheel(0.0), {}},
      {"wheel -0", wheel(-0.0), {}},
      {"type compared case-sensitively", pointer("Click"), invalidType},
      {"type compared case-sensitively, all capitals", pointer("MOVE"), invalidType},
      {"type not trimmed", pointer("move "), invalidType},
      {"empty type", pointer(""), invalidType},
      {"unknown type", pointer("scroll"), invalidType},
      {"chord with two main keys", key("a+b"), errUnknownKey},
      {"chord of two modifiers", key("Control+Shift"), errUnknownKey},
      {"chord with an inner empty segment", key("Control++"), errUnknownKey},
      {"a browser's name for no key", key("Dead"), errUnknownKey},
  };
  for (const silentCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const std::error_code err = dispatch(c.event);
    EXPECT_EQ(err, c.want);
    if (c.want == invalidType) {
      EXPECT_EQ(err.message(), "invalid_type");
    }
    EXPECT_TRUE(fake().calls().empty());
  }
}

TEST_F(dispatcherTest, keyChordReachesTheBackendAsParsed) {
  for (const std::string chord : {"ctrl+shift+T", "a", "Control+", "option+left"}) {
    SCOPED_TRACE(chord);
    fresh();
    std::vector<std::string> parsed;
    ASSERT_FALSE(parseKey(chord, parsed));
    EXPECT_FALSE(dispatch(key(chord)));
    const std::vector<call> calls = fake().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "keys");
    EXPECT_EQ(calls[0].keys, parsed);
  }
  fresh();
  EXPECT_FALSE(dispatch(key("ctrl+shift+T")));
  EXPECT_EQ(fake().calls().at(0).keys, (std::vector<std::string>{"Control", "Shift", "T"}));
}

TEST_F(dispatcherTest, backendErrorsComeBackUnchanged) {
  const std::vector<std::error_code> errors = {accessDenied, errUnknownKey, errInjectionUnsupported,
                                               errAccessibilityDenied};
  const std::vector<inputEvent> events = {pointer("move"), pointer("down"), pointer("up"),
                                          wheel(1),        key("Enter"),    text("t")};
  for (const std::error_code& err : errors) {
    for (const inputEvent& e : events) {
      SCOPED_TRACE(e.Type + " " + err.message());
      fresh();
      fake().failCall(1, err);
      const std::error_code got = dispatch(e);
      EXPECT_EQ(got, err);
      EXPECT_EQ(&got.category(), &err.category());  // the same value, not a look-alike
      EXPECT_EQ(fake().calls().size(), 1u);
    }
  }
}

TEST_F(dispatcherTest, clickPressesPausesAndReleases) {
  const auto start = steadyClock::now();
  EXPECT_FALSE(dispatch(pointer("click", "right", 0.5, 0.125)));
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(calls[i].op, "button");
    EXPECT_EQ(calls[i].x, 0.5);
    EXPECT_EQ(calls[i].y, 0.125);
    EXPECT_EQ(calls[i].button, "right");
    EXPECT_EQ(calls[i].down, i == 0);
    EXPECT_EQ(calls[i].count, 1);
  }
  EXPECT_GE(calls[1].at - calls[0].at, 30ms);
  EXPECT_GE(steadyClock::now() - start, 30ms);
}

TEST_F(dispatcherTest, doubleClickIsTwoTimedClicks) {
  const auto start = steadyClock::now();
  EXPECT_FALSE(dispatch(pointer("dblclick", "middle", 0.0, 1.0)));
  const auto end = steadyClock::now();
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 4u);
  const bool downs[] = {true, false, true, false};
  const std::int64_t counts[] = {1, 1, 2, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].op, "button");
    EXPECT_EQ(calls[i].x, 0.0);
    EXPECT_EQ(calls[i].y, 1.0);
    EXPECT_EQ(calls[i].button, "middle");
    EXPECT_EQ(calls[i].down, downs[i]);
    EXPECT_EQ(calls[i].count, counts[i]);
  }
  EXPECT_GE(calls[1].at - calls[0].at, 30ms);
  EXPECT_GE(calls[2].at - calls[1].at, 60ms);
  EXPECT_GE(calls[3].at - calls[2].at, 30ms);
  EXPECT_GE(end - start, 120ms);
}

TEST_F(dispatcherTest, failedClickStepStopsWhatFollows) {
  struct failCase {
    const char* type;
    std::size_t failing;  // which injectButton call fails
    std::size_t calls;    // how many are made in all
  };
  const std::vector<failCase> cases = {
      {"click", 1, 1},    {"click", 2, 2},    {"dblclick", 1, 1},
      {"dblclick", 2, 2}, {"dblclick", 3, 3}, {"dblclick", 4, 4},
  };
  for (const failCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " failing call " + std::to_string(c.failing));
    fresh();
    fake().failCall(c.failing, invalidParameter);
    EXPECT_EQ(dispatch(pointer(c.type)), invalidParameter);
    const std::vector<call> calls = buttonCalls();
    ASSERT_EQ(calls.size(), c.calls);
    // What was made is a prefix of the full sequence: a failed press is never released.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].down, i % 2 == 0) << i;
      EXPECT_EQ(calls[i].count, i < 2 ? 1 : 2) << i;
    }
  }
}

TEST_F(dispatcherTest, clickAtIsOneClick) {
  EXPECT_FALSE(rig->dispatcher.clickAt(0.5, 0.5, "left", 2));
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].down);
  EXPECT_FALSE(calls[1].down);
  EXPECT_EQ(calls[0].count, 2);
  EXPECT_EQ(calls[1].count, 2);
  EXPECT_GE(calls[1].at - calls[0].at, 30ms);
}

TEST_F(dispatcherTest, simultaneousClicksNeverInterleave) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fake().reset();
    fake().holdEachCall(2ms);  // widens any window in which two calls could overlap
    std::atomic<int> ready{0};
    std::vector<std::thread> clicks;
    for (const char* button : {"left", "right"}) {
      clicks.emplace_back([this, &ready, button] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
          std::this_thread::yield();
        }
        EXPECT_FALSE(dispatch(pointer("click", button)));
      });
    }
    for (std::thread& t : clicks) {
      t.join();
    }
    const std::vector<call> calls = fake().calls();
    ASSERT_EQ(calls.size(), 4u);
    // Press and release of one button, then of the other.
    EXPECT_TRUE(calls[0].down);
    EXPECT_FALSE(calls[1].down);
    EXPECT_EQ(calls[1].button, calls[0].button);
    EXPECT_TRUE(calls[2].down);
    EXPECT_FALSE(calls[3].down);
    EXPECT_EQ(calls[3].button, calls[2].button);
    EXPECT_NE(calls[0].button, calls[2].button);
    EXPECT_GE(calls[2].at, calls[1].at);
  }
  EXPECT_FALSE(fake().overlapped());
}

TEST_F(dispatcherTest, doubleClickHoldsEveryOtherEventBack) {
  // Events of every kind, including ones that call nothing, start while the double click is
  // under way; none may reach the backend or return before its last release.
  const std::vector<inputEvent> others = {pointer("move"),
                                          pointer("click", "right"),
                                          pointer("down", "middle"),
                                          pointer("up", "middle"),
                                          wheel(5),
                                          wheel(0),
                                          key("ctrl+a"),
                                          key("a+b"),
                                          text("hi"),
                                          pointer("bogus")};
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool released = false;  // the others may go
  std::vector<steadyClock::time_point> returned(others.size());

  std::vector<std::thread> waiters;
  for (std::size_t i = 0; i < others.size(); ++i) {
    waiters.emplace_back([&, i] {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        ++started;
      }
      cv.notify_all();
      dispatch(others[i]);
      returned[i] = steadyClock::now();
    });
  }
  // The first press lets the others loose and waits until all of them are about to dispatch,
  // so they are queued behind it during the remaining 90 ms or more.
  fake().onCall([&](std::size_t index) {
    if (index != 1) {
      return;
    }
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    cv.wait(lock, [&] { return started == static_cast<int>(others.size()); });
  });
  EXPECT_FALSE(dispatch(pointer("dblclick")));
  for (std::thread& t : waiters) {
    t.join();
  }

  const std::vector<call> calls = fake().calls();
  ASSERT_GE(calls.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {  // the double click's own four, undisturbed
    EXPECT_EQ(calls[i].op, "button") << i;
    EXPECT_EQ(calls[i].button, "left") << i;
    EXPECT_EQ(calls[i].down, i % 2 == 0) << i;
    EXPECT_EQ(calls[i].count, i < 2 ? 1 : 2) << i;
  }
  const steadyClock::time_point lastRelease = calls[3].at;
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_GE(returned[i], lastRelease) << others[i].Type;
  }
  EXPECT_FALSE(fake().overlapped());
}

TEST_F(dispatcherTest, releaseHeldInputReleasesOnlyTheHeldButton) {
  struct releaseCase {
    const char* name;
    std::vector<inputEvent> before;
    std::error_code fail;  // what the release answers
    std::string released;  // the button released; empty: no call
  };
  const std::vector<releaseCase> cases = {
      {"nothing held", {}, {}, ""},
      {"a held left button", {pointer("down", "left")}, {}, "left"},
      {"a held middle button", {pointer("down", "middle")}, {}, "middle"},
      {"released by an up", {pointer("down", "left"), pointer("up", "left")}, {}, ""},
      {"the later of two downs", {pointer("down", "right"), pointer("down", "left")}, {}, "left"},
      {"a click holds nothing", {pointer("click", "left")}, {}, ""},
      {"the release's error comes back", {pointer("down", "right")}, accessDenied, "right"},
  };
  for (const releaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const inputEvent& e : c.before) {
      ASSERT_FALSE(dispatch(e));
    }
    const std::size_t before = fake().calls().size();
    if (c.fail) {
      fake().failCall(1, c.fail);
    }
    EXPECT_EQ(rig->dispatcher.releaseHeldInput(1s), c.fail);
    const std::vector<call> calls = fake().calls();
    if (c.released.empty()) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().op, "release");
    EXPECT_EQ(calls.back().button, c.released);
  }
}

TEST_F(dispatcherTest, afterTheReleaseNoEventRuns) {
  ASSERT_FALSE(dispatch(pointer("down", "left")));
  EXPECT_FALSE(rig->dispatcher.releaseHeldInput(1s));
  const std::size_t calls = fake().calls().size();
  const std::error_code canceled = std::make_error_code(std::errc::operation_canceled);
  for (const inputEvent& e :
       {pointer("down", "left"), pointer("move"), pointer("click"), key("a"), text("x")}) {
    EXPECT_EQ(dispatch(e), canceled) << e.Type;
  }
  // A second release finds nothing held.
  EXPECT_FALSE(rig->dispatcher.releaseHeldInput(1s));
  EXPECT_EQ(fake().calls().size(), calls);
}

TEST_F(dispatcherTest, releaseWithAnEmptySlotIsSkipped) {
  recordingBackend other;
  inputBackend withoutRelease = other.operations();
  withoutRelease.releaseButton = nullptr;
  inputDispatcher dispatcher(std::move(withoutRelease));
  ASSERT_FALSE(dispatcher.dispatchEvent(pointer("down", "left")));
  EXPECT_FALSE(dispatcher.releaseHeldInput(1s));
  EXPECT_EQ(other.calls().size(), 1u);
}

TEST_F(dispatcherTest, releaseWaitsForTheRunningEvent) {
  // A button is held; a double click is under way when the release is asked for. The release
  // comes after the double click's last call, and no other event slips in between.
  ASSERT_FALSE(dispatch(pointer("down", "right")));
  std::thread releaser;
  std::error_code released = make_error_code(std::errc::interrupted);
  fake().onCall([&](std::size_t index) {
    if (index == 2) {  // the double click's first press
      releaser = std::thread([&] { released = rig->dispatcher.releaseHeldInput(1s); });
    }
  });
  EXPECT_FALSE(dispatch(pointer("dblclick", "left")));
  releaser.join();
  EXPECT_FALSE(released);
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[4].op, "button");
  EXPECT_FALSE(calls[4].down);
  EXPECT_EQ(calls[5].op, "release");
  EXPECT_EQ(calls[5].button, "right");
  EXPECT_GE(calls[5].at, calls[4].at);
  EXPECT_FALSE(fake().overlapped());
}

TEST_F(dispatcherTest, releaseSkipsTheEventsQueuedBehindTheRunningOne) {
  // A button is held and a click runs with 150 more queued behind it when the release is
  // asked for: the queued ones end without a call, answered operation_canceled, and the
  // release comes right after the running click.
  ASSERT_FALSE(dispatch(pointer("down", "right")));
  std::promise<void> clickRunning;
  fake().onCall([&](std::size_t index) {
    if (index == 2) {  // the running click's press holds on until the release is asked for
      clickRunning.set_value();
      for (int i = 0; i < 10000 && !rig->dispatcher.stopFlag().load(); ++i) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_TRUE(rig->dispatcher.stopFlag().load());
    }
  });
  rig->dispatcher.submit(pointer("click"), [](std::error_code err) { EXPECT_FALSE(err); });
  ASSERT_EQ(clickRunning.get_future().wait_for(10s), std::future_status::ready);
  std::atomic<int> canceled{0};
  for (int i = 0; i < 150; ++i) {
    rig->dispatcher.submit(pointer("click"), [&](std::error_code err) {
      canceled += err == std::errc::operation_canceled ? 1 : 0;
    });
  }
  EXPECT_FALSE(rig->dispatcher.releaseHeldInput(5s));
  EXPECT_EQ(canceled.load(), 150);
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].op, "button");
  EXPECT_FALSE(calls[2].down);
  EXPECT_EQ(calls[3].op, "release");
  EXPECT_EQ(calls[3].button, "right");
}

TEST_F(dispatcherTest, releaseGivesUpOnAnEventThatOutlastsTheWait) {
  ASSERT_FALSE(dispatch(pointer("down", "left")));
  fake().holdEachCall(600ms);
  std::thread slow([&] { dispatch(pointer("move")); });
  // The move is under way once its call is recorded.
  while (fake().calls().size() < 2) {
    std::this_thread::yield();
  }
  const auto start = steadyClock::now();
  EXPECT_EQ(rig->dispatcher.releaseHeldInput(100ms), std::make_error_code(std::errc::timed_out));
  EXPECT_GE(steadyClock::now() - start, 100ms);
  slow.join();
  // No other event runs afterwards; the release still comes once the move has ended.
  EXPECT_EQ(dispatch(pointer("up", "left")), std::make_error_code(std::errc::operation_canceled));
  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].op, "release");
  EXPECT_GE(calls[2].at - calls[1].at, 600ms);
}

TEST_F(dispatcherTest, submittedEventsRunOnTheInputThreadInTheirOrder) {
  // Four threads submit 25 events each while the first event holds the input thread: every
  // submission returns without waiting for it, and the events then run one at a time, on one
  // thread that is none of theirs, in the order in which the submissions returned (each
  // submission and its record are made under one lock, so that order is the queue's).
  constexpr int threads = 4;
  constexpr int each = 25;
  std::promise<void> allSubmitted;
  std::shared_future<void> submitted = allSubmitted.get_future().share();
  std::mutex mu;
  std::vector<std::thread::id> ranOn;
  fake().onCall([&](std::size_t index) {
    {
      const std::lock_guard lock(mu);
      ranOn.push_back(std::this_thread::get_id());
    }
    if (index == 1) {
      EXPECT_EQ(submitted.wait_for(10s), std::future_status::ready);
    }
  });
  std::mutex order;
  std::vector<std::string> expected;
  std::atomic<int> done{0};
  std::promise<void> allDone;
  rig->dispatcher.submit(text("first"), [](std::error_code) {});
  std::vector<std::thread> submitters;
  std::vector<std::thread::id> submitterIds;
  for (int t = 0; t < threads; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        const std::lock_guard lock(order);
        rig->dispatcher.submit(text(name), [&](std::error_code err) {
          EXPECT_FALSE(err);
          if (++done == threads * each) {
            allDone.set_value();
          }
        });
        expected.push_back(name);
      }
    });
    submitterIds.push_back(submitters.back().get_id());
  }
  for (std::thread& t : submitters) {
    t.join();
  }
  allSubmitted.set_value();
  ASSERT_EQ(allDone.get_future().wait_for(10s), std::future_status::ready);

  const std::vector<call> calls = fake().calls();
  ASSERT_EQ(calls.size(), 1u + threads * each);
  EXPECT_EQ(calls[0].text, "first");
  std::vector<std::string> ran;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    ran.push_back(calls[i].text);
  }
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(fake().overlapped());
  const std::lock_guard lock(mu);
  for (const std::thread::id id : ranOn) {
    EXPECT_EQ(id, ranOn.front());
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(std::find(submitterIds.begin(), submitterIds.end(), id), submitterIds.end());
  }
}

// The free functions reach the process's dispatcher; each test leaves its slots empty.
class dispatcherSlotsTest : public ::testing::Test {
 protected:
  void TearDown() override { installBackend({}); }
};

TEST_F(dispatcherSlotsTest, emptySlotIsAnErrorNotACrash) {
  installBackend({});
  EXPECT_TRUE(dispatchEvent(pointer("move")));
  EXPECT_TRUE(dispatchEvent(pointer("click")));
  EXPECT_TRUE(dispatchEvent(text("x")));
  inputDispatcher empty;
  EXPECT_TRUE(empty.dispatchEvent(pointer("down")));
  EXPECT_TRUE(empty.clickAt(0.5, 0.5, "left", 1));
}

TEST_F(dispatcherSlotsTest, installReplacesEverySlot) {
  recordingBackend other;
  recordingBackend fake;
  installBackend(other.operations());
  EXPECT_FALSE(dispatchEvent(text("x")));
  EXPECT_FALSE(dispatchEvent(wheel(1)));
  EXPECT_EQ(other.calls().size(), 2u);
  installBackend(fake.operations());
  EXPECT_FALSE(dispatchEvent(text("y")));
  EXPECT_FALSE(dispatchEvent(pointer("click")));
  EXPECT_EQ(other.calls().size(), 2u);
  EXPECT_EQ(fake.calls().size(), 3u);
  EXPECT_TRUE(installedBackend().injectText);
}

}  // namespace
