// Telling the server that the calling thread is about to wait.
#include "http/waiting.h"

namespace http {

namespace {
thread_local waitObserver* observerOfThread = nullptr;
}

void observeWaits(waitObserver* observer) { observerOfThread = observer; }

void aboutToWait() {
  if (observerOfThread != nullptr) {
    observerOfThread->aboutToWait();
  }
}

}  // namespace http
