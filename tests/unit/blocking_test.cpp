// The "this thread may block" seam: each thread's observer hears of that thread's blocking
// calls only.
#include "base/blocking.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct countingObserver final : base::blockingObserver {
  void blockingStarted() override { ++started; }
  int started = 0;
};

TEST(blocking, observerHearsItsOwnThreadOnly) {
  countingObserver mine;
  base::setBlockingObserver(&mine);
  { const base::scopedBlockingCall blocking; }
  EXPECT_EQ(mine.started, 1);

  countingObserver theirs;
  std::thread([&] {
    { const base::scopedBlockingCall unobserved; }  // no observer on this thread: nothing
    base::setBlockingObserver(&theirs);
    { const base::scopedBlockingCall blocking; }
    { const base::scopedBlockingCall again; }
  }).join();
  EXPECT_EQ(theirs.started, 2);
  EXPECT_EQ(mine.started, 1);

  base::setBlockingObserver(nullptr);
  { const base::scopedBlockingCall blocking; }
  EXPECT_EQ(mine.started, 1);
}

}  // namespace
