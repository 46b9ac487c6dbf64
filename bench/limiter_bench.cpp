// rateLimiter::allow on one thread and contended by several, admitting and refusing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "api/rate_limiter.h"

namespace {

std::int64_t fakeNow = 0;

// Each call is 1 ms after the last, so the bucket refills faster than it drains: all admitted.
std::int64_t steppingClock() { return fakeNow += 1'000'000; }
// Time stands still: after the first 300 every call is refused.
std::int64_t frozenClock() { return 0; }

void BM_allowAdmitting(benchmark::State& state) {
  rateLimiter limiter(steppingClock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.allow());
  }
}
BENCHMARK(BM_allowAdmitting);

void BM_allowRefusing(benchmark::State& state) {
  rateLimiter limiter(frozenClock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.allow());
  }
}
BENCHMARK(BM_allowRefusing);

// The process's own limiter and clock, as the endpoint calls it, from 1 to 8 threads at once.
void BM_allowProcessLimiter(benchmark::State& state) {
  rateLimiter& limiter = inputLimiter();
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.allow());
  }
}
BENCHMARK(BM_allowProcessLimiter)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
