// The thread-local SIGPIPE block around X calls.
#include "x11/sigpipe_guard.h"

#include <pthread.h>

#include <ctime>

namespace {

sigset_t sigpipeOnly() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipePending() noexcept {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

sigpipeGuard::sigpipeGuard() noexcept {
  const sigset_t set = sigpipeOnly();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  pendingBefore_ = sigpipePending();
}

sigpipeGuard::~sigpipeGuard() {
  // Only a signal raised while the guard lived is taken; one that was already waiting is left
  // to whoever it was meant for.
  if (!pendingBefore_ && sigpipePending()) {
    const sigset_t set = sigpipeOnly();
    const timespec none{};
    sigtimedwait(&set, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
