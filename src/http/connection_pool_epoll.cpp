// Serving accepted connections with a few threads that share them through one epoll set.
//
// A thread per connection pays a wake-up and a context switch for every request; here a
// worker that has answered one connection goes straight on to the next ready one. A connection
// that waits for its peer (for a request, the rest of a header or body, room to write) is
// parked: it is in the epoll set (one-shot, so exactly one worker takes it when the peer is
// ready) and, when its wait has a deadline, in a list in deadline order behind one timerfd.
// A waiting peer so costs no thread, however slow or silent. Only a handler blocks its worker
// (on the input lock, a click's pause); it says so through base/blocking.h, and the worker
// first makes sure another is free, so that no one else is stalled.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/blocking.h"
#include "http/connection_pool.h"

namespace http {

namespace {

using clock = byteStream::clock;

struct pooledConnection {
  pooledConnection(tcp::socket socket, const handler& h, const serverOptions& options)
      : fd(socket.native_handle()), stream(std::move(socket), false), conn(stream, h, options) {}

  const int fd;
  socketStream stream;
  connection conn;
  std::uint32_t events = 0;  // what it waits for in the epoll set
  // Set by the worker that armed the connection in the epoll set, once it has let go of it;
  // the worker the event goes to waits for it. The system calls order the two threads, but
  // the C++ memory model (and ThreadSanitizer, which takes only EPOLL_CTL_ADD as a hand-over)
  // cannot see that.
  std::atomic<bool> handedOver{false};
  // Place in the list of parked connections, guarded by the pool's mutex.
  clock::time_point deadline;
  pooledConnection* prev = nullptr;
  pooledConnection* next = nullptr;
  std::atomic<bool> listed{false};
  // Place in the list of all connections, guarded by the pool's mutex of that list.
  pooledConnection* allPrev = nullptr;
  pooledConnection* allNext = nullptr;
};

timespec monotonicTime(clock::time_point t) {
  // steady_clock is CLOCK_MONOTONIC, the timerfd's clock.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  return {static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

class epollPool;

// A worker thread's view of its own state, and its observer of blocking calls.
struct worker final : base::blockingObserver {
  explicit worker(epollPool& p) : pool(p) {}
  void blockingStarted() override;

  epollPool& pool;
  static constexpr int batchSize = 32;
  epoll_event batch[batchSize];
  int next = 0, end = 0;  // what of the batch is still to be served
  bool polling = true;    // counted among the pool's pollers
};

// The tag of the stop event in the epoll set; no connection has its address.
char stopTag;

class epollPool final : public connectionPool {
 public:
  epollPool(handler h, serverOptions options)
      : handler_(std::move(h)),
        options_(options),
        pollerLimit_(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 3u))) {}

  ~epollPool() override {
    for (const int fd : {epoll_, timer_, stopEvent_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  std::error_code start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      return lastError();
    }
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    stopEvent_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (timer_ < 0 || stopEvent_ < 0) {
      return lastError();
    }
    if (!armTimerEvent(EPOLL_CTL_ADD)) {
      return lastError();
    }
    // Level-triggered and never read: once stopping, every wait of every worker returns it.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &stopTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopEvent_, &ev) != 0) {
      return lastError();
    }
    pollers_.store(1);
    if (!spawn()) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return {};
  }

  void adopt(tcp::socket socket) override {
    pooledConnection* c = nullptr;
    try {
      c = new pooledConnection(std::move(socket), handler_, options_);
    } catch (const std::bad_alloc&) {
      return;  // the socket closes with the half-built connection
    }
    {
      const std::lock_guard lock(allMu_);
      c->allNext = all_;
      if (all_ != nullptr) {
        all_->allPrev = c;
      }
      all_ = c;
    }
    park(c, EPOLL_CTL_ADD, EPOLLIN | EPOLLRDHUP);
    // A poller that could not be started when the last one went to wait is tried again.
    int none = 0;
    if (pollers_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
      addPoller();
    }
  }

  void stop() override {
    stopping_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(stopEvent_, &one, sizeof one);
    {
      const std::lock_guard lock(spareMu_);
      spareCall_.notify_all();
    }
    for (;;) {
      std::vector<std::thread> threads;
      {
        const std::lock_guard lock(threadsMu_);
        for (auto& [id, t] : threads_) {
          threads.push_back(std::move(t));
        }
        threads_.clear();
        threads.insert(threads.end(), std::make_move_iterator(finished_.begin()),
                       std::make_move_iterator(finished_.end()));
        finished_.clear();
      }
      if (threads.empty()) {
        break;
      }
      for (std::thread& t : threads) {
        t.join();
      }
    }
    // No worker is left: every connection is parked in the set, owned by none.
    while (all_ != nullptr) {
      pooledConnection* c = all_;
      all_ = c->allNext;
      delete c;
    }
  }

  // w is about to block in a handler, or yields: the rest of its batch goes back to the set, and if
  // it was the last poller another takes over.
  void stepAside(worker& w) {
    if (!w.polling) {
      return;
    }
    w.polling = false;
    for (; w.next < w.end; ++w.next) {
      void* const item = w.batch[w.next].data.ptr;
      if (item == this) {
        armTimerEvent(EPOLL_CTL_MOD);
      } else if (item != &stopTag) {
        auto* c = static_cast<pooledConnection*>(item);
        take(c);
        armOrFinish(c, EPOLL_CTL_MOD);
      }
    }
    if (pollers_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      pollers_.fetch_add(1, std::memory_order_acq_rel);
      addPoller();
    }
  }

 private:
  // A spare worker that has had nothing to do for this long leaves.
  static constexpr auto retireAfter = std::chrono::seconds(2);

  // Pollers take turns at epoll_wait and serve what it returns. There is one while the load
  // is light, so a request costs no wake-up of another thread; a full batch means work is
  // piling up and brings in another, up to pollerLimit_; a poller that finds nothing while
  // another polls becomes a spare. More pollers than a few on one epoll set cost more in
  // contention than they gain; three keep a flood of connections to two threads more than
  // the server has with none.
  void work() {
    worker w(*this);
    base::setBlockingObserver(&w);
    poll(w);
    base::setBlockingObserver(nullptr);
    retire();
  }

  void poll(worker& w) {
    for (;;) {
      int n = ::epoll_wait(epoll_, w.batch, worker::batchSize,
                           pollers_.load(std::memory_order_acquire) > 1 ? 0 : -1);
      if (n == 0) {
        int pollers = pollers_.load(std::memory_order_acquire);
        bool spare = false;
        while (pollers > 1 && !spare) {
          spare = pollers_.compare_exchange_weak(pollers, pollers - 1, std::memory_order_acq_rel);
        }
        if (spare) {
          if (!waitAsSpare()) {
            return;
          }
          continue;
        }
        n = ::epoll_wait(epoll_, w.batch, worker::batchSize, -1);
      }
      if (n <= 0) {
        continue;  // interrupted
      }
      if (n == worker::batchSize) {
        int pollers = pollers_.load(std::memory_order_acquire);
        if (pollers < pollerLimit_ &&
            pollers_.compare_exchange_strong(pollers, pollers + 1, std::memory_order_acq_rel)) {
          addPoller();
        }
      }
      w.next = 0;
      w.end = n;
      while (w.next < w.end) {
        void* const item = w.batch[w.next++].data.ptr;
        if (item == &stopTag) {
          // The connections of the rest of the batch are this worker's: back to the set.
          stepAside(w);
          return;
        }
        if (item == this) {
          expire();
        } else {
          serve(w, static_cast<pooledConnection*>(item));
        }
        if (!w.polling) {
          w.polling = true;
          pollers_.fetch_add(1, std::memory_order_acq_rel);
        }
      }
    }
  }

  // Sleeps until made a poller again (true) or until it has been spare too long or the pool
  // stops (false).
  bool waitAsSpare() {
    std::unique_lock lock(spareMu_);
    ++spares_;
    const bool called =
        spareCall_.wait_for(lock, retireAfter, [&] { return calls_ > 0 || stopping_.load(); });
    --spares_;
    if (called && calls_ > 0) {
      --calls_;
    }
    return called && !stopping_.load();
  }

  // One more poller, already counted in pollers_: a spare if one sleeps, else a new thread.
  void addPoller() {
    {
      const std::lock_guard lock(spareMu_);
      if (spares_ > calls_) {
        ++calls_;
        spareCall_.notify_one();
        return;
      }
    }
    if (!spawn()) {
      pollers_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  bool spawn() {
    std::vector<std::thread> done;
    {
      const std::lock_guard lock(threadsMu_);
      if (stopping_.load()) {
        return false;  // stop joins every thread, the finished ones too
      }
      done.swap(finished_);
      try {
        std::thread t([this] { work(); });
        const auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      } catch (const std::system_error&) {
        return false;
      }
    }
    for (std::thread& t : done) {
      t.join();
    }
    return true;
  }

  // The calling worker has left its loop: its thread is joined by the next spawn or by stop.
  void retire() {
    const std::lock_guard lock(threadsMu_);
    const auto it = threads_.find(std::this_thread::get_id());
    if (it != threads_.end()) {
      finished_.push_back(std::move(it->second));
      threads_.erase(it);
    }
  }

  bool armTimerEvent(int op) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = this;  // the timer's tag: no connection has this address
    return ::epoll_ctl(epoll_, op, timer_, &ev) == 0;
  }

  // Puts c in the epoll set, one-shot, for its events; once this returns true, c belongs to
  // the worker its event goes to.
  bool arm(pooledConnection* c, int op) {
    epoll_event ev{};
    ev.events = c->events | EPOLLONESHOT;
    ev.data.ptr = c;
    if (::epoll_ctl(epoll_, op, c->fd, &ev) != 0) {
      return false;
    }
    c->handedOver.store(true, std::memory_order_release);
    return true;
  }

  // Makes c this worker's, once the worker that armed it has let go.
  static void take(pooledConnection* c) {
    while (!c->handedOver.exchange(false, std::memory_order_acquire)) {
      std::this_thread::yield();
    }
  }

  void serve(worker& w, pooledConnection* c) {
    take(c);
    unlist(c);
    for (;;) {
      switch (c->conn.advance()) {
        case connection::wants::read:
          park(c, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP);
          return;
        case connection::wants::write:
          park(c, EPOLL_CTL_MOD, EPOLLOUT);
          return;
        case connection::wants::yield:
          // A peer that keeps requests coming would keep a shared thread to itself.
          stepAside(w);
          continue;
        case connection::wants::done:
          finish(c);
          return;
      }
    }
  }

  // Hands c to the epoll set until its peer is ready for events. Listed first when its wait
  // has a deadline: once armed, another worker may take it at once.
  void park(pooledConnection* c, int op, std::uint32_t events) {
    c->events = events;
    if (const auto deadline = c->conn.deadline()) {
      c->deadline = *deadline;
      const std::lock_guard lock(mu_);
      // Deadlines nearly always come in order: the place is found from the end.
      pooledConnection* before = tail_;
      while (before != nullptr && before->deadline > c->deadline) {
        before = before->prev;
      }
      c->prev = before;
      c->next = before != nullptr ? before->next : head_;
      (c->next != nullptr ? c->next->prev : tail_) = c;
      (before != nullptr ? before->next : head_) = c;
      c->listed.store(true, std::memory_order_relaxed);
      if (!timerSet_ || c->deadline < timerAt_) {
        setTimer(c->deadline);
      }
    }
    armOrFinish(c, op);
  }

  // A connection that cannot be armed cannot be served: it is ended.
  void armOrFinish(pooledConnection* c, int op) {
    if (!arm(c, op)) {
      unlist(c);
      finish(c);
    }
  }

  void unlist(pooledConnection* c) {
    if (!c->listed.load(std::memory_order_acquire)) {
      return;  // only the owner lists it; the timer only takes it off
    }
    const std::lock_guard lock(mu_);
    unlistLocked(c);
  }

  void unlistLocked(pooledConnection* c) {
    if (!c->listed.load(std::memory_order_relaxed)) {
      return;
    }
    (c->prev != nullptr ? c->prev->next : head_) = c->next;
    (c->next != nullptr ? c->next->prev : tail_) = c->prev;
    c->listed.store(false, std::memory_order_release);
  }

  void finish(pooledConnection* c) {
    // Removed by hand: a copy of the descriptor in a child being spawned would keep it in the
    // set after close.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    {
      const std::lock_guard lock(allMu_);
      (c->allPrev != nullptr ? c->allPrev->allNext : all_) = c->allNext;
      if (c->allNext != nullptr) {
        c->allNext->allPrev = c->allPrev;
      }
    }
    delete c;
  }

  // Parked connections past their deadline are shut down; the worker that takes the event
  // this raises finds the deadline passed and ends the connection. Only that worker touches
  // it afterwards: the list is left under the mutex before the shutdown.
  void expire() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto got = ::read(timer_, &expirations, sizeof expirations);
    {
      const std::lock_guard lock(mu_);
      timerSet_ = false;
      const auto now = clock::now();
      while (head_ != nullptr && head_->deadline <= now) {
        pooledConnection* c = head_;
        unlistLocked(c);
        // Bytes waiting may be a request that came in time; the event they raised serves it.
        int unread = 0;
        if (::ioctl(c->fd, FIONREAD, &unread) != 0 || unread == 0) {
          ::shutdown(c->fd, SHUT_RDWR);
        }
      }
      if (head_ != nullptr) {
        setTimer(head_->deadline);
      }
    }
    armTimerEvent(EPOLL_CTL_MOD);
  }

  // Under mu_.
  void setTimer(clock::time_point at) {
    itimerspec setting{};
    setting.it_value = monotonicTime(at);
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) {
      setting.it_value.tv_nsec = 1;  // zero would disarm it
    }
    timerSet_ = ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
    timerAt_ = at;
  }

  const handler handler_;
  const serverOptions options_;
  int epoll_ = -1;
  int timer_ = -1;
  int stopEvent_ = -1;
  const int pollerLimit_;
  std::atomic<int> pollers_{0};  // workers polling or serving what they polled
  std::atomic<bool> stopping_{false};
  std::mutex spareMu_;
  std::condition_variable spareCall_;
  int spares_ = 0;  // spare workers asleep
  int calls_ = 0;   // of them, called back to poll
  std::mutex threadsMu_;
  std::map<std::thread::id, std::thread> threads_;  // workers that run
  std::vector<std::thread> finished_;               // workers that left, not yet joined
  std::mutex allMu_;
  pooledConnection* all_ = nullptr;
  std::mutex mu_;
  pooledConnection* head_ = nullptr;
  pooledConnection* tail_ = nullptr;
  bool timerSet_ = false;  // the timer goes off at timerAt_, no later than head_'s deadline
  clock::time_point timerAt_;
};

void worker::blockingStarted() { pool.stepAside(*this); }

}  // namespace

std::unique_ptr<connectionPool> startConnectionPool(handler h, serverOptions options,
                                                    std::error_code& ec) {
  auto pool = std::make_unique<epollPool>(std::move(h), options);
  ec = pool->start();
  if (ec) {
    pool->stop();
    return nullptr;
  }
  return pool;
}

}  // namespace http
