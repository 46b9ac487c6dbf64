// Tests of the input rate limiter: the bucket's arithmetic against a clock the test steps by
// nanoseconds, its behaviour under concurrent callers, and the process instance.
#include "api/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t ms = 1'000'000;  // nanoseconds
constexpr std::int64_t second = 1'000'000'000;

// The clock is a plain function pointer, so the fake keeps its reading in file-local atomics.
std::atomic<std::int64_t> fakeNow{0};
std::atomic<int> clockReads{0};

std::int64_t fakeClock() {
  clockReads.fetch_add(1);
  return fakeNow.load();
}

class rateLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An arbitrary start far from zero, so nothing passes by accident of a zero epoch.
    fakeNow = 7 * second + 123;
    clockReads = 0;
  }

  static void step(std::int64_t ns) { fakeNow += ns; }

  // Empties a fresh bucket: 300 calls at one instant leave exactly 0 tokens.
  static void drain(rateLimiter& limiter) {
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(limiter.allow()) << "call " << i;
    }
    ASSERT_EQ(limiter.stateForTest().tokens, 0.0);
  }
};

TEST_F(rateLimiterTest, startsFullAndAdmitsABurstOf300) {
  rateLimiter limiter(fakeClock);
  EXPECT_EQ(clockReads, 1);
  EXPECT_EQ(limiter.stateForTest().tokens, 300.0);
  EXPECT_EQ(limiter.stateForTest().lastRefill, fakeNow.load());

  const std::int64_t first = fakeNow;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(limiter.allow()) << "call " << i;
    step(10'000);  // 300 calls spread over 3 ms
  }
  fakeNow = first + 3 * ms;  // 0.9 of a token accrued since the first call
  EXPECT_FALSE(limiter.allow());
  EXPECT_NEAR(limiter.stateForTest().tokens, 0.9, 1e-9);
  EXPECT_EQ(clockReads, 1 + 301);  // exactly one clock read per call
}

TEST_F(rateLimiterTest, refillsFromEmptyByTheNanosecond) {
  struct refillCase {
    const char* name;
    std::int64_t after;  // ns after the bucket was emptied
    bool admitted;
    double tokensAfter;  // what the call leaves behind
  };
  const std::vector<refillCase> cases = {
      {"10 ms finds exactly 3", 10 * ms, true, 2.0},
      {"3.333333 ms finds just under 1", 3'333'333, false, 0.9999999},
      {"3.333334 ms finds just over 1", 3'333'334, true, 0.0000002},
      {"1 ns finds almost nothing", 1, false, 300e-9},
      {"1 s refills 300", second, true, 299.0},
      {"an hour is capped at 300", 3600 * second, true, 299.0},
      {"a year is capped at 300", 365 * 24 * 3600 * second, true, 299.0},
  };
  for (const refillCase& c : cases) {
    SCOPED_TRACE(c.name);
    rateLimiter limiter(fakeClock);
    drain(limiter);
    step(c.after);
    EXPECT_EQ(limiter.allow(), c.admitted);
    const rateLimiter::state s = limiter.stateForTest();
    EXPECT_NEAR(s.tokens, c.tokensAfter, 1e-12);
    EXPECT_EQ(s.lastRefill, fakeNow.load());
  }
}

TEST_F(rateLimiterTest, tenMillisecondsFromEmptyIsExact) {
  // 0.01 s at 300/s must come to 3 exactly, so three more calls at that instant pass and a
  // fourth does not.
  rateLimiter limiter(fakeClock);
  drain(limiter);
  step(10 * ms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limiter.allow()) << i;
  }
  EXPECT_EQ(limiter.stateForTest().tokens, 0.0);
  EXPECT_FALSE(limiter.allow());
}

TEST_F(rateLimiterTest, fullBucketStaysAt300AfterAnHour) {
  rateLimiter limiter(fakeClock);
  step(3600 * second);
  EXPECT_TRUE(limiter.allow());
  EXPECT_EQ(limiter.stateForTest().tokens, 299.0);
}

TEST_F(rateLimiterTest, refusalKeepsTheRefillAndMovesTheStamp) {
  rateLimiter limiter(fakeClock);
  drain(limiter);
  step(1 * ms);
  EXPECT_FALSE(limiter.allow());
  rateLimiter::state s = limiter.stateForTest();
  EXPECT_NEAR(s.tokens, 0.3, 1e-12);
  EXPECT_EQ(s.lastRefill, fakeNow.load());

  // Two more refusals at the same instant change nothing at all.
  EXPECT_FALSE(limiter.allow());
  EXPECT_FALSE(limiter.allow());
  EXPECT_EQ(limiter.stateForTest().tokens, s.tokens);

  // The refill is neither lost nor counted twice: 1 ms + 2.4 ms comes to 1.02 tokens.
  step(2'400'000);
  EXPECT_TRUE(limiter.allow());
  s = limiter.stateForTest();
  EXPECT_NEAR(s.tokens, 0.02, 1e-12);
  EXPECT_EQ(s.lastRefill, fakeNow.load());
}

TEST_F(rateLimiterTest, neverAdmitsMoreThanTheRateAllowsAndStaysInBounds) {
  // Irregular traffic: the bucket stays within 0..300 and the admitted total never exceeds
  // the burst plus the refill of the time that passed.
  rateLimiter limiter(fakeClock);
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::int64_t> gap(0, 5 * ms);
  const std::int64_t start = fakeNow;
  std::int64_t admitted = 0;
  for (int i = 0; i < 20000; ++i) {
    step(i % 1000 < 500 ? 0 : gap(random));  // bursts at one instant, then scattered calls
    admitted += limiter.allow() ? 1 : 0;
    const double tokens = limiter.stateForTest().tokens;
    ASSERT_GE(tokens, 0.0) << i;
    ASSERT_LE(tokens, 300.0) << i;
    const double elapsed = static_cast<double>(fakeNow - start) / 1e9;
    ASSERT_LE(static_cast<double>(admitted), 300 + 300 * elapsed + 1e-6) << i;
  }
  EXPECT_GT(admitted, 300);  // the refill did happen
}

TEST_F(rateLimiterTest, concurrentCallersShareOneBucket) {
  // With time frozen, exactly 300 of many simultaneous calls get through.
  rateLimiter limiter(fakeClock);
  constexpr int threads = 8;
  constexpr int callsEach = 100;
  std::atomic<int> admitted{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
        std::this_thread::yield();
      }
      for (int i = 0; i < callsEach; ++i) {
        if (limiter.allow()) {
          admitted.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  EXPECT_EQ(admitted, 300);
  EXPECT_EQ(limiter.stateForTest().tokens, 0.0);
}

TEST(monotonicClockTest, neverGoesBackAndCountsSleeps) {
  // steady_clock is unaffected by setting the wall clock; what can be checked here is that
  // readings never decrease and that they advance at least as far as a sleep lasts.
  static_assert(std::chrono::steady_clock::is_steady);
  std::int64_t previous = monotonicNanoseconds();
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t now = monotonicNanoseconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const std::int64_t before = monotonicNanoseconds();
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(monotonicNanoseconds() - before, 5 * ms);
}

// The only test that touches the process instance; it expects to find it untouched, as it is
// in a process of its own under ctest.
TEST(inputLimiterTest, isOneFullBucketStampedBeforeTheTestsRan) {
  const std::int64_t testStart = monotonicNanoseconds();
  rateLimiter& limiter = inputLimiter();
  EXPECT_EQ(&limiter, &inputLimiter());

  // Untouched so far: full, and stamped with a real clock reading taken earlier.
  const rateLimiter::state initial = limiter.stateForTest();
  EXPECT_EQ(initial.tokens, 300.0);
  EXPECT_GT(initial.lastRefill, 0);
  EXPECT_LE(initial.lastRefill, testStart);

  // The full burst passes; beyond it, no more than the real time's refill.
  const std::int64_t burstStart = monotonicNanoseconds();
  int admitted = 0;
  for (int i = 0; i < 1000; ++i) {
    admitted += limiter.allow() ? 1 : 0;
    if (i == 299) {
      ASSERT_EQ(admitted, 300);
    }
  }
  const double elapsed = static_cast<double>(monotonicNanoseconds() - burstStart) / 1e9;
  EXPECT_LE(admitted, 300 + static_cast<int>(300 * elapsed) + 1);
}

}  // namespace
