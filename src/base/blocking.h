// The one seam by which code says that its thread may now block for long, and by which a
// scheduler that shares few threads among much work learns of it.
#pragma once

namespace base {

// Learns that the thread it observes is about to block.
class blockingObserver {
 public:
  virtual void blockingStarted() = 0;

 protected:
  ~blockingObserver() = default;
};

// Sets the observer of the calling thread's blocking calls; nullptr sets none.
void setBlockingObserver(blockingObserver* observer);

// Marks a scope in which the calling thread may block for long: a lock held by another
// thread, a timed pause. The thread's observer, if any, hears of it when the scope begins,
// so that the blocking code never needs to know who listens. Costs nothing on a thread that
// nobody observes.
class scopedBlockingCall {
 public:
  scopedBlockingCall();
  scopedBlockingCall(const scopedBlockingCall&) = delete;
  scopedBlockingCall& operator=(const scopedBlockingCall&) = delete;
};

}  // namespace base
