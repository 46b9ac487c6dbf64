// Telling the server that the calling thread is about to wait.
#pragma once

namespace http {

// Receives the notices of the threads it is set for.
class waitObserver {
 public:
  virtual void aboutToWait() = 0;

 protected:
  ~waitObserver() = default;
};

// Sets the observer of the calling thread's waits; nullptr sets none.
void observeWaits(waitObserver* observer);

// Called before the calling thread may wait for long (on a peer, a lock held by another
// request, a timer): a server that shares few threads among many connections then makes
// sure another thread serves the others meanwhile. Costs nothing on a thread nobody observes.
void aboutToWait();

}  // namespace http
