// The watchdog that bounds each call on the X connection, with a recording cut in place of
// shutdown(2). Every wait here is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "x11/call_watchdog.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The descriptors cut, in order, and when the first one was.
struct cuts {
  std::mutex mutex;
  std::vector<int> fds;
  steady::time_point first;

  callWatchdog::cutFunction recorder() {
    return [this](int fd) {
      const std::lock_guard lock(mutex);
      if (fds.empty()) {
        first = steady::now();
      }
      fds.push_back(fd);
    };
  }
  std::vector<int> seen() {
    const std::lock_guard lock(mutex);
    return fds;
  }
  // Waits at most `bound` for a first cut.
  bool waitForOne(std::chrono::milliseconds bound) {
    const auto deadline = steady::now() + bound;
    while (seen().empty() && steady::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return !seen().empty();
  }
};

TEST(x11CallWatchdog, aCallThatOutlastsTheLimitHasItsOwnDescriptorCutOnce) {
  cuts record;
  callWatchdog dog(100ms, record.recorder());
  { const auto done = dog.arm(3); }
  const auto began = steady::now();
  {
    const auto stuck = dog.arm(7);
    ASSERT_TRUE(record.waitForOne(10s));
    // Still inside the call: no second cut for it.
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(record.seen(), std::vector<int>{7});
  EXPECT_GE(record.first - began, 100ms);
  EXPECT_TRUE(dog.takeCut());
  EXPECT_FALSE(dog.takeCut());
}

TEST(x11CallWatchdog, callsThatReturnInTimeAreNeverCut) {
  cuts record;
  callWatchdog dog(1000ms, record.recorder());
  // Many short calls, and two long ones that together outlast the limit but each within it:
  // every call has its own deadline.
  for (int i = 0; i < 2000; ++i) {
    const auto quick = dog.arm(i);
  }
  for (int i = 0; i < 2; ++i) {
    const auto slow = dog.arm(100 + i);
    std::this_thread::sleep_for(600ms);
  }
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(record.seen(), std::vector<int>{});
  EXPECT_FALSE(dog.takeCut());
}

TEST(x11CallWatchdog, closingWaitsForACutUnderWayAndNoneComesAfter) {
  std::atomic<bool> cutting{false};
  std::atomic<bool> cutDone{false};
  callWatchdog dog(50ms, [&](int) {
    cutting = true;
    std::this_thread::sleep_for(200ms);
    cutDone = true;
  });
  bool closedAfterTheCut = false;
  {
    const auto stuck = dog.arm(9);
    const auto deadline = steady::now() + 10s;
    while (!cutting && steady::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(cutting);
    dog.closing([&] { closedAfterTheCut = cutDone; });
  }
  EXPECT_TRUE(closedAfterTheCut);
  // A descriptor closed with a call still armed (a guard that outlives the close) is not cut.
  cuts record;
  callWatchdog other(50ms, record.recorder());
  const auto armed = other.arm(11);
  other.closing([] {});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(record.seen(), std::vector<int>{});
}

}  // namespace
