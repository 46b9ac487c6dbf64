// The process-wide token bucket that bounds how fast input events are accepted: 300 at once,
// then 300 a second.
#pragma once

#include <cstdint>
#include <mutex>

class rateLimiter {
 public:
  // A monotonic clock reading in nanoseconds; tests pass a clock they can step.
  using clockFn = std::int64_t (*)();

  // A full bucket, stamped with clock's reading now.
  explicit rateLimiter(clockFn clock);

  rateLimiter(const rateLimiter&) = delete;
  rateLimiter& operator=(const rateLimiter&) = delete;

  // Admits one request and charges a token, or refuses it and charges nothing. Reads the clock
  // once; never blocks on anything but the bucket's own lock, and holds that only for the
  // arithmetic.
  bool allow() noexcept;

  // For tests: the bucket as the last call left it.
  struct state {
    double tokens;
    std::int64_t lastRefill;
  };
  state stateForTest();

 private:
  std::mutex mu;
  double tokens;            // available at lastRefill; 0 <= tokens <= 300
  std::int64_t lastRefill;  // the clock reading up to which tokens has been refilled
  clockFn clock;
};

// The process's monotonic clock: steady, so setting the wall clock neither refills nor drains.
std::int64_t monotonicNanoseconds() noexcept;

// The one limiter of POST /input, full and stamped during static initialisation.
rateLimiter& inputLimiter();
