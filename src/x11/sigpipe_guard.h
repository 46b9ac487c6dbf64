// Keeps a write to a closed X connection from ending the process.
#pragma once

#include <signal.h>

// While a guard lives, SIGPIPE is blocked on its thread; one raised meanwhile is taken back
// before the guard ends. The X connection is a socket, and a write to one the server has just
// closed raises SIGPIPE, whose default action ends the process. Ignoring it process-wide
// instead would hand SIG_IGN to every program the helper starts, the browser among them.
class sigpipeGuard {
 public:
  sigpipeGuard() noexcept;
  ~sigpipeGuard();
  sigpipeGuard(const sigpipeGuard&) = delete;
  sigpipeGuard& operator=(const sigpipeGuard&) = delete;

 private:
  sigset_t previous_;
  bool pendingBefore_ = false;
};
