// The watchdog's thread: it sleeps until the armed call's deadline, and cuts the call's
// descriptor if the call is still the one in flight then.
#include "x11/call_watchdog.h"

#include <sys/socket.h>

#include <utility>

callWatchdog::callWatchdog(std::chrono::milliseconds limit, cutFunction cut)
    : limit_(limit), cut_(cut ? std::move(cut) : [](int fd) { shutdown(fd, SHUT_RDWR); }) {}

callWatchdog::~callWatchdog() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

callWatchdog::watch::~watch() { dog_->disarm(); }

callWatchdog::watch callWatchdog::arm(int fd) {
  {
    const std::lock_guard lock(mutex_);
    fd_ = fd;
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    // A thread waiting for an earlier deadline finds this one when it wakes; only an idle one
    // needs waking, so that a run of short calls costs no switch of threads each.
    if (idle_) {
      wake_.notify_one();
    }
  }
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  }
  return watch(this);
}

void callWatchdog::disarm() {
  const std::lock_guard lock(mutex_);
  armed_ = false;
}

void callWatchdog::closing(const std::function<void()>& close) {
  const std::lock_guard lock(mutex_);
  armed_ = false;
  close();
}

bool callWatchdog::takeCut() {
  const std::lock_guard lock(mutex_);
  return std::exchange(cutDone_, false);
}

void callWatchdog::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      idle_ = true;
      wake_.wait(lock);
      idle_ = false;
    } else if (std::chrono::steady_clock::now() >= deadline_) {
      // Under the lock: the call cannot have returned and its descriptor been closed meanwhile.
      cut_(fd_);
      cutDone_ = true;
      armed_ = false;
    } else {
      wake_.wait_until(lock, deadline_);
    }
  }
}
