// A bound on every call on the X connection: a server that stops answering (stopped, hung)
// would keep Xlib waiting for ever in the middle of an event, and every event behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// When a watched call has not returned within the limit, its descriptor is cut: shut down, not
// closed, so that Xlib's wait ends in its I/O-error path while the descriptor stays Xlib's to
// close. Only the descriptor armed for the call in flight is ever cut, and never once close
// has run (closing): by then the number may belong to another socket. Arms and closes from one
// thread, the input thread; the cut comes from a thread of its own, started on the first arm.
class callWatchdog {
 public:
  using cutFunction = std::function<void(int fd)>;

  // cut defaults to shutdown(fd, SHUT_RDWR).
  explicit callWatchdog(std::chrono::milliseconds limit, cutFunction cut = {});
  ~callWatchdog();
  callWatchdog(const callWatchdog&) = delete;
  callWatchdog& operator=(const callWatchdog&) = delete;

  // Watches one call on fd, from now until the guard ends.
  class watch {
   public:
    explicit watch(callWatchdog* dog) : dog_(dog) {}
    ~watch();
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;

   private:
    callWatchdog* dog_;
  };
  [[nodiscard]] watch arm(int fd);

  // Runs close (the call that closes the descriptor) while no cut can come.
  void closing(const std::function<void()>& close);

  // Whether a call was cut since the last time this was asked.
  bool takeCut();

 private:
  void disarm();
  void run();

  const std::chrono::milliseconds limit_;
  const cutFunction cut_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int fd_ = -1;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  bool cutDone_ = false;
  bool idle_ = false;  // the thread waits for an arm, not for a deadline
  bool quit_ = false;
  std::thread thread_;
};
