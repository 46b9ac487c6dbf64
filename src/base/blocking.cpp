// The one seam by which code says that its thread may now block for long.
#include "base/blocking.h"

namespace base {

namespace {
thread_local blockingObserver* observerOfThread = nullptr;
}

void setBlockingObserver(blockingObserver* observer) { observerOfThread = observer; }

scopedBlockingCall::scopedBlockingCall() {
  if (observerOfThread != nullptr) {
    observerOfThread->blockingStarted();
  }
}

}  // namespace base
