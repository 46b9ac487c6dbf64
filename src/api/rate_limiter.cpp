// The token bucket of POST /input and its one process-wide instance.
#include "api/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr double capacity = 300;
constexpr double refillPerSecond = 300;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

}  // namespace

rateLimiter::rateLimiter(clockFn clock) : tokens(capacity), lastRefill(clock()), clock(clock) {}

bool rateLimiter::allow() noexcept {
  const std::lock_guard lock(mu);
  const std::int64_t now = clock();
  const std::int64_t elapsed = now - lastRefill;
  // Whole seconds and the remainder converted apart, so no nanosecond is rounded away however
  // long the bucket sat idle.
  const double seconds = static_cast<double>(elapsed / nanosPerSecond) +
                         static_cast<double>(elapsed % nanosPerSecond) / 1e9;
  tokens = std::min(capacity, tokens + seconds * refillPerSecond);
  // Stamped on a refusal too: the refill up to now is already in tokens, so nothing is lost.
  lastRefill = now;
  if (tokens < 1) {
    return false;
  }
  tokens -= 1;
  return true;
}

rateLimiter::state rateLimiter::stateForTest() {
  const std::lock_guard lock(mu);
  return {tokens, lastRefill};
}

std::int64_t monotonicNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

rateLimiter& inputLimiter() {
  // Created on first use, so that no static initialiser elsewhere can reach it unconstructed
  // (std::mutex is not constant-initialisable with MinGW's threads, and the stamp needs a
  // clock read, so a namespace-scope object would be initialised dynamically, in an order
  // across files that nothing fixes).
  static rateLimiter limiter(monotonicNanoseconds);
  return limiter;
}

namespace {

// Makes that first use happen during static initialisation, before main, whatever else runs:
// the bucket starts full and stamped at start-up, not at the first request. This file is
// always linked with the endpoint, which calls inputLimiter().
[[maybe_unused]] rateLimiter& createdAtStartUp = inputLimiter();

}  // namespace
