// Serving accepted connections with a few threads that share them through one epoll set.
//
// A thread per connection pays a wake-up and a context switch for every request; here a
// worker that has answered one connection goes straight on to the next ready one. A connection
// that waits for its peer (for a request, the rest of a header or body, room to write) is
// parked: it is in the epoll set and, when its wait has a deadline, in a list in deadline
// order behind one timerfd. A waiting peer so costs no thread, however slow or silent. Only a
// handler blocks its worker (on the input lock, a click's pause); it says so through
// base/blocking.h, and the worker first makes sure another is free, so that no one else is
// stalled.
//
// A connection is registered once, edge-triggered, so that serving a request costs no
// epoll_ctl. Its events may then reach any worker, also while another serves it; a count of
// the events delivered and not yet served says who owns it: the worker whose event raises it
// from zero. Others only raise it and leave. The owner lets go only by setting it back to zero
// from the value it last served; when events came meanwhile, it serves again, so that an edge
// raised after its last read or write is never lost. Events can also still sit in another
// worker's batch after the connection ended: they name a slot that is never freed and the
// generation of the connection in it, and an event of an earlier generation is ignored.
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

// Where a connection's events lead. state holds the generation of the connection in the slot
// (high half), whether an event has said the peer hung up, and the count of its events
// delivered and not yet served; while that is nonzero, a worker owns the connection.
struct slot {
  std::atomic<std::uint64_t> state{0};
  pooledConnection* conn = nullptr;  // its owner's; set before the connection is registered
  slot* nextFree = nullptr;          // guarded by the pool's mutex of the list of all
  std::uint32_t index = 0;
};

constexpr std::uint64_t countMask = 0x7fffffffu;
constexpr std::uint64_t hungUpBit = 0x80000000u;
constexpr std::uint64_t generationMask = ~std::uint64_t{0xffffffffu};

std::uint32_t generationOf(std::uint64_t state) { return static_cast<std::uint32_t>(state >> 32); }

// The data of an epoll event: a slot's index and its connection's generation. Indices from
// lastIndex on are tags of the pool's own descriptors.
std::uint64_t eventData(std::uint32_t index, std::uint32_t generation) {
  return (std::uint64_t{generation} << 32) | index;
}
constexpr std::uint32_t lastIndex = 0xfffffff0u;
constexpr std::uint64_t stopTag = lastIndex + 0;
constexpr std::uint64_t timerTag = lastIndex + 1;
constexpr std::uint64_t handOffTag = lastIndex + 2;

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

class epollPool final : public connectionPool {
 public:
  epollPool(handler h, serverOptions options)
      : handler_(std::move(h)),
        options_(options),
        pollerLimit_(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 3u))) {}

  ~epollPool() override {
    for (const int fd : {epoll_, timer_, stopEvent_, handOffEvent_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    for (auto& chunk : chunks_) {
      delete[] chunk.load(std::memory_order_relaxed);
    }
  }

  std::error_code start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      return lastError();
    }
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    stopEvent_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    handOffEvent_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (timer_ < 0 || stopEvent_ < 0 || handOffEvent_ < 0) {
      return lastError();
    }
    if (!armTimerEvent(EPOLL_CTL_ADD)) {
      return lastError();
    }
    // Level-triggered and never read: once stopping, every wait of every worker returns it.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = stopTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopEvent_, &ev) != 0) {
      return lastError();
    }
    // Edge-triggered: each write raises one event, and the worker it goes to reads it.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = handOffTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, handOffEvent_, &ev) != 0) {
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
    slot* s = nullptr;
    {
      const std::lock_guard lock(allMu_);
      s = freeSlot();
      if (s == nullptr) {
        delete c;
        return;
      }
      c->allNext = all_;
      if (all_ != nullptr) {
        all_->allPrev = c;
      }
      all_ = c;
    }
    s->conn = c;
    const std::uint64_t state = s->state.load(std::memory_order_relaxed);
    s->state.store(state, std::memory_order_release);  // publishes conn to the first owner
    list(c);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = eventData(s->index, generationOf(state));
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      unlist(c);
      finish(s);  // never registered: no event can make another worker its owner
    }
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
    // No worker is left: every connection is parked in the set or handed off, owned by none.
    while (all_ != nullptr) {
      pooledConnection* c = all_;
      all_ = c->allNext;
      delete c;
    }
  }

  // w is about to block in a handler, or yields: the rest of its batch goes to other workers,
  // and if it was the last poller another takes over. The connections it comes to own that way
  // are handed off whole: the worker that takes one from the queue owns it.
  void stepAside(worker& w) {
    if (!w.polling) {
      return;
    }
    w.polling = false;
    bool handedOff = false;
    for (; w.next < w.end; ++w.next) {
      const std::uint64_t item = w.batch[w.next].data.u64;
      const std::uint32_t events = w.batch[w.next].events;
      if (item == timerTag) {
        armTimerEvent(EPOLL_CTL_MOD);
      } else if (item == handOffTag) {
        handedOff = true;  // what it announced is still queued
      } else if (item != stopTag) {
        std::uint64_t seen = 0;
        if (slot* s = claim(item, events, seen)) {
          const std::lock_guard lock(handOffMu_);
          handOff_.push_back(s);
          handedOff = true;
        }
      }
    }
    if (handedOff) {
      announceHandOff();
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
        const std::uint32_t events = w.batch[w.next].events;
        const std::uint64_t item = w.batch[w.next++].data.u64;
        if (item == stopTag) {
          stepAside(w);
          return;
        }
        if (item == timerTag) {
          expire();
        } else if (item == handOffTag) {
          takeHandOff(w);
        } else {
          std::uint64_t seen = 0;
          if (slot* s = claim(item, events, seen)) {
            serve(w, s, seen);
          }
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
    ev.data.u64 = timerTag;
    return ::epoll_ctl(epoll_, op, timer_, &ev) == 0;
  }

  // Counts the event (item, events) of a connection; returns its slot when that made this
  // worker its owner, with seen set to the state it owns it at. An event of a connection that
  // has ended is not counted.
  slot* claim(std::uint64_t item, std::uint32_t events, std::uint64_t& seen) {
    const auto index = static_cast<std::uint32_t>(item);
    const auto generation = static_cast<std::uint32_t>(item >> 32);
    slot* const s =
        &chunks_[index / slotsPerChunk].load(std::memory_order_acquire)[index % slotsPerChunk];
    std::uint64_t state = s->state.load(std::memory_order_acquire);
    do {
      if (generationOf(state) != generation) {
        return nullptr;
      }
      seen = (state + 1) | ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 ? hungUpBit : 0);
    } while (!s->state.compare_exchange_weak(state, seen, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
    return (state & countMask) == 0 ? s : nullptr;
  }

  // Serves the connection of s, which this worker owns at state seen, until it waits for its
  // peer with no event left unserved, or ends.
  void serve(worker& w, slot* s, std::uint64_t seen) {
    pooledConnection* const c = s->conn;
    for (;;) {
      unlist(c);
      if ((seen & hungUpBit) != 0) {
        c->conn.peerHungUp();
      }
      bool waiting = false;
      while (!waiting) {
        switch (c->conn.advance()) {
          case connection::wants::read:
          case connection::wants::write:
            waiting = true;
            break;
          case connection::wants::yield:
            // A peer that keeps requests coming would keep a shared thread to itself.
            stepAside(w);
            break;
          case connection::wants::done:
            finish(s);
            return;
        }
      }
      // Listed before letting go: once let go, another worker may own it at once.
      list(c);
      // Events counted since seen may stand for an edge after the last read or write: their
      // owner serves again. Once the count is zero, the next event makes a new owner.
      if (s->state.compare_exchange_strong(seen, seen & ~countMask, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        return;
      }
    }
  }

  // Makes room for the connections handed off while their events were in a blocking worker's
  // batch: one is taken at a time, so that nothing is held back if this worker blocks too.
  void takeHandOff(worker& w) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(handOffEvent_, &count, sizeof count);
    slot* s = nullptr;
    bool more = false;
    {
      const std::lock_guard lock(handOffMu_);
      if (handOff_.empty()) {
        return;
      }
      s = handOff_.back();
      handOff_.pop_back();
      more = !handOff_.empty();
    }
    if (more) {
      announceHandOff();
    }
    serve(w, s, s->state.load(std::memory_order_acquire));
  }

  void announceHandOff() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto put = ::write(handOffEvent_, &one, sizeof one);
  }

  // Under allMu_: a slot for a new connection, or none when all are taken.
  slot* freeSlot() {
    if (freeSlots_ == nullptr) {
      if (chunkCount_ == maxChunks) {
        return nullptr;
      }
      slot* const chunk = new (std::nothrow) slot[slotsPerChunk];
      if (chunk == nullptr) {
        return nullptr;
      }
      for (std::uint32_t i = slotsPerChunk; i-- > 0;) {
        chunk[i].index = static_cast<std::uint32_t>(chunkCount_ * slotsPerChunk + i);
        chunk[i].nextFree = freeSlots_;
        freeSlots_ = &chunk[i];
      }
      chunks_[chunkCount_++].store(chunk, std::memory_order_release);
    }
    slot* const s = freeSlots_;
    freeSlots_ = s->nextFree;
    return s;
  }

  // Puts c in the list of parked connections when its wait has a deadline.
  void list(pooledConnection* c) {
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

  // Ends the connection of s, which this worker owns (or which was never registered).
  void finish(slot* s) {
    pooledConnection* const c = s->conn;
    // Removed by hand: a copy of the descriptor in a child being spawned would keep it in the
    // set after close.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
    s->conn = nullptr;
    // A new generation: events of this connection still in batches are ignored from now on.
    const std::uint64_t state = s->state.load(std::memory_order_relaxed);
    s->state.store((state & generationMask) + (std::uint64_t{1} << 32), std::memory_order_release);
    {
      const std::lock_guard lock(allMu_);
      (c->allPrev != nullptr ? c->allPrev->allNext : all_) = c->allNext;
      if (c->allNext != nullptr) {
        c->allNext->allPrev = c->allPrev;
      }
      s->nextFree = freeSlots_;
      freeSlots_ = s;
    }
    delete c;
  }

  // Parked connections past their deadline are shut down; the worker that comes to own the
  // connection through the event this raises finds the deadline passed and ends it. Only that
  // worker touches it afterwards: the list is left under the mutex before the shutdown.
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
  int handOffEvent_ = -1;  // written when handOff_ has something; see stepAside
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
  std::mutex handOffMu_;
  std::vector<slot*> handOff_;  // owned by the queue, not yet taken by a worker
  std::mutex allMu_;
  pooledConnection* all_ = nullptr;
  // Slots are never freed while the pool lives: an event may name one after its connection
  // ended. 2^20 of them: more connections than any descriptor limit lets in.
  static constexpr std::uint32_t slotsPerChunk = 1024;
  static constexpr std::size_t maxChunks = 1024;
  std::atomic<slot*> chunks_[maxChunks] = {};
  std::size_t chunkCount_ = 0;  // under allMu_
  slot* freeSlots_ = nullptr;   // under allMu_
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
